// ByteBuffer: an owned byte buffer whose bytes are not zeroed on allocation,
// for decoders that write every byte they keep. Large buffers ask the kernel
// for huge pages, so filling them costs few page faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace folivex {

class ByteBuffer {
public:
    ByteBuffer() = default;
    // `capacity` bytes of unspecified content; size() starts equal to it.
    explicit ByteBuffer(std::size_t capacity);

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    // Keeps the first n bytes (n no more than the size).
    void truncate(std::size_t n) { size_ = n < size_ ? n : size_; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Free> data_;
    std::size_t size_ = 0;
};

}  // namespace folivex
