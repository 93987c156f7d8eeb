// Reading a regular file whole, under a size cap.
#include "platform/base/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/large_memory.hpp"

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

}  // namespace

Result read_rest(int fd, std::uint64_t size, std::uint64_t cap, std::uint64_t extra) {
    Result r;
    // A large file fills huge pages: a fault per 4 KiB page would cost more
    // than the read itself on some virtual machines.
    reserve_huge(r.bytes, static_cast<std::size_t>(size + std::min(extra, cap)));
    r.bytes.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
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
