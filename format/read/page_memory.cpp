// The huge-page pool of page arenas: free ranges by address, taken best fit,
// joined when given back, unmapped oldest first past the kept bytes.
#include "format/read/page_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <limits>
#include <new>

#include "platform/base/buffer.hpp"

namespace folivex::read::page_memory {

namespace {

// Handed-out sizes and free ranges are multiples of this, so carving a block off a range leaves a
// remainder in whole pages.
constexpr std::size_t PAGE = 4096;

// Allocation and return both ask this, so a block must come back with the bytes and alignment it
// was requested with, or it would go to the wrong owner.
bool on_heap(std::size_t bytes, std::size_t alignment) { return bytes < HugePagePool::MAPPED_FROM || alignment > PAGE; }

std::size_t round_up(std::size_t bytes, std::size_t unit) {
    // Without this check the sum below could wrap around and give a tiny size for a huge request.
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
            // The block takes the low end, so the remainder keeps its place in the address order
            // and its age.
            best->at += size;
            best->size -= size;
            if (best->size == 0) free_.erase(best);
            free_bytes_ -= size;
            in_use_ += size;
            return reinterpret_cast<void*>(at);
        }
    }
    // With 2 MiB huge pages, a 3 MiB block maps 4 MiB and leaves 1 MiB as a free range. The
    // mapping is made without the lock, so two threads that both find nothing each map their own.
    const std::size_t mapped = round_up(size, HUGE_PAGE_BYTES);
    const auto at = reinterpret_cast<std::uintptr_t>(map_huge_aligned(mapped));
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
    // Rounds inwards: a 5 MiB block starting 1 MiB into a 2 MiB huge page drops only its last 4
    // MiB. A block covering no whole huge page can give last < first, hence the test before
    // subtracting.
    const std::uintptr_t first = (at + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    const std::uintptr_t last = (at + size) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    // Must come before add_free: once the range is listed, another thread could take it and lose
    // what it wrote.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    std::vector<Range> unmapped;
    {
        const std::lock_guard lock(mutex_);
        in_use_ -= size;
        add_free(reinterpret_cast<std::uintptr_t>(p), size);
        // The last range stays even when it alone exceeds the limit. The range just added or
        // joined has the newest stamp, so it is never picked here.
        while (free_bytes_ > keep_bytes_ && free_.size() > 1) {
            const auto oldest = std::min_element(free_.begin(), free_.end(),
                                                 [](const Range& a, const Range& b) { return a.given < b.given; });
            unmapped.push_back(*oldest);
            free_bytes_ -= oldest->size;
            free_.erase(oldest);
        }
    }
    // These ranges have left the list, so no other thread can reach them and the lock isn't
    // needed.
    for (const Range& r : unmapped) unmap_pages(reinterpret_cast<void*>(r.at), r.size);
}

void HugePagePool::add_free(std::uintptr_t at, std::size_t size) {
    free_bytes_ += size;
    const std::uint64_t given = ++clock_;
    auto next =
        std::lower_bound(free_.begin(), free_.end(), at, [](const Range& r, std::uintptr_t a) { return r.at < a; });
    // As listed ranges never touch, only the direct neighbours can join. Filling the gap between
    // two merges all three into the lower one, with a fresh stamp.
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

HugePagePool& shared_pool() {
    // Initialised once, on the first call, even when threads race to it.
    static HugePagePool* const pool = new HugePagePool;
    return *pool;
}

}  // namespace folivex::read::page_memory
