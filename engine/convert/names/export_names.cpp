// Planning the exported-name records: pages in table order, each page's
// anchors in range order, placed into page chunks and anchor chunks that
// close when the next entry does not fit; a record closes when a ninth chunk
// would open in it. A page whose anchors run over a record boundary has an
// entry in each record that holds some of them, with the number it holds
// there; an entry left with no anchor in its record is taken out again.
//
// The plan keeps each chunk's entries themselves (page indices with their
// counts, anchor indices), so writing a chunk is a walk over its own list.
#include "engine/convert/names/export_names.hpp"

#include <algorithm>

#include "format/write/name_record_writer.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::convert::names::export_names {

using engine::EngineError;
using engine::EngineResult;

namespace {

struct PageEntry {
    std::uint32_t page;
    std::uint16_t count;
};

struct PageChunk {
    std::vector<PageEntry> entries;
    std::uint16_t lo = 0xFFFF, hi = 0;
    std::uint32_t anchors = 0;
    std::size_t size = 12;
    bool empty() const { return entries.empty() && anchors == 0; }
};

struct AnchorChunk {
    std::vector<std::uint32_t> anchors;
    std::uint16_t lo = 0xFFFF, hi = 0;
    std::size_t size = 8;
};

struct RecordPlan {
    std::vector<PageChunk> pages;
    std::vector<AnchorChunk> anchors;
    std::uint16_t page_lo = 0xFFFF, page_hi = 0, anchor_lo = 0xFFFF, anchor_hi = 0;
};

std::size_t counted_size(std::size_t n) { return n + (n > 127 ? 3 : 2); }

void widen(std::uint16_t& lo, std::uint16_t& hi, std::uint16_t from_lo, std::uint16_t from_hi) {
    lo = std::min(lo, from_lo);
    hi = std::max(hi, from_hi);
}

class Planner {
public:
    explicit Planner(const names::ExportTable& t) : t_(t) {}

    EngineResult<std::vector<RecordPlan>> run() {
        for (std::uint32_t p = 0; p < t_.pages.size(); ++p) {
            place_page(p);
            const names::ExportedPage& page = t_.pages[p];
            if (page.anchor_count == 0)
                return std::unexpected(
                    EngineError::unsupported("convert/names/export_names: pages",
                                             "a page to export by name that keeps no anchor (a page without text)"));
            for (std::uint64_t i = 0; i < page.anchor_count; ++i) {
                const std::uint64_t a = std::uint64_t{page.first_anchor} + i;
                if (a >= t_.anchors.size())
                    return std::unexpected(EngineError::internal("convert/names/export_names: pages",
                                                                 "an exported anchor past the anchor list"));
                place_anchor(p, static_cast<std::uint32_t>(a));
            }
        }
        place_page(std::nullopt);
        return std::move(records_);
    }

private:
    std::size_t page_size(std::uint32_t p) const { return 2 + counted_size(t_.pages[p].key.size()); }
    std::size_t anchor_size(std::uint32_t a) const { return 4 + counted_size(t_.anchors[a].name.size()); }

    // The current page's entry gets the number of its anchors placed in this
    // record, or leaves the chunk when it has none here.
    void settle() {
        if (pc_.entries.empty()) return;
        if (placed_ > 0) {
            pc_.entries.back().count = placed_;
        } else {
            pc_.size -= page_size(pc_.entries.back().page);
            pc_.entries.pop_back();
        }
    }
    void close_page_chunk() {
        if (!pc_.empty()) {
            widen(rec_.page_lo, rec_.page_hi, pc_.lo, pc_.hi);
            rec_.pages.push_back(std::move(pc_));
            ++closed_;
        }
        pc_ = PageChunk{};
    }
    void close_anchor_chunk() {
        if (!ac_.anchors.empty()) {
            widen(rec_.anchor_lo, rec_.anchor_hi, ac_.lo, ac_.hi);
            rec_.anchors.push_back(std::move(ac_));
            ++closed_;
        }
        ac_ = AnchorChunk{};
    }
    void close_record() {
        if (!rec_.pages.empty() || !rec_.anchors.empty()) records_.push_back(std::move(rec_));
        rec_ = RecordPlan{};
        closed_ = 0;
    }

