// The paged record store. Pages are allocated on their first write; pages a
// record gives back keep their bytes, which is why creation zero-fills.
#include "format/write/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "format/write/framing.hpp"
#include "platform/base/fault.hpp"

namespace folivex::write::store {

namespace {

// The shared source of every zero fill; write_zeros takes the first n bytes of it, so one piece
// can't be longer than ZERO_PIECE.
constexpr std::array<std::uint8_t, ZERO_PIECE> ZEROS{};

// Rounds up: 0 bytes need 0 pages, 1 and 4096 need one, 4097 needs two. The 64-bit type keeps a
// 32-bit size near its top from wrapping when PAGE_SIZE - 1 is added.
std::uint64_t pages_for(std::uint64_t bytes) { return (bytes + PAGE_SIZE - 1) / PAGE_SIZE; }

// The page holding byte `at` of a handle; past its pages is an index fault.
std::uint32_t page_at(const OpenRecord& handle, std::uint64_t at) {
    const std::uint64_t index = at / PAGE_SIZE;
    if (index >= handle.pages.size()) fault(fmt::format("store address {} is outside its record's pages", at));
    return handle.pages[static_cast<std::size_t>(index)];
}

}  // namespace

void push_write_piece(std::vector<RecordPiece>& pieces, std::uint32_t address, std::span<const std::uint8_t> bytes) {
    pieces.emplace_back(RecordPiece::Write{{bytes.begin(), bytes.end()}, address, 0});
}

// Starts with one chunk, which leaves 1023 pages free, numbers 1 to 1023.
Store::Store() { add_chunk(); }

void Store::add_chunk() {
    const auto start = static_cast<std::uint32_t>(pages_.size());
    pages_.resize(pages_.size() + CHUNK_PAGES);
    // Grows in step with pages_, since check_page takes this table's size as the bound for both.
    page_forgotten_.resize(page_forgotten_.size() + CHUNK_PAGES, 0);
    // Slot `start` never holds a record page; start + 1 is taken first.
    for (std::uint32_t p = start + CHUNK_PAGES - 1; p > start; --p) free_pages_.push_back(p);
}

// Run before a page's buffer is used for reading or writing, because a forgotten page has lost its
// buffer and would otherwise pass for one never written and read as zeros.
void Store::check_page(std::uint32_t page) const {
    if (page >= page_forgotten_.size()) fault(fmt::format("store page {} is outside the page table", page));
    if (page_forgotten_[page])
        fault(fmt::format("store page {} was forgotten (Store::forget) and is used again", page));
}

std::uint32_t Store::take_page() {
    if (free_pages_.empty()) {
        add_chunk();
        if (free_pages_.empty()) fault("a new chunk has free pages");
    }
    // Last in, first out: pages that close_record gave back go out before older free ones, with
    // their former bytes still in them.
    const std::uint32_t page = free_pages_.back();
    free_pages_.pop_back();
    check_page(page);
    return page;
}

// Adds pages only; handle.size stays as it was and the new pages are not cleared. With one page
// held and a target of 10000, the shortfall of 5904 bytes takes two more pages, 12288 bytes in
// all.
StoreResult<void> Store::grow_record(OpenRecord& handle, std::uint64_t target) {
    if (target >= ADDRESS_LIMIT) return std::unexpected(REFUSED);
    const std::uint64_t held = std::uint64_t{handle.pages.size()} * PAGE_SIZE;
    if (target <= held) return {};
    for (std::uint64_t k = pages_for(target - held); k > 0; --k) handle.pages.push_back(take_page());
    handle.modified = true;
    return {};
}

// Extends the record when the range ends past its size, but never shortens it. Empty input changes
// nothing, not even the modified flag.
StoreResult<void> Store::write(OpenRecord& handle, std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const std::uint64_t end = std::uint64_t{address} + bytes.size();
    if (end > 0xFFFFFFFFu) return std::unexpected(REFUSED);
    if (end > handle.size) {
        if (end > std::uint64_t{handle.pages.size()} * PAGE_SIZE) {
            // The end is rounded up to whole pages before grow_record tests the limit: an end of
            // 0x7FFFF001 becomes 0x80000000 and is refused, so growth here stops at 0x7FFFF000.
            if (auto grown = grow_record(handle, pages_for(end) * PAGE_SIZE); !grown) return grown;
        }
        handle.size = static_cast<std::uint32_t>(end);
    }
    std::uint64_t at = address;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::uint32_t page = page_at(handle, at);
        check_page(page);
        auto& buffer = pages_[page];
        // A first write gets a zeroed page, so the bytes around it read as zero. A reused page
        // already has a buffer and keeps its old bytes around the new ones.
        if (!buffer) buffer = std::make_unique<Page>(Page{});
        const std::size_t in_page = at % PAGE_SIZE;
        // Cuts the copy at the page's end: 10 bytes at address 4090 go as 6 bytes into the first
        // page and 4 at the start of the second.
        const std::size_t n = std::min<std::size_t>(PAGE_SIZE - in_page, bytes.size() - done);
        std::memcpy(buffer->data() + in_page, bytes.data() + done, n);
        done += n;
        at += n;
    }
    handle.modified = true;
    return {};
}

