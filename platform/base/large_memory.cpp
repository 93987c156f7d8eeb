// Large memory: the mapping primitive and its spares, then the views on it
// (byte buffers, zeroed and growing storage, the huge-page pool, vectors
// made room in) and the heap of a short-lived process.
//
// Sections of this file
// ---------------------
//   [SECTION] Mappings and spares
//   [SECTION] Byte buffers, zeroed and growing storage
//   [SECTION] The huge-page pool
//   [SECTION] Room in vectors, the heap on huge pages
#include "platform/base/large_memory.hpp"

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

#include "platform/base/address_sanitizer.hpp"
#include "platform/base/thread.hpp"

namespace folivex {

// ---------------------------------------------------------------------------
// [SECTION] Mappings and spares

namespace {

constexpr std::size_t HUGE_PAGE = HUGE_PAGE_BYTES;

// Under AddressSanitizer every size comes from the heap, so reads and
// writes past a buffer are still caught.
constexpr bool MAP_LARGE = !ADDRESS_SANITIZER;

// The mappings freed last, kept for the next blocks. At most SPARE_COUNT
// mappings and SPARE_BYTES in all; the oldest go first.
class Spares {
public:
    static constexpr std::size_t SPARE_COUNT = 8;
    static constexpr std::size_t SPARE_BYTES = std::size_t{128} << 20;