    void place_page(std::optional<std::uint32_t> page) {
        settle();
        if (!page) {
            close_page_chunk();
            close_anchor_chunk();
            close_record();
            return;
        }
        const std::size_t size = page_size(*page);
        if (pc_.size + size > MAX_CHUNK) {
            close_page_chunk();
            if (closed_ + (ac_.anchors.empty() ? 0 : 1) > MAX_CHUNKS_PER_RECORD - 1) {
                close_anchor_chunk();
                close_record();
            }
        }
        pc_.entries.push_back({*page, 0});
        pc_.size += size;
        const std::uint16_t h = t_.pages[*page].hash;
        widen(pc_.lo, pc_.hi, h, h);
        placed_ = 0;
    }

    void place_anchor(std::uint32_t page, std::uint32_t a) {
        const std::size_t size = anchor_size(a);
        if (ac_.size + size > MAX_CHUNK) {
            close_anchor_chunk();
            if (closed_ + (pc_.empty() ? 0 : 1) > MAX_CHUNKS_PER_RECORD - 1) {
                settle();
                close_page_chunk();
                close_record();
                place_page(page);
            }
        }
        ac_.anchors.push_back(a);
        ac_.size += size;
        const std::uint16_t h = t_.anchors[a].hash;
        widen(ac_.lo, ac_.hi, h, h);
        ++pc_.anchors;
        ++placed_;
    }

    const names::ExportTable& t_;
    std::vector<RecordPlan> records_;
    RecordPlan rec_;
    PageChunk pc_;
    AnchorChunk ac_;
    std::size_t closed_ = 0;    // chunks closed in the current record
    std::uint16_t placed_ = 0;  // anchors of the current page placed in the current record
};

// A chunk holds at least one name, so one long name overflows it.
const EngineError CHUNK_TOO_LONG =
    EngineError::unsupported("convert/names/export_names: chunks",
                             "a page or anchor name too long for the format's export records (a chunk over 4096 "
                             "bytes)");

}  // namespace

EngineResult<std::vector<NameRecordChunks>> plan_export_names(const names::ExportTable& table) {
    auto plans = Planner(table).run();
    if (!plans) return std::unexpected(plans.error());
    std::vector<NameRecordChunks> records;
    records.reserve(plans->size());
    for (const RecordPlan& plan : *plans) {
        NameRecordChunks r;
        r.header = {0x0C, 0x00};
        bytes::put16(r.header, plan.page_lo);
        bytes::put16(r.header, plan.page_hi);
        bytes::put16(r.header, plan.anchor_lo);
        bytes::put16(r.header, plan.anchor_hi);
        r.lists.resize(2);
        for (const PageChunk& pc : plan.pages) {
            Bytes c = {0x0C, 0x00};
            bytes::put16(c, static_cast<std::uint32_t>(pc.entries.size()));
            bytes::put16(c, pc.lo);
            bytes::put16(c, pc.hi);
            bytes::put16(c, pc.anchors & 0xFFFF);
            bytes::put16(c, 0);
            for (const PageEntry& e : pc.entries) bytes::put16(c, e.count);
            for (const PageEntry& e : pc.entries) write::names::write_counted_name(c, table.pages[e.page].key);
            if (c.size() > MAX_CHUNK) return std::unexpected(CHUNK_TOO_LONG);
            r.lists[0].push_back(std::move(c));
        }
        for (const AnchorChunk& ac : plan.anchors) {
            Bytes c = {0x08, 0x00};
            bytes::put16(c, static_cast<std::uint32_t>(ac.anchors.size()));
            bytes::put16(c, ac.lo);
            bytes::put16(c, ac.hi);
            for (const std::uint32_t a : ac.anchors) bytes::put32(c, table.anchors[a].text_offset);
            for (const std::uint32_t a : ac.anchors) write::names::write_counted_name(c, table.anchors[a].name);
            if (c.size() > MAX_CHUNK) return std::unexpected(CHUNK_TOO_LONG);
            r.lists[1].push_back(std::move(c));
        }
        records.push_back(std::move(r));
    }
    return records;
}

EngineResult<std::vector<Bytes>> write_export_names(const names::ExportTable& table) {
    auto plans = plan_export_names(table);
    if (!plans) return std::unexpected(plans.error());
    std::vector<Bytes> records;
    records.reserve(plans->size());
    for (const NameRecordChunks& r : *plans) {
        Bytes record = write::names::write_name_record(write::names::EXPORT_NAMES_KIND, r.header, r.lists);
        if (record.size() > 65534)
            return std::unexpected(
                EngineError::unsupported("convert/names/export_names: records",
                                         "exported names that need a record over 64 KiB: the document is too large "
                                         "for the format"));
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace folivex::convert::names::export_names
