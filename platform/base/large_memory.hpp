// Large memory: where every block of a huge page or more comes from, and why.
//
// Why: a fresh process pays for every page of memory it touches for the first
// time, and on the virtual machines this reader runs on a 4 KiB page's first
// touch costs 10 to 20 microseconds, more than the work done in it (a 64 MiB
// buffer faulted in small pages takes a quarter of a second), where a whole
// 2 MiB huge page costs a few hundred. The heap maps large blocks in small
// pages (the system keeps transparent huge pages for the ranges that ask for
// them), so from LARGE_BLOCK_BYTES (one huge page) up a block is a mapping
// of its own: whole huge pages, aligned to one and marked for them, faulting
// once per 2 MiB. Rounding holds less than a huge page beyond what a block
// asked for, and a huge page is only taken when first touched; below one
// huge page rounding could double a block, so smaller blocks stay on the
// heap (or share huge pages through the pool below). Every view's limit is
// this one number: the pool, which does not round blocks up, and growing
// storage, which would otherwise copy, map from half of it; zeroed storage,
// which the heap hands zero for nothing, from twice it.
//
// The one primitive, map_large / unmap_large, keeps a few mappings freed by
// keep_large (the spares) for the next blocks: a conversion decodes picture
// after picture, and pages already in place cost a plain memset to clear
// where a fresh mapping has the kernel find huge pages (compacting memory
// when it is short) and clear them. Every block takes the smallest spare that
// holds it, cut to its size; spares are bounded in count and bytes, the
// oldest going first. Under AddressSanitizer the views below take every
// block from the heap, so reads and writes past it are caught.
//
// Thin views on the primitive, each for one way of using a large block:
//   ByteBuffer       bytes not zeroed, for decoders that write every byte;
//   ZeroedAllocator  containers that need zeros (image planes, rasters): a
//                    fresh mapping is zero already, so no pass over it; the
//                    one view whose freed blocks are kept as spares;
//   PodVector,       pools that grow to many megabytes: growing moves the
//   LargeAllocator   old mapping's pages into the new one, copying nothing;
//   HugePagePool     a memory resource that shares huge pages between the
//                    blocks of page arenas, rather than rounding each up;
//   reserve_huge     for std::vector<uint8_t> whose allocator is not ours;
//                    very large room is faulted in on several threads.
// Beside them, for a short-lived process: grow_heap_on_huge_pages puts the
// heap itself (blocks below the threshold, and whatever C libraries ask for)
// on huge pages. The reader's executable replaces the global operator new
// with a view of its own (reader/large_blocks.cpp), so there every large
// std::vector or string is mapped here too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace folivex {

// ---------------------------------------------------------------------------
// The primitive

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;
// The one threshold: blocks of this size and more are mapped on huge pages.
inline constexpr std::size_t LARGE_BLOCK_BYTES = HUGE_PAGE_BYTES;

// Whether the views map a block of `bytes` (false for every size under
// AddressSanitizer).
bool maps_large(std::size_t bytes) noexcept;
// The bytes a mapping of `bytes` holds: whole huge pages.
std::size_t large_mapping_size(std::size_t bytes);

// A mapping of large_mapping_size(bytes) bytes aligned to a huge page and
// marked for transparent huge pages (a hint: without them it works the
// same): a spare when one holds it, its bytes then left as they were, else
// a fresh one, zero. Give it back with unmap_large(p, bytes). Throws
// std::bad_alloc.
void* map_large(std::size_t bytes);
// The same with its first `bytes` zero.
void* map_large_zeroed(std::size_t bytes);
// Gives the mapping back; `bytes` as given to map_large.
void unmap_large(void* p, std::size_t bytes) noexcept;
// Keeps the mapping as a spare for the next blocks (unmapping the oldest
// spares past the bounds): for blocks freed and made again one after another,
// as a conversion decodes picture after picture. A spare's pages stay
// resident, so only such blocks are kept: the others would hold memory no
// block is sure to take.
void keep_large(void* p, std::size_t bytes) noexcept;
// A mapping for `new_bytes` holding the first `used` bytes of `p`, a mapping
// for `old_bytes` (no more than new_bytes), which it replaces: the old pages
// move to the new mapping, neither copied nor touched. Throws std::bad_alloc.
void* remap_large(void* p, std::size_t old_bytes, std::size_t used, std::size_t new_bytes);

// A private anonymous mapping of `size` bytes in small pages, none touched
// until written (no allocator's header beside it) and each zero then: for
// memory that is mostly never written. Give it back with unmap_pages(p,
// size). Throws std::bad_alloc.
void* map_pages(std::size_t size);
void unmap_pages(void* p, std::size_t size) noexcept;

// Asks for transparent huge pages on the whole 2 MiB pages inside [p, p +
// bytes), typically a large container's capacity before it is filled: a hint,
// for memory whose allocator and type are not ours to choose.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

// ---------------------------------------------------------------------------
// Views

