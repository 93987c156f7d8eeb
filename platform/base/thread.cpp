// Named threads whose entry turns an internal fault into a panic report.
#include "platform/base/thread.hpp"

#include <pthread.h>
#include <sched.h>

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
