// A thread of its own that works through batches of items in the order they
// come: the producer (an engine's thread) only hands over full batches.
//
// At most `depth` batches wait; push() blocks while they do. Emptied batches
// come back through take_empty(), so that their memory is used again. A
// failure of the work stops it; push() and finish() then rethrow it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

template <class T>
class batch_worker {
public:
    using work_fn = std::function<void(const std::vector<T>&)>;

    batch_worker(work_fn work, std::size_t depth) : work_(std::move(work)), depth_(depth), thread_([this] { run(); })
    {
    }
    ~batch_worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            waiting_.clear();
        }
        changed_.notify_all();
        thread_.join();
    }
    batch_worker(const batch_worker&) = delete;
    batch_worker& operator=(const batch_worker&) = delete;

    // An empty batch, with the capacity of one that was worked through if any.
    std::vector<T> take_empty()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) {
            return {};
        }
        std::vector<T> v = std::move(spare_.back());
        spare_.pop_back();
        v.clear();
        return v;
    }

    void push(std::vector<T>&& batch)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_.size() < depth_ || failure_; });
        rethrow_failure();
        waiting_.push_back(std::move(batch));
        changed_.notify_all();
    }

    // Returns when every batch pushed is worked through.
    void finish()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return (waiting_.empty() && !busy_) || failure_; });
        rethrow_failure();
    }

private:
    void rethrow_failure()
    {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !waiting_.empty() || stop_; });
            if (stop_) {
                return;
            }
            std::vector<T> batch = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            changed_.notify_all();
            lock.unlock();
            std::exception_ptr failure;
            try {
                work_(batch);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            spare_.push_back(std::move(batch));
            if (failure) {
                failure_ = failure;
                waiting_.clear();
            }
            changed_.notify_all();
            if (failure_) {
                changed_.wait(lock, [this] { return stop_; });
                return;
            }
        }
    }

    work_fn work_;
    std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<T>> waiting_;
    std::vector<std::vector<T>> spare_;
    bool busy_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: starts when everything above is ready
};

}  // namespace host