    // A kept mapping of `size` bytes or null: the smallest that holds them,
    // what it holds past them unmapped.
    void* take(std::size_t size) {
        Kept found;
        {
            const std::lock_guard lock(mutex_);
            std::size_t best = count_;
            for (std::size_t i = 0; i < count_; ++i)
                if (kept_[i].size >= size && (best == count_ || kept_[i].size < kept_[best].size)) best = i;
            if (best == count_) return nullptr;
            found = kept_[best];
            std::copy(kept_.begin() + static_cast<std::ptrdiff_t>(best) + 1,
                      kept_.begin() + static_cast<std::ptrdiff_t>(count_),
                      kept_.begin() + static_cast<std::ptrdiff_t>(best));
            --count_;
            bytes_ -= found.size;
        }
        if (found.size > size) ::munmap(static_cast<std::uint8_t*>(found.p) + size, found.size - size);
        return found.p;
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

// Never destroyed: blocks may be freed by static objects at exit.
Spares& spares() {
    static Spares* s = new Spares;
    return *s;
}

// A fresh mapping of `size` bytes (whole huge pages) aligned to a huge page.
void* map_fresh(std::size_t size) {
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

}  // namespace

bool maps_large(std::size_t bytes) noexcept { return MAP_LARGE && bytes >= LARGE_BLOCK_BYTES; }

std::size_t large_mapping_size(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - HUGE_PAGE) throw std::bad_alloc();
    return std::max<std::size_t>((bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE, HUGE_PAGE);
}

void* map_large(std::size_t bytes) {
    const std::size_t size = large_mapping_size(bytes);
    if (void* kept = spares().take(size)) return kept;
    return map_fresh(size);
}

void* map_large_zeroed(std::size_t bytes) {
    const std::size_t size = large_mapping_size(bytes);
    if (void* kept = spares().take(size)) {
        std::memset(kept, 0, bytes);
        return kept;
    }
    return map_fresh(size);
}

void unmap_large(void* p, std::size_t bytes) noexcept {
    if (p) ::munmap(p, large_mapping_size(bytes));
}

void keep_large(void* p, std::size_t bytes) noexcept {
    if (p) spares().give(p, large_mapping_size(bytes));
}

void* remap_large(void* p, std::size_t old_bytes, std::size_t used, std::size_t new_bytes) {
    void* q = map_large(new_bytes);
    // The old mapping's pages move to the start of the new one, both
    // aligned to huge pages, so none is copied or touched again.
    const std::size_t old_size = large_mapping_size(old_bytes);
    if (::mremap(p, old_size, old_size, MREMAP_MAYMOVE | MREMAP_FIXED, q) == MAP_FAILED) {
        std::memcpy(q, p, used);
        ::munmap(p, old_size);
    }
    return q;
}

void* map_pages(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

void unmap_pages(void* p, std::size_t size) noexcept {
    if (p) ::munmap(p, size);
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
    if (!MAP_LARGE || bytes < HUGE_PAGE) return;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (at + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uintptr_t last = (at + bytes) / HUGE_PAGE * HUGE_PAGE;
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// ---------------------------------------------------------------------------
// [SECTION] Byte buffers, zeroed and growing storage

ByteBuffer::ByteBuffer(std::size_t capacity) : size_(capacity), capacity_(capacity) {
    if (capacity == 0) return;
    void* p = maps_large(capacity) ? map_large(capacity) : std::malloc(capacity);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
}

ByteBuffer::~ByteBuffer() {
    if (maps_large(capacity_))
        unmap_large(data_, capacity_);
    else
        std::free(data_);
}

namespace {

// Zeroed blocks are mapped from two huge pages up. Below that the heap hands
// them zero without a pass where it grows (and a short-lived process's heap
// is on huge pages already), while a mapping rounded up to whole huge pages
// and then kept as a spare would hold up to twice the block.
bool maps_zeroed(std::size_t bytes) { return maps_large(bytes) && bytes >= 2 * LARGE_BLOCK_BYTES; }

}  // namespace

void* allocate_zeroed(std::size_t bytes) {
    if (maps_zeroed(bytes)) return map_large_zeroed(bytes);
    void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void free_zeroed(void* p, std::size_t bytes) noexcept {
    if (maps_zeroed(bytes))
        keep_large(p, bytes);
    else
        std::free(p);
}

namespace {

// Growing storage is mapped from half the threshold, as the pool's blocks
// are: below it a heap block grows by copying into a new one, leaving the
// old one in a heap that a short-lived process never trims, where a mapping
// grows by moving its pages and leaves nothing behind.
bool maps_grown(std::size_t bytes) { return MAP_LARGE && bytes >= LARGE_BLOCK_BYTES / 2; }

}  // namespace

void* grow_pod_storage(void* p, std::size_t old_bytes, std::size_t used, std::size_t new_bytes) {
    if (!maps_grown(new_bytes)) {
        void* q = std::realloc(p, new_bytes);
        if (!q) throw std::bad_alloc();
        return q;
    }
    if (maps_grown(old_bytes)) return remap_large(p, old_bytes, used, new_bytes);
    void* q = map_large(new_bytes);
    if (used) std::memcpy(q, p, used);
    std::free(p);
    return q;
}

void free_pod_storage(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (maps_grown(bytes))
        unmap_large(p, bytes);
    else
        std::free(p);
}

// ---------------------------------------------------------------------------
// [SECTION] The huge-page pool
//
// Free ranges by address, taken best fit, joined when given back, unmapped
// oldest first past the kept bytes. Its mappings are cut into ranges, so
// they go back to the system rather than to the spares.

namespace {

constexpr std::size_t PAGE = 4096;

bool on_heap(std::size_t bytes, std::size_t alignment) { return bytes < HugePagePool::POOLED_FROM || alignment > PAGE; }

std::size_t round_up(std::size_t bytes, std::size_t unit) {
    if (bytes > std::numeric_limits<std::size_t>::max() - unit) throw std::bad_alloc();
    return (bytes + unit - 1) / unit * unit;
}

}  // namespace

HugePagePool::~HugePagePool() {
    for (const Range& r : free_) unmap_pages(reinterpret_cast<void*>(r.at), r.size);
}

std::size_t HugePagePool::in_use() const {
    const std::lock_guard lock(mutex_);
    return in_use_;
}

std::size_t HugePagePool::free_bytes() const {
    const std::lock_guard lock(mutex_);
    return free_bytes_;
}

void* HugePagePool::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (on_heap(bytes, alignment)) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    const std::size_t size = round_up(bytes, PAGE);
    {
        const std::lock_guard lock(mutex_);
        // The smallest range that holds the block, so large ranges stay
        // whole for large blocks.
        auto best = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it)
            if (it->size >= size && (best == free_.end() || it->size < best->size)) best = it;
        if (best != free_.end()) {
            const std::uintptr_t at = best->at;
            best->at += size;
            best->size -= size;
            if (best->size == 0) free_.erase(best);
            free_bytes_ -= size;
            in_use_ += size;
            return reinterpret_cast<void*>(at);
        }
    }
    const std::size_t mapped = large_mapping_size(size);
    const auto at = reinterpret_cast<std::uintptr_t>(map_large(mapped));
    const std::lock_guard lock(mutex_);
    if (mapped > size) add_free(at + size, mapped - size);
    in_use_ += size;
    return reinterpret_cast<void*>(at);
}

void HugePagePool::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    if (on_heap(bytes, alignment)) return std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    const std::size_t size = round_up(bytes, PAGE);
    // The block's whole huge pages go back to the system, the range stays
    // mapped for the next blocks: a free range holds no memory but the
    // huge pages it shares with blocks in use.
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (at + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    const std::uintptr_t last = (at + size) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    std::vector<Range> unmapped;
    {
        const std::lock_guard lock(mutex_);
        in_use_ -= size;
        add_free(reinterpret_cast<std::uintptr_t>(p), size);
        while (free_bytes_ > keep_bytes_ && free_.size() > 1) {
            const auto oldest = std::min_element(free_.begin(), free_.end(),
                                                 [](const Range& a, const Range& b) { return a.given < b.given; });
            unmapped.push_back(*oldest);
            free_bytes_ -= oldest->size;
            free_.erase(oldest);
        }
    }
    for (const Range& r : unmapped) unmap_pages(reinterpret_cast<void*>(r.at), r.size);
}

void HugePagePool::add_free(std::uintptr_t at, std::size_t size) {
    free_bytes_ += size;
    const std::uint64_t given = ++clock_;
    auto next =
        std::lower_bound(free_.begin(), free_.end(), at, [](const Range& r, std::uintptr_t a) { return r.at < a; });
    const bool joins_prev = next != free_.begin() && std::prev(next)->at + std::prev(next)->size == at;
    const bool joins_next = next != free_.end() && at + size == next->at;
    if (joins_prev) {
        Range& prev = *std::prev(next);
        prev.size += size;
        prev.given = given;
        if (joins_next) {
            prev.size += next->size;
            free_.erase(next);
        }
    } else if (joins_next) {
        next->at = at;
        next->size += size;
        next->given = given;
    } else {
        free_.insert(next, Range{at, size, given});
    }
}

HugePagePool& HugePagePool::shared() {
    static HugePagePool* const pool = new HugePagePool;
    return *pool;
}

// ---------------------------------------------------------------------------
// [SECTION] Room in vectors, the heap on huge pages

namespace {

// From POPULATE_FROM up, the pages of a buffer about to be filled are
// faulted in by several threads at once, a slice each: where the first
// touch of a page costs more than filling it, the faults are what takes the
// time, and they run in parallel. Each thread takes at least POPULATE_SLICE
// bytes.
constexpr std::size_t POPULATE_SLICE = POPULATE_FROM / 2;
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

void grow_heap_on_huge_pages(std::size_t room) noexcept {
#if defined(__GLIBC__)
    if (!MAP_LARGE) return;  // the sanitizer's allocator is not glibc's heap
    // FROM_HEAP is the highest mapping threshold glibc takes on 64 bits: the
    // heap then serves every block it can.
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
    advise_huge_pages(reinterpret_cast<void*>(from),
                      static_cast<std::size_t>(after - reinterpret_cast<std::uint8_t*>(from)));
    // What is left below the first huge page is taken and never used, so
    // the next blocks start on huge pages instead of filling small ones
    // first. Only its header is ever written; the rest costs address space.
    [[maybe_unused]] static void* volatile skipped = nullptr;  // volatile: an unused block is not elided
    if (from > top_start + 64) skipped = std::malloc(from - top_start - sizeof(std::size_t));
#else
    (void)room;
#endif
}

void populate_room(void* p, std::size_t room) {
    if (!MAP_LARGE || room < POPULATE_FROM) return;
    // The whole huge pages of the room.
    const auto from = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (from + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uintptr_t end = (from + room) / HUGE_PAGE * HUGE_PAGE;
    if (end > start) populate_in_parallel(reinterpret_cast<std::uint8_t*>(start), end - start);
}

void reserve_huge(std::vector<std::uint8_t>& v, std::size_t capacity) {
    if (capacity <= v.capacity()) return;
    v.reserve(capacity);
    const std::size_t room = v.capacity() - v.size();
    advise_huge_pages(v.data() + v.size(), room);
    populate_room(v.data() + v.size(), room);
}

}  // namespace folivex
