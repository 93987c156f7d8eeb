// Where decoded pages and a decoding's scratch take their large blocks: a
// pool of mappings made of whole huge pages, which keeps what a block leaves
// of its last huge page for the next blocks instead of mapping it in 4 KiB
// pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace folivex::read::page_memory {

// A memory resource for the blocks of page arenas. Blocks from MAPPED_FROM
// bytes up come from anonymous mappings of whole huge pages (asked for
// transparent huge pages), rounded to 4 KiB; smaller ones from the heap.
//
// Why: a first decoding in a fresh process pays for every page of memory it
// touches the first time, and on some virtual machines a 4 KiB page costs
// tens of microseconds where a whole 2 MiB huge page costs a few hundred. A
// block mapped on its own in whole 4 KiB pages would fault its part past the
// last huge page one small page at a time; rounding it up to whole huge pages
// would hold up to 2 MiB more than it uses. So a new mapping is whole huge
// pages, the block takes its start, and the rest is a free range that the
// next blocks (a decoding's scratch, the next page) take first. Blocks given
// back become free ranges too, joined with their neighbours; free ranges
// beyond `keep_bytes` are unmapped, those given back longest ago first.
// A block's whole huge pages go back to the system when it is given back: a
// scratch as large as the page it decoded would otherwise stay resident
// beside the page. Faulting them in again soon after costs little, as the
// system hands out the memory it just took back.
class HugePagePool final : public std::pmr::memory_resource {
public:
    static constexpr std::size_t MAPPED_FROM = std::size_t{1} << 20;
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

// The pool of every page arena and decoding scratch. Never destroyed: a page
// may outlive the static objects at exit.
HugePagePool& shared_pool();

}  // namespace folivex::read::page_memory
