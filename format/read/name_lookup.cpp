// Name records: framing and list directory, stored and coded chunks, the
// 04 0f page/anchor index, the 04 10 link names under their memory budget,
// and lookups by name key.

#include "format/read/name_lookup.hpp"

#include <algorithm>
#include <array>

#include "format/read/inflate.hpp"
#include "format/read/open_document.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::read::names {
namespace {

// Parses name records and answers two questions from them: where a named anchor of an exported
// page lies, and which external names stand behind a link value. parse_name_record splits a record
// into lists of decoded chunks, and parse_name_index and parse_link_name_record join those lists
// through the counts stored with the names. find_name chooses its records by the key ranges that
// name_record_list caches; resolve_link_value searches the names that load_link_names caches. The
// parsers return an error on bad input, while the two cached loaders pass over records they cannot
// use.
constexpr std::string_view RECORD = "name record";
constexpr std::string_view CHUNK = "name chunk";
constexpr std::string_view CHUNK_HEADER = "name chunk header";
// The largest decoded name chunk.
constexpr std::size_t SCRATCH = 0x8100;

// Next multiple of four: 5 gives 8, and 8 stays 8. Working in 64 bits keeps a 16-bit length from
// wrapping.
std::uint64_t round4(std::uint64_t v) { return (v + 3) / 4 * 4; }

// Wraps an error so that functions with different result types can return it alike.
template <class T>
std::unexpected<FormatError> fail(T e) {
    return std::unexpected(FormatError(e));
}

using ascii::lower;

bool equal_ignoring_ascii_case(Bytes a, Bytes b) {
    // The sizes must be compared first, since std::equal reads as many bytes from b as a holds.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](auto x, auto y) { return lower(x) == lower(y); });
}

// The records of section 16 that can be looked at, in order.
template <class F>
void for_each_names_record(const Document& document, F&& f) {
    const auto& s = document.header().section(Section::Names);
    // Added in 64 bits, so a large first record plus count cannot wrap, then cut to the records
    // the document has.
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{s.first_record} + s.record_count, document.record_count());
    for (std::uint64_t r = s.first_record; r < end; ++r) {
        const auto i = static_cast<std::uint32_t>(r);
        if (!document.has_record(i)) continue;
        const Bytes rec = document.record(i);
        // Callbacks may count on two bytes and must check for themselves before reading further.
        if (rec.size() < 2) continue;
        f(i, rec);
    }
}

}  // namespace

// Walks the record in file order: header, one chunk count per list, a directory of lengths, then
// for each list its model followed by its chunks. Exported names have two lists and link names
// three, which shifts the offsets. The result has exactly that many lists, so callers index them
// without a test.
Result<NameRecord> parse_name_record(Bytes record) {
    if (record.size() < 4) return fail(FormatError::truncated(RECORD));
    const bool exported = is_record(record, RecordKind::ExportedNames);
    if (!exported && !is_record(record, RecordKind::LinkNames))
        return fail(FormatError::damaged("not a 04 0f or 04 10 record"));
    if (record.size() < (exported ? 14u : 16u)) return fail(FormatError::truncated(RECORD));
    if (record[4] != (exported ? 12 : 16)) return fail(FormatError::damaged("name record header"));
    // The chunk counts are single bytes at 14 and 15, or at 16 to 18, and must be present before
    // the directory is read.
    if (record.size() < (exported ? 16u : 19u)) return fail(FormatError::truncated(RECORD));

    NameRecord out;
    out.kind = static_cast<RecordKind>(record[1]);
    out.header.assign(record.begin() + 4, record.begin() + (exported ? 14 : 16));
    const std::size_t list_count = exported ? 2 : 3;
    const std::size_t counts_at = exported ? 14 : 16;

    struct ListLayout {
        std::uint16_t model_length = 0;
        std::vector<std::uint16_t> chunk_lengths;
    };
    std::array<ListLayout, 3> layout;
    // With three counts the directory starts at 20, so byte 19 is skipped.
    bytes::Reader dir(record, exported ? 16 : 20);
    for (std::size_t l = 0; l < list_count; ++l) {
        layout[l].model_length = dir.be16();
        for (std::size_t c = 0; c < record[counts_at + l]; ++c) layout[l].chunk_lengths.push_back(dir.be16());
        if (dir.failed()) return fail(FormatError::truncated(RECORD));
    }

    // The data starts at the next multiple of four from the start of the record: a directory
    // ending at 26 puts the first model at 28.
    std::uint64_t pos = round4(dir.pos());
    for (std::size_t l = 0; l < list_count; ++l) {
        const auto model = bytes::slice(record, pos, layout[l].model_length);
        if (!model) return fail(FormatError::truncated(RECORD));
        // The model's length is added as it is; only chunk lengths are rounded up.
        pos += layout[l].model_length;
        std::vector<ByteString> chunks;
        std::vector<Bytes> coded;
        std::vector<std::size_t> coded_slots;
        for (std::uint16_t length : layout[l].chunk_lengths) {
            const auto padded = bytes::slice(record, pos, round4(length));
            if (!padded) return fail(FormatError::truncated(RECORD));
            // Must come before the test for coded chunks, because 0 is also a multiple of four.
            if (length == 0) return fail(FormatError::damaged("empty name chunk"));
            // The length itself tells the two forms apart: a multiple of four is coded, anything
            // else is stored. A length of 10 is thus a stored chunk that takes up 12 bytes, and a
            // length of 12 is a coded one.
            if (length % 4 == 0) {
                coded.push_back(*padded);
                // An empty entry holds the chunk's place so that the list keeps its order. With
                // lengths 10, 12 and 7, slot 1 is noted here and filled after decoding.
                coded_slots.push_back(chunks.size());
                chunks.emplace_back();
            } else {
                chunks.emplace_back(padded->begin(), padded->begin() + length);
            }
            pos += round4(length);
        }
        if (!coded.empty()) {
            auto decoded = decode_name_chunk(*model, coded);
            if (!decoded) return fail(decoded.error());
            // Relies on decode_name_chunk giving one result per segment, in the same order.
            for (std::size_t i = 0; i < coded_slots.size(); ++i) chunks[coded_slots[i]] = std::move((*decoded)[i]);
        }
        out.lists.push_back(std::move(chunks));
    }
    return out;
}