// Goes through write piece by piece, so it extends the record in the same way; 1200 zeros go as
// 512, 512 and 176. When a piece is refused, those before it stay written.
StoreResult<void> Store::write_zeros(OpenRecord& handle, std::uint32_t address, std::uint32_t count) {
    for (std::uint64_t at = address, left = count; left > 0;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, ZERO_PIECE));
        // Tested on the 64-bit position before the cast below, which would otherwise wrap to the
        // record's start.
        if (at > 0xFFFFFFFFu) return std::unexpected(REFUSED);
        if (auto w = write(handle, static_cast<std::uint32_t>(at), std::span(ZEROS).first(n)); !w) return w;
        at += n;
        left -= n;
    }
    return {};
}

// Works from a bare page list, so the bound is the pages held and not the record's size. A page
// without a buffer reads as 0.
std::uint8_t Store::read_byte(std::span<const std::uint32_t> pages, std::uint32_t address) const {
    const std::size_t index = address / PAGE_SIZE;
    if (index >= pages.size()) fault(fmt::format("store address {} is outside its record's pages", address));
    const std::uint32_t page = pages[index];
    check_page(page);
    const auto& buffer = pages_[page];
    return buffer ? (*buffer)[address % PAGE_SIZE] : 0;
}

StoreResult<std::uint16_t> Store::create_record(std::uint32_t size) {
    // Numbers run from 0 to 65534, so the store holds 65535 records at most.
    if (records_.size() > 0xFFFE) return std::unexpected(FULL);
    // A size whose pages would pass 2^31 fails in the zero fill; refusing it
    // first answers the same without writing up to 2 GiB of zeros.
    if (pages_for(size) * PAGE_SIZE >= ADDRESS_LIMIT) return std::unexpected(REFUSED);
    // Even an empty record owns one page. The handle starts as modified because close_record drops
    // an unmodified one, and its number equals the count, which makes close_record append it.
    OpenRecord handle{{take_page()}, 0, true, static_cast<std::uint16_t>(records_.size())};
    if (size > 0 && !write_zeros(handle, 0, size)) return std::unexpected(REFUSED);
    return close_record(std::move(handle));
}

// The handle gets its own copy of the page list and size, so changes to those reach the record
// only through close_record. The page numbers are shared, though, so bytes written through the
// handle land in the record's pages at once.
StoreResult<OpenRecord> Store::open_record(std::uint16_t number) const {
    if (number >= records_.size()) return std::unexpected(NO_SUCH_RECORD);
    const StoreRecord& r = records_[number];
    if (r.forgotten) fault(fmt::format("store record {} was forgotten (Store::forget) and is reopened", number));
    return OpenRecord{r.pages, r.size, false, number};
}

