// Channel semantics: order, non-blocking receive, disconnection once every
// sender is gone (also when a thread ends by a panic), and a dropped receiver.
#include "platform/base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/base/fault.hpp"
#include "platform/base/thread.hpp"

namespace folivex {
namespace {

using channel::RecvError;

// The state reported for an empty queue depends on the senders: Empty while one lives,
// Disconnected after the last has gone and the queue is drained.
TEST(Channel, DeliversInOrderThenReportsEmptyThenDisconnected) {
    auto [tx, rx] = channel::make_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    {
        auto tx2 = tx;  // a second sender keeps the channel connected
        EXPECT_TRUE(tx.send(1));
        EXPECT_TRUE(tx2.send(2));
        { auto drop = std::move(tx); }
        EXPECT_EQ(rx.try_recv().value(), 1);
        EXPECT_EQ(rx.try_recv().value(), 2);
        EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
        EXPECT_TRUE(tx2.send(3));
    }
    // Messages queued before the last sender left are still delivered.
    EXPECT_EQ(rx.try_recv().value(), 3);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    // The blocking receive must also return here, since nobody is left to send.
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = channel::make_channel<std::string>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("late"));
}

TEST(Channel, ManyProducersOneConsumer) {
    auto [tx, rx] = channel::make_channel<int>();
    constexpr int THREADS = 4, EACH = 1000;
    // Producer t sends t * 1000 to t * 1000 + 999, so dividing a value by EACH gives its producer
    // back. Each lambda holds its own copy of the sender.
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_TRUE(thread::spawn_detached("producer", [tx, t] {
            for (int i = 0; i < EACH; ++i) tx.send(t * EACH + i);
        }));
    }
    { auto drop = std::move(tx); }
    // The local sender is dropped just above; otherwise the receive loop would never see a
    // disconnection and would hang. The -1 lies below producer 0's first value, 0.
    std::vector<int> last(THREADS, -1);
    int count = 0;
    // The threads are detached, so the end of this loop is what shows that every producer has
    // finished sending.
    while (auto v = rx.recv()) {
        int t = *v / EACH;
        EXPECT_GT(*v, last[t]);  // each producer's messages stay in order
        last[t] = *v;
        ++count;
    }
    EXPECT_EQ(count, THREADS * EACH);
}

TEST(Thread, PanicIsReportedWithTheThreadNameAndDisconnects) {
    std::vector<std::string> lines;
    std::mutex m;
    // The reporter refers to the local lines and mutex, so it has to be reset before they go out
    // of scope.
    set_panic_reporter([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    auto [tx, rx] = channel::make_channel<std::string>();
    // The sender is moved in, leaving the thread with the only one: its end alone disconnects the
    // channel.
    auto t = thread::spawn("recent-probe", [tx = std::move(tx)] {
        tx.send(thread::current_name());
        fault("broken invariant");
    });
    ASSERT_TRUE(t.has_value());
    // Joining comes first because try_recv does not wait and lines is read below without the
    // mutex.
    t->join();
    EXPECT_EQ(rx.try_recv().value(), "recent-probe");
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    set_panic_reporter(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("panic in thread 'recent-probe' at ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(": broken invariant")) << lines[0];
    EXPECT_NE(lines[0].find("channel_test.cpp:"), std::string::npos) << lines[0];
}

TEST(Thread, AvailableParallelismIsPositive) { EXPECT_GE(thread::available_parallelism(), 1u); }

}  // namespace
}  // namespace folivex
