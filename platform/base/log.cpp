// Appending log lines without holding the file open.
#include "platform/base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>

namespace folivex::logfile {

namespace {
// Written once before other threads exist; never destroyed, so detached
// threads may still log while the process exits.
std::atomic<const std::string*> g_log_path{nullptr};
}  // namespace

std::expected<void, std::error_code> append_log_line(const std::string& path, std::string_view message) {
    if (path.find('\0') != std::string::npos) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long secs = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const std::string line = fmt::format("[{}] {}\n", secs, message);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(std::error_code(err, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {};
}

void set_log_path(std::string path) {
    auto* fresh = new std::string(std::move(path));
    const std::string* expected = nullptr;
    if (!g_log_path.compare_exchange_strong(expected, fresh)) delete fresh;
}

const std::string* log_path() { return g_log_path.load(std::memory_order_acquire); }

void log(std::string_view message) {
    if (const auto* p = log_path()) (void)append_log_line(*p, message);
}

}  // namespace folivex::logfile
