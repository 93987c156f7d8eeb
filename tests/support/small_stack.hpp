// A thread with a small stack, for the tests of walks over outside data
// that must not recurse once per level of nesting.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace folivex::testsupport {

// Runs `body` on a thread whose stack (256 KiB) is far too small for one call
// frame per level of a deep nesting, so that a walk recursing into it would
// crash.
inline void on_small_stack(std::function<void()> body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto call = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, call, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace folivex::testsupport
