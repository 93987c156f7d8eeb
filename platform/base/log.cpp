// Appending log lines without holding the file open.
#include "platform/base/log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/atomic_file.hpp"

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

void trim_log(const std::string& path) {
    if (path.find('\0') != std::string::npos) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) <= LOG_TRIM_ABOVE) {
        ::close(fd);
        return;
    }
    // Only the tail is read, however large the log has grown.
    const auto start = static_cast<off_t>(static_cast<std::uint64_t>(st.st_size) - LOG_KEEP_BYTES);
    std::string tail(LOG_KEEP_BYTES, '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, start + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    tail.resize(got);
    // The tail most likely starts inside a line: drop up to the first line
    // feed, unless nothing would be left after it.
    std::string_view kept = tail;
    if (const auto lf = kept.find('\n'); lf != std::string_view::npos && lf + 1 < kept.size())
        kept.remove_prefix(lf + 1);
    (void)atomic_file::write_file_atomically(path, kept);
}

}  // namespace folivex::logfile
