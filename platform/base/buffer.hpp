// ByteBuffer: an owned byte buffer whose bytes are not zeroed on allocation,
// for decoders that write every byte they keep. Large buffers ask the kernel
// for huge pages, so filling them costs few page faults. ZeroedAllocator:
// containers of large zeroed buffers (image planes, coefficient rasters)
// that come zero from the kernel instead of being filled. PodVector: pools
// that grow to many megabytes without copying themselves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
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

// Makes room in `v` for at least `capacity` bytes, to be filled: the new
// room gets advise_huge_pages (below), and from 16 MiB up the faults of its
// huge pages are taken at once, on several threads, where a first touch can
// cost more than filling the page.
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

// Asks for transparent huge pages on the whole 2 MiB pages inside [p, p +
// bytes), typically a large container's capacity before it is filled: a hint,
// for memory whose allocator and type are not ours to choose.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

// For a short-lived process about to allocate up to `room` bytes from the
// heap (a converter working on one file): the heap grows in steps of `room`
// and is never trimmed, blocks up to 32 MiB come from it rather than from
// mappings of their own, all threads share it, and the room it grows by now
// is marked for transparent huge pages. Filling that room then costs a fault
// per 2 MiB rather than per 4 KiB; on virtual machines with shadow page
// tables a small page's first touch costs more than most of the work done in
// it. Call it once, before the work starts; a long-lived process should not.
// Without glibc's allocator or huge pages it changes nothing that matters.
void grow_heap_on_huge_pages(std::size_t room) noexcept;

// Storage for PodVector: `bytes` of fresh, untouched memory (malloc'd while
// small, from GROWN_MAPPED_FROM bytes up a 2 MiB-aligned mapping marked for
// transparent huge pages); grow_pod_storage answers storage of `new_bytes`
// holding the first `used` bytes of `p` (of `old_bytes`), moving a mapping's
// pages to the larger one without copying or touching them; free with the
// size allocated. Throws std::bad_alloc.
inline constexpr std::size_t GROWN_MAPPED_FROM = std::size_t{1} << 20;
void* grow_pod_storage(void* p, std::size_t old_bytes, std::size_t used, std::size_t new_bytes);
void free_pod_storage(void* p, std::size_t bytes) noexcept;

// A standard allocator over that storage, for containers of records that
// grow to megabytes and are filled as they grow: from GROWN_MAPPED_FROM bytes
// up each buffer fills huge pages, a fault per 2 MiB rather than per 4 KiB.
template <class T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(grow_pod_storage(nullptr, 0, 0, n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { free_pod_storage(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

// A vector of trivially copyable elements for pools that grow to many
// megabytes (a page's text, attributes, a document's text). It grows
// geometrically like std::vector, but a large one lives in a mapping of its
// own that grows by moving its pages rather than copying them into fresh
// memory, and in huge pages, so filling it costs a fault per 2 MiB. On
// virtual machines where touching a fresh 4 KiB page costs more than
// writing it, that halves what a long page costs to parse. Elements that
// `resize` adds are zero.
template <class T>
class PodVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    PodVector() = default;
    PodVector(const PodVector& o) { append(o.begin(), o.end()); }
    PodVector(PodVector&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          capacity_(std::exchange(o.capacity_, 0)) {}
    PodVector& operator=(PodVector o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
        return *this;
    }
    ~PodVector() { free_pod_storage(data_, capacity_ * sizeof(T)); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    void reserve(std::size_t n) {
        if (n > capacity_) grow_to(n);
    }
    void push_back(const T& v) {
        if (size_ == capacity_) {
            const T copy = v;  // `v` may lie in the storage that moves
            grow_for(size_ + 1);
            data_[size_++] = copy;
            return;
        }
        data_[size_++] = v;
    }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }
    // Appends [first, last), which must not lie in this vector.
    template <class It>
    void append(It first, It last) {
        const auto n = static_cast<std::size_t>(last - first);
        if (n > capacity_ - size_) grow_for(size_ + n);
        std::copy(first, last, data_ + size_);
        size_ += n;
    }
    // std::vector's insert at the end, the one place this vector inserts.
    template <class It>
    void insert(const T* at, It first, It last) {
        if (at != end()) std::abort();
        append(first, last);
    }
    void resize(std::size_t n) {
        if (n > capacity_) grow_for(n);
        if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
    }

private:
    void grow_for(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) / 2) throw std::bad_alloc();
        grow_to(std::max({n, capacity_ * 2, 64 / sizeof(T) + 1}));
    }
    void grow_to(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        data_ = static_cast<T*>(grow_pod_storage(data_, capacity_ * sizeof(T), size_ * sizeof(T), n * sizeof(T)));
        capacity_ = n;
    }
    T* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace folivex
