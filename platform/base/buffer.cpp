// ByteBuffer allocation: plain malloc for small buffers, 2 MiB-aligned memory
// marked for transparent huge pages for large ones.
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

}  // namespace folivex