// An owned byte buffer whose bytes are not zeroed on allocation.
class ByteBuffer {
public:
    ByteBuffer() = default;
    // `capacity` bytes of unspecified content; size() starts equal to it.
    explicit ByteBuffer(std::size_t capacity);
    ByteBuffer(ByteBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          capacity_(std::exchange(o.capacity_, 0)) {}
    ByteBuffer& operator=(ByteBuffer&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
        return *this;
    }
    ~ByteBuffer();

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Keeps the first n bytes (n no more than the size).
    void truncate(std::size_t n) { size_ = n < size_ ? n : size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// Zeroed memory: mapped from twice the threshold up, zeroed from the heap
// below (large_memory.cpp says why). Throws std::bad_alloc.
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

// Storage that grows: `bytes` of fresh memory from the heap below half the
// threshold, mapped from there up (large_memory.cpp says why);
// grow_pod_storage answers storage of
// `new_bytes` holding the first `used` bytes of `p` (of `old_bytes`); free
// with the size allocated. Throws std::bad_alloc.
void* grow_pod_storage(void* p, std::size_t old_bytes, std::size_t used, std::size_t new_bytes);
void free_pod_storage(void* p, std::size_t bytes) noexcept;

// A standard allocator over that storage, for containers of records that
// grow to megabytes and are filled as they grow.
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
// geometrically like std::vector, but a large one grows by moving its pages
// (remap_large) rather than copying them into fresh memory: on virtual
// machines where touching a fresh 4 KiB page costs more than writing it,
// that halves what a long page costs to parse. Elements that `resize` adds
// are zero.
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

// A memory resource for the blocks of page arenas. Blocks are cut from
// mappings of the primitive, rounded to 4 KiB, and a new mapping's rest past
// its block is a free range that the next blocks (a decoding's scratch, the
// next page) take first, the smallest that holds them. Since no block is
// rounded up to whole huge pages, the pool takes blocks from POOLED_FROM,
// half the threshold, up; smaller ones come from the heap. Blocks given back become
// free ranges too, joined with their neighbours; free ranges beyond
// `keep_bytes` are unmapped, those given back longest ago first. A block's
// whole huge pages go back to the system when it is given back: a scratch as
// large as the page it decoded would otherwise stay resident beside the
// page, and faulting them in again soon after costs little, as the system
// hands out the memory it just took back.
class HugePagePool final : public std::pmr::memory_resource {
public:
    static constexpr std::size_t POOLED_FROM = LARGE_BLOCK_BYTES / 2;
    static constexpr std::size_t KEEP_BYTES = std::size_t{64} << 20;

    explicit HugePagePool(std::size_t keep_bytes = KEEP_BYTES) : keep_bytes_(keep_bytes) {}
    HugePagePool(const HugePagePool&) = delete;
    HugePagePool& operator=(const HugePagePool&) = delete;
    // Unmaps the free ranges; every block must have been given back.
    ~HugePagePool() override;

    // Bytes of the mapped blocks handed out and not given back.
    std::size_t in_use() const;
    // Bytes kept mapped in free ranges.
    std::size_t free_bytes() const;

    // The pool of every page arena and decoding scratch. Never destroyed: a
    // page may outlive the static objects at exit.
    static HugePagePool& shared();

private:
    struct Range {
        std::uintptr_t at = 0;
        std::size_t size = 0;
        std::uint64_t given = 0;  // when it was last given back: older ranges are unmapped first
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    // Adds a free range, joined with the ranges it touches. Under the lock.
    void add_free(std::uintptr_t at, std::size_t size);

    const std::size_t keep_bytes_;
    mutable std::mutex mutex_;
    std::vector<Range> free_;  // by address, none touching another
    std::size_t free_bytes_ = 0;
    std::size_t in_use_ = 0;
    std::uint64_t clock_ = 0;
};

// Makes room in `v` for at least `capacity` bytes, to be filled: the new
// room gets advise_huge_pages, and from POPULATE_FROM bytes up the faults of
// its huge pages are taken at once, on several threads, where a first touch
// can cost more than filling the page.
inline constexpr std::size_t POPULATE_FROM = 8 * LARGE_BLOCK_BYTES;
void reserve_huge(std::vector<std::uint8_t>& v, std::size_t capacity);
// The faults of the whole huge pages of [p, p + room), taken at once on
// several threads, from POPULATE_FROM bytes up: for room about to be filled
// that is not a byte vector (a page's lists in its arena).
void populate_room(void* p, std::size_t room);

// For a short-lived process about to allocate up to `room` bytes from the
// heap (a converter working on one file): the heap grows in steps of `room`
// and is never trimmed, blocks as large as glibc lets its heap hold (32 MiB)
// come from it rather than from mappings of glibc's own, all threads share
// it, and the room it grows by now is marked for transparent huge pages. Call
// it once, before the work starts; a long-lived process should not. Without
// glibc's allocator or huge pages it changes nothing that matters.
void grow_heap_on_huge_pages(std::size_t room) noexcept;

}  // namespace folivex