// Reads the model once and decodes each segment with it, reusing one scratch buffer. The first
// failure discards the whole list.
Result<std::vector<ByteString>> decode_name_chunk(Bytes model, std::span<const Bytes> segments) {
    auto m = inflate::read_model(model);
    if (!m) return fail(m.error());
    std::vector<std::uint8_t> scratch(SCRATCH, 0);
    std::vector<ByteString> out;
    std::optional<FormatError> error;
    for (Bytes segment : segments) {
        auto bytes = inflate::inflate_segments(*m, segment, scratch, error);
        // Depends on inflate_segments having set error whenever it returns nothing.
        if (!bytes) return fail(*error);
        out.push_back(std::move(*bytes));
    }
    return out;
}

Result<std::vector<ByteString>> read_chunk_names(Bytes chunk, std::uint64_t& pos, std::uint32_t n) {
    // Every name takes at least two bytes, which bounds what a count can ask.
    if (pos > chunk.size() || chunk.size() - pos < 2 * std::uint64_t{n}) return fail(FormatError::damaged(CHUNK));
    std::vector<ByteString> names;
    names.reserve(n);
    const auto bad = FormatError::damaged("name chunk name");
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto first = bytes::u8_at(chunk, pos);
        if (!first) return fail(bad);
        std::uint64_t length = *first;
        ++pos;
        // A set top bit means a two-byte length with the high part first, up to 0x7FFF. Example:
        // 81 05 gives 0x105, or 261.
        if (length >= 0x80) {
            const auto second = bytes::u8_at(chunk, pos);
            if (!second) return fail(bad);
            length = ((length & 0x7F) << 8) | *second;
            ++pos;
        }
        // Taking the closing NUL along means the slice is never empty, so back() works for an
        // empty name too. The stored name leaves the NUL out.
        const auto name = bytes::slice(chunk, pos, length + 1);
        if (!name || name->back() != 0) return fail(bad);
        names.emplace_back(name->begin(), name->end() - 1);
        pos += length + 1;
    }
    return names;
}

Result<std::vector<std::pair<ByteString, std::uint16_t>>> parse_name_chunk(Bytes chunk, ChunkKind kind, bool wide) {
    if (chunk.size() < 4 || chunk[0] != static_cast<std::uint8_t>(kind))
        return fail(FormatError::damaged(CHUNK_HEADER));
    // The value table starts at h + 4, and the names follow right after it. In a wide chunk with 3
    // names the values fill bytes 12 to 17 and the names start at 18.
    const std::uint64_t h = wide ? 8 : 4;
    if (chunk.size() < h + 4) return fail(FormatError::damaged(CHUNK));
    const std::uint32_t n = *bytes::be16_at(chunk, 2);
    const std::uint64_t values_at = h + 4;
    if (chunk.size() - values_at < 2 * std::uint64_t{n}) return fail(FormatError::damaged(CHUNK));
    std::uint64_t pos = values_at + 2 * std::uint64_t{n};
    auto names = read_chunk_names(chunk, pos, n);
    if (!names) return fail(names.error());
    std::vector<std::pair<ByteString, std::uint16_t>> out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
        out.emplace_back(std::move((*names)[i]), *bytes::be16_at(chunk, values_at + 2 * i));
    return out;
}

