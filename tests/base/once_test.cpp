// OnceCell: one computation however many threads ask first; a throwing
// initialiser leaves the cell empty for the next caller.
#include "platform/base/once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using folivex::OnceCell;

TEST(OnceCell, ConcurrentFirstCallersShareOneComputation) {
    OnceCell<std::vector<int>> cell;
    std::atomic<int> computations{0};
    // Sized up front, so each thread writes only its own slot and needs no lock.
    std::vector<const std::vector<int>*> seen(8);
    {
        // The inner block joins the threads at its end, before the results are read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                seen[t] = &cell.get_or_init([&] {
                    ++computations;
                    // The delay keeps the first computation running while the other threads
                    // arrive; without it they might find the cell already filled.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return std::vector<int>{1, 2, 3};
                });
            });
        }
    }
    EXPECT_EQ(computations.load(), 1);
    for (const auto* p : seen) EXPECT_EQ(p, cell.get());
    EXPECT_EQ(*cell.get(), (std::vector<int>{1, 2, 3}));
}

TEST(OnceCell, ThrowingInitialiserLeavesCellEmptyAndSetFillsOnlyOnce) {
    OnceCell<int> cell;
    EXPECT_EQ(cell.get(), nullptr);
    // The return type is spelled out because a body that only throws would deduce void.
    EXPECT_THROW(cell.get_or_init([]() -> int { throw std::runtime_error("fault"); }), std::runtime_error);
    EXPECT_EQ(cell.get(), nullptr);
    EXPECT_TRUE(cell.set(7));
    EXPECT_FALSE(cell.set(8));
    // The refused 8 and the unused 9 both leave the stored 7 in place.
    EXPECT_EQ(cell.get_or_init([] { return 9; }), 7);
}
