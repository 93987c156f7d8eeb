// Planning the link-name records. The external-document state is first
// flattened into three lists (documents with their number of target pages,
// pages with their number of links, one leaf per link: its anchor name or an
// empty name for the page itself), then walked document by document, page by
// page, leaf by leaf. Document and page chunks close when the next entry does
// not fit 4095 bytes, leaf chunks by their own rule; a record closes when a
// ninth chunk would open in it, and the next record places the current
// document and page again, so their link counts in the two records add up.
//
// Each chunk plan keeps its entries with their counts; an entry left with no
// link in its record is taken out again, so every written entry has a count.
#include "engine/convert/names/link_names.hpp"

#include <optional>

#include "format/write/name_record_writer.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::convert::names::link_names {

using engine::EngineError;
using engine::EngineResult;

namespace {

// Names stay pointers into the ExternalDocuments state, so that state must outlive the Flat and
// keep its strings in place until the chunks are written. The three lists are joined by order
// alone: the first document's children are the first pages, the next document's follow them, and
// leaves follow pages the same way.
struct Flat {
    struct Entry {
        const std::string* name;
        std::uint32_t children;  // pages of a document, links of a page
    };
    std::vector<Entry> documents, pages;
    std::vector<const std::string*> leaves;  // nullptr: the page itself
};

// Leaf for a link to the page itself. It gives such a leaf a real address, so leaf_size and the
// chunk writer can dereference it like a named one.
const std::string EMPTY;

// Checks every index and count before it is used, so the Planner can walk the result by its
// children counts without bounds checks. A refusal at any link discards the whole list.
EngineResult<Flat> flatten(const doc::externals::ExternalDocuments& s) {
    Flat f;
    const auto bad = std::unexpected(EngineError(BAD_COUNTS));
    // Both cursors run on across documents and are not reset: summaries with 2 and 1 page groups
    // take groups 0 and 1, then group 2.
    std::size_t target = 0, leaf = 0;
    for (const doc::externals::DocumentSummary& g : s.summaries) {
        if (g.document >= s.entries.size()) return std::unexpected(EngineError(BAD_SPECIFICATION));
        const doc::externals::ExternalDocumentEntry& spec = s.entries[g.document];
        if (spec.lookup_mode == 1 || spec.lookup_mode == 2)
            return std::unexpected(
                EngineError::unsupported("convert/names/link_names: external documents",
                                         "an ExternalDocuments entry whose Lookup is not ByName, which the engine does "
                                         "not support"));
        f.documents.push_back({&spec.document_name, g.page_groups});
        // 64 bits wide, so that adding up 32-bit item counts cannot wrap before the comparison
        // with the summary's total.
        std::uint64_t links = 0;
        for (std::uint32_t t = 0; t < g.page_groups; ++t, ++target) {
            if (target >= s.page_groups.size()) return bad;
            const doc::externals::PageGroup& pg = s.page_groups[target];
            if (pg.page_table >= s.page_tables.size() || pg.page >= s.page_tables[pg.page_table].pages.size())
                return bad;
            const doc::externals::ExternalPage& page = s.page_tables[pg.page_table].pages[pg.page];
            if (page.name.size() > MAX_NAME)
                return std::unexpected(
                    EngineError::unsupported("convert/names/link_names: external documents",
                                             "a link into another document whose page name is longer than 4096 bytes"));
            // Exactly pg.items leaves follow for this page, or the function returns an error;
            // run() relies on that match.
            f.pages.push_back({&page.name, pg.items});
            for (std::uint32_t k = 0; k < pg.items; ++k, ++leaf) {
                if (leaf >= s.items.size()) return bad;
                const doc::externals::ExternalItem& item = s.items[leaf];
                // Only an anchor item has a name to look up; any other kind becomes an empty leaf
                // but still counts as a link.
                if (item.kind != doc::externals::ITEM_ANCHOR) {
                    f.leaves.push_back(&EMPTY);
                    continue;
                }
                // The anchor is found through the item's own page table and page, so these need a
                // check apart from the group's above.
                if (item.page_table >= s.page_tables.size() || item.page >= s.page_tables[item.page_table].pages.size())
                    return bad;
                const auto& anchors = s.page_tables[item.page_table].pages[item.page].anchors;
                if (!anchors || item.anchor >= anchors->size()) return bad;
                const std::string& name = (*anchors)[item.anchor].name;
                if (name.size() > MAX_NAME)
                    return std::unexpected(EngineError::unsupported(
                        "convert/names/link_names: external documents",
                        "a link into another document whose anchor name is longer than 4096 bytes"));
                f.leaves.push_back(&name);
            }
            links += pg.items;
        }
        if (links != g.items) return bad;
    }
    return f;
}

// Bytes reckoned for a name of n bytes with its framing: 127 gives 129, 128 gives 131.
std::size_t counted_size(std::size_t n) { return n + (n > 127 ? 3 : 2); }

// One document or page in a chunk: its index in the Flat list and the links it has in this record,
// which can be fewer than its children.
struct Entry {
    std::uint32_t index;
    std::uint32_t count = 0;
};

// An open or closed chunk of documents or pages. size starts at 8 for the fixed fields that
// value_chunk writes before the counts and names.
struct ValueChunk {
    std::vector<Entry> entries;
    std::uint32_t links = 0;
    std::size_t size = 8;
    bool empty() const { return entries.empty() && links == 0; }
};

// A run of consecutive leaves, first to first + entries - 1; the names are fetched from the Flat
// when the chunk is written.
struct LeafChunk {
    std::uint32_t first = 0, entries = 0;
    std::size_t size = 4;
};

// first_link and last_link are leaf numbers counted over all records, both inclusive.
struct RecordPlan {
    std::uint32_t first_link = 0, last_link = 0;
    std::vector<ValueChunk> documents, pages;
    std::vector<LeafChunk> leaves;
};

// Keeps one open chunk of each kind (dc_, pc_, lc_) beside the open record. Every record starts
// with all three empty, so the counts in its entries cover that record alone. Calls must go
// document, page, leaf, because place_leaf counts into the last entry of both value chunks.
class Planner {
public:
    explicit Planner(const Flat& f) : f_(f) {}