// Sets the size to `length` whether that cuts or extends the record, then computes the check over
// the bytes from offset 4 on. Contents must be complete by now, as a later write would not update
// the check.
StoreResult<void> Store::seal_record(OpenRecord& handle, std::uint8_t kind, std::uint32_t length) {
    if (length > std::uint64_t{handle.pages.size()} * PAGE_SIZE && !grow_record(handle, length))
        return std::unexpected(REFUSED);
    handle.modified = true;
    handle.size = length;
    std::uint32_t reg = 0xFFFFFFFF;
    if (length > 4) {
        // Page by page: the same bytes as reading one by one.
        std::array<std::uint8_t, PAGE_SIZE> zeros{};
        // Starts past the four frame bytes, which hold the check itself. For a length of 5000 the
        // register takes 4092 bytes from the first page, then 904 from the second.
        for (std::uint64_t at = 4; at < length;) {
            const std::uint32_t page = page_at(handle, at);
            check_page(page);
            const std::size_t in_page = at % PAGE_SIZE;
            const std::size_t n = std::min<std::uint64_t>(PAGE_SIZE - in_page, length - at);
            const std::uint8_t* src = pages_[page] ? pages_[page]->data() : zeros.data();
            reg = framing::crc_register(std::span(src + in_page, n), reg);
            at += n;
        }
    }
    // With nothing after the frame the check is FFFF; otherwise it is the register's low 16 bits,
    // stored high byte first.
    const std::uint16_t check = length > 4 ? static_cast<std::uint16_t>(reg & 0xFFFF) : 0xFFFF;
    const std::array<std::uint8_t, 4> frame{0x04, kind, static_cast<std::uint8_t>(check >> 8),
                                            static_cast<std::uint8_t>(check & 0xFF)};
    // Goes through write, so a length below 4 still ends as a record of 4 bytes.
    if (!write(handle, 0, frame)) return std::unexpected(REFUSED);
    return {};
}

// Makes a handle's page list and size the record's own. An unmodified handle is dropped and the
// record stays as it is.
std::uint16_t Store::close_record(OpenRecord handle) {
    if (!handle.modified) return handle.number;
    // Pages past the size go back to the free list, but one always stays: a size of 5000 with five
    // pages held keeps two and frees three.
    const std::size_t keep = std::max<std::size_t>(1, static_cast<std::size_t>(pages_for(handle.size)));
    while (handle.pages.size() > keep) {
        free_pages_.push_back(handle.pages.back());
        handle.pages.pop_back();
    }
    StoreRecord record{std::move(handle.pages), handle.size, false};
    // A known number replaces its record; a new one, from create_record, is appended and so lands
    // at its own number.
    if (handle.number < records_.size())
        records_[handle.number] = std::move(record);
    else
        records_.push_back(std::move(record));
    return handle.number;
}

const Store::StoreRecord& Store::existing(std::uint16_t number) const {
    if (number >= records_.size()) fault(fmt::format("store record {} does not exist", number));
    return records_[number];
}

// Doesn't check the number itself; callers go through existing() first. A size of 5000 gives
// visits of 4096 bytes at 0 and 904 at 4096, and an empty record gives none and answers true.
template <class Visit>
bool Store::visit_pages(std::uint16_t number, Visit visit) const {
    const StoreRecord& r = records_[number];
    for (std::uint64_t at = 0; at < r.size;) {
        const std::size_t index = static_cast<std::size_t>(at / PAGE_SIZE);
        if (index >= r.pages.size()) fault(fmt::format("store record {} is shorter than its size", number));
        const std::uint32_t page = r.pages[index];
        check_page(page);
        const std::size_t n = std::min<std::uint64_t>(PAGE_SIZE, r.size - at);
        if (!visit(pages_[page] ? pages_[page]->data() : nullptr, at, n)) return false;
        at += n;
    }
    return true;
}

std::vector<std::uint8_t> Store::record_bytes(std::uint16_t number) const {
    std::vector<std::uint8_t> out(existing(number).size);
    visit_pages(number, [&](const std::uint8_t* held, std::uint64_t at, std::size_t n) {
        // The output starts as zeros, so a page never written needs no copy.
        if (held) std::memcpy(out.data() + at, held, n);
        return true;
    });
    return out;
}

bool Store::record_equals(std::uint16_t number, std::span<const std::uint8_t> bytes) const {
    // Equal sizes are settled first, which keeps the comparisons below within `bytes`.
    if (existing(number).size != bytes.size()) return false;
    static constexpr Page ZERO_PAGE{};
    return visit_pages(number, [&](const std::uint8_t* held, std::uint64_t at, std::size_t n) {
        return std::memcmp(held ? held : ZERO_PAGE.data(), bytes.data() + at, n) == 0;
    });
}

