// Name records of section 16.
//
// A name record's chunk lists are compressed as text blocks are: each list
// gets one Huffman model built from the symbols of all its chunks, and each
// chunk is one block coded with it. Segments start on 4-byte boundaries of
// the framed record and are padded from their own bytes; coded segments are
// reversed in groups of four so that the reader takes big-endian words. The
// length word of a chunk tells the two forms apart by its low two bits, so a
// chunk is stored only when that is shorter and its length is not a multiple
// of 4.
//
// Index of this file:
// [SECTION] Encoded names, hashes and counted names
// [SECTION] Chunks and name records: value, plain and link records
// [SECTION] The name index: external names planned into link records
// [SECTION] Exported pages and anchors: keys, chunk plans and chunks
#include "format/write/name_record_writer.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "format/charset/mbcs.hpp"
#include "format/write/deflate.hpp"
#include "format/write/framing.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::write::names {

namespace {

// Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t round4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The length is passed apart from the name so that a caller can cut the name short; it must not
// exceed name.size(), since the insert below reads that many bytes.
void counted(Bytes& buffer, ByteView name, std::size_t length) {
    if (length < 128) {
        buffer.push_back(static_cast<std::uint8_t>(length));
    } else {
        // Two-byte form for lengths from 128 to 32767: 300 is 0x012C and is written 0x81 0x2C. The
        // set top bit tells a reader that a second length byte follows.
        buffer.push_back(static_cast<std::uint8_t>(0x80 | (length >> 8)));
        buffer.push_back(static_cast<std::uint8_t>(length));
    }
    buffer.insert(buffer.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
    buffer.push_back(0);
}

// Name order of the exported pages and anchors: hash, then bytes, then length.
template <class T>
bool hash_order(const T& a, const T& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    const std::size_t n = std::min(a.name_bytes().size(), b.name_bytes().size());
    // Either data pointer may be null when a name is empty, and memcmp must not be given a null
    // pointer even for zero bytes.
    if (n != 0) {
        const int c = std::memcmp(a.name_bytes().data(), b.name_bytes().data(), n);
        if (c != 0) return c < 0;
    }
    // Reached when one name is a prefix of the other or both are equal. The shorter sorts first,
    // and equal names compare false both ways, as the sort algorithms require.
    return a.name_bytes().size() < b.name_bytes().size();
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Encoded names, hashes and counted names
//-----------------------------------------------------------------------------

Bytes encode_name(std::uint8_t code, ByteView utf8) {
    if (code != NAMES_LATIN1 && code != NAMES_WINDOWS_1252) return Bytes(utf8.begin(), utf8.end());
    Bytes out;
    // A character or an invalid part becomes one byte in these two charsets, so the result does
    // not outgrow the UTF-8 input.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const utf8::Decoded d = utf8::decode(utf8.data() + i, utf8.size() - i);
        i += d.length;
        if (!d.valid) {
            out.push_back('?');
        } else if (code == NAMES_LATIN1) {
            out.push_back(d.cp < 0x100 ? static_cast<std::uint8_t>(d.cp) : '?');
        } else {
            out.push_back(charset::windows_1252_byte(d.cp).value_or('?'));
        }
    }
    return out;
}

std::uint16_t name_hash(ByteView name) { return framing::check_word(name); }

void push_counted_name(Bytes& buffer, ByteView name) {
    // With the length capped at 32767 its high byte is at most 0x7F, so it never runs into the
    // 0x80 flag bit.
    counted(buffer, name, std::min(name.size(), COUNTED_NAME_LIMIT));
}

void write_counted_name(Bytes& buffer, ByteView name) { counted(buffer, name, name.size()); }

//-----------------------------------------------------------------------------
// [SECTION] Chunks and name records: value, plain and link records
//-----------------------------------------------------------------------------

Bytes write_value_chunk(std::uint8_t header, std::span<const ValueEntry> entries,
                        std::optional<std::pair<std::uint16_t, std::uint16_t>> keys) {
    Bytes out{header, 0};
    bytes::put16(out, static_cast<std::uint32_t>(entries.size()));
    // The optional key pair lengthens the fixed start of the chunk from 8 to 12 bytes, the figure
    // that PAGE_CHUNK_START counts on.
    if (keys) {
        bytes::put16(out, keys->first);
        bytes::put16(out, keys->second);
    }
    // The sum is kept modulo 65536, so values 65535 and 2 give 1. This agrees with the values
    // below, of which only the low 16 bits are written.
    std::uint16_t sum = 0;
    for (const ValueEntry& e : entries) sum = static_cast<std::uint16_t>(sum + e.value);
    bytes::put16(out, sum);
    bytes::put16(out, 0);
    // All values come before all names, so an entry's value and name are matched by position
    // alone; both loops must run in the same order.
    for (const ValueEntry& e : entries) bytes::put16(out, static_cast<std::uint32_t>(e.value & 0xFFFF));
    for (const ValueEntry& e : entries) push_counted_name(out, e.name);
    return out;
}

Bytes write_plain_chunk(std::span<const Bytes> entries) {
    Bytes out{0x04, 0};
    bytes::put16(out, static_cast<std::uint32_t>(entries.size()));
    for (const Bytes& e : entries) push_counted_name(out, e);
    return out;
}

Bytes write_name_record(std::uint8_t kind, ByteView header, std::span<const std::vector<Bytes>> lists) {
    const std::size_t h = header.size(), n = lists.size();
    // c is the number of chunks over all lists. Each list needs one length word for its model and
    // each chunk needs one more.
    std::size_t c = 0;
    for (const auto& l : lists) c += l.size();
    // A zero byte after the list counts keeps the 16-bit length words on an even position. A
    // 12-byte header with 3 lists needs it; a 10-byte header with 2 lists does not.
    const std::size_t p = (h + n) % 2;
    const std::size_t length_area = 4 + h + n + p;
    // Where the first segment starts, counted from the start of the framed record, whose own 4
    // bytes are the 4 in length_area. A 10-byte header and two lists of one chunk each give 4 + 10
    // + 2 = 16, plus 2 * (2 + 2) = 8 for the length words: 24.
    std::size_t offset = round4(length_area + 2 * (n + c));

    Bytes lengths, data;
    deflate::MatchFinder finder;
    std::vector<std::vector<deflate::Token>> tokens;
    for (const auto& list : lists) {
        tokens.assign(list.size(), {});
        // Matches are found for the whole list before anything is coded, because the model has to
        // count the symbols of every chunk that will use it.
        for (std::size_t k = 0; k < list.size(); ++k) finder.find_matches(list[k], tokens[k]);
        const deflate::RecordCodes codes = deflate::count_symbols(tokens);
        Bytes model = deflate::build_model(codes);
        // Padding goes before the reversal, which works on whole groups of four bytes. The length
        // word of a model is its padded size.
        deflate::pad_segment(model, offset);
        deflate::reverse_words(model);
        bytes::put16(lengths, static_cast<std::uint32_t>(model.size()));
        data.insert(data.end(), model.begin(), model.end());
        offset += model.size();
        for (std::size_t k = 0; k < list.size(); ++k) {
            const Bytes& raw = list[k];
            Bytes coded = deflate::code_block(codes, tokens[k]);
            // The sizes compared are those before padding, and a tie is stored. Raw 10 against
            // coded 10 is stored with length word 10; raw 12 against coded 14 is coded, with
            // length word 16. An empty chunk has length 0, a multiple of 4, and so is coded too.
            const bool store = raw.size() <= coded.size() && raw.size() % 4 != 0;
            Bytes segment = store ? raw : std::move(coded);
            // Taken before padding: a stored chunk must give its exact length, whose low two bits
            // are not both zero, while a coded chunk gives a multiple of 4.
            const std::size_t word = store ? raw.size() : round4(segment.size());
            deflate::pad_segment(segment, offset);
            // Stored bytes keep their order; only coded segments are read as big-endian words.
            if (!store) deflate::reverse_words(segment);
            bytes::put16(lengths, static_cast<std::uint32_t>(word));
            data.insert(data.end(), segment.begin(), segment.end());
            // The offset moves on by the padded size, so that the next segment is padded for its
            // true place in the record.
            offset += segment.size();
        }
    }

    Bytes payload(header.begin(), header.end());
    // The 3 is the most that padding to a 4-byte boundary can add after the length words.
    payload.reserve(length_area + lengths.size() + 3 + data.size());
    for (const auto& l : lists) payload.push_back(static_cast<std::uint8_t>(l.size()));
    if (p != 0) payload.push_back(0);
    payload.insert(payload.end(), lengths.begin(), lengths.end());
    while (payload.size() % 4 != 0) payload.push_back(0);
    // The payload now ends 4 bytes short of the first segment's offset, and the frame's 4 bytes in
    // front make up the difference. If the two sums disagreed, each segment would have been padded
    // for the wrong place.
    payload.insert(payload.end(), data.begin(), data.end());
    return framing::frame_record(kind, payload);
}

Bytes write_link_record(std::span<const ValueChunk> documents, std::span<const ValueChunk> pages,
                        std::span<const PlainChunk> anchors, std::uint32_t first_link, std::uint32_t last_link) {
    // All three lists are written even when one is empty; an empty list still has its count byte
    // and its model.
    std::vector<std::vector<Bytes>> lists(3);
    for (const ValueChunk& chunk : documents) lists[0].push_back(write_value_chunk(8, chunk));
    for (const ValueChunk& chunk : pages) lists[1].push_back(write_value_chunk(8, chunk));
    for (const PlainChunk& chunk : anchors) lists[2].push_back(write_plain_chunk(chunk));
    Bytes header{0x10, 0, 0, 0};
    bytes::put32(header, first_link);
    bytes::put32(header, last_link);
    return write_name_record(LINK_NAMES_KIND, header, lists);
}

//-----------------------------------------------------------------------------
// [SECTION] The name index: external names planned into link records
//-----------------------------------------------------------------------------

std::optional<ExternalName> split_external_name(ByteView name) {
    static constexpr std::uint8_t PREFIX[] = {'e', 'x', 't', ':'};
    if (name.size() < 4 || !std::equal(name.begin(), name.begin() + 4, PREFIX)) return std::nullopt;
    const ByteView rest = name.subspan(4);
    const auto sep = std::find(rest.begin(), rest.end(), std::uint8_t{0x01});
    // Without a separator the name is refused. An empty field 0 is refused as well, which makes
    // reading field0[0] below valid.
    if (sep == rest.begin() || sep == rest.end()) return std::nullopt;
    const ByteView field0(rest.begin(), sep);

    ExternalName out;
    if (field0[0] == 'w') {
        // A lone "w" is accepted and gives an empty text, which is a different document from
        // NoDocument.
        out.document = Bytes(field0.begin() + 1, field0.end());
    } else if (field0[0] == 's') {
        ByteView digits = field0.subspan(1);
        // One leading plus sign is allowed, so "s+5" is document 5; "s+" and "s" have no digits
        // and are refused.
        if (!digits.empty() && digits[0] == '+') digits = digits.subspan(1);
        if (digits.empty()) return std::nullopt;
        std::uint64_t number = 0;
        for (std::uint8_t d : digits) {
            if (d < '0' || d > '9') return std::nullopt;
            const std::uint64_t v = d - '0';
            // Tests for overflow before multiplying. 18446744073709551615 still passes, as its
            // last step compares 1844674407370955161 with an equal limit; ending in 6 instead
            // lowers the limit by one and the name is refused.
            if (number > (UINT64_MAX - v) / 10) return std::nullopt;
            number = number * 10 + v;
        }
        out.document = number;
    } else {
        out.document = NoDocument{};
    }

    const ByteView after(sep + 1, rest.end());
    const auto sep2 = std::find(after.begin(), after.end(), std::uint8_t{0x01});
    // Without a second separator the page runs to the end of the name and the anchor stays empty.
    out.page.assign(after.begin(), sep2);
    if (sep2 != after.end()) {
        const ByteView tail(sep2 + 1, after.end());
        // The anchor stops at a third 0x01 if there is one, and whatever follows it is ignored.
        out.anchor.assign(tail.begin(), std::find(tail.begin(), tail.end(), std::uint8_t{0x01}));
    }
    return out;
}

void add_document_name(LinkRecordPlan& record, const Bytes& encoded) {
    // The 4 is the 16-bit value, the length byte and the closing zero; a name of 128 bytes or more
    // needs a second length byte. A 200-byte name takes 205.
    const auto c = static_cast<std::uint32_t>(encoded.size() + (encoded.size() >= 128 ? 1 : 0) + 4);
    auto& docs = record.documents;
    // Only a chunk that already holds something is closed, so a name too large for the limit gets
    // a chunk of its own and leaves no empty one behind.
    if (!docs.open.empty() && docs.bytes + c > CHUNK_LIMIT) docs.close();
    // The value starts at 0 and is counted up by LinkCutter::add_anchor, once for each link placed
    // under this entry in this record.
    docs.open.push_back({encoded, 0});
    docs.bytes += c;
}

void finish_link_record(LinkRecordPlan& record, std::uint32_t last_link, std::vector<LinkRecordPlan>& records) {
    record.documents.close();
    record.pages.close();
    record.anchors.close();
    record.last_link = last_link;
    records.push_back(std::move(record));
    // The moved-from plan is replaced by a fresh one, so its byte counts and link numbers start at
    // 0 and the caller has to set first_link again.
    record = LinkRecordPlan{};
}

namespace {

struct IndexPage {
    Bytes name;
    bool has_empty = false;
    std::map<Bytes, std::size_t> anchors;  // non-empty anchors and their last position
};

// page_index maps a page name to its position in pages. The positions stay valid because pages are
// only appended, and the map moves along with its document.
struct IndexDocument {
    DocumentRef ref;
    std::vector<IndexPage> pages;
    std::map<Bytes, std::size_t> page_index;
};

Bytes document_name(const DocumentRef& ref, std::span<const Bytes> document_list) {
    // A number past the end of the document list gives an empty name instead of an error.
    if (const auto* n = std::get_if<std::uint64_t>(&ref))
        return *n < document_list.size() ? document_list[*n] : Bytes{};
    if (const auto* t = std::get_if<Bytes>(&ref)) return *t;
    static constexpr char NO_DOCUMENT[] = "file:///";
    // The array's closing zero byte is left out, as counted names add their own.
    return Bytes(NO_DOCUMENT, NO_DOCUMENT + sizeof(NO_DOCUMENT) - 1);
}

// The chunks a record already holds when a page (or an anchor) needs a
// fresh chunk: every closed chunk and the other lists' open ones.
std::size_t chunks_for_page(const LinkRecordPlan& r) {
    // The open page chunk is left out because the new page goes into it or its successor. A result
    // of 7 therefore leaves room for that one chunk, and 8 calls for a new record.
    return r.documents.closed.size() + r.documents.open_count() + r.anchors.open_count() + r.pages.closed.size() +
           r.anchors.closed.size();
}

// As for a page, but here the open page chunk counts and the open anchor chunk is the one left
// out.
std::size_t chunks_for_anchor(const LinkRecordPlan& r) {
    return r.documents.closed.size() + r.documents.open_count() + r.pages.open_count() + r.pages.closed.size() +
           r.anchors.closed.size();
}

// Distinct documents, pages and anchors in order of first appearance; then
// numbers before texts before none, each kind in order of appearance.
std::vector<IndexDocument> gather_documents(std::span<const ExternalName> names) {
    std::vector<IndexDocument> documents;
    std::map<DocumentRef, std::size_t> document_index;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ExternalName& e = names[i];
        // The current size is offered as the position. If the document is new, the push that
        // follows puts it exactly there; if not, the stored position is kept.
        auto [d, new_document] = document_index.try_emplace(e.document, documents.size());
        if (new_document) documents.push_back({e.document, {}, {}});
        // The reference is taken after the push, which may move the elements.
        IndexDocument& doc = documents[d->second];
        auto [p, new_page] = doc.page_index.try_emplace(e.page, doc.pages.size());
        if (new_page) doc.pages.push_back({e.page, false, {}});
        IndexPage& page = doc.pages[p->second];
        if (e.anchor.empty())
            page.has_empty = true;
        else
            page.anchors[e.anchor] = i;
    }
    // Sorting by the variant's index puts numbers (0) before texts (1) before none (2), and
    // stability keeps the order of appearance. The positions in document_index no longer hold
    // after this, so it must not be used again.
    std::stable_sort(documents.begin(), documents.end(),
                     [](const IndexDocument& a, const IndexDocument& b) { return a.ref.index() < b.ref.index(); });
    return documents;
}

// A page's anchors in link order: the empty anchor first, then the named
// ones by their last position in the list.
using OrderedAnchors = std::vector<std::pair<const Bytes*, std::size_t>>;
// The result points into page.anchors and at empty_anchor, so both must outlive it and stay
// unchanged while it is used.
void order_anchors(const IndexPage& page, const Bytes& empty_anchor, OrderedAnchors& ordered) {
    ordered.clear();
    if (page.has_empty) ordered.push_back({&empty_anchor, 0});
    const std::size_t first_named = ordered.size();
    for (const auto& [anchor, position] : page.anchors) ordered.push_back({&anchor, position});
    // Each position in the name list belongs to one anchor, so there are no ties and a plain sort
    // is enough. The empty anchor lies before the sorted range, and its position 0 plays no part.
    std::sort(ordered.begin() + static_cast<std::ptrdiff_t>(first_named), ordered.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
}

// Numbers the links while cutting them into records: the records planned so
// far, the one being filled, and the next link's number.
struct LinkCutter {
    std::vector<LinkRecordPlan> plans;
    LinkRecordPlan record;
    // Numbers run on across records, so each record covers one unbroken range of links.
    std::uint32_t link = 0;

    // Closes the record being filled and opens the next one, under the same
    // document name.
    void next_record(const Bytes& doc_name) {
        // link is the number not yet given out, hence the minus one. At least one link must exist
        // by now or this would wrap; write_name_index ensures it, since every gathered page has an
        // anchor.
        finish_link_record(record, link - 1, plans);
        // Must follow finish_link_record, which resets the plan.
        record.first_link = link;
        add_document_name(record, doc_name);
    }

    // Opens a page's chunk entry; `c` is the bytes it takes.
    void add_page(const Bytes& doc_name, const Bytes& page_name, std::uint32_t c) {
        // The page chunk is closed before the chunks are counted, so that it counts among the
        // closed ones.
        if (record.pages.bytes + c > CHUNK_LIMIT) record.pages.close();
        if (chunks_for_page(record) > RECORD_CHUNKS) next_record(doc_name);
        record.pages.open.push_back({page_name, 0});
        record.pages.bytes += c;
    }

    // Adds an anchor of the open page, which a new record opens again; returns
    // the anchor's link number.
    std::uint32_t add_anchor(const Bytes& doc_name, const Bytes& page_name, std::uint32_t c, Bytes anchor_name) {
        const auto a = static_cast<std::uint32_t>(anchor_name.size() + (anchor_name.size() >= 128 ? 1 : 0));
        auto& anchors = record.anchors;
        // Each anchor is reckoned at its size plus 7: 6 are in the byte count and 1 comes from the
        // number of open anchors. With ten 20-byte anchors open, another makes 20 + 10 + 260 + 7 =
        // 297. This is more than write_plain_chunk puts out, which is 2 bytes over the size.
        if (a + anchors.open.size() + anchors.bytes + 7 > CHUNK_LIMIT) anchors.close();
        if (chunks_for_anchor(record) > RECORD_CHUNKS) {
            next_record(doc_name);
            // The new record holds only the document name, so the page is entered again with a
            // count of 0. A page split over two records is listed in both, each time with the
            // links of that record.
            record.pages.open.push_back({page_name, 0});
            record.pages.bytes += c;
        }
        record.anchors.open.push_back(std::move(anchor_name));
        record.anchors.bytes += a + 6;
        // back() has to be the current document and page, so add_document_name and add_page must
        // have run for them before any anchor is added.
        ++record.documents.open.back().value;
        ++record.pages.open.back().value;
        return link++;
    }
};

}  // namespace

NameIndex write_name_index(std::span<const Bytes> document_list, std::span<const ExternalName> names,
                           std::uint8_t code) {
    NameIndex out;
    // Without names there would be no links, and the closing cut.link - 1 would wrap around to the
    // largest number.
    if (names.empty()) return out;
    const std::vector<IndexDocument> documents = gather_documents(names);

    // Number the links while cutting them into records.
    LinkCutter cut;
    OrderedAnchors ordered;
    const Bytes empty_anchor;
    for (const IndexDocument& doc : documents) {
        const Bytes doc_name = encode_name(code, document_name(doc.ref, document_list));
        add_document_name(cut.record, doc_name);
        for (const IndexPage& page : doc.pages) {
            const Bytes page_name = encode_name(code, page.name);
            const auto c = static_cast<std::uint32_t>(page_name.size() + (page_name.size() >= 128 ? 1 : 0) + 4);
            cut.add_page(doc_name, page_name, c);
            order_anchors(page, empty_anchor, ordered);
            for (const auto& [anchor, position] : ordered) {
                const std::uint32_t link = cut.add_anchor(doc_name, page_name, c, encode_name(code, *anchor));
                // Links are keyed by the names as given, not as encoded. Two anchors that both
                // turn into "?" in the charset still keep separate link numbers.
                out.links.emplace(ExternalName{doc.ref, page.name, *anchor}, link);
            }
        }
    }
    finish_link_record(cut.record, cut.link - 1, cut.plans);

    // Each planned record as its framed bytes.
    out.records.reserve(cut.plans.size());
    for (const LinkRecordPlan& plan : cut.plans)
        out.records.push_back(write_link_record(plan.documents.closed, plan.pages.closed, plan.anchors.closed,
                                                plan.first_link, plan.last_link));
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Exported pages and anchors: keys, chunk plans and chunks
//-----------------------------------------------------------------------------

Bytes page_key(ByteView name) {
    Bytes key;
    key.reserve(name.size());
    for (std::uint8_t b : name) {
        // Lower-casing comes first, so that the hex digits of an escape already in the name match
        // those written here: "A%2F" becomes "a%2f". As the percent sign counts as plain, such an
        // escape is not escaped again.
        b = ascii::lower(b);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || std::strchr("!%'()*-./_~", b) != nullptr;
        // strchr also matches the string's closing zero, so a zero byte would pass as plain; the
        // second test sends it on to be written as "%00".
        if (plain && b != 0) {
            key.push_back(b);
        } else {
            const auto e = ascii::percent_escape(b, ascii::HexCase::Lower);
            key.insert(key.end(), e.begin(), e.end());
        }
    }
    return key;
}

namespace {

// The fixed start of each chunk form: a page chunk has marker, zero, count, two keys, sum and two
// zero bytes; an anchor chunk has marker, zero, count and the low and high hash.
constexpr std::uint32_t PAGE_CHUNK_START = 12;
constexpr std::uint32_t ANCHOR_CHUNK_START = 8;

// The 4 is a 16-bit value, the length byte and the closing zero, with one byte more for a two-byte
// length.
std::uint32_t page_entry_size(const Bytes& key) {
    return static_cast<std::uint32_t>(key.size() + 4 + (key.size() > 127 ? 1 : 0));
}

// As for a page, but with a 32-bit value, so even the empty anchor takes 6 bytes.
std::uint32_t anchor_entry_size(const Bytes& name) {
    return static_cast<std::uint32_t>(name.size() + 6 + (name.size() > 127 ? 1 : 0));
}

void close_pages(ExportPlan& plan) {
    if (!plan.open_pages.empty()) plan.page_chunks.push_back(std::move(plan.open_pages));
    // A moved-from vector has no specified content, so it is cleared before it is filled again.
    plan.open_pages.clear();
    plan.page_size = PAGE_CHUNK_START;
}

void close_anchors(ExportPlan& plan) {
    if (!plan.open_anchors.empty()) plan.anchor_chunks.push_back(std::move(plan.open_anchors));
    plan.open_anchors.clear();
    plan.anchor_size = ANCHOR_CHUNK_START;
}

struct SortedAnchor {
    Bytes name;
    std::uint16_t hash = 0;
    std::uint32_t value = 0;
    // Gives hash_order one name for the text it compares, here the anchor's name and in SortedPage
    // the key.
    const Bytes& name_bytes() const { return name; }
};

struct SortedPage {
    Bytes key;
    std::uint16_t hash = 0;
    std::vector<SortedAnchor> anchors;
    const Bytes& name_bytes() const { return key; }
};

Bytes anchor_chunk(const std::vector<PlannedAnchor>& anchors) {
    // Anchors are in hash order only within their page, and a chunk can span several pages, so the
    // range has to be searched for and not read off the ends.
    std::uint16_t low = 0xFFFF, high = 0;
    for (const PlannedAnchor& a : anchors) low = std::min(low, a.hash), high = std::max(high, a.hash);
    Bytes out{0x08, 0};
    bytes::put16(out, static_cast<std::uint32_t>(anchors.size()));
    bytes::put16(out, low);
    bytes::put16(out, high);
    for (const PlannedAnchor& a : anchors) bytes::put32(out, a.value);
    for (const PlannedAnchor& a : anchors) push_counted_name(out, a.name);
    return out;
}

}  // namespace

void add_page_name(ExportPlan& plan, const Bytes& key) {
    const std::uint32_t size = page_entry_size(key);
    if (plan.page_size + size > CHUNK_LIMIT) close_pages(plan);
    // The open page chunk is not counted, as the new page goes into it; up to 7 others leave room
    // for it.
    if (plan.page_chunks.size() + plan.anchor_chunks.size() + (plan.open_anchors.empty() ? 0 : 1) > RECORD_CHUNKS)
        finish_page_record(plan);
    plan.open_pages.push_back({key, name_hash(key), 0});
    plan.page_size += size;
}

void finish_page_record(ExportPlan& plan) {
    PageRecordPlan record;
    // A page that got no anchor in this record would be an empty entry, so it is taken out and
    // only its hash is kept. The caller adds it again to the next record. This must come before
    // close_pages, which empties open_pages.
    if (!plan.open_pages.empty() && plan.open_pages.back().anchors == 0) {
        record.moved = plan.open_pages.back().hash;
        plan.open_pages.pop_back();
    }
    close_pages(plan);
    close_anchors(plan);
    record.page_chunks = std::move(plan.page_chunks);
    record.anchor_chunks = std::move(plan.anchor_chunks);
    plan.page_chunks.clear();
    plan.anchor_chunks.clear();
    plan.records.push_back(std::move(record));
}

std::vector<Bytes> write_name_chunks(std::span<const ExportPage> pages, std::uint8_t code) {
    // 1-2. Keys and anchors in hash order; one page per key.
    std::vector<SortedPage> sorted;
    sorted.reserve(pages.size());
    for (const ExportPage& page : pages) {
        SortedPage s;
        std::set<Bytes> kept;
        for (const ExportAnchor& a : page.anchors) {
            Bytes encoded = encode_name(code, a.name);
            // Duplicates are looked for after encoding, since different names can become the same
            // bytes; the first one wins. Empty names are passed over because the empty name is
            // kept for the page's own start.
            if (encoded.empty() || !kept.insert(encoded).second) continue;
            const std::uint16_t hash = name_hash(encoded);
            s.anchors.push_back({std::move(encoded), hash, a.value});
        }
        // Every page thus has at least one anchor. Its hash is 0xFFFF, so the page start sorts
        // behind all anchors with a lower hash.
        s.anchors.push_back({{}, name_hash({}), page.start});
        std::stable_sort(s.anchors.begin(), s.anchors.end(), hash_order<SortedAnchor>);
        s.key = page_key(page.name);
        s.hash = name_hash(s.key);
        sorted.push_back(std::move(s));
    }
    std::stable_sort(sorted.begin(), sorted.end(), hash_order<SortedPage>);
    // Pages whose names differ only in case share a key, as "A.htm" and "a.htm" do. The stable
    // sort puts them side by side in input order, so the first stays and the others are dropped
    // with their anchors.
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const SortedPage& a, const SortedPage& b) { return a.key == b.key; }),
                 sorted.end());

