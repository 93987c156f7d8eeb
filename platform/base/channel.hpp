// Message channels between threads: many senders, one receiver. Workers
// answer the UI thread through them; the UI thread polls with `try_recv`,
// which never blocks and tells an empty queue from one whose senders are all
// gone (a worker that ended, normally or by a panic).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace folivex::channel {

enum class RecvError : std::uint8_t { Empty, Disconnected };

namespace detail {
template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};
}  // namespace detail

// The sending end. Copies are further senders; the channel disconnects when
// the last one is destroyed.
template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Sender(const Sender& other) : shared_(other.shared_) {
        if (shared_) {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues a message; false when the receiver is gone (the message is dropped).
    bool send(T value) const {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return true;
    }

private:
    void release() {
        if (!shared_) return;
        bool last;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) shared_->ready.notify_all();
        shared_.reset();
    }
    std::shared_ptr<detail::Shared<T>> shared_;
};

// The receiving end (one owner; movable, not copyable).
template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next message without waiting; Disconnected only once the queue is
    // empty and every sender is gone.
    std::expected<T, RecvError> try_recv() {
        std::lock_guard lock(shared_->mutex);
        return pop_locked();
    }

    // Waits for the next message; nullopt once disconnected and drained.
    std::optional<T> recv() {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        auto r = pop_locked();
        if (!r) return std::nullopt;
        return std::move(*r);
    }

    // Waits at most `timeout` for the next message.
    std::expected<T, RecvError> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return pop_locked();
    }

private:
    std::expected<T, RecvError> pop_locked() {
        if (!shared_->queue.empty()) {
            T value = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            return value;
        }
        return std::unexpected(shared_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }
    void close() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        shared_->queue.clear();
    }
    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace folivex::channel