// Runs the steps in order and stops at the first that fails, answering its code. Steps already run
// are not undone, so records created before the failure remain in the store.
StoreResult<std::vector<std::uint16_t>> Store::apply(std::span<const RecordPiece> pieces) {
    std::vector<std::optional<OpenRecord>> slots;
    std::vector<std::uint16_t> created;
    auto slot_of = [&](std::uint8_t s) -> std::optional<OpenRecord>& {
        // Growing the list may move the handles, so a step asks for its slot once and keeps the
        // reference no longer than that step.
        if (s >= slots.size()) slots.resize(std::size_t{s} + 1);
        return slots[s];
    };
    for (const RecordPiece& piece : pieces) {
        std::uint32_t failed = 0;
        std::visit(
            [&]<class P>(const P& p) {
                using T = std::decay_t<P>;
                if constexpr (std::is_same_v<T, RecordPiece::Create>) {
                    auto n = create_record(p.size);
                    // Leaves only the visitor; the test after std::visit ends the whole run. Zero
                    // can mean success because no status code is zero.
                    if (!n) return void(failed = n.error());
                    created.push_back(*n);
                } else if constexpr (std::is_same_v<T, RecordPiece::CreateOpen>) {
                    auto& slot = slot_of(p.slot);
                    if (slot) return void(failed = REFUSED);
                    auto n = create_record(p.size);
                    if (!n) return void(failed = n.error());
                    created.push_back(*n);
                    slot = *open_record(*n);
                } else if constexpr (std::is_same_v<T, RecordPiece::Reopen>) {
                    auto& slot = slot_of(p.slot);
                    if (slot) return void(failed = REFUSED);
                    auto h = open_record(p.number);
                    if (!h) return void(failed = h.error());
                    slot = std::move(*h);
                } else if constexpr (std::is_same_v<T, RecordPiece::Write> || std::is_same_v<T, RecordPiece::Fill>) {
                    auto& slot = slot_of(p.slot);
                    if (!slot) return void(failed = REFUSED);
                    // An address equal to the size appends. One beyond it would leave a gap of
                    // bytes this record never wrote, possibly those of a page's former record.
                    if (p.address > slot->size) return void(failed = OUT_OF_RANGE);
                    StoreResult<void> w;
                    if constexpr (std::is_same_v<T, RecordPiece::Write>)
                        w = write(*slot, p.address, p.bytes);
                    else
                        w = write_zeros(*slot, p.address, p.count);
                    if (!w) failed = REFUSED;
                } else if constexpr (std::is_same_v<T, RecordPiece::Seal>) {
                    auto& slot = slot_of(p.slot);
                    if (!slot || !seal_record(*slot, p.kind, p.length)) failed = REFUSED;
                } else {
                    auto& slot = slot_of(p.slot);
                    if (!slot) return void(failed = REFUSED);
                    OpenRecord h = std::move(*slot);
                    // A moved-from optional still counts as filled, so the reset is what lets a
                    // later step open this slot again.
                    slot.reset();
                    close_record(std::move(h));
                }
            },
            piece.step);
        if (failed != 0) return std::unexpected(failed);
    }
    // Each opened slot must be closed within the same list, since a handle left here would take
    // its size and page list with it.
    for (const auto& slot : slots)
        if (slot) return std::unexpected(REFUSED);
    return created;
}

// The record keeps its place in the list, so other records' numbers don't shift. Its pages lose
// their buffers but don't return to the free list, so their numbers are not handed out again.
void Store::forget(std::span<const std::uint16_t> numbers) {
    for (std::uint16_t number : numbers) {
        if (number >= records_.size()) fault(fmt::format("store record {} does not exist", number));
        StoreRecord& r = records_[number];
        r.forgotten = true;
        for (std::uint32_t page : r.pages) {
            if (page >= pages_.size()) fault(fmt::format("store page {} is outside the page table", page));
            pages_[page].reset();
            // This mark is what check_page faults on when an older handle or page list still names
            // the page.
            page_forgotten_[page] = 1;
        }
    }
}

}  // namespace folivex::write::store
