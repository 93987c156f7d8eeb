// The reader's global allocation functions: blocks of 2 MiB and more are
// mappings of whole huge pages, every smaller block comes from the heap.
//
// Why: opening a text converts it in memory, and the conversion and the page
// decoding each fill buffers as large as the text (the file read, the
// document built, the database written). A fresh process pays for every page
// of memory it touches for the first time, and on some virtual machines a
// 4 KiB page costs 10 to 20 microseconds there, more than the work done in
// it: a 64 MiB buffer faulted in small pages takes a quarter of a second. The
// heap maps such blocks in small pages (the system keeps transparent huge
// pages for the ranges that ask for them), so a block this large is mapped
// here instead, aligned to 2 MiB, rounded up to whole huge pages and marked
// for them, and faults once per 2 MiB. Rounding holds at most 2 MiB per block
// beyond what it asked, and a huge page is only taken when first touched.
//
// Only the reader's executable holds this file: tools and tests keep the
// library's own functions. Sanitizer builds keep theirs too, which track the
// heap. The blocks handed out are recorded in a small table, so a pointer
// given back is known for one of them by its alignment first (a heap block
// is almost never aligned to 2 MiB) and the table second; a block that finds
// the table full comes from the heap.
#include <sys/mman.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/base/buffer.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define FOLIVEX_HEAP_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOLIVEX_HEAP_CHECKED 1
#endif
#endif

#ifndef FOLIVEX_HEAP_CHECKED

namespace {

using folivex::HUGE_PAGE_BYTES;

constexpr std::size_t MAPPED_FROM = HUGE_PAGE_BYTES;
constexpr std::size_t MAX_MAPPED_BLOCKS = 1024;

struct MappedBlock {
    void* at = nullptr;
    std::size_t size = 0;  // of the mapping
};

// Constant-initialised: blocks are asked for before main and after exit.
constinit std::mutex table_mutex;
constinit std::array<MappedBlock, MAX_MAPPED_BLOCKS> table{};

void* heap_block(std::size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void* mapped_block(std::size_t n) {
    if (n > SIZE_MAX - HUGE_PAGE_BYTES) throw std::bad_alloc();
    const std::size_t size = (n + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    std::lock_guard lock(table_mutex);
    for (MappedBlock& slot : table) {
        if (slot.at) continue;
        void* p = folivex::map_huge_aligned(size);
        slot = {p, size};
        return p;
    }
    return heap_block(n);
}

void give_back(void* p) noexcept {
    if (p == nullptr) return;
    if (reinterpret_cast<std::uintptr_t>(p) % HUGE_PAGE_BYTES == 0) {
        std::lock_guard lock(table_mutex);
        for (MappedBlock& slot : table) {
            if (slot.at != p) continue;
            folivex::unmap_pages(p, slot.size);
            slot = {};
            return;
        }
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return n >= MAPPED_FROM ? mapped_block(n) : heap_block(n); }
void operator delete(void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }

#endif
