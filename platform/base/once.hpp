// OnceCell<T>: a value computed at most once and then read without locking.
// Concurrent first callers wait for the one that computes; the document's lazy
// caches are each one such cell, so no cache ever waits on another.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace folivex {

template <class T>
class OnceCell {
public:
    OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    // The value, computed by `init` on the first call. Callers that arrive
    // while another thread computes block until it is done. When `init`
    // throws (an internal fault), the cell stays empty, a waiting caller takes
    // over the computation and the exception reaches the thrower's caller.
    template <class F>
    const T& get_or_init(F&& init) {
        for (;;) {
            std::uint8_t state = state_.load(std::memory_order_acquire);
            if (state == READY) return *value_;
            if (state == EMPTY &&
                state_.compare_exchange_strong(state, BUSY, std::memory_order_acquire, std::memory_order_acquire)) {
                try {
                    value_.emplace(std::invoke(std::forward<F>(init)));
                } catch (...) {
                    state_.store(EMPTY, std::memory_order_release);
                    state_.notify_all();
                    throw;
                }
                state_.store(READY, std::memory_order_release);
                state_.notify_all();
                return *value_;
            }
            // Someone else is computing; sleep until the state leaves BUSY.
            state_.wait(BUSY, std::memory_order_acquire);
        }
    }

    // Fills an empty cell with `value`; false (and nothing changes) when the
    // cell is already filled. Waits while another thread fills it.
    bool set(T value) {
        bool stored = false;
        get_or_init([&]() -> T {
            stored = true;
            return std::move(value);
        });
        return stored;
    }

    // The value when the cell is filled, without waiting; nullptr otherwise.
    const T* get() const { return state_.load(std::memory_order_acquire) == READY ? &*value_ : nullptr; }

private:
    static constexpr std::uint8_t EMPTY = 0;
    static constexpr std::uint8_t BUSY = 1;
    static constexpr std::uint8_t READY = 2;

    std::atomic<std::uint8_t> state_{EMPTY};
    std::optional<T> value_;
};

}  // namespace folivex