    std::vector<RecordPlan> run() {
        std::size_t page = 0, leaf = 0;
        for (std::uint32_t d = 0; d < f_.documents.size(); ++d) {
            place_document(d);
            for (std::uint32_t p = 0; p < f_.documents[d].children; ++p, ++page) {
                place_page(static_cast<std::uint32_t>(page));
                for (std::uint32_t k = 0; k < f_.pages[page].children; ++k, ++leaf)
                    place_leaf(static_cast<std::uint32_t>(leaf));
            }
        }
        // No document means the end: it closes the open chunks and the last record, which would
        // otherwise be lost.
        place_document(std::nullopt);
        return std::move(records_);
    }

private:
    std::size_t value_size(const Flat::Entry& e) const { return 2 + counted_size(e.name->size()); }
    std::size_t leaf_size(std::uint32_t l) const { return 4 + counted_size(f_.leaves[l]->size()); }

    // Takes out the last entry if it got no link, and gives back its bytes. Looking at the last
    // one is enough, since each entry is settled before another is pushed or its chunk is closed.
    static void settle(ValueChunk& c, const std::vector<Flat::Entry>& list) {
        if (c.entries.empty() || c.entries.back().count != 0) return;
        c.size -= 2 + counted_size(list[c.entries.back().index].name->size());
        c.entries.pop_back();
    }
    void close_value(ValueChunk& c, std::vector<ValueChunk> RecordPlan::*to) {
        if (!c.empty()) {
            (rec_.*to).push_back(std::move(c));
            ++closed_;
        }
        // The chunk was moved from, so it is set anew to bring size back to 8 and links to 0.
        c = ValueChunk{};
    }
    void close_leaves() {
        if (lc_.entries != 0) {
            rec_.leaves.push_back(lc_);
            ++closed_;
        }
        lc_ = LeafChunk{};
        lc_.first = placed_;
    }
    // Callers close all open chunks first. The leaf about to be placed is not yet in placed_, so
    // it starts the next record: closing with 500 placed gives last_link 499 and a next first_link
    // of 500.
    void close_record() {
        if (!rec_.documents.empty() || !rec_.pages.empty() || !rec_.leaves.empty()) {
            rec_.last_link = placed_ - 1;
            records_.push_back(std::move(rec_));
        }
        rec_ = RecordPlan{};
        rec_.first_link = placed_;
        closed_ = 0;
    }
    // Chunks the record would hold, counting the open ones named by the flags. Callers leave out
    // the kind they are about to reopen, so a result over 7 means that chunk would be the ninth: 6
    // closed with two open gives 8, and the record closes.
    std::size_t open_count(bool documents, bool pages, bool leaves) const {
        return closed_ + (documents && !dc_.empty() ? 1 : 0) + (pages && !pc_.empty() ? 1 : 0) +
               (leaves && lc_.entries != 0 ? 1 : 0);
    }

