// Atomic whole-file stores through an exclusive temporary file and a rename.
#include "platform/base/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace folivex::atomic_file {

namespace {
// Shared by all threads; relaxed order is enough because the number only has to differ between
// calls, and it orders no other memory.
std::atomic<std::uint32_t> g_counter{0};

std::error_code last_error() { return {errno, std::generic_category()}; }

// For "/a/b" with pid 42 and n 7 this gives "/a/b.42.7.tmp": the same directory as the target,
// since rename cannot cross filesystems.
std::string temporary_name(const std::filesystem::path& path, std::uint32_t n) {
    return fmt::format("{}.{}.{}.tmp", path.native(), static_cast<long>(::getpid()), n);
}
}  // namespace

// Reads the counter without taking the number, so a store on another thread may use this name
// first.
std::filesystem::path next_temporary_path(const std::filesystem::path& path) {
    return temporary_name(path, g_counter.load(std::memory_order_relaxed));
}

bool is_system_path(const std::filesystem::path& path) { return path.native().find('\0') == std::string::npos; }

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                           std::optional<unsigned> mode) {
    // A NUL would silently cut the name short at the system call.
    if (!is_system_path(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const std::uint32_t n = g_counter.fetch_add(1, std::memory_order_relaxed);
    const std::string tmp = temporary_name(path, n);
    // O_EXCL also refuses a planted symbolic link of that name, dangling or not.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Returns without unlinking: a file already under that name was not created by this call.
    if (fd < 0) return std::unexpected(last_error());
    std::size_t done = 0;
    std::error_code err;
    // The mode passed to open is cut by the umask; fchmod is not.
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) err = last_error();
    while (!err && done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = last_error();
            break;
        }
        // A write may take fewer bytes than asked, so the next round resumes after them.
        done += static_cast<std::size_t>(w);
    }
    if (!err) {
        while (::fsync(fd) != 0) {
            if (errno == EINTR) continue;
            err = last_error();
            break;
        }
    }
    // Not retried on EINTR: Linux has already released the descriptor, and a second close could
    // hit one another thread just opened.
    if (::close(fd) != 0 && !err && errno != EINTR) err = last_error();
    if (err) {
        ::unlink(tmp.c_str());
        return std::unexpected(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // Saved before unlink, which may overwrite errno.
        err = last_error();
        ::unlink(tmp.c_str());
        return std::unexpected(err);
    }
    return {};
}

}  // namespace folivex::atomic_file
