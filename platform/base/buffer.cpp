// ByteBuffer allocation: plain malloc for small buffers, 2 MiB-aligned memory
// marked for transparent huge pages for large ones. Zeroed allocations: calloc
// for small ones, mappings of their own for large ones, the last few freed
// kept for reuse. Grown storage: realloc while small, then a mapping whose
// pages move into each larger one.
#include "platform/base/buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

#include "platform/base/thread.hpp"

namespace folivex {

namespace {

constexpr std::size_t HUGE_PAGE = HUGE_PAGE_BYTES;

}  // namespace

ByteBuffer::ByteBuffer(std::size_t capacity) : size_(capacity) {
    if (capacity == 0) return;
    void* p = nullptr;
    if (capacity >= 2 * HUGE_PAGE) {
        const std::size_t rounded = (capacity + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        p = std::aligned_alloc(HUGE_PAGE, rounded);
        // Only a hint: without huge pages the buffer works the same.
        if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    } else {
        p = std::malloc(capacity);
    }
    if (!p) throw std::bad_alloc();
    data_.reset(static_cast<std::uint8_t*>(p));
}

void ByteBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

namespace {

// Under AddressSanitizer (GCC's macro, clang's feature test) every size
// comes from the heap, so reads and writes past a buffer are still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MAP_LARGE = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool MAP_LARGE = false;
#else
constexpr bool MAP_LARGE = true;
#endif
#else
constexpr bool MAP_LARGE = true;
#endif

bool mapped(std::size_t bytes) { return MAP_LARGE && bytes >= ZEROED_MAPPED_FROM; }

std::size_t mapped_size(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

// The large mappings freed last, kept for the next allocations of their
// size: a conversion decodes picture after picture, and clearing pages
// already in place is a plain memset, where a fresh mapping has the kernel
// find huge pages (compacting memory when it is short) and clear them.
// At most SPARE_COUNT mappings and SPARE_BYTES in all; the oldest go first.
class Spares {
public:
    static constexpr std::size_t SPARE_COUNT = 8;
    static constexpr std::size_t SPARE_BYTES = std::size_t{128} << 20;

    // A kept mapping of exactly `size` bytes, or null.
    void* take(std::size_t size) {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = count_; i-- > 0;) {
            if (kept_[i].size != size) continue;
            void* p = kept_[i].p;
            std::copy(kept_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      kept_.begin() + static_cast<std::ptrdiff_t>(count_),
                      kept_.begin() + static_cast<std::ptrdiff_t>(i));
            --count_;
            bytes_ -= size;
            return p;
        }
        return nullptr;
    }

    // Keeps the mapping, unmapping what no longer fits.
    void give(void* p, std::size_t size) {
        std::array<Kept, SPARE_COUNT + 1> drop{};
        std::size_t dropped = 0;
        if (size > SPARE_BYTES) {
            drop[dropped++] = {p, size};
        } else {
            const std::lock_guard lock(mutex_);
            while (count_ == SPARE_COUNT || bytes_ + size > SPARE_BYTES) {
                drop[dropped++] = kept_[0];
                bytes_ -= kept_[0].size;
                std::copy(kept_.begin() + 1, kept_.begin() + static_cast<std::ptrdiff_t>(count_), kept_.begin());
                --count_;
            }
            kept_[count_++] = {p, size};
            bytes_ += size;
        }
        for (std::size_t i = 0; i < dropped; ++i) ::munmap(drop[i].p, drop[i].size);
    }

private:
    struct Kept {
        void* p = nullptr;
        std::size_t size = 0;
    };
    std::mutex mutex_;
    std::array<Kept, SPARE_COUNT> kept_{};
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

// Never destroyed: buffers may be freed by static objects at exit.
Spares& spares() {
    static Spares* s = new Spares;
    return *s;
}

}  // namespace

void* allocate_zeroed(std::size_t bytes) {
    if (!mapped(bytes)) {
        void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    const std::size_t size = mapped_size(bytes);
    if (size < bytes) throw std::bad_alloc();
    if (void* kept = spares().take(size)) {
        std::memset(kept, 0, bytes);
        return kept;
    }
    return map_huge_aligned(size);
}

void* map_huge_aligned(std::size_t size) {
    if (size > std::numeric_limits<std::size_t>::max() - HUGE_PAGE) throw std::bad_alloc();
    // One huge page more than needed, then only the aligned part is kept.
    void* p = map_pages(size + HUGE_PAGE);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (at + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (aligned > at) ::munmap(p, aligned - at);
    if (const std::size_t tail = at + HUGE_PAGE - aligned) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint only
    return reinterpret_cast<void*>(aligned);
}

void* map_pages(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

void unmap_pages(void* p, std::size_t size) noexcept {
    if (p) ::munmap(p, size);
}

namespace {

bool grown_mapped(std::size_t bytes) { return MAP_LARGE && bytes >= GROWN_MAPPED_FROM; }

// From this size up, the pages of a buffer about to be filled are faulted in
// by several threads at once, a slice each: where the first touch of a page
// costs more than filling it (a host backing the pages only when they are
// first touched), the faults are what takes the time, and they run in
// parallel. Each thread takes at least POPULATE_SLICE bytes.
constexpr std::size_t POPULATE_FROM = std::size_t{16} << 20;
constexpr std::size_t POPULATE_SLICE = std::size_t{8} << 20;
constexpr std::size_t POPULATE_STACK = 64 << 10;

void populate_in_parallel(std::uint8_t* p, std::size_t size) {
    const std::size_t threads = std::min<std::size_t>(thread::available_parallelism(), size / POPULATE_SLICE);
    if (threads < 2) return;
    // Whole huge pages per slice, the last one taking the rest.
    const std::size_t slice = (size / threads + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    auto populate = [p, size, slice](std::size_t k) {
        const std::size_t at = k * slice;
        if (at < size) (void)::madvise(p + at, std::min(slice, size - at), MADV_POPULATE_WRITE);  // a hint only
    };
    std::optional<thread::ThreadGroup> group;
    try {
        group.emplace(threads - 1, POPULATE_STACK);
    } catch (const std::bad_alloc&) {
        return;  // the pages are then faulted in as they are written
    }
    std::size_t started = 0;
    while (started + 1 < threads && group->start(started, "populate", [&populate, started] { populate(started + 1); }))
        ++started;
    populate(0);
    group->join();
    for (std::size_t k = started + 1; k < threads; ++k) populate(k);
}

}  // namespace

void* grow_pod_storage(void* p, std::size_t old_bytes, std::size_t used, std::size_t new_bytes) {
    if (!grown_mapped(new_bytes)) {
        void* q = std::realloc(p, new_bytes);
        if (!q) throw std::bad_alloc();
        return q;
    }
    const std::size_t size = mapped_size(new_bytes);
    if (size < new_bytes) throw std::bad_alloc();
    void* q = map_huge_aligned(size);
    if (!grown_mapped(old_bytes)) {
        if (used) std::memcpy(q, p, used);
        std::free(p);
        return q;
    }
    // The old mapping's pages move to the start of the new one, both
    // aligned to huge pages, so none is copied or touched again.
    const std::size_t old_size = mapped_size(old_bytes);
    if (::mremap(p, old_size, old_size, MREMAP_MAYMOVE | MREMAP_FIXED, q) == MAP_FAILED) {
        std::memcpy(q, p, used);
        ::munmap(p, old_size);
    }
    return q;
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
    if (!MAP_LARGE || bytes < HUGE_PAGE) return;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (at + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uintptr_t last = (at + bytes) / HUGE_PAGE * HUGE_PAGE;
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void grow_heap_on_huge_pages(std::size_t room) noexcept {
#if defined(__GLIBC__)
    if (!MAP_LARGE) return;  // the sanitizer's allocator is not glibc's heap
    constexpr std::size_t MOST = std::size_t{1} << 30, FROM_HEAP = std::size_t{32} << 20;
    room = (std::clamp(room, 2 * HUGE_PAGE, MOST) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(FROM_HEAP));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(MOST));
    ::mallopt(M_TOP_PAD, static_cast<int>(room));
    // A block larger than the free space on top of the heap makes the heap
    // grow by the pad. Growing writes a header just past the block, so the
    // block is sized to end at the old end and that header falls on a page
    // not advised; the new room is advised before anything is written in it.
    const std::size_t top = ::mallinfo2().keepcost;
    auto* const before = static_cast<std::uint8_t*>(::sbrk(0));
    void* const probe = std::malloc(top + 64);
    auto* const after = static_cast<std::uint8_t*>(::sbrk(0));
    if (!probe) return;
    if (before == reinterpret_cast<void*>(-1) || after <= before + HUGE_PAGE) {
        std::free(probe);
        return;
    }
    // Where the free top of the heap began: the probe was cut from it, and
    // glibc puts two words of chunk header before the block it answers.
    const auto top_start = reinterpret_cast<std::uintptr_t>(probe) - 2 * sizeof(std::size_t);
    std::free(probe);
    const auto from = (reinterpret_cast<std::uintptr_t>(before) + 4096 + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    advise_huge_pages(reinterpret_cast<void*>(from), static_cast<std::size_t>(after - reinterpret_cast<std::uint8_t*>(from)));
    // What is left below the first huge page is taken and never used, so
    // the next blocks start on huge pages instead of filling small ones
    // first. Only its header is ever written; the rest costs address space.
    [[maybe_unused]] static void* volatile skipped = nullptr;  // volatile: an unused block is not elided
    if (from > top_start + 64) skipped = std::malloc(from - top_start - sizeof(std::size_t));
#else
    (void)room;
#endif
}

void free_pod_storage(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (grown_mapped(bytes)) {
        ::munmap(p, mapped_size(bytes));
    } else {
        std::free(p);
    }
}

void reserve_huge(std::vector<std::uint8_t>& v, std::size_t capacity) {
    if (capacity <= v.capacity()) return;
    v.reserve(capacity);
    const std::size_t room = v.capacity() - v.size();
    advise_huge_pages(v.data() + v.size(), room);
    if (!MAP_LARGE || room < POPULATE_FROM) return;
    // The whole huge pages of the room.
    const auto from = reinterpret_cast<std::uintptr_t>(v.data() + v.size());
    const std::uintptr_t start = (from + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uintptr_t end = (from + room) / HUGE_PAGE * HUGE_PAGE;
    if (end > start) populate_in_parallel(reinterpret_cast<std::uint8_t*>(start), end - start);
}

void free_zeroed(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (!mapped(bytes)) {
        std::free(p);
        return;
    }
    spares().give(p, mapped_size(bytes));
}

}  // namespace folivex
