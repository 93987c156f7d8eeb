// The engine's file-system seam: the disk through POSIX calls, an in-memory
// tree for tests and fuzzers, and the per-thread choice between them.
#include "engine/convert/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/base/buffer.hpp"

namespace folivex::conv::files {

std::string normalise_path(std::string_view path, std::string_view base) {
    std::string joined;
    if (!path.starts_with('/') && !base.empty()) {
        joined.assign(base);
        joined.push_back('/');
    }
    joined.append(path);
    std::string out;
    if (joined.starts_with('/')) out.push_back('/');
    std::size_t i = 0;
    while (i < joined.size()) {
        while (i < joined.size() && joined[i] == '/') ++i;
        std::size_t j = i;
        while (j < joined.size() && joined[j] != '/') ++j;
        const std::string_view c(joined.data() + i, j - i);
        i = j;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // Back to the '/' before the last component; the root stays.
            const std::size_t root = out.starts_with('/') ? 1 : 0;
            if (out.size() > root) {
                const std::size_t slash = out.rfind('/');
                out.resize(slash == std::string::npos || slash < root ? root : slash);
            }
            continue;
        }
        if (!out.empty() && out.back() != '/') out.push_back('/');
        out.append(c);
    }
    return out;
}

// ---------------------------------------------------------------- the disk

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string c_path(std::string_view path) { return std::string(path); }

}  // namespace

Metadata DiskFileSystem::metadata(std::string_view path) {
    struct stat st {};
    if (::stat(c_path(path).c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return {EntryKind::Regular, static_cast<std::uint64_t>(st.st_size)};
    if (S_ISDIR(st.st_mode)) return {EntryKind::Directory, 0};
    return {EntryKind::Other, 0};
}

namespace {

// A failed read: its errno kept, the bytes read so far dropped.
ReadResult& read_failed(ReadResult& r, int error) {
    r.error = error;
    r.status = ReadStatus::ReadFailed;
    r.bytes.clear();
    return r;
}

// A file over the cap.
ReadResult& too_large(ReadResult& r) {
    r.status = ReadStatus::TooLarge;
    r.error = EFBIG;
    r.bytes.clear();
    return r;
}

// Opens `path` and asks fstat what was opened: the descriptor of a regular
// file within the cap and its size, or `r` with the status that ends the read.
std::optional<std::uint64_t> open_regular(const std::string& path, Fd& f, ReadResult& r) {
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one; on a
    // regular file the flag changes nothing.
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f.fd < 0) {
        r.error = errno;
        r.status = (r.error == ENOENT || r.error == ENOTDIR) ? ReadStatus::Missing : ReadStatus::OpenFailed;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        read_failed(r, errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        r.status = ReadStatus::NotRegular;
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > MAX_FILE_BYTES) {
        too_large(r);
        return std::nullopt;
    }
    return size;
}

enum class Past : std::uint8_t { End, Grown, Failed };

// Reading on once the buffer is full: the file may have grown since fstat.
// Most files end where fstat said, and one small read finds the end without
// growing (and zero-filling) the buffer; a grown file is read on, still capped.
Past read_past_full_buffer(int fd, ReadResult& r, std::size_t& have) {
    for (;;) {
        if (r.bytes.size() >= MAX_FILE_BYTES) {
            std::uint8_t probe;
            const ssize_t n = ::read(fd, &probe, 1);
            if (n == 0) return Past::End;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) read_failed(r, errno);
            else too_large(r);
            return Past::Failed;
        }
        std::uint8_t more[4096];
        const ssize_t m = ::read(fd, more, std::min<std::size_t>(sizeof more, MAX_FILE_BYTES - have));
        if (m == 0) return Past::End;
        if (m < 0 && errno == EINTR) continue;
        if (m < 0) {
            read_failed(r, errno);
            return Past::Failed;
        }
        r.bytes.resize(std::min<std::uint64_t>(MAX_FILE_BYTES, std::max<std::size_t>(4096, have * 2)));
        std::copy(more, more + m, r.bytes.begin() + static_cast<std::ptrdiff_t>(have));
        have += static_cast<std::size_t>(m);
        return Past::Grown;
    }
}

}  // namespace

ReadResult DiskFileSystem::read_file(std::string_view path) {
    ReadResult r;
    Fd f{-1};
    const auto size = open_regular(c_path(path), f, r);
    if (!size) return r;
    // A large file fills huge pages: a fault per 4 KiB page would cost more
    // than the read itself on some virtual machines.
    reserve_huge(r.bytes, static_cast<std::size_t>(*size));
    r.bytes.resize(static_cast<std::size_t>(*size));
    std::size_t have = 0;
    for (;;) {
        if (have == r.bytes.size()) {
            const Past past = read_past_full_buffer(f.fd, r, have);
            if (past == Past::End) break;
            if (past == Past::Failed) return r;
            continue;
        }
        const ssize_t n = ::read(f.fd, r.bytes.data() + have, r.bytes.size() - have);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return read_failed(r, errno);
        }
        have += static_cast<std::size_t>(n);
    }
    r.bytes.resize(have);
    r.status = ReadStatus::Ok;
    return r;
}

