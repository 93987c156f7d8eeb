// Reading a regular file whole, under a size cap: the one loop behind the
// converter's file reads and the reader's text sources.
//
// Opening uses O_NONBLOCK and then asks fstat what was opened: a FIFO,
// device, socket or folder is answered NotRegular without one byte read, so
// a path naming a pipe never blocks and a folder never reads as an empty
// file. A regular file goes back to blocking reads. The size fstat gave is a
// first guess only: a file that grew since is read on to its end, and one
// byte past the cap ends the read as TooLarge.
#pragma once

#include <cstdint>
#include <vector>

namespace folivex::whole_file {

enum class Status : std::uint8_t {
    Ok,
    Missing,     // no such entry (ENOENT, or a path component that is no folder)
    NotRegular,  // a folder, FIFO, device or socket
    TooLarge,    // more than the cap
    OpenFailed,  // any other failure to open (permissions, ...)
    ReadFailed,  // opened, but not readable to its end (fstat included)
};

// An open descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

struct Opened {
    Status status = Status::Missing;  // Ok, Missing, NotRegular, OpenFailed or ReadFailed
    int error = 0;                    // errno of Missing, OpenFailed and ReadFailed
    Fd fd;                            // open when Ok
    std::uint64_t size = 0;           // fstat's size when Ok
};

// Opens `path` for reading, a regular file only; an interrupted open is
// tried again.
Opened open_regular(const char* path);

struct Result {
    Status status = Status::Missing;
    int error = 0;                    // errno of Missing, OpenFailed and ReadFailed; EFBIG for TooLarge
    std::vector<std::uint8_t> bytes;  // the whole file when Ok, nothing otherwise
};

// Reads `fd` from its position to the end of the file: Ok, TooLarge (more
// than `cap` bytes) or ReadFailed. `size` (at most `cap`) is the length
// expected, read into one allocation of that size and `extra` bytes more
// (room for what the bytes later become); a longer file grows it.
Result read_rest(int fd, std::uint64_t size, std::uint64_t cap, std::uint64_t extra = 0);

// open_regular, then the whole file when fstat's size is within `cap`.
Result read(const char* path, std::uint64_t cap);

}  // namespace folivex::whole_file
