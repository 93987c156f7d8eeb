// Internal faults and their reporting.
#include "platform/base/fault.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

namespace folivex {

namespace {
std::mutex& reporter_mutex() {
    static auto* m = new std::mutex;  // never destroyed: detached threads may report at exit
    return *m;
}
// Starts out empty, which report_panic takes as no handler; touch it only while holding
// reporter_mutex().
PanicReporter& reporter() {
    static auto* r = new PanicReporter;
    return *r;
}
}  // namespace

void fault(std::string_view message, std::source_location where) {
    throw InternalFault(std::string(message), fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column()));
}

// Passing an empty reporter brings back the output to standard error.
void set_panic_reporter(PanicReporter r) {
    std::lock_guard lock(reporter_mutex());
    reporter() = std::move(r);
}

void report_panic(std::string_view thread_name, const InternalFault& f) {
    auto line = fmt::format("panic in thread '{}' at {}: {}", thread_name, f.location(), f.what());
    std::lock_guard lock(reporter_mutex());
    if (reporter()) {
        // Called with the lock held, so reports from several threads come one at a time; the
        // handler must not call report_panic or set_panic_reporter, since the mutex is not
        // recursive.
        reporter()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace folivex
