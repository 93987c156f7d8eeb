// The writer's paged record store: records of 4096-byte pages, numbered in
// creation order, written through open handles or replayed from piece lists.
// The document writer replays its records into a Store and compares; the
// cell-layout writer writes its records through it directly. Answers are u32
// status codes that the engine wraps as its errors.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace folivex::write::store {

inline constexpr std::uint32_t PAGE_SIZE = 4096;
inline constexpr std::uint32_t CHUNK_PAGES = 1024;
inline constexpr std::uint32_t MAX_RECORDS = 65535;
inline constexpr std::uint64_t ADDRESS_LIMIT = 0x80000000;  // record ranges end below 2^31
inline constexpr std::uint32_t ZERO_PIECE = 512;

// Status codes.
inline constexpr std::uint32_t REFUSED = 0x80000000;
inline constexpr std::uint32_t OUT_OF_RANGE = 0x8007000B;
inline constexpr std::uint32_t NO_SUCH_RECORD = 0x86010003;
inline constexpr std::uint32_t FULL = 0x86010008;

template <class T>
using StoreResult = std::expected<T, std::uint32_t>;

// A writable handle on one record; byte a lies in pages[a >> 12] at a & 0xFFF.
struct OpenRecord {
    std::vector<std::uint32_t> pages;
    std::uint32_t size = 0;
    bool modified = false;
    std::uint16_t number = 0;
};

// One step of a piece list; slots name the handles of one `Store::apply`.
struct RecordPiece {
    struct Create {
        std::uint32_t size = 0;
    };
    struct CreateOpen {
        std::uint32_t size = 0;
        std::uint8_t slot = 0;
    };
    struct Reopen {
        std::uint16_t number = 0;
        std::uint8_t slot = 0;
    };
    struct Write {
        std::vector<std::uint8_t> bytes;
        std::uint32_t address = 0;
        std::uint8_t slot = 0;
    };
    struct Fill {
        std::uint32_t address = 0;
        std::uint32_t count = 0;
        std::uint8_t slot = 0;
    };
    struct Seal {
        std::uint32_t length = 0;
        std::uint8_t slot = 0;
        std::uint8_t kind = 0;
    };
    struct Close {
        std::uint8_t slot = 0;
    };
    using Step = std::variant<Create, CreateOpen, Reopen, Write, Fill, Seal, Close>;

    Step step;

    template <class T>
    RecordPiece(T t) : step(std::move(t)) {}
};

// Appends a Write piece for slot 0 with a copy of `bytes` at `address`.
void push_write_piece(std::vector<RecordPiece>& pieces, std::uint32_t address, std::span<const std::uint8_t> bytes);

class Store {
public:
    Store();

    void add_chunk();
    std::uint32_t record_count() const { return static_cast<std::uint32_t>(records_.size()); }

    // A closed record of `size` zero bytes; its number is the count before.
    StoreResult<std::uint16_t> create_record(std::uint32_t size);
    // A handle on record `number` (the Reopen logic), for writers that work
    // on one record at a time.
    StoreResult<OpenRecord> open_record(std::uint16_t number) const;
    StoreResult<void> grow_record(OpenRecord& handle, std::uint64_t target);
    StoreResult<void> write(OpenRecord& handle, std::uint32_t address, std::span<const std::uint8_t> bytes);
    std::uint8_t read_byte(std::span<const std::uint32_t> pages, std::uint32_t address) const;
    // Fixes the length and writes 04, kind and the check word at 0.
    StoreResult<void> seal_record(OpenRecord& handle, std::uint8_t kind, std::uint32_t length);
    std::uint16_t close_record(OpenRecord handle);
    std::vector<std::uint8_t> record_bytes(std::uint16_t number) const;
    // Whether record `number` holds exactly `bytes`: `record_bytes` compared
    // page by page, without the copy.
    bool record_equals(std::uint16_t number, std::span<const std::uint8_t> bytes) const;

    // Runs a piece list; answers the numbers of the records it created.
    StoreResult<std::vector<std::uint16_t>> apply(std::span<const RecordPiece> pieces);
    // Releases the records' pages for good; any later use is an internal fault.
    void forget(std::span<const std::uint16_t> numbers);

private:
    struct StoreRecord {
        std::vector<std::uint32_t> pages;
        std::uint32_t size = 0;
        bool forgotten = false;
    };
    using Page = std::array<std::uint8_t, PAGE_SIZE>;

    std::uint32_t take_page();
    void check_page(std::uint32_t page) const;
    // Record `number`; one that does not exist is a fault of ours.
    const StoreRecord& existing(std::uint16_t number) const;
    // Calls visit(page bytes, nullptr for a page never written, the offset
    // in the record, the byte count) for each page of record `number`, which
    // exists, in order, until visit answers false; answers whether every
    // call answered true.
    template <class Visit>
    bool visit_pages(std::uint16_t number, Visit visit) const;
    StoreResult<void> write_zeros(OpenRecord& handle, std::uint32_t address, std::uint32_t count);

    std::vector<std::unique_ptr<Page>> pages_;
    std::vector<std::uint32_t> free_pages_;
    std::vector<StoreRecord> records_;
    std::vector<std::uint8_t> page_forgotten_;
};

}  // namespace folivex::write::store
