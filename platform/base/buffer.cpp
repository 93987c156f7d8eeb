// ByteBuffer allocation: plain malloc for small buffers, 2 MiB-aligned memory
// marked for transparent huge pages for large ones. Zeroed allocations: calloc
// for small ones, mappings of their own for large ones.
#include "platform/base/buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace folivex {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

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

}  // namespace

void* allocate_zeroed(std::size_t bytes) {
    if (!mapped(bytes)) {
        void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    const std::size_t size = mapped_size(bytes);
    if (size < bytes) throw std::bad_alloc();
    // One huge page more than needed, then only the aligned part is kept.
    void* p = ::mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (at + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (aligned > at) ::munmap(p, aligned - at);
    if (const std::size_t tail = at + HUGE_PAGE - aligned) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint only
    return reinterpret_cast<void*>(aligned);
}

void free_zeroed(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (!mapped(bytes)) {
        std::free(p);
        return;
    }
    ::munmap(p, mapped_size(bytes));
}

}  // namespace folivex
