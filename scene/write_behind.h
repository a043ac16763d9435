// One thread that runs a render job's output behind it: the job hands over frame N's files and
// goes on to render frame N + 1 while they are encoded and written. Started once for the whole
// render, not per frame.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace vorlen::scene {

class WriteBehind {
  public:
    WriteBehind();
    ~WriteBehind();  // waits for the task handed last, then ends the thread
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Waits until the task handed before has finished, then starts `task` and returns. What the
    // task before threw is rethrown here instead (and `task` is not started).
    void hand(std::function<void()> task);
    // Waits until the task handed last has finished; rethrows what it threw.
    void finish();

  private:
    void loop();
    void waitIdle(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // none when no thread could be started: tasks then run as they are handed
};

}  // namespace vorlen::scene