    void place_document(std::optional<std::uint32_t> d) {
        settle(dc_, f_.documents);
        if (!d) {
            close_value(dc_, &RecordPlan::documents);
            settle(pc_, f_.pages);
            close_value(pc_, &RecordPlan::pages);
            close_leaves();
            close_record();
            return;
        }
        const std::size_t size = value_size(f_.documents[*d]);
        if (dc_.size + size > 4095) {
            close_value(dc_, &RecordPlan::documents);
            if (open_count(false, true, true) > 7) {
                settle(pc_, f_.pages);
                close_value(pc_, &RecordPlan::pages);
                close_leaves();
                close_record();
            }
        }
        dc_.entries.push_back({*d});
        dc_.size += size;
        document_ = *d;
    }

    void place_page(std::uint32_t p) {
        settle(pc_, f_.pages);
        const std::size_t size = value_size(f_.pages[p]);
        if (pc_.size + size > 4095) {
            close_value(pc_, &RecordPlan::pages);
            if (open_count(true, false, true) > 7) {
                // The current document may have no link yet in the old record. It is then removed
                // here, and place_document enters it afresh in the new one.
                settle(dc_, f_.documents);
                close_value(dc_, &RecordPlan::documents);
                close_leaves();
                close_record();
                place_document(document_);
            }
        }
        pc_.entries.push_back({p});
        pc_.size += size;
        page_ = p;
    }

    void place_leaf(std::uint32_t l) {
        const std::size_t size = leaf_size(l);
        // Stricter than the bytes written, as each leaf is charged 4 bytes in leaf_size and one
        // more through entries. An empty name costs 7 in all: with 583 held, 583 + 3502 + 6 = 4091
        // still fits; with 584 the sum is 4098 and the chunk closes.
        if (lc_.entries + lc_.size + size > 4094) {
            close_leaves();
            if (open_count(true, true, false) > 7) {
                settle(dc_, f_.documents);
                settle(pc_, f_.pages);
                close_value(dc_, &RecordPlan::documents);
                close_value(pc_, &RecordPlan::pages);
                close_record();
                // Document before page, as in run(). Neither call can close a record again,
                // because closed_ is 0 and the chunks are empty.
                place_document(document_);
                place_page(page_);
            }
        }
        if (lc_.entries == 0) lc_.first = l;
        ++lc_.entries;
        lc_.size += size;
        ++dc_.links;
        ++pc_.links;
        ++dc_.entries.back().count;
        ++pc_.entries.back().count;
        ++placed_;
    }

