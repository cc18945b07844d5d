/*
 * Keeps started threads in a mutex-guarded list until they are joined.
 */
#include "toolkit/workers.h"

#include <mutex>
#include <thread>
#include <vector>

namespace toolkit {
namespace {

std::mutex workers_mutex;
std::vector<std::thread> workers;

}  // namespace

void start_worker(std::function<void()> body) {
  std::lock_guard lock(workers_mutex);
  workers.emplace_back(std::move(body));
}

void join_workers() {
  std::vector<std::thread> running;
  {
    std::lock_guard lock(workers_mutex);
    // Joining happens outside the lock, so a worker calling start_worker() meanwhile cannot
    // deadlock.
    running.swap(workers);
  }
  for (std::thread& worker : running) worker.join();
}

}  // namespace toolkit
