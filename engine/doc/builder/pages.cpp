// Pages, titles, line feeds and breaks: opening a page under its name and
// alias in the name table, closing the open link and page into their records.
#include <algorithm>

#include "engine/doc/builder/builder.hpp"
#include "engine/text/text.hpp"
#include "format/vocabulary.hpp"

namespace folivex::doc::builder {

namespace charset_id = text::charset_id;

namespace {

// Turns appended text into page, link and break records that refer to it by offset, all through
// state held in the Builder. begin_page first closes whatever is open, then resolves the name and
// alias to a page handle. While a page is open its starts and counts gather in page_state, which
// is copied into pages when the page closes and then reset. Record positions are byte offsets (12
// per break, 28 per link, 72 per page). Text positions of breaks are read before the line feed is
// appended, so they point at it.
void reset_page_state(Builder& b) {
    PageRecord& p = b.page_state;
    p = PageRecord{};
    p.first_break = static_cast<std::uint32_t>(12 * b.breaks.size());
    p.first_link = b.link_stream_size;
    p.first_image = b.image_refs.next_handle();
    b.open_page = NONE;
}

// For these three charsets a line feed is the single byte 0x0A and skips the encoder. The UTF-16
// charsets get two bytes from it, and a charset it does not know fails with nothing appended.
Status_or<void> append_line_feed(Builder& b) {
    static constexpr std::uint8_t LF = 0x0A;
    if (b.document_charset == charset_id::NONE || b.document_charset == charset_id::UTF_8 ||
        b.document_charset == charset_id::WINDOWS_1252) {
        b.text.push_back(LF);
        return {};
    }
    return encode_latin1_text_into(b.document_charset, ByteView(&LF, 1), b.text);
}

}  // namespace

void close_open_link(Builder& b) {
    if (b.open_link == NONE) return;
    b.link_build.end = b.text_offset();
    b.link_records.push_back(b.link_build);
    b.link_stream_size += 28;
    b.page_state.link_count += 1;
    // begin_page sets source_page once per page, so it is carried over the reset for the later
    // links of the same page.
    const std::uint32_t page = b.link_build.source_page;
    b.link_build = LinkRecord{};
    b.link_build.source_page = page;
    b.open_link = NONE;
}

// The link goes first: closing it raises link_count in page_state, and the copy pushed below must
// include it. With no page open nothing is pushed, but the page state is reset all the same.
void close_open_records(Builder& b) {
    close_open_link(b);
    if (b.open_page != NONE) {
        PageRecord p = b.page_state;
        p.text_end = b.text_offset();
        // Handles rise by HANDLE_STEP per image, so a next handle three steps past first_image
        // means three images on the page.
        p.image_count = (b.image_refs.next_handle() - p.first_image) / images::image_refs::HANDLE_STEP;
        p.reserved = 0;
        p.table_count = b.table_total;
        b.pages.push_back(p);
    }
    reset_page_state(b);
}

// The former page is closed before the name is looked up, so after an error or ALIAS_CONVERTED no
// page is open.
Status_or<PageBegun> begin_page(Builder& b, ByteView name, ByteView alias, std::uint32_t charset) {
    if (b.document_charset == 0 && (b.builder_flags & CHOOSE_CHARSET) != 0)
        b.document_charset = format::is_document_charset(charset) ? charset : charset_id::WINDOWS_1252;
    close_open_records(b);

    const auto found = find_name(b, name);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(Status::NAME_UNKNOWN);
    const std::uint32_t i = (*found)->index;
    b.page_state.name_entry = i;
    if (b.name_entries[i].target != NONE) return std::unexpected(Status::PAGE_CONVERTED);
    // The record is pushed only when the page closes, so its handle is worked out ahead: with 3
    // pages closed it is 216. Taken before close_open_records it would name the page just ended.
    const std::uint32_t h = static_cast<std::uint32_t>(72 * b.pages.size());

    if (name.size() == alias.size() && std::equal(name.begin(), name.end(), alias.begin())) {
        b.page_state.alias_entry = i;
        b.name_entries[i].target = h;
    } else {
        const auto a = find_name(b, alias);
        if (!a) return std::unexpected(a.error());
        if (!*a) {
            NameEntry e;
            e.depth = b.name_entries[i].depth;
            e.referrer = b.referrer;
            e.link_count = 0;
            e.target = h;
            const auto added = add_name(b, alias, e);
            if (!added) return std::unexpected(added.error());
            // The alias was looked up and not found: it is new.
            if (!added->added) return std::unexpected(Status::NAME_EXISTS);
            b.page_state.alias_entry = added->index;
            // An aliased name's target is the index of the alias's entry, not a page handle; the
            // flag set with it tells the two apart.
            b.name_entries[i].target = added->index;
            b.name_entries[i].flags |= NAME_ALIASED;
        } else {
            const std::uint32_t ai = (*a)->index;
            b.page_state.alias_entry = ai;
            // The alias already has a target, so the name is only pointed at it. Returning here
            // leaves pending_title in place for the next page that opens.
            if (b.name_entries[ai].target != NONE) {
                b.name_entries[i].target = ai;
                b.name_entries[i].flags |= NAME_CONVERTED;
                return PageBegun::ALIAS_CONVERTED;
            }
            b.name_entries[ai].target = h;
            b.name_entries[i].target = ai;
            b.name_entries[i].flags |= NAME_ALIASED;
        }
    }

    b.page_depth = b.name_entries[i].depth;
    if (b.pending_title != NONE) {
        b.page_state.title = b.pending_title;
        b.pending_title = NONE;
    }
    b.open_page = h;
    b.link_build.source_page = h;
    b.page_state.text_start = b.text_offset();
    return PageBegun::OPENED;
}

// With n of 0 the title ends at the first zero unit: a span without one fails, and a zero in first
// place succeeds and leaves the page's title as it was.
Status_or<void> set_title(Builder& b, std::span<const std::uint16_t> units, std::uint32_t n) {
    if (n == 0) {
        std::size_t z = 0;
        while (z < units.size() && units[z] != 0) ++z;
        if (z == units.size()) return std::unexpected(Status::FAIL);
        if (z == 0) return {};
        n = static_cast<std::uint32_t>(z);
    }
    const std::uint16_t count = static_cast<std::uint16_t>(n);
    if (units.size() < count) return std::unexpected(Status::FAIL);
    const std::uint32_t at = static_cast<std::uint32_t>(b.title_stream.size());
    // A title is a 2-byte count followed by its units in the machine's byte order, so 5 units take
    // 12 bytes. The page keeps the offset of the count.
    b.title_stream.resize(at + 2 + 2 * std::size_t{count});
    std::memcpy(b.title_stream.data() + at, &count, 2);
    std::memcpy(b.title_stream.data() + at + 2, units.data(), 2 * std::size_t{count});
    b.page_state.title = at;
    return {};
}

Status_or<std::uint32_t> write_newline(Builder& b) {
    const std::uint32_t o = b.text_offset();
    if (auto s = append_line_feed(b); !s) return std::unexpected(s.error());
    return o;
}

Status_or<void> line_break(Builder& b, std::uint32_t kind) {
    const std::uint32_t o = b.text_offset();
    if (auto s = append_line_feed(b); !s) return s;
    // Recorded only once the line feed is in the text, so a failed append leaves no break without
    // one.
    b.breaks.push_back({o, 0, kind});
    b.page_state.break_count += 1;
    return {};
}

Status_or<void> paragraph_break(Builder& b, std::uint32_t kind) {
    const std::uint32_t o = b.text_offset();
    if (auto s = append_line_feed(b); !s) return s;
    if (kind != 0) {
        b.breaks.push_back({o, 0, kind});
        b.page_state.break_count += 1;
    }
    // A pending run starting exactly at the line feed is moved on by one: at offset 40 a start of
    // 40 becomes 41, while a start of 30 stays and its run goes on across the line feed. At offset
    // 0 nothing moves.
    if (o != 0) {
        if (b.pending_paragraph_start == o) b.pending_paragraph_start = o + 1;
        if (b.pending_character_start == o) b.pending_character_start = o + 1;
    }
    return {};
}

namespace {
// A pending run that began after the removed space would otherwise start past
// the end of the text, and the next run written after it would start before
// it: it starts where the space was instead.
// After text is dropped from the end, no run may start past it: the pending
// starts, and the written runs that began in the dropped text (a run is
// written only over text, but two trims in a row can take all of it), which
// then cover nothing.
void clamp_runs(Builder& b) {
    const std::uint32_t end = b.text_offset();
    b.pending_paragraph_start = std::min(b.pending_paragraph_start, end);
    b.pending_character_start = std::min(b.pending_character_start, end);
    // Run starts ascend, so the walk from the back can stop at the first one within the text: with
    // an end of 10, starts 4, 12, 15 become 4, 10, 10.
    for (auto* runs : {&b.paragraph_runs, &b.character_runs})
        for (auto r = runs->rbegin(); r != runs->rend() && r->start > end; ++r) r->start = end;
    // These are copies of the start of the run last written, so they are clamped along with it.
    b.last_paragraph_start = std::min(b.last_paragraph_start, end);
    b.last_character_start = std::min(b.last_character_start, end);
}
}  // namespace

void trim_trailing_space(Builder& b) {
    Bytes& t = b.text;
    const std::uint32_t c = b.document_charset;
    if (c == charset_id::UTF_16BE || c == charset_id::UTF_16LE || c == charset_id::UTF_16) {
        if (t.size() >= 2) {
            // UTF_16 is read low byte first, as the encoder writes it: a space is 20 00 there and
            // 00 20 in UTF_16BE.
            const bool big_endian = c == charset_id::UTF_16BE;
            const std::uint8_t hi = big_endian ? t[t.size() - 2] : t[t.size() - 1];
            const std::uint8_t lo = big_endian ? t[t.size() - 1] : t[t.size() - 2];
            if (hi == 0 && lo == 0x20) {
                t.resize(t.size() - 2);
                clamp_runs(b);
                return;
            }
        }
    }
    if (!t.empty() && t.back() == 0x20) {
        t.pop_back();
        clamp_runs(b);
    }
}

}  // namespace folivex::doc::builder
