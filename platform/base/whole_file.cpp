// Reading a regular file whole, under a size cap.
#include "platform/base/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "platform/base/large_memory.hpp"
#include "platform/base/thread.hpp"

namespace folivex::whole_file {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Opened open_regular(const char* path) {
    Opened o;
    int fd;
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        o.error = errno;
        o.status = (o.error == ENOENT || o.error == ENOTDIR) ? Status::Missing : Status::OpenFailed;
        return o;
    }
    o.fd = Fd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        o.error = errno;
        o.status = Status::ReadFailed;
        o.fd = Fd();
        return o;
    }
    if (!S_ISREG(st.st_mode)) {
        o.status = Status::NotRegular;
        o.fd = Fd();
        return o;
    }
    // Regular files never block; reads go back to the ordinary mode.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    o.status = Status::Ok;
    o.size = static_cast<std::uint64_t>(st.st_size);
    return o;
}

namespace {

// A failed read: its errno kept, the bytes read so far dropped.
Result& read_failed(Result& r, int error) {
    r.error = error;
    r.status = Status::ReadFailed;
    r.bytes.clear();
    return r;
}

// A file over the cap.
Result& too_large(Result& r) {
    r.status = Status::TooLarge;
    r.error = EFBIG;
    r.bytes.clear();
    return r;
}

enum class Past : std::uint8_t { End, Grown, Failed };

// Reading on once the buffer is full: the file may have grown since fstat.
// Most files end where fstat said, and one small read finds the end without
// growing (and zero-filling) the buffer; a grown file is read on, still capped.
Past read_past_full_buffer(int fd, std::uint64_t cap, Result& r, std::size_t& have) {
    for (;;) {
        if (r.bytes.size() >= cap) {
            std::uint8_t probe;
            const ssize_t n = ::read(fd, &probe, 1);
            if (n == 0) return Past::End;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                read_failed(r, errno);
            else
                too_large(r);
            return Past::Failed;
        }
        std::uint8_t more[4096];
        const ssize_t m = ::read(fd, more, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof more, cap - have)));
        if (m == 0) return Past::End;
        if (m < 0 && errno == EINTR) continue;
        if (m < 0) {
            read_failed(r, errno);
            return Past::Failed;
        }
        // Twice the room, and at least room for what came (which the read
        // kept within the cap).
        const std::size_t at = have;
        have += static_cast<std::size_t>(m);
        r.bytes.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max<std::size_t>({4096, at * 2, have}))));
        std::copy(more, more + m, r.bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return Past::Grown;
    }
}

// A large file is read in stretches, one a thread: copying out of the page
// cache is most of a read's cost, and the copies run side by side. From
// PARALLEL_READ_FROM bytes, each thread taking at least READ_STRETCH bytes.
constexpr std::size_t PARALLEL_READ_FROM = std::size_t{16} << 20;
constexpr std::size_t READ_STRETCH = std::size_t{8} << 20;
constexpr std::size_t MAX_READ_THREADS = 8;
constexpr std::size_t READ_STACK = 64 << 10;

struct Stretch {
    std::size_t from = 0, size = 0;
    std::size_t done = 0;
    int error = 0;
};

// Fills the stretch from the file at `base` + its start; stops short at the
// end of the file or at an error.
void read_stretch(int fd, std::uint8_t* out, std::uint64_t base, Stretch& s) {
    while (s.done < s.size) {
        const ssize_t n =
            ::pread(fd, out + s.from + s.done, s.size - s.done, static_cast<off_t>(base + s.from + s.done));
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            s.error = errno;
            return;
        }
        s.done += static_cast<std::size_t>(n);
    }
}

// Reads up to `size` bytes from the file's position into `out` in
// stretches on several threads, and leaves the position after the bytes
// read without a gap, as one read would. Their count (short when the file
// shrank), an errno on failure, or nothing when the file is too small to
// share out or its position cannot be known: the caller then reads as usual.
std::optional<std::size_t> read_in_stretches(int fd, std::uint8_t* out, std::size_t size, int& error) {
    if (size < PARALLEL_READ_FROM) return std::nullopt;
    const std::size_t count =
        std::min({MAX_READ_THREADS, std::size_t{thread::available_parallelism()}, size / READ_STRETCH});
    if (count < 2) return std::nullopt;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return std::nullopt;
    const auto base = static_cast<std::uint64_t>(at);
    std::array<Stretch, MAX_READ_THREADS> stretches{};
    const std::size_t each = (size / count + 4095) / 4096 * 4096;
    for (std::size_t k = 0; k < count; ++k) {
        stretches[k].from = std::min(size, k * each);
        stretches[k].size = k + 1 == count ? size - stretches[k].from : std::min(each, size - stretches[k].from);
    }
    thread::run_parts(count, READ_STACK, "read", [&](std::size_t k) { read_stretch(fd, out, base, stretches[k]); });
    // The bytes read without a gap: up to the first stretch that came short.
    std::size_t have = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const Stretch& s = stretches[k];
        if (s.error != 0) {
            error = s.error;
            return 0;
        }
        have = s.from + s.done;
        if (s.done < s.size) break;
    }
    if (::lseek(fd, static_cast<off_t>(base + have), SEEK_SET) < 0) {
        error = errno;
        return 0;
    }
    return have;
}

}  // namespace

Result read_rest(int fd, std::uint64_t size, std::uint64_t cap, std::uint64_t extra) {
    Result r;
    // A large file fills huge pages: a fault per 4 KiB page would cost more
    // than the read itself on some virtual machines.
    reserve_huge(r.bytes, static_cast<std::size_t>(size + std::min(extra, cap)));
    r.bytes.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    int error = 0;
    if (const auto read = read_in_stretches(fd, r.bytes.data(), r.bytes.size(), error)) {
        if (error != 0) return read_failed(r, error);
        have = *read;
    }
    for (;;) {
        if (have == r.bytes.size()) {
            const Past past = read_past_full_buffer(fd, cap, r, have);
            if (past == Past::End) break;
            if (past == Past::Failed) return r;
            continue;
        }
        const ssize_t n = ::read(fd, r.bytes.data() + have, r.bytes.size() - have);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return read_failed(r, errno);
        }
        have += static_cast<std::size_t>(n);
    }
    r.bytes.resize(have);
    r.status = Status::Ok;
    return r;
}

Result read(const char* path, std::uint64_t cap) {
    Opened o = open_regular(path);
    if (o.status != Status::Ok) return {o.status, o.error, {}};
    if (o.size > cap) {
        Result r;
        return too_large(r);
    }
    return read_rest(o.fd.get(), o.size, cap);
}

}  // namespace folivex::whole_file
