// The reader's global allocation functions: every block from the threshold
// of platform/base/large_memory.hpp up is one of its huge-page mappings,
// every smaller block comes from the heap. That header says why; here the
// point is reach: opening a text converts it in memory, and the conversion
// and the page decoding each fill std::vectors as large as the text (the
// file read, the document built, the database written), whose allocator is
// not ours to choose.
//
// Only the reader's executable holds this file: tools and tests keep the
// library's own functions. Sanitizer builds keep theirs too, which track the
// heap. The blocks handed out are recorded in a small table, so a pointer
// given back is known for one of them by its alignment first (a heap block
// is almost never aligned to 2 MiB) and the table second; a block that finds
// the table full comes from the heap.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/base/address_sanitizer.hpp"
#include "platform/base/large_memory.hpp"

#if !FOLIVEX_ADDRESS_SANITIZER

namespace {

constexpr std::size_t MAX_MAPPED_BLOCKS = 1024;

struct MappedBlock {
    void* at = nullptr;
    std::size_t bytes = 0;  // as asked for
};

// Constant-initialised: blocks are asked for before main and after exit.
constinit std::mutex table_mutex;
constinit std::array<MappedBlock, MAX_MAPPED_BLOCKS> table{};

void* heap_block(std::size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void* mapped_block(std::size_t n) {
    std::lock_guard lock(table_mutex);
    for (MappedBlock& slot : table) {
        if (slot.at) continue;
        void* p = folivex::map_large(n);
        slot = {p, n};
        return p;
    }
    return heap_block(n);
}

void give_back(void* p) noexcept {
    if (p == nullptr) return;
    if (reinterpret_cast<std::uintptr_t>(p) % folivex::HUGE_PAGE_BYTES == 0) {
        std::lock_guard lock(table_mutex);
        for (MappedBlock& slot : table) {
            if (slot.at != p) continue;
            folivex::unmap_large(p, slot.bytes);
            slot = {};
            return;
        }
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return folivex::maps_large(n) ? mapped_block(n) : heap_block(n); }
void operator delete(void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }

#endif
