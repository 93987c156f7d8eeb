// ByteBuffer: an owned byte buffer whose bytes are not zeroed on allocation,
// for decoders that write every byte they keep. Large buffers ask the kernel
// for huge pages, so filling them costs few page faults. ZeroedAllocator:
// containers of large zeroed buffers (image planes, coefficient rasters)
// that come zero from the kernel instead of being filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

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

// A private anonymous mapping of `size` bytes aligned to a huge page (2 MiB)
// and marked for transparent huge pages (a hint: without them it works the
// same). Its pages come zero from the kernel on first touch. Give it back
// with unmap_pages(p, size). Throws std::bad_alloc.
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;
void* map_huge_aligned(std::size_t size);
// A private anonymous mapping of `size` bytes in small pages, none touched
// until written (no allocator's header beside it) and each zero then. Give
// it back with unmap_pages(p, size). Throws std::bad_alloc.
void* map_pages(std::size_t size);
void unmap_pages(void* p, std::size_t size) noexcept;

// Makes room in `v` for at least `capacity` bytes, to be filled. When the
// room not yet written spans whole huge pages, it is marked for transparent
// huge pages (a hint), so filling a large buffer of a plain vector costs a
// fault per 2 MiB rather than one per 4 KiB; from 16 MiB up those faults are
// taken at once, on several threads.
void reserve_huge(std::vector<std::uint8_t>& v, std::size_t capacity);

// Zeroed memory. From ZEROED_MAPPED_FROM bytes up, a mapping of its own,
// aligned to 2 MiB and marked for transparent huge pages: the kernel hands
// its pages out zeroed on first touch, so the buffer is zero without a pass
// over it, and filling it costs a fault per 2 MiB instead of one per 4 KiB
// (on some virtual machines those small faults cost more than decoding an
// image into them). The last few large mappings freed are kept and cleared
// for the next allocations of their size. Smaller sizes come zeroed from the
// heap. Throws std::bad_alloc.
inline constexpr std::size_t ZEROED_MAPPED_FROM = std::size_t{4} << 20;
void* allocate_zeroed(std::size_t bytes);
// `bytes` is the size given to allocate_zeroed.
void free_zeroed(void* p, std::size_t bytes) noexcept;

// A standard allocator over allocate_zeroed whose containers do not
// value-initialise the elements they add: storage is zero when allocated, so
// a vector resized from empty holds zeros without a fill. Elements added
// again after a container shrank keep their old values.
template <class T>
struct ZeroedAllocator {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    using value_type = T;

    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_zeroed(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { free_zeroed(p, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace folivex
