#pragma once
// The HTTP servers' connection threads from a ThreadPool: started per
// connection as needed, ended after a while without one.
#include <httplib.h>

#include "util/thread_pool.hpp"

namespace corvana {

class HttpTaskQueue final : public httplib::TaskQueue {
 public:
  explicit HttpTaskQueue(size_t max_threads) : pool_(max_threads) {}
  void enqueue(std::function<void()> fn) override { pool_.post(std::move(fn)); }
  void shutdown() override { pool_.join(); }

 private:
  ThreadPool pool_;
};

}  // namespace corvana
