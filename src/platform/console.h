#pragma once

// The command interpreter's "pause", for a program that has no console window of its own.

namespace platform {

// Shows "Drücken Sie eine beliebige Taste . . ." on the user's terminal and waits until one
// key is pressed there or the terminal goes away, then restores the terminal's settings.
// Returns at once when no terminal is reachable. Returns 0 after a key, 1 otherwise; never
// throws.
int pause() noexcept;

}  // namespace platform
