// Named threads whose entry turns an internal fault into a panic report.
#include "platform/base/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "platform/base/fault.hpp"

namespace folivex::thread {

namespace {
thread_local std::string* tl_name = nullptr;

void entry(const std::string& name, const std::function<void()>& body) {
    std::string own = name;
    tl_name = &own;
    // Linux limits thread names to 15 bytes plus the terminator.
    pthread_setname_np(pthread_self(), own.substr(0, 15).c_str());
    try {
        body();
    } catch (const InternalFault& f) {
        report_panic(own, f);
    }
    tl_name = nullptr;
}
}  // namespace

bool spawn_detached(const std::string& name, std::function<void()> body) {
    try {
        std::thread t([name, body = std::move(body)] { entry(name, body); });
        t.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<std::jthread> spawn(const std::string& name, std::function<void()> body) {
    try {
        return std::jthread([name, body = std::move(body)] { entry(name, body); });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

struct ThreadGroup::Slot {
    pthread_t thread{};
    bool started = false;
    std::string name;
    std::function<void()> body;
    // The processors the process may use, restored by the thread when it
    // starts (it starts away from its starter's, see `start`).
    std::optional<cpu_set_t> allowed;
};

ThreadGroup::ThreadGroup(std::size_t count, std::size_t stack_bytes) : count_(count), slots_(new Slot[count]) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    stride_ = page + (std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN) + page - 1) / page * page;
    if (count_ == 0) return;
    // One mapping, no access anywhere, then each stack made usable above
    // its guard page.
    void* p = ::mmap(nullptr, count_ * stride_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    stacks_ = p;
    for (std::size_t i = 0; i < count_; ++i) {
        if (::mprotect(static_cast<char*>(p) + i * stride_ + page, stride_ - page, PROT_READ | PROT_WRITE) != 0) {
            ::munmap(p, count_ * stride_);
            throw std::bad_alloc();
        }
    }
}

ThreadGroup::~ThreadGroup() {
    join();
    if (stacks_) ::munmap(stacks_, count_ * stride_);
}

bool ThreadGroup::start(std::size_t slot, const std::string& name, std::function<void()> body) {
    if (slot >= count_) fault("thread group slot out of range");
    Slot& s = slots_[slot];
    if (s.started) fault("thread group slot started twice");
    s.name = name;
    s.body = std::move(body);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstack(&attr, static_cast<char*>(stacks_) + slot * stride_ + page, stride_ - page);
    // Some virtual machines' kernels queue a new thread on its starter's
    // processor, where it waits milliseconds for the load balancer while
    // the starter runs on; a job of a few milliseconds then runs on fewer
    // processors than it has threads. Each thread of a group is started on
    // any processor but its starter's, then allowed them all again.
    s.allowed.reset();
    cpu_set_t away;
    if (const int here = sched_getcpu();
        here >= 0 && sched_getaffinity(0, sizeof away, &away) == 0 && CPU_ISSET(here, &away) && CPU_COUNT(&away) > 1) {
        s.allowed = away;
        CPU_CLR(here, &away);
        if (::pthread_attr_setaffinity_np(&attr, sizeof away, &away) != 0) s.allowed.reset();
    }
    const int r = ::pthread_create(
        &s.thread, &attr,
        [](void* arg) -> void* {
            const Slot& me = *static_cast<const Slot*>(arg);
            if (me.allowed) sched_setaffinity(0, sizeof *me.allowed, &*me.allowed);
            entry(me.name, me.body);
            return nullptr;
        },
        &s);
    ::pthread_attr_destroy(&attr);
    s.started = r == 0;
    return s.started;
}

void ThreadGroup::join() {
    for (std::size_t i = 0; i < count_; ++i) {
        if (!slots_[i].started) continue;
        ::pthread_join(slots_[i].thread, nullptr);
        slots_[i].started = false;
    }
}

void run_parts(std::size_t count, std::size_t stack_bytes, const std::string& name,
               const std::function<void(std::size_t)>& fn) {
    if (count == 0) return;
    std::optional<ThreadGroup> group;
    std::size_t started = 0;
    if (count > 1) {
        try {
            group.emplace(count - 1, stack_bytes);
        } catch (const std::bad_alloc&) {
        }
    }
    if (group)
        while (started + 1 < count && group->start(started, name, [&fn, started] { fn(started + 1); })) ++started;
    fn(0);
    if (group) group->join();
    for (std::size_t k = started + 1; k < count; ++k) fn(k);
}

const std::string& current_name() {
    // Never destroyed: threads may still ask while the process exits.
    static const auto* main_name = new std::string("main");
    return tl_name ? *tl_name : *main_name;
}

unsigned available_parallelism() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace folivex::thread
