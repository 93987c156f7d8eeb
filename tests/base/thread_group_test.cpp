// Thread groups: threads that start further threads of the group, all joined
// in slot order; a thread may run wherever its starter may; a panic ends
// only its own thread; a stack of the size asked is there to use.
#include <gtest/gtest.h>
#include <sched.h>

#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fault.hpp"
#include "platform/base/thread.hpp"

namespace folivex {
namespace {

TEST(ThreadGroup, ThreadsStartThreadsAboveThemAndAllAreJoined) {
    constexpr std::size_t COUNT = 7;
    thread::ThreadGroup group(COUNT, 64 << 10);
    std::array<std::string, COUNT> names;
    std::array<bool, COUNT> started{};
    // Slot k starts 2k + 1 and 2k + 2; the owner starts slot 0.
    std::function<void(std::size_t)> body = [&](std::size_t k) {
        for (std::size_t c = 2 * k + 1; c <= 2 * k + 2 && c < COUNT; ++c)
            started[c] = group.start(c, "g-" + std::to_string(c), [&body, c] { body(c); });
        names[k] = thread::current_name();
    };
    started[0] = group.start(0, "g-0", [&] { body(0); });
    group.join();
    for (std::size_t k = 0; k < COUNT; ++k) {
        EXPECT_TRUE(started[k]) << k;
        EXPECT_EQ(names[k], "g-" + std::to_string(k));
    }
}

// A thread starts away from its starter's processor, but then runs where
// its starter may: a thread of a process limited to some processors (or to
// one) stays within them, and none is left tied to fewer.
TEST(ThreadGroup, ThreadsMayRunWhereTheirStarterMay) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<cpu_set_t> limits{all};
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    limits.push_back(one);
    for (const cpu_set_t& limit : limits) {
        cpu_set_t seen_first, seen_second;
        CPU_ZERO(&seen_first);
        CPU_ZERO(&seen_second);
        // The starter runs on a thread of its own, so the test's own
        // affinity is left as it was.
        std::thread starter([&] {
            ASSERT_EQ(sched_setaffinity(0, sizeof limit, &limit), 0);
            thread::ThreadGroup group(2, 64 << 10);
            group.start(0, "g-0", [&] {
                sched_getaffinity(0, sizeof seen_first, &seen_first);
                group.start(1, "g-1", [&] { sched_getaffinity(0, sizeof seen_second, &seen_second); });
            });
            group.join();
        });
        starter.join();
        EXPECT_TRUE(CPU_EQUAL(&seen_first, &limit)) << CPU_COUNT(&seen_first) << " of " << CPU_COUNT(&limit);
        EXPECT_TRUE(CPU_EQUAL(&seen_second, &limit)) << CPU_COUNT(&seen_second) << " of " << CPU_COUNT(&limit);
    }
}

TEST(ThreadGroup, StacksHoldWhatTheirSizeSays) {
    constexpr std::size_t STACK = 512 << 10;
    thread::ThreadGroup group(2, STACK);
    std::array<int, 2> sums{};
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(group.start(k, "deep", [&sums, k] {
            // Most of the stack in one frame, every byte of it written.
            volatile char big[STACK - (64 << 10)];
            std::memset(const_cast<char*>(big), 1, sizeof big);
            int sum = 0;
            for (std::size_t i = 0; i < sizeof big; i += 4096) sum += big[i];
            sums[k] = sum;
        }));
    }
    group.join();
    EXPECT_EQ(sums[0], 112);
    EXPECT_EQ(sums[1], 112);
}

TEST(ThreadGroup, PanicEndsOnlyItsThread) {
    std::vector<std::string> lines;
    std::mutex m;
    set_panic_reporter([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    bool other_ran = false;
    {
        thread::ThreadGroup group(2, 64 << 10);
        ASSERT_TRUE(group.start(0, "broken", [] { fault("broken invariant"); }));
        ASSERT_TRUE(group.start(1, "sound", [&] { other_ran = true; }));
        EXPECT_THROW(group.start(1, "again", [] {}), InternalFault);
    }  // joined here
    set_panic_reporter(nullptr);
    EXPECT_TRUE(other_ran);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("panic in thread 'broken' at ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(": broken invariant")) << lines[0];
}

}  // namespace
}  // namespace folivex
