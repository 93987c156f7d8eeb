// Named threads. The entry of every thread started here catches an internal
// fault, reports "panic in thread '{}' at {}: {}" and ends only that thread,
// so the channels it held report the disconnect to their receivers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace folivex::thread {

// Starts a detached thread named `name` (the system keeps at most 15 bytes
// of it). Returns false when the system could not start one.
bool spawn_detached(const std::string& name, std::function<void()> body);

// The same as a joinable thread; nullopt when it could not be started.
std::optional<std::jthread> spawn(const std::string& name, std::function<void()> body);

// Threads started for one job and joined together, on stacks cut from one
// mapping made for them all. Each thread of `spawn` maps its own stack and,
// when it ends, gives back the pages it used; on some virtual machines those
// changes to the address space, made while the other threads run on other
// processors, cost more than a short job itself. The threads run their body
// as `spawn` runs it (a fault ends the thread with a panic report).
class ThreadGroup {
public:
    // Room for `count` threads with `stack_bytes` of stack each (rounded up
    // to whole pages), each above a page that no access may touch, into
    // which it would overflow. Throws std::bad_alloc when the stacks cannot
    // be mapped.
    ThreadGroup(std::size_t count, std::size_t stack_bytes);
    // Joins every thread started, then releases the stacks.
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts the thread of `slot` (below the count; each slot at most once),
    // named `name`. False when the system could not start it. A thread of
    // the group may start another; the group's owner must then not join
    // before the starter has ended, which joining in slot order ensures
    // when a thread starts only slots above its own.
    bool start(std::size_t slot, const std::string& name, std::function<void()> body);
    // Joins the threads started, in slot order.
    void join();

private:
    struct Slot;
    std::size_t count_;
    std::size_t stride_;  // a guard page and a stack
    void* stacks_ = nullptr;
    std::unique_ptr<Slot[]> slots_;
};

// Calls fn(k) for every k below `count`, the parts of one job: part 0 on
// the calling thread, the others on threads of one group (stacks of
// `stack_bytes`) while they can be started, the rest on the calling thread
// after them. Returns when every part has run, on threads or not.
void run_parts(std::size_t count, std::size_t stack_bytes, const std::string& name,
               const std::function<void(std::size_t)>& fn);

// The name given to the calling thread by `spawn` ("main" elsewhere).
const std::string& current_name();

// Processors available to this process (at least 1).
unsigned available_parallelism();

}  // namespace folivex::thread
