// Page text through the block cache: a miss decodes the whole text record
// (one model, eight blocks) outside the lock and caches every block of it, so
// that reading forward hits the cache for the rest of the record.

#include "format/read/page_text.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "format/read/doc.hpp"
#include "format/read/inflate.hpp"

namespace folivex::read {

bool BlockCache::lookup(std::uint32_t block, std::uint32_t skip, std::uint32_t need, std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mutex_);
    ++clock_;
    const auto it = index_.find(block);
    if (it == index_.end()) return false;
    CachedBlock& slot = slots_[it->second];
    if (slot.bytes.size() < need) return false;
    slot.last_use = clock_;
    out.insert(out.end(), slot.bytes.begin() + skip, slot.bytes.begin() + need);
    return true;
}

void BlockCache::insert_locked(std::uint32_t block, std::vector<std::uint8_t>&& bytes) {
    ++clock_;
    if (index_.contains(block)) return;
    if (slots_.size() < CAPACITY) {
        index_.emplace(block, static_cast<std::uint32_t>(slots_.size()));
        slots_.push_back({std::move(bytes), clock_, block});
        return;
    }
    // min_element keeps the first of equal last uses.
    const auto oldest = std::min_element(slots_.begin(), slots_.end(),
                                         [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
    index_.erase(oldest->block);
    *oldest = {std::move(bytes), clock_, block};
    index_.emplace(block, static_cast<std::uint32_t>(oldest - slots_.begin()));
}

void BlockCache::insert(std::uint32_t block, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    insert_locked(block, std::move(bytes));
}

void BlockCache::insert_all(std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blocks) {
    std::lock_guard lock(mutex_);
    for (auto& [block, bytes] : blocks) insert_locked(block, std::move(bytes));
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
    return *document.caches().block_cache.get_or_init([] { return std::make_shared<BlockCache>(); });
}

namespace page {

Result<void> page_text(const Document& document, std::uint32_t start, std::uint32_t end,
                       std::vector<std::uint8_t>& out) {
    constexpr std::string_view PAST_END = "text range past the end of the text";
    if (end < start || end > document.header().text_length) return std::unexpected(FormatError::damaged(PAST_END));
    if (start == end) return {};
    if (document.is_palmdoc()) {
        const auto text = document.palmdoc_text();
        if (end > text.size()) return std::unexpected(FormatError::damaged(PAST_END));
        out.insert(out.end(), text.begin() + start, text.begin() + end);
        return {};
    }

    using inflate::BLOCK_TEXT;
    BlockCache& cache = block_cache(document);
    out.reserve(out.size() + std::min<std::uint32_t>(end - start, inflate::RECORD_TEXT));
    const auto& section0 = document.header().section(Section::Text);
    for (std::uint32_t b = start / BLOCK_TEXT; b <= (end - 1) / BLOCK_TEXT; ++b) {
        const std::uint64_t block_start = std::uint64_t{b} * BLOCK_TEXT;
        const auto skip = static_cast<std::uint32_t>(std::max<std::uint64_t>(start, block_start) - block_start);
        const auto need =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(block_start + BLOCK_TEXT, end) - block_start);
        if (cache.lookup(b, skip, need, out)) continue;

        const std::uint32_t position = b / inflate::MAX_BLOCKS;
        if (position >= section0.record_count)
            return std::unexpected(FormatError::damaged("text block past the records of section 0"));
        const std::uint64_t number = std::uint64_t{section0.first_record} + position;
        if (number >= document.record_count())
            return std::unexpected(FormatError::damaged("text record past the last record"));
        auto header = inflate::parse_text_record_header(document.record(static_cast<std::uint32_t>(number)));
        if (!header) return std::unexpected(header.error());
        auto model = inflate::read_model(header->model);
        if (!model) return std::unexpected(model.error());

        const std::uint32_t wanted = b % inflate::MAX_BLOCKS;
        const std::uint32_t first_block = position * inflate::MAX_BLOCKS;
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> decoded;
        std::optional<std::vector<std::uint8_t>> wanted_bytes;
        std::optional<FormatError> error;
        for (std::uint32_t i = 0; i < inflate::MAX_BLOCKS; ++i) {
            std::vector<std::uint8_t> bytes;
            Result<void> r{};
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
            out.insert(out.end(), wanted_bytes->begin() + skip, wanted_bytes->begin() + need);
        if (wanted_bytes) decoded.emplace_back(b, std::move(*wanted_bytes));
        cache.insert_all(std::move(decoded));
        if (error) return std::unexpected(*error);
    }
    return {};
}

}  // namespace page
}  // namespace folivex::read
