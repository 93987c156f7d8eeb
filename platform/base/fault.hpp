// Internal faults: a broken invariant of our own code, never bad input.
// `fault` throws InternalFault; every thread entry catches it, logs
// "panic in thread '{}' at {}: {}" and ends that thread (the UI thread ends
// the process).
#pragma once

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace folivex {

class InternalFault : public std::runtime_error {
public:
    InternalFault(std::string message, std::string location)
        : std::runtime_error(std::move(message)), location_(std::move(location)) {}
    const std::string& location() const { return location_; }

private:
    std::string location_;
};

[[noreturn]] void fault(std::string_view message,
                        std::source_location where = std::source_location::current());

// Where panics are reported. The shell installs a handler that appends the
// line to the log; without one, the line goes to standard error.
using PanicReporter = std::function<void(const std::string& line)>;
void set_panic_reporter(PanicReporter reporter);

// Formats and reports "panic in thread '{}' at {}: {}".
void report_panic(std::string_view thread_name, const InternalFault& f);

}  // namespace folivex
