// Page text through the block cache: a miss decodes the whole text record
// (one model, eight blocks) outside the lock and caches every block of it, so
// that reading forward hits the cache for the rest of the record.

#include "format/read/page_text.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "format/read/inflate.hpp"
#include "format/read/open_document.hpp"
#include "format/read/text_walk.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::read {

static_assert(BlockCache::SLOT_BYTES == inflate::BLOCK_TEXT);
// A full cache is one large block: the mapping a document of 1 MiB of text
// or more takes at once.
static_assert(BlockCache::CAPACITY * BlockCache::SLOT_BYTES == LARGE_BLOCK_BYTES);

namespace {
std::atomic<std::size_t> cache_mappings{0};
}  // namespace

std::size_t BlockCache::mapped_bytes() { return cache_mappings.load(std::memory_order_relaxed); }

BlockCache::BlockCache(std::size_t slots) : slot_count_(std::clamp<std::size_t>(slots, 1, CAPACITY)) {}

BlockCache::~BlockCache() {
    if (!storage_) return;
    if (mapping_size_ == LARGE_BLOCK_BYTES)
        unmap_large(storage_, mapping_size_);
    else
        unmap_pages(storage_, mapping_size_);
    cache_mappings.fetch_sub(mapping_size_, std::memory_order_relaxed);
}

const std::uint8_t* BlockCache::find_locked(std::uint32_t block, std::uint32_t need) {
    ++clock_;
    const auto it = index_.find(block);
    if (it == index_.end()) return nullptr;
    CachedBlock& slot = slots_[it->second];
    if (slot.size < need) return nullptr;
    slot.last_use = clock_;
    return slot_bytes(it->second);
}

bool BlockCache::copy(std::uint32_t block, std::uint32_t skip, std::uint32_t need, std::uint8_t* out) {
    std::lock_guard lock(mutex_);
    const std::uint8_t* bytes = find_locked(block, need);
    if (!bytes) return false;
    std::copy(bytes + skip, bytes + need, out);
    return true;
}

bool BlockCache::lookup(std::uint32_t block, std::uint32_t skip, std::uint32_t need, std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mutex_);
    const std::uint8_t* bytes = find_locked(block, need);
    if (!bytes) return false;
    out.insert(out.end(), bytes + skip, bytes + need);
    return true;
}

