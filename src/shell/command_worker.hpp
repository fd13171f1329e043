#pragma once

// The dispatcher's commands run on one thread of their own, so that a command that waits (for
// another program's write lock, for a slow disk) never keeps the window from drawing and
// answering. One thread, commands in the order they came: saves never overlap and land in the
// order the page sent them. Answers go back to the thread that submitted (the UI thread), where
// the host may touch its window and web view. Platform-neutral: the host only says how its UI
// thread is woken.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "command_dispatch.hpp"

namespace kuredora::shell {

class CommandWorker {
public:
    using Work = std::function<CommandReply()>;               // runs on the worker thread
    using Answer = std::function<void(const CommandReply&)>;  // runs on the UI thread

    // `wake` is called on the worker thread whenever a command has finished; the host arranges
    // for deliver_finished() to run soon after on its UI thread (without calling it there and
    // then: the UI thread may be busy, or its loop over).
    explicit CommandWorker(std::function<void()> wake);
    ~CommandWorker() { stop(); }
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    // UI thread: queues a command behind those sent before it. The work's captured arguments are
    // destroyed on the worker thread once it has run; the answer never leaves the UI thread.
    void submit(Work work, Answer answer);

    // UI thread: answers every command finished so far, in order.
    void deliver_finished();

    // UI thread: whether every command submitted has run and been answered (the window waits
    // for that before it closes).
    bool idle() const { return answers_.empty(); }

    // UI thread, when the program ends: every command already submitted still runs to its end
    // (a save the page sent is not lost), then the thread ends. Nobody is answered any more; the
    // outstanding answers and results are dropped here, on the UI thread.
    void stop();

private:
    void run();

    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Work> work_;                               // guarded by mutex_
    std::deque<std::unique_ptr<CommandReply>> finished_;  // guarded by mutex_
    bool stopping_ = false;                               // guarded by mutex_
    std::deque<Answer> answers_;                          // UI thread only, in submission order
    std::thread thread_;
};

}  // namespace kuredora::shell
