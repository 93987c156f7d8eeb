// Settings saving: the lock around a save, the save that merges with the
// file as another window may have left it, the retry delays, the check that
// the file can be written and the copy of an unreadable file.
#include "reader/settings/save.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "format/read/page/page.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "reader/settings/recovery.hpp"
#include "reader/status.hpp"

namespace folivex::reader::settings_save {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string shown(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

// The nearest folder on the way up from `folder` that exists (the write
// creates the missing ones below it).
std::expected<void, std::error_code> folder_writable(std::filesystem::path folder) {
    if (folder.empty()) folder = ".";
    while (true) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
            if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::unexpected(last_error());
            return {};
        }
        if (errno != ENOENT || !folder.has_relative_path()) return std::unexpected(last_error());
        folder = folder.parent_path();
    }
}

}  // namespace

std::chrono::seconds retry_delay(std::uint32_t failures) {
    const std::uint32_t k = std::max<std::uint32_t>(failures, 1);
    return std::chrono::seconds(std::min<std::uint64_t>(2ull << std::min<std::uint32_t>(k - 1, 6), 60));
}

std::expected<std::optional<std::filesystem::path>, std::error_code> keep_copy(const std::filesystem::path& path) {
    if (!atomic_file::is_system_path(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // A folder, a pipe or an empty file has nothing to keep (and a pipe
    // would hang the read).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return std::optional<std::filesystem::path>{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
    std::filesystem::path copy = path;
    copy += ".bak";
    if (auto written = atomic_file::write_file_atomically(copy, bytes.view()); !written)
        return std::unexpected(written.error());
    return std::optional<std::filesystem::path>{copy};
}

std::optional<std::error_code> left_as_is(const std::filesystem::path& path, const config::ReadError& error) {
    using Kind = config::ReadError::Kind;
    if (error.kind == Kind::Io) return error.io;
    if (error.kind == Kind::TooLarge) return config::LeftAsIs::TooLarge;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return std::nullopt;
    return error.later_version != 0 ? config::LeftAsIs::LaterVersion : config::LeftAsIs::NotSettings;
}

std::expected<void, std::error_code> check_writable(const std::filesystem::path& named) {
    if (!atomic_file::is_system_path(named)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // The write goes to the file a link names, in that file's folder.
    const auto target = config::link_target(named);
    if (!target) return std::unexpected(target.error());
    const std::filesystem::path& path = *target;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
        // The replace by rename would pass over a read-only file: honour
        // the file's own permission instead.
        if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
            return std::unexpected(std::make_error_code(std::errc::permission_denied));
        if (S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0) return std::unexpected(last_error());
    } else if (errno != ENOENT) {
        return std::unexpected(last_error());
    }
    return folder_writable(path.parent_path());
}

SettingsLock::~SettingsLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

std::expected<SettingsLock, std::error_code> SettingsLock::take(const std::filesystem::path& settings,
                                                                std::chrono::milliseconds wait) {
    if (!atomic_file::is_system_path(settings))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (const auto parent = settings.parent_path(); !parent.empty())
        (void)config::make_private_folders(parent);  // a failure shows at the open below
    std::filesystem::path name = settings;
    name += ".lock";
    // No symbolic link is followed: a planted one cannot make the reader
    // create a file elsewhere. A lock file of another user is locked read-only.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    SettingsLock lock(fd);
    const auto until = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected(last_error());
        if (std::chrono::steady_clock::now() >= until)
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lock;
}

std::expected<config::Settings, std::error_code> write_merged(const std::filesystem::path& path,
                                                              const config::Settings& window,
                                                              const config::Settings& written,
                                                              const std::vector<config::FileIdentity>& changed,
                                                              const Writer& writer, std::vector<DroppedMark>* dropped) {
    // Checked first, so that nothing (no lock file, no copy) is made for a
    // file that cannot be written anyway.
    if (auto ok = check_writable(path); !ok) return std::unexpected(ok.error());
    auto lock = SettingsLock::take(path, LOCK_WAIT);
    if (!lock) return std::unexpected(lock.error());
    // Again under the lock: another window may have changed the file.
    if (auto ok = check_writable(path); !ok) return std::unexpected(ok.error());

    config::Settings record;
    std::vector<DroppedMark> lost;
    const auto read = config::read_settings(path);
    if (!read) {
        // What this version cannot read may be a later version's settings,
        // or settings a damaged byte hides: this window's own would lose them.
        if (const auto refused = left_as_is(path, read.error())) {
            logfile::log(
                fmt::format("settings at {} not read whole ({}): left as it is, this window's changes not "
                            "written",
                            shown(path), read.error().message()));
            return std::unexpected(*refused);
        }
        logfile::log(fmt::format("settings at {} empty: written from this window only", shown(path)));
        record = window;
    } else {
        record = merge(read->value_or(config::Settings{}), window, written, changed, &lost);
    }
    if (auto done = writer(path, record); !done) return std::unexpected(done.error());
    // Where the file now holds the records it could not read, for the window to say.
    config::number_unread(record);
    for (const DroppedMark& d : lost)
        logfile::log(
            fmt::format("settings: bookmark at offset {} \"{}\" of {} not kept: {} bookmarks at most per "
                        "document, the latest made are kept",
                        d.mark.offset, d.mark.label, shown(d.document), config::MAX_MARKS));
    if (dropped != nullptr) *dropped = std::move(lost);
    return record;
}

}  // namespace folivex::reader::settings_save
