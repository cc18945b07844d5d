#pragma once

#include <functional>

namespace toolkit {

// A one-shot UI callback. It receives the seconds elapsed since it was handed over.
using Callback = std::function<void(double elapsed_seconds)>;

// Hands `callback` to the UI thread, to run no earlier than `delay_seconds` from now; with
// 0 at the next turn of the main loop. Callable from any thread; returns at once.
// Callbacks that fall due together run in the order handed over. While no main loop runs,
// the hand-over is accepted and the callback never runs.
void schedule_once(Callback callback, double delay_seconds = 0);

}  // namespace toolkit
