// The raw bytes of a text range, in the document's own encoding, and the
// per-document cache of decoded 4096-byte blocks behind them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "format/read/format_error.hpp"

namespace folivex::read {

class Document;

// Decoded blocks of one document, at most 512 (2 MiB of text), least
// recently used evicted first. One mutex guards everything and is held only
// to look up and copy out or to insert, never while a record is decoded.
// The blocks live in slots of one mapping made at the first insert; for a
// document of 1 MiB of text or more it is one huge page, which the first
// pages read fill without a page fault for every block.
class BlockCache {
public:
    static constexpr std::size_t CAPACITY = 512;
    static constexpr std::size_t SLOT_BYTES = 4096;  // a block's text at most

    // A cache of `slots` blocks (at most CAPACITY): a document of fewer
    // blocks needs no more.
    explicit BlockCache(std::size_t slots = CAPACITY);
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache();

    // Appends bytes [skip, need) of block `block` to `out` when it is cached
    // and holds at least `need` bytes; false otherwise.
    bool lookup(std::uint32_t block, std::uint32_t skip, std::uint32_t need, std::vector<std::uint8_t>& out);
    // The same, copying the bytes to `out` (room for need - skip bytes).
    bool copy(std::uint32_t block, std::uint32_t skip, std::uint32_t need, std::uint8_t* out);
    // Caches a block; a block already cached is kept as it is, and one
    // longer than a slot is not cached.
    void insert(std::uint32_t block, std::vector<std::uint8_t> bytes);
    // Inserts several blocks under one lock, in order.
    void insert_all(std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blocks);

    std::size_t size() const;
    bool contains(std::uint32_t block) const;
    // Bytes the live caches hold in their mappings (heap statistics do not
    // see them).
    static std::size_t mapped_bytes();

private:
    struct CachedBlock {
        std::uint64_t last_use = 0;
        std::uint32_t block = 0;
        std::uint32_t size = 0;
    };
    void insert_locked(std::uint32_t block, const std::vector<std::uint8_t>& bytes);
    // The bytes of a cached block holding at least `need`, marked used; null
    // otherwise.
    const std::uint8_t* find_locked(std::uint32_t block, std::uint32_t need);
    std::uint8_t* slot_bytes(std::size_t slot) { return storage_ + slot * SLOT_BYTES; }

    mutable std::mutex mutex_;
    std::vector<CachedBlock> slots_;
    std::unordered_map<std::uint32_t, std::uint32_t> index_;
    std::uint64_t clock_ = 0;
    std::size_t slot_count_;
    std::uint8_t* storage_ = nullptr;  // slot_count_ slots, mapped at the first insert
    std::size_t mapping_size_ = 0;
};

// The document's block cache, created on first use.
BlockCache& block_cache(const Document& document);

namespace page {

// Appends the bytes of the text range [start, end) to `out`. On failure `out`
// holds what was appended before it.
Result<void> page_text(const Document& document, std::uint32_t start, std::uint32_t end,
                       std::vector<std::uint8_t>& out);
// Writes the bytes of [start, end) to `out`, which holds end - start bytes.
Result<void> page_text(const Document& document, std::uint32_t start, std::uint32_t end, std::span<std::uint8_t> out);

// The bytes of the text range [start, end) of an iSilo document where its
// records hold them, one span for each 4096-byte block of text the range
// touches (the first from `start`, the last up to `end`), when every such
// block is stored; none when one of them is coded (or for a PalmDoc). The
// spans live as long as the document.
Result<std::optional<std::vector<std::span<const std::uint8_t>>>> stored_text(const Document& document,
                                                                              std::uint32_t start, std::uint32_t end);

}  // namespace page
}  // namespace folivex::read