// The first list gives each page a name and its number of anchors, and the second gives all
// anchors with their offsets in one run. The two are matched only after every chunk is read, so a
// page's anchors may spread over several chunks.
Result<NameIndex> parse_name_index(Bytes record) {
    auto r = parse_name_record(record);
    if (!r) return fail(r.error());
    if (r->kind != RecordKind::ExportedNames) return fail(FormatError::damaged("not a 04 0f record"));

    std::vector<std::pair<ByteString, std::uint16_t>> pages;
    for (const auto& chunk : r->lists[0]) {
        auto p = parse_name_chunk(chunk, ChunkKind::WideValues, true);
        if (!p) return fail(p.error());
        for (auto& e : *p) pages.push_back(std::move(e));
    }
    std::vector<NamedAnchor> anchors;
    for (const auto& c : r->lists[1]) {
        const Bytes chunk(c);
        if (chunk.size() < 4 || chunk[0] != static_cast<std::uint8_t>(ChunkKind::Values))
            return fail(FormatError::damaged(CHUNK_HEADER));
        if (chunk.size() < 8) return fail(FormatError::damaged(CHUNK));
        const std::uint32_t n = *bytes::be16_at(chunk, 2);
        // The values here are 32-bit offsets, four bytes each, which is why parse_name_chunk with
        // its 16-bit values does not serve.
        if (chunk.size() - 8 < 4 * std::uint64_t{n}) return fail(FormatError::damaged(CHUNK));
        std::uint64_t pos = 8 + 4 * std::uint64_t{n};
        auto names = read_chunk_names(chunk, pos, n);
        if (!names) return fail(names.error());
        for (std::uint32_t i = 0; i < n; ++i)
            anchors.push_back({std::move((*names)[i]), *bytes::be32_at(chunk, 8 + 4 * i)});
    }

    NameIndex index;
    std::size_t next = 0;
    for (auto& [name, count] : pages) {
        // Hands out anchors in order: counts 2, 0 and 1 over anchors a, b, c give a and b to the
        // first page and c to the third. next never passes the size, so the subtraction cannot
        // wrap.
        if (anchors.size() - next < count) return fail(FormatError::damaged("04 0f leaf count"));
        ExportedPage page{std::move(name), {}};
        for (std::size_t k = 0; k < count; ++k) page.anchors.push_back(std::move(anchors[next++]));
        index.pages.push_back(std::move(page));
    }
    // Anchors left over mean that the counts do not fit, and the whole record is refused.
    if (next != anchors.size()) return fail(FormatError::damaged("04 0f leaf count"));
    return index;
}