    // 3-7. Plan the records.
    ExportPlan plan;
    for (const SortedPage& page : sorted) {
        add_page_name(plan, page.key);
        for (const SortedAnchor& anchor : page.anchors) {
            const std::uint32_t size = anchor_entry_size(anchor.name);
            if (plan.anchor_size + size > CHUNK_LIMIT) close_anchors(plan);
            // The open page chunk counts here and the open anchor chunk does not, since this
            // anchor goes into the latter or starts a fresh one.
            if (plan.anchor_chunks.size() + plan.page_chunks.size() + (plan.open_pages.empty() ? 0 : 1) >
                RECORD_CHUNKS) {
                finish_page_record(plan);
                // The new record starts empty, so the page is entered again and counts only the
                // anchors placed from here on.
                add_page_name(plan, page.key);
            }
            plan.open_anchors.push_back({anchor.name, anchor.hash, anchor.value});
            plan.anchor_size += size;
            ++plan.open_pages.back().anchors;
        }
    }
    finish_page_record(plan);

    // 8. The records that hold pages.
    std::vector<Bytes> out;
    for (const PageRecordPlan& record : plan.records) {
        // With no pages to export the plan still ends in one record, an empty one; skipping it
        // makes the result empty too.
        if (record.page_chunks.empty()) continue;
        std::vector<std::vector<Bytes>> lists(2);
        std::uint16_t upper = 0;
        for (std::size_t k = 0; k < record.page_chunks.size(); ++k) {
            const auto& chunk = record.page_chunks[k];
            const bool last = k + 1 == record.page_chunks.size();
            // When a page was taken out at the record's end, the last chunk's upper key reaches to
            // that page's hash. If 0x3000 was taken out after 0x2000, the key is 0x3000 though the
            // chunk ends at 0x2000. After the loop, upper holds the value for the record's header.
            upper = last && record.moved ? *record.moved : chunk.back().hash;
            std::vector<ValueEntry> entries;
            entries.reserve(chunk.size());
            for (const PlannedPage& p : chunk) entries.push_back({p.key, p.anchors});
            // Pages are in hash order, so the first one carries the lower key.
            lists[0].push_back(write_value_chunk(12, entries, std::pair{chunk.front().hash, upper}));
        }
        std::uint16_t low = 0xFFFF, high = 0;
        bool any = false;
        for (const auto& chunk : record.anchor_chunks) {
            for (const PlannedAnchor& a : chunk) low = std::min(low, a.hash), high = std::max(high, a.hash), any = true;
            lists[1].push_back(anchor_chunk(chunk));
        }
        // Without anchors the search would leave the reversed range 0xFFFF to 0; it is written as
        // 0 to 0.
        if (!any) low = high = 0;
        Bytes header{0x0C, 0};
        bytes::put16(header, record.page_chunks.front().front().hash);
        bytes::put16(header, upper);
        bytes::put16(header, low);
        bytes::put16(header, high);
        out.push_back(write_name_record(EXPORT_NAMES_KIND, header, lists));
    }
    return out;
}

}  // namespace folivex::write::names
