#include "command_worker.hpp"

#include <utility>

namespace kuredora::shell {

CommandWorker::CommandWorker(std::function<void()> wake)
    : wake_(std::move(wake)), thread_([this] { run(); }) {}

void CommandWorker::submit(Work work, Answer answer) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;  // the program is ending: nobody would be answered
        work_.push_back(std::move(work));
    }
    answers_.push_back(std::move(answer));
    queued_.notify_one();
}

void CommandWorker::deliver_finished() {
    std::deque<std::unique_ptr<CommandReply>> done;
    {
        const std::lock_guard lock(mutex_);
        done.swap(finished_);
    }
    // One worker, first in first out: the n-th result belongs to the n-th answer outstanding.
    for (auto& reply : done) {
        if (answers_.empty()) break;
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        if (answer) answer(*reply);
        reply.reset();  // a result may hold entries: wiped as soon as it is handed on
    }
}

void CommandWorker::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable()) thread_.join();
    const std::lock_guard lock(mutex_);
    finished_.clear();
    answers_.clear();
}

void CommandWorker::run() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;  // stopping, with everything submitted done
            work = std::move(work_.front());
            work_.pop_front();
        }
        auto reply = std::make_unique<CommandReply>(work());
        work = nullptr;  // its arguments go now, on this thread
        {
            const std::lock_guard lock(mutex_);
            finished_.push_back(std::move(reply));
        }
        if (wake_) wake_();
    }
}

}  // namespace kuredora::shell