void BlockCache::insert_locked(std::uint32_t block, const std::vector<std::uint8_t>& bytes) {
    ++clock_;
    if (index_.contains(block) || bytes.size() > SLOT_BYTES) return;
    if (!storage_) {
        // A whole huge page when the slots fill half of one or more.
        const std::size_t bytes_needed = slot_count_ * SLOT_BYTES;
        if (2 * bytes_needed >= LARGE_BLOCK_BYTES) {
            storage_ = static_cast<std::uint8_t*>(map_large(LARGE_BLOCK_BYTES));
            mapping_size_ = LARGE_BLOCK_BYTES;
        } else {
            storage_ = static_cast<std::uint8_t*>(map_pages(bytes_needed));
            mapping_size_ = bytes_needed;
        }
        cache_mappings.fetch_add(mapping_size_, std::memory_order_relaxed);
    }
    std::size_t slot = slots_.size();
    if (slot < slot_count_) {
        slots_.push_back({});
    } else {
        // min_element keeps the first of equal last uses.
        const auto oldest = std::min_element(slots_.begin(), slots_.end(),
                                             [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
        index_.erase(oldest->block);
        slot = static_cast<std::size_t>(oldest - slots_.begin());
    }
    slots_[slot] = {clock_, block, static_cast<std::uint32_t>(bytes.size())};
    std::copy(bytes.begin(), bytes.end(), slot_bytes(slot));
    index_.emplace(block, static_cast<std::uint32_t>(slot));
}

void BlockCache::insert(std::uint32_t block, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    insert_locked(block, bytes);
}

void BlockCache::insert_all(std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blocks) {
    std::lock_guard lock(mutex_);
    for (auto& [block, bytes] : blocks) insert_locked(block, bytes);
}

std::size_t BlockCache::size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

bool BlockCache::contains(std::uint32_t block) const {
    std::lock_guard lock(mutex_);
    return index_.contains(block);
}

BlockCache& block_cache(const Document& document) {
    return *document.caches().block_cache.get_or_init([&] {
        const std::uint64_t blocks =
            (std::uint64_t{document.header().text_length} + inflate::BLOCK_TEXT - 1) / inflate::BLOCK_TEXT;
        return std::make_shared<BlockCache>(
            static_cast<std::size_t>(std::min<std::uint64_t>(blocks, BlockCache::CAPACITY)));
    });
}

namespace page {

namespace {

// Where block b's part of [start, end) lies: its bytes [skip, need) of the
// block, `at` bytes from `start`.
struct BlockRange {
    std::uint32_t skip = 0;
    std::uint32_t need = 0;
    std::uint32_t at = 0;
};

BlockRange block_range(std::uint32_t b, std::uint32_t start, std::uint32_t end) {
    const std::uint64_t block_start = std::uint64_t{b} * inflate::BLOCK_TEXT;
    const auto skip = static_cast<std::uint32_t>(std::max<std::uint64_t>(start, block_start) - block_start);
    const auto need =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(block_start + inflate::BLOCK_TEXT, end) - block_start);
    return {skip, need, static_cast<std::uint32_t>(block_start + skip - start)};
}

// The header of the text record holding a block, the last one kept: blocks
// are asked for in order, eight from each record.
class RecordHeaders {
public:
    explicit RecordHeaders(const Document& document) : document_(document) {}
    const Result<inflate::TextRecordHeader>& of_block(std::uint32_t b) {
        const auto position =
            static_cast<std::uint32_t>(text_records::position_of(std::uint64_t{b} * inflate::BLOCK_TEXT).record);
        if (position != position_) {
            position_ = position;
            if (position >= text_records::record_count(document_))
                header_ = std::unexpected(FormatError::damaged("text block past the records of section 0"));
            else
                header_ = text_records::record_header(document_, position);
        }
        return header_;
    }

private:
    const Document& document_;
    std::uint32_t position_ = 0xFFFFFFFF;
    Result<inflate::TextRecordHeader> header_ = std::unexpected(FormatError::damaged("no text record read"));
};

// The part `range` of stored block i of a record, in the record's bytes.
Result<Bytes> stored_part(const inflate::TextRecordHeader& header, std::uint32_t i, const BlockRange& range) {
    const auto stored = inflate::stored_block(header, i);
    if (!stored) return std::unexpected(stored.error());
    if (stored->size() < range.need) return std::unexpected(FormatError::truncated("text block"));
    return stored->subspan(range.skip, range.need - range.skip);
}

// Hands the bytes of [start, end) to `sink(bytes, count, at)` in order, `at`
// their distance from `start`; `copy(block, skip, need, at)` first tries the
// cache. On failure what was handed before stays handed.
template <class Sink, class Copy>
Result<void> walk_text(const Document& document, std::uint32_t start, std::uint32_t end, Sink sink, Copy copy) {
    constexpr std::string_view PAST_END = "text range past the end of the text";
    if (end < start || end > document.header().text_length) return std::unexpected(FormatError::damaged(PAST_END));
    if (start == end) return {};
    if (document.is_palmdoc()) {
        const auto text = document.palmdoc_text();
        if (end > text.size()) return std::unexpected(FormatError::damaged(PAST_END));
        sink(text.data() + start, end - start, 0u);
        return {};
    }

    using inflate::BLOCK_TEXT;
    RecordHeaders headers(document);
    for (std::uint32_t b = start / BLOCK_TEXT; b <= (end - 1) / BLOCK_TEXT; ++b) {
        const BlockRange range = block_range(b, start, end);
        const auto [skip, need, at] = range;
        if (copy(b, skip, need, at)) continue;  // decoded before: its record's header is not needed
        const auto& header = headers.of_block(b);
        if (!header) return std::unexpected(header.error());
        // A stored block is its own text: handed on from the record, neither
        // decoded nor cached (a document held in memory stores them all).
        const std::uint32_t wanted = b % inflate::MAX_BLOCKS;
        if (wanted < header->block_count && header->stored(wanted)) {
            const auto stored = stored_part(*header, wanted, range);
            if (!stored) return std::unexpected(stored.error());
            sink(stored->data(), stored->size(), range.at);
            continue;
        }

        auto model = inflate::read_model(header->model);
        if (!model) return std::unexpected(model.error());

        const std::uint32_t first_block = b - wanted;
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> decoded;
        std::optional<std::vector<std::uint8_t>> wanted_bytes;
        std::optional<FormatError> error;
        for (std::uint32_t i = 0; i < inflate::MAX_BLOCKS; ++i) {
            std::vector<std::uint8_t> bytes;
            Result<void> r{};
            // The record's other stored blocks are read in place when wanted.
            if (i != wanted && i < header->block_count && header->stored(i)) continue;
            if (i < header->block_count) {
                bytes.reserve(BLOCK_TEXT);
                r = inflate::decode_block(*model, *header, i, bytes);
            }
            if (i == wanted) {
                if (r)
                    wanted_bytes = std::move(bytes);
                else
                    error = r.error();
            } else if (r && !bytes.empty()) {
                decoded.emplace_back(first_block + i, std::move(bytes));
            }
        }
        // A block past the record's count decodes as nothing, which is short.
        if (wanted_bytes && wanted_bytes->size() < need)
            error = FormatError::truncated("text block");
        else if (wanted_bytes)
            sink(wanted_bytes->data() + skip, need - skip, at);
        if (wanted_bytes) decoded.emplace_back(b, std::move(*wanted_bytes));
        block_cache(document).insert_all(std::move(decoded));
        if (error) return std::unexpected(*error);
    }
    return {};
}

}  // namespace

Result<void> page_text(const Document& document, std::uint32_t start, std::uint32_t end,
                       std::vector<std::uint8_t>& out) {
    if (end > start && !document.is_palmdoc())
        out.reserve(out.size() + std::min<std::uint32_t>(end - start, inflate::RECORD_TEXT));
    BlockCache* cache = nullptr;
    return walk_text(
        document, start, end,
        [&](const std::uint8_t* bytes, std::size_t n, std::uint32_t) { out.insert(out.end(), bytes, bytes + n); },
        [&](std::uint32_t b, std::uint32_t skip, std::uint32_t need, std::uint32_t) {
            if (!cache) cache = &block_cache(document);
            return cache->lookup(b, skip, need, out);
        });
}

Result<std::optional<std::vector<Bytes>>> stored_text(const Document& document, std::uint32_t start,
                                                      std::uint32_t end) {
    if (end < start || end > document.header().text_length)
        return std::unexpected(FormatError::damaged("text range past the end of the text"));
    std::vector<Bytes> blocks;
    if (document.is_palmdoc()) return std::nullopt;
    if (start == end) return blocks;
    using inflate::BLOCK_TEXT;
    blocks.reserve((end - 1) / BLOCK_TEXT - start / BLOCK_TEXT + 1);
    RecordHeaders headers(document);
    for (std::uint32_t b = start / BLOCK_TEXT; b <= (end - 1) / BLOCK_TEXT; ++b) {
        const auto& header = headers.of_block(b);
        if (!header) return std::unexpected(header.error());
        const std::uint32_t i = b % inflate::MAX_BLOCKS;
        if (i >= header->block_count || !header->stored(i)) return std::nullopt;
        const auto part = stored_part(*header, i, block_range(b, start, end));
        if (!part) return std::unexpected(part.error());
        blocks.push_back(*part);
    }
    return blocks;
}

Result<void> page_text(const Document& document, std::uint32_t start, std::uint32_t end, std::span<std::uint8_t> out) {
    if (end >= start && out.size() != end - start) fault("page text into a buffer of another size");
    BlockCache* cache = nullptr;
    return walk_text(
        document, start, end,
        [&](const std::uint8_t* bytes, std::size_t n, std::uint32_t at) { std::copy_n(bytes, n, out.data() + at); },
        [&](std::uint32_t b, std::uint32_t skip, std::uint32_t need, std::uint32_t at) {
            if (!cache) cache = &block_cache(document);
            return cache->copy(b, skip, need, out.data() + at);
        });
}

}  // namespace page
}  // namespace folivex::read