std::optional<std::vector<std::string>> DiskFileSystem::list_directory(std::string_view path) {
    const std::string p = c_path(path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(p.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        // readdir reports a failure the same way as the end: what was read
        // so far is the listing.
        if (e == nullptr) break;
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return names;
}

std::optional<std::string> DiskFileSystem::current_directory() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// ---------------------------------------------------------------- in memory

MemoryFileSystem::MemoryFileSystem() { nodes_["/"] = Node{}; }

std::string MemoryFileSystem::key(std::string_view path) const {
    return normalise_path(path, cwd_ ? std::string_view(*cwd_) : std::string_view{});
}

void MemoryFileSystem::add(std::string_view path, Node node) {
    const std::string k = key(path);
    for (std::size_t slash = k.find('/', 1); slash != std::string::npos; slash = k.find('/', slash + 1))
        nodes_.try_emplace(k.substr(0, slash), Node{});
    nodes_[k] = std::move(node);
}

void MemoryFileSystem::add_file(std::string_view path, Bytes bytes) {
    add(path, Node{EntryKind::Regular, std::move(bytes)});
}

void MemoryFileSystem::add_file(std::string_view path, std::string_view text) {
    add_file(path, Bytes(text.begin(), text.end()));
}

void MemoryFileSystem::add_directory(std::string_view path) { add(path, Node{}); }

void MemoryFileSystem::add_special(std::string_view path) { add(path, Node{EntryKind::Other, {}}); }

void MemoryFileSystem::set_current_directory(std::optional<std::string> path) { cwd_ = std::move(path); }

Metadata MemoryFileSystem::metadata(std::string_view path) {
    ++metadata_asked_;
    const auto it = nodes_.find(key(path));
    if (it == nodes_.end()) return {};
    return {it->second.kind, it->second.kind == EntryKind::Regular ? it->second.bytes.size() : 0};
}

ReadResult MemoryFileSystem::read_file(std::string_view path) {
    ReadResult r;
    const auto it = nodes_.find(key(path));
    if (it == nodes_.end()) return r;
    if (it->second.kind != EntryKind::Regular) {
        r.status = ReadStatus::NotRegular;
    } else if (it->second.bytes.size() > MAX_FILE_BYTES) {
        r.status = ReadStatus::TooLarge;
        r.error = EFBIG;
    } else {
        r.status = ReadStatus::Ok;
        r.bytes = it->second.bytes;
    }
    return r;
}

std::optional<std::vector<std::string>> MemoryFileSystem::list_directory(std::string_view path) {
    ++listings_;
    const std::string k = key(path);
    const auto it = nodes_.find(k);
    if (it == nodes_.end() || it->second.kind != EntryKind::Directory) return std::nullopt;
    const std::string prefix = k == "/" ? k : k + "/";
    std::vector<std::string> names;
    for (auto c = nodes_.upper_bound(prefix); c != nodes_.end() && c->first.starts_with(prefix); ++c) {
        const std::string_view rest = std::string_view(c->first).substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string_view::npos) names.emplace_back(rest);
    }
    return names;
}

// ---------------------------------------------------------------- per thread

namespace {
// The file system the thread's engine calls read, set by a UseFileSystem
// scope (tests and fuzzers) and the disk otherwise. A conversion runs on the
// thread that starts it, and every stage of it (the entry, linked pages,
// style sheets, images, the path lookup) reads files: per thread, the seam
// reaches them all without a file system passed through each stage. It holds
// no answers of its own (the lookup's cache belongs to the conversion), so a
// scope's end leaves nothing stale behind.
thread_local FileSystem* installed = nullptr;
}

FileSystem& current() {
    if (installed != nullptr) return *installed;
    thread_local DiskFileSystem disk;
    return disk;
}

UseFileSystem::UseFileSystem(FileSystem& fs) : previous_(installed) { installed = &fs; }
UseFileSystem::~UseFileSystem() { installed = previous_; }

}  // namespace folivex::conv::files
