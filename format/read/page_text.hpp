// The raw bytes of a text range, in the document's own encoding, and the
// per-document cache of decoded 4096-byte blocks behind them.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "format/read/error.hpp"

namespace folivex::read {

class Document;

// Decoded blocks of one document, at most 512 (2 MiB of text), least
// recently used evicted first. One mutex guards everything and is held only
// to look up and copy out or to insert, never while a record is decoded.
class BlockCache {
public:
    static constexpr std::size_t CAPACITY = 512;

    // Appends bytes [skip, need) of block `block` to `out` when it is cached
    // and holds at least `need` bytes; false otherwise.
    bool lookup(std::uint32_t block, std::uint32_t skip, std::uint32_t need, std::vector<std::uint8_t>& out);
    // Caches a block; a block already cached is kept as it is.
    void insert(std::uint32_t block, std::vector<std::uint8_t> bytes);
    // Inserts several blocks under one lock, in order.
    void insert_all(std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blocks);

    std::size_t size() const;
    bool contains(std::uint32_t block) const;

private:
    struct CachedBlock {
        std::vector<std::uint8_t> bytes;
        std::uint64_t last_use = 0;
        std::uint32_t block = 0;
    };
    void insert_locked(std::uint32_t block, std::vector<std::uint8_t>&& bytes);

    mutable std::mutex mutex_;
    std::vector<CachedBlock> slots_;
    std::unordered_map<std::uint32_t, std::uint32_t> index_;
    std::uint64_t clock_ = 0;
};

// The document's block cache, created on first use.
BlockCache& block_cache(const Document& document);

namespace page {

// Appends the bytes of the text range [start, end) to `out`. On failure `out`
// holds what was appended before it.
Result<void> page_text(const Document& document, std::uint32_t start, std::uint32_t end,
                       std::vector<std::uint8_t>& out);

}  // namespace page
}  // namespace folivex::read