    const Flat& f_;
    std::vector<RecordPlan> records_;
    RecordPlan rec_;
    ValueChunk dc_, pc_;
    LeafChunk lc_;
    // Chunks closed in the current record; close_record resets it, while placed_ runs on.
    std::size_t closed_ = 0;
    std::uint32_t placed_ = 0;  // leaves placed so far
    std::uint32_t document_ = 0, page_ = 0;
};

std::span<const std::uint8_t> view(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A chunk holds at least one name, so one long name overflows it.
const EngineError CHUNK_TOO_LONG =
    EngineError::unsupported("convert/names/link_names: chunks",
                             "an external document, page or anchor name too long for the format's name records "
                             "(a chunk over 4096 bytes)");

// Writes all counts first, then all names in the same order. The 16-bit masks lose nothing: a leaf
// chunk takes at most 584 leaves and a record at most eight chunks, so no count comes near 65536.
EngineResult<Bytes> value_chunk(const ValueChunk& c, const std::vector<Flat::Entry>& list) {
    Bytes out = {0x08, 0x00};
    bytes::put16(out, static_cast<std::uint32_t>(c.entries.size()));
    bytes::put16(out, c.links & 0xFFFF);
    bytes::put16(out, 0);
    for (const Entry& e : c.entries) bytes::put16(out, e.count & 0xFFFF);
    for (const Entry& e : c.entries) write::names::write_counted_name(out, view(*list[e.index].name));
    if (out.size() > export_names::MAX_CHUNK) return std::unexpected(CHUNK_TOO_LONG);
    return out;
}

}  // namespace

// No state, or a state without links, gives an empty list and no error. The Flat must live through
// the loop, since the plans hold only indices into it.
EngineResult<std::vector<NameRecordChunks>> plan_link_names(const doc::externals::ExternalDocuments* state) {
    std::vector<NameRecordChunks> records;
    if (state == nullptr) return records;
    auto flat = flatten(*state);
    if (!flat) return std::unexpected(flat.error());
    if (flat->leaves.empty()) return records;
    for (const RecordPlan& plan : Planner(*flat).run()) {
        NameRecordChunks r;
        r.header = {0x10, 0x00, 0x00, 0x00};
        bytes::put32(r.header, plan.first_link);
        bytes::put32(r.header, plan.last_link);
        // The list order is fixed: documents, pages, leaves.
        r.lists.resize(3);
        for (const ValueChunk& c : plan.documents) {
            auto chunk = value_chunk(c, flat->documents);
            if (!chunk) return std::unexpected(chunk.error());
            r.lists[0].push_back(std::move(*chunk));
        }
        for (const ValueChunk& c : plan.pages) {
            auto chunk = value_chunk(c, flat->pages);
            if (!chunk) return std::unexpected(chunk.error());
            r.lists[1].push_back(std::move(*chunk));
        }
        for (const LeafChunk& c : plan.leaves) {
            Bytes out = {0x04, 0x00};
            bytes::put16(out, c.entries);
            for (std::uint32_t i = 0; i < c.entries; ++i)
                write::names::write_counted_name(out, view(*flat->leaves[c.first + i]));
            if (out.size() > export_names::MAX_CHUNK) return std::unexpected(CHUNK_TOO_LONG);
            r.lists[2].push_back(std::move(out));
        }
        records.push_back(std::move(r));
    }
    return records;
}

// One record that is too large refuses the whole set, so the caller never gets part of the names.
// The largest accepted record has 65534 bytes.
EngineResult<std::vector<Bytes>> write_link_names(const doc::externals::ExternalDocuments* state) {
    auto plans = plan_link_names(state);
    if (!plans) return std::unexpected(plans.error());
    std::vector<Bytes> records;
    records.reserve(plans->size());
    for (const NameRecordChunks& r : *plans) {
        Bytes record = write::names::write_name_record(write::names::LINK_NAMES_KIND, r.header, r.lists);
        if (record.size() >= 65535)
            return std::unexpected(
                EngineError::unsupported("convert/names/link_names: records",
                                         "names of links into other documents that need a record over 64 KiB: the "
                                         "document is too large for the format"));
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace folivex::convert::names::link_names