// Documents and pages each carry a count of the anchors that belong to them, and one run of
// anchors is dealt out by both. A link's place in the result is its number minus first_link, so
// the order must be kept.
Result<LinkNameRecord> parse_link_name_record(Bytes record) {
    auto r = parse_name_record(record);
    if (!r) return fail(r.error());
    if (r->kind != RecordKind::LinkNames) return fail(FormatError::damaged("not a 04 10 record"));
    LinkNameRecord out;
    out.first_link = *bytes::be32_at(record, 8);

    std::vector<std::uint16_t> doc_counts, page_counts;
    for (const auto& chunk : r->lists[0]) {
        auto d = parse_name_chunk(chunk, ChunkKind::Values, false);
        if (!d) return fail(d.error());
        // Names and counts are pushed together, so one index serves both lists.
        for (auto& [name, count] : *d) out.documents.push_back(std::move(name)), doc_counts.push_back(count);
    }
    for (const auto& chunk : r->lists[1]) {
        auto p = parse_name_chunk(chunk, ChunkKind::Values, false);
        if (!p) return fail(p.error());
        for (auto& [name, count] : *p) out.pages.push_back(std::move(name)), page_counts.push_back(count);
    }
    std::vector<ByteString> anchors;
    for (const auto& c : r->lists[2]) {
        const Bytes chunk(c);
        if (chunk.size() < 4 || chunk[0] != static_cast<std::uint8_t>(ChunkKind::Bare))
            return fail(FormatError::damaged(CHUNK_HEADER));
        std::uint64_t pos = 4;
        auto names = read_chunk_names(chunk, pos, *bytes::be16_at(chunk, 2));
        if (!names) return fail(names.error());
        for (auto& n : *names) anchors.push_back(std::move(n));
    }

    const auto leaf = FormatError::damaged("04 10 leaf count");
    std::size_t doc = 0, next_anchor = 0;
    // Anchors still owed to the current document.
    std::uint32_t remaining = doc_counts.empty() ? 0 : doc_counts[0];
    for (std::size_t p = 0; p < page_counts.size(); ++p) {
        const std::uint32_t c = page_counts[p];
        // A page without anchors makes no links and must not move on to the next document.
        if (c == 0) continue;
        if (remaining == 0) {
            // The current document is used up, so step at least once and then past documents with
            // a count of zero. Document counts 3, 0, 1 with page counts 2, 1, 1 put the first two
            // pages in document 0 and the last in document 2.
            do ++doc;
            while (doc < doc_counts.size() && doc_counts[doc] == 0);
            if (doc >= doc_counts.size()) return fail(leaf);
            remaining = doc_counts[doc];
        }
        // All anchors of a page must belong to one document; a page cannot run over into the next.
        if (remaining < c) return fail(leaf);
        remaining -= c;
        if (anchors.size() - next_anchor < c) return fail(leaf);
        for (std::uint32_t k = 0; k < c; ++k)
            out.links.push_back(
                {std::move(anchors[next_anchor++]), static_cast<std::uint32_t>(doc), static_cast<std::uint32_t>(p)});
    }
    if (next_anchor != anchors.size() || remaining != 0) return fail(leaf);
    // Documents after the last one used may be listed only with a count of zero.
    for (std::size_t d = doc + 1; d < doc_counts.size(); ++d)
        if (doc_counts[d] != 0) return fail(leaf);
    return out;
}

std::uint16_t name_key(Bytes name) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t c : name) {
        // Lowering the letters gives names that differ only in ASCII case the same key, matching
        // the comparison in find_name.
        crc ^= lower(c);
        // One bit per round; the subtraction makes a mask of all ones when the low bit is set and
        // zero otherwise. An empty name keeps the start value, so its key is 0xFFFF.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return static_cast<std::uint16_t>(crc);
}

// Collects the key ranges on the first call and keeps them in the document's cache. Only the
// header fields are read, so a record damaged further in is still listed and fails later, in
// find_name.
const NameList& name_record_list(const Document& document) {
    const auto& cell = document.caches().name_list.get_or_init([&]() -> Result<std::shared_ptr<const NameList>> {
        auto list = std::make_shared<NameList>();
        for_each_names_record(document, [&](std::uint32_t i, Bytes rec) {
            if (!is_record(rec, RecordKind::ExportedNames) || rec.size() < 10) return;
            list->ranges.push_back({i, *bytes::be16_at(rec, 6), *bytes::be16_at(rec, 8)});
        });
        for (std::size_t k = 0; k < list->ranges.size(); ++k) {
            const auto& e = list->ranges[k];
            // Neighbours may share a border key, since equal keys can fall into two records. While
            // this test holds, the last keys never decrease, which the binary search in find_name
            // needs.
            if (e.first_key > e.last_key || (k > 0 && e.first_key < list->ranges[k - 1].last_key))
                list->ordered = false;
        }
        return list;
    });
    return **cell;
}

// The key only narrows down the records; different names can share 16 bits, so the full names
// decide. A page matches regardless of ASCII case, an anchor only exactly.
Result<std::optional<std::uint32_t>> find_name(const Document& document, Bytes page, Bytes anchor) {
    const std::uint16_t key = name_key(page);
    const NameList& list = name_record_list(document);
    std::vector<std::uint32_t> candidates;
    if (list.ordered) {
        auto it = std::lower_bound(list.ranges.begin(), list.ranges.end(), key,
                                   [](const NameRecordRange& r, std::uint16_t k) { return r.last_key < k; });
        // Goes on past the first hit because of shared border keys. With ranges 10 to 20, 20 to 35
        // and 40 to 50, key 20 yields the first two records.
        for (; it != list.ranges.end() && it->first_key <= key; ++it) candidates.push_back(it->record);
    } else {
        for (const auto& r : list.ranges)
            if (r.first_key <= key && key <= r.last_key) candidates.push_back(r.record);
    }
    std::optional<FormatError> first_error;
    for (std::uint32_t record : candidates) {
        auto index = parse_name_index(document.record(record));
        if (!index) {
            // A damaged candidate does not stop the search. Its error is returned only if no other
            // record has the name, so that a miss is not reported as certain.
            if (!first_error) first_error = index.error();
            continue;
        }
        for (const auto& p : index->pages) {
            if (!equal_ignoring_ascii_case(p.name, page)) continue;
            for (const auto& a : p.anchors)
                if (std::ranges::equal(a.name, anchor)) return std::optional(a.offset);
        }
    }
    if (first_error) return fail(*first_error);
    return std::optional<std::uint32_t>{};
}

