#pragma once

#include <functional>

namespace toolkit {

// Starts `body` on a thread of its own. Nothing keeps the thread for the caller; the
// process waits for it in join_workers() before it exits.
void start_worker(std::function<void()> body);

// Waits until every thread started by start_worker has ended.
void join_workers();

}  // namespace toolkit