// Gathers the usable link records into shared lists once per document. A record that cannot be
// parsed, has no links, repeats a first link number or would exceed the budget is left out as a
// whole, and the others stay usable.
const LinkNames& load_link_names(const Document& document) {
    const auto& cell = document.caches().link_names.get_or_init([&]() -> Result<std::shared_ptr<const LinkNames>> {
        auto names = std::make_shared<LinkNames>();
        names->empty = std::make_shared<const ByteString>();
        // Grows with the file: 1000 bytes of file allow a charge of 32000.
        const std::uint64_t budget = 32 * std::uint64_t{document.file_bytes().size()};
        auto shared = [&](ByteString&& s) {
            // All empty names share one buffer, which is why cost charges only the base for them.
            return s.empty() ? names->empty : std::make_shared<const ByteString>(std::move(s));
        };
        // Example: a 10-byte anchor with base 24 is charged 24 + 10 + 16 = 50.
        auto cost = [](const ByteString& s, std::uint64_t base) { return base + (s.empty() ? 0 : s.size() + 16); };
        for_each_names_record(document, [&](std::uint32_t, Bytes rec) {
            if (!is_record(rec, RecordKind::LinkNames)) return;
            auto r = parse_link_name_record(rec);
            if (!r || r->links.empty()) return;
            // Finds the place that keeps records sorted by first link number, as the search in
            // resolve_link_value requires.
            auto at = std::lower_bound(names->records.begin(), names->records.end(), r->first_link,
                                       [](const LoadedLinkRecord& x, std::uint32_t f) { return x.first_link < f; });
            if (at != names->records.end() && at->first_link == r->first_link) return;
            std::uint64_t charge = 32;
            for (const auto& d : r->documents) charge += cost(d, 16);
            for (const auto& p : r->pages) charge += cost(p, 16);
            for (const auto& l : r->links) charge += cost(l.anchor, 24);
            // Tested before anything is added, so a refused record leaves no trace, and a smaller
            // one after it may still fit.
            if (names->charged + charge > budget) return;
            names->charged += charge;

            // Taken before the names are appended: the record's own indices count from zero and
            // need these bases to point into the shared lists.
            const auto doc_base = static_cast<std::uint32_t>(names->documents.size());
            const auto page_base = static_cast<std::uint32_t>(names->pages.size());
            for (auto& d : r->documents) names->documents.push_back(shared(std::move(d)));
            for (auto& p : r->pages) names->pages.push_back(shared(std::move(p)));
            LoadedLinkRecord loaded{r->first_link, {}};
            for (auto& l : r->links)
                loaded.links.push_back({doc_base + l.document, page_base + l.page, shared(std::move(l.anchor))});
            // The position found above still holds, because only the other lists have grown since.
            names->records.insert(at, std::move(loaded));
        });
        return names;
    });
    return **cell;
}

}  // namespace folivex::read::names

namespace folivex::read::page {

// The value's range decides: below 0x40000000 it is a text offset, from 0x80000000 up a special
// value, and between them the number of an external link. A number without a loaded link comes
// back as a special target with the value unchanged.
LinkValueTarget resolve_link_value(const Document& document, std::uint32_t value) {
    if (value < 0x40000000) return OffsetTarget{value};
    if (value >= 0x80000000) return SpecialTarget{value};
    const std::uint32_t n = value & 0x3FFFFFFF;
    const LinkNames& names = names::load_link_names(document);
    // Finds the first record that starts after n; the one before it is the only one that can hold
    // n.
    auto it = std::upper_bound(names.records.begin(), names.records.end(), n,
                               [](std::uint32_t k, const names::LoadedLinkRecord& r) { return k < r.first_link; });
    if (it == names.records.begin()) return SpecialTarget{value};
    --it;
    const std::uint32_t i = n - it->first_link;
    // Numbers may fall into a gap between records. If a record starts at 0 with 3 links and the
    // next starts at 10, number 5 belongs to neither.
    if (i >= it->links.size()) return SpecialTarget{value};
    const auto& link = it->links[i];
    auto pick = [&](const std::vector<names::SharedBytes>& list, std::uint32_t k) {
        return k < list.size() ? list[k] : names.empty;
    };
    return ExternalTarget{pick(names.documents, link.document), pick(names.pages, link.page), link.anchor};
}

}  // namespace folivex::read::page
