// The final flush. Links are resolved per name: a name's links form a chain
// through their previous fields, `link_count` long, from its last link. A
// link's resolved value (its last field) stays 0xFFFFFFFF until a pass gives
// it a text offset; the links still unresolved at the end are listed, one
// line per link, on the page "Unresolved Links", each pointing at its line.
#include "engine/doc/flush.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/doc/assembly/map_rows.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::doc {

namespace {

using namespace builder;
using engine::EngineError;
using engine::EngineResult;

constexpr char ORIGIN[] = "doc/flush";
constexpr std::uint32_t KEY_PREFIX = 10;  // "X", eight hexadecimal digits, ":"
constexpr std::size_t KEY_LIMIT = 2048;
constexpr std::size_t LINE_LIMIT = 2047;
constexpr std::uint32_t PAGE_RECORD = 72;
constexpr std::uint32_t BOOKMARK_ENTRY = 16;

EngineError refuse_slot() {
    return EngineError::internal(
        ORIGIN, "a link, name, page or bookmark entry outside its list, or a name table that holds a cycle");
}

bool is_fragment_link(const LinkRecord& l) { return l.source_page == NONE && l.end == FRAGMENT_LINK_END; }
// Bookmark links carry the class 1 in bits 16 to 18 of their class word.
bool is_bookmark_link(const LinkRecord& l) {
    return l.source_page == NONE && (l.end & 0x8007FFFF) == BOOKMARK_LINK_END;
}

// The bytes of a name-stream record at `offset`: a host-order u16 length, then the bytes.
std::optional<ByteView> stream_record(ByteView stream, std::uint32_t offset) {
    if (offset == NONE || std::size_t{offset} + 2 > stream.size()) return std::nullopt;
    std::uint16_t len = 0;
    std::memcpy(&len, stream.data() + offset, 2);
    if (std::size_t{offset} + 2 + len > stream.size()) return std::nullopt;
    return ByteView(stream.data() + offset + 2, len);
}

std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The chain of a name's links, as indexes into the link records, into
// `out` (its room is kept from one name to the next: an index page has
// thousands of linked names).
EngineResult<void> chain_into(const Builder& b, const NameEntry& e, std::vector<std::uint32_t>& out) {
    out.clear();
    out.reserve(e.link_count);
    std::uint32_t h = e.last_link;
    for (std::uint32_t k = 0; k < e.link_count; ++k) {
        if (h == NONE || h % 28 != 0 || h / 28 >= b.link_records.size()) return std::unexpected(refuse_slot());
        out.push_back(h / 28);
        h = b.link_records[h / 28].previous;
    }
    return {};
}

// The name entry a chain of aliases ends at.
EngineResult<const NameEntry*> follow(const Builder& b, std::uint32_t i) {
    const NameEntry* e = &b.name_entries[i];
    std::size_t steps = 0;
    while ((e->flags & (NAME_ALIASED | NAME_CONVERTED)) != 0) {
        if (++steps > b.name_entries.size() || e->target >= b.name_entries.size())
            return std::unexpected(refuse_slot());
        e = &b.name_entries[e->target];
    }
    return e;
}

EngineResult<void> set_bookmark(Builder& b, const LinkRecord& l) {
    if (l.start % BOOKMARK_ENTRY != 0 || l.start / BOOKMARK_ENTRY >= b.bookmarks.size())
        return std::unexpected(refuse_slot());
    b.bookmarks[l.start / BOOKMARK_ENTRY].fields[3] = l.reserved;
    return {};
}

EngineResult<std::string_view> external_page(ByteView key) {
    if (key.size() < KEY_PREFIX || key.size() > KEY_LIMIT)
        return std::unexpected(EngineError::internal(
            ORIGIN, "a link into another document whose key is shorter than 10 or longer than 2048 bytes"));
    return as_text(key.subspan(KEY_PREFIX));
}

// The document number of a numbered key "X%08X:…".
std::uint32_t key_number(ByteView key) {
    std::uint32_t n = 0;
    for (std::size_t i = 1; i < 9 && i < key.size(); ++i) {
        const std::uint8_t c = key[i];
        const auto d = static_cast<std::uint32_t>(ascii::hex_value(c));
        n = (n << 4) | (d & 0xF);
    }
    return n;
}

EngineResult<void> resolve_converted(Builder& b, const NameEntry& target, const std::vector<std::uint32_t>& chain) {
    if (target.target % PAGE_RECORD != 0 || target.target / PAGE_RECORD >= b.pages.size())
        return std::unexpected(EngineError::internal(ORIGIN, "a name whose target is not a page record"));
    const PageRecord& page = b.pages[target.target / PAGE_RECORD];
    const std::size_t ids = page.id_table, maps = page.map_table;
    for (std::uint32_t li : chain) {
        LinkRecord& l = b.link_records[li];
        std::optional<ByteView> fragment;
        if (l.fragment != NONE) {
            fragment = stream_record(b.name_stream, l.fragment);
            if (!fragment) return std::unexpected(refuse_slot());
        }
        if (is_fragment_link(l) && maps != 0) {
            if (maps > b.anchor_maps.size()) return std::unexpected(refuse_slot());
            const auto& index = b.anchor_maps[maps - 1];
            const auto hit = fragment ? index.find(*fragment) : index.end();
            if (hit != index.end()) {
                const std::uint32_t id = b.anchor_tables[maps - 1][hit->second].value;
                if (id != NONE) {
                    ImageMap* map = nullptr;
                    for (ImageMap& m : b.image_maps)
                        if (m.offset == id) map = &m;
                    if (!map)
                        return std::unexpected(
                            EngineError::internal(ORIGIN, "an image-map fragment that names no map"));
                    map->uses += 1;
                    l.reserved = id;
                }
            }
            continue;
        }
        l.reserved = page.text_start;
        if (fragment && ids != 0) {
            if (ids > b.anchor_maps.size()) return std::unexpected(refuse_slot());
            const auto hit = b.anchor_maps[ids - 1].find(*fragment);
            if (hit != b.anchor_maps[ids - 1].end()) l.reserved = b.anchor_tables[ids - 1][hit->second].value;
        }
        if (is_bookmark_link(l))
            if (auto s = set_bookmark(b, l); !s) return s;
    }
    return {};
}

EngineResult<void> note_external_anchors(Builder& b, std::uint32_t i, const std::vector<std::uint32_t>& chain,
                                         externals::ExternalDocuments* docs) {
    if (!docs)
        return std::unexpected(
            EngineError::internal(ORIGIN, "a link into another document without ExternalDocuments tables"));
    const ByteView key = b.name_list[i];
    const std::uint32_t doc = key_number(key);
    if (doc >= docs->entries.size()) return std::unexpected(EngineError(doc::Status::BAD_EXTERNAL_DOCUMENT));
    auto page = external_page(key);
    if (!page) return std::unexpected(page.error());
    for (std::uint32_t li : chain) {
        const LinkRecord& l = b.link_records[li];
        std::string_view fragment;
        if (l.fragment != NONE) {
            const auto f = stream_record(b.name_stream, l.fragment);
            if (!f || f->size() > KEY_LIMIT) return std::unexpected(refuse_slot());
            fragment = as_text(*f);
        }
        if (externals::find_or_add_anchor(*docs, doc, *page, fragment) != 0)
            return std::unexpected(EngineError::unsupported(
                ORIGIN, "a link into another document whose page or anchor name is longer than 512 bytes"));
    }
    return {};
}

EngineResult<void> settle_external(Builder& b, externals::ExternalDocuments* docs) {
    std::vector<bool> numbered;
    std::vector<std::uint32_t> chain;
    for (std::uint32_t i = 0; i < b.name_entries.size(); ++i) {
        const NameEntry e = b.name_entries[i];
        if ((e.flags & NAME_NUMBERED) == 0 || e.link_count == 0) continue;
        if (!docs)
            return std::unexpected(
                EngineError::internal(ORIGIN, "a link into another document without ExternalDocuments tables"));
        const std::uint32_t doc = key_number(b.name_list[i]);
        if (doc >= docs->entries.size()) return std::unexpected(EngineError(doc::Status::BAD_EXTERNAL_DOCUMENT));
        numbered.resize(docs->entries.size());
        if (!numbered[doc]) {
            if (externals::number_anchors(*docs, doc) != 0)
                return std::unexpected(EngineError(engine::Status::PAST_LIMIT));
            numbered[doc] = true;
        }
        auto page = external_page(b.name_list[i]);
        if (!page) return std::unexpected(page.error());
        if (auto c = chain_into(b, e, chain); !c) return c;
        for (std::uint32_t li : chain) {
            LinkRecord& l = b.link_records[li];
            std::string_view fragment;
            if (l.fragment != NONE) {
                const auto f = stream_record(b.name_stream, l.fragment);
                if (!f) return std::unexpected(refuse_slot());
                fragment = as_text(*f);
            }
            const auto t = externals::resolve_target(*docs, doc, *page, fragment);
            if (t.status == externals::TARGET_FAILED)
                return std::unexpected(EngineError::internal(
                    ORIGIN, "the external-name tables failed to resolve a link into another document"));
            if (t.status == externals::TARGET_FOUND) {
                l.target = NONE;
                l.fragment = doc::assembly::KIND_EXTERNAL;
                l.reserved = t.value;
            }
        }
    }
    return {};
}

EngineError refuse_listing() {
    return EngineError::internal(ORIGIN,
                                 "a link that cannot be listed on the page \"Unresolved Links\" (a target outside "
                                 "the name table, or text the document charset cannot hold)");
}

EngineResult<void> append_latin1(Builder& b, ByteView bytes) {
    if (!encode_latin1_text_into(b.document_charset, bytes, b.text)) return std::unexpected(refuse_listing());
    return {};
}

void push_heading_style(Builder& b) {
    ParagraphStyle p{};
    p.presence = builder::presence::COLOUR | builder::presence::BACKGROUND;
    p.colour = {0, 0, 0};
    p.background = {0xFF, 0xFF, 0xFF};
    CharacterStyle c{};
    c.presence = builder::presence::COLOUR | builder::presence::BACKGROUND;
    c.colour = {0, 0, 0};
    c.background = {0xFF, 0xFF, 0xFF};
    push_style(b, 0x01, &p, &c);
}

// A name as the page of unresolved links lists it: a file URL as written
// for its file (the file's own letter case, file:///path), other names as
// they are kept; into `out`, its bytes replaced.
void shown_name(const Builder& b, std::uint32_t index, Bytes& out) {
    const ByteView key = b.name_list[index];
    if (url_scheme(key) != scheme::FILE) {
        out.assign(key.begin(), key.end());
        return;
    }
    const auto given = b.names_as_given.empty() ? b.names_as_given.end() : b.names_as_given.find(index);
    const bool as_given = given != b.names_as_given.end();
    const ByteView url = as_given ? ByteView(given->second) : key;
    if (b.written_url)
        b.written_url(url, as_given ? NONE : index, out);
    else
        out.assign(url.begin(), url.end());
}

EngineResult<void> list_unresolved(Builder& b, std::string_view heading) {
    NameEntry entry{0, 0, NONE, 0, static_cast<std::uint32_t>(b.pages.size() * PAGE_RECORD), 0, 0};
    const auto page_name =
        ByteView(reinterpret_cast<const std::uint8_t*>(UNRESOLVED_PAGE.data()), UNRESOLVED_PAGE.size());
    const auto added = add_name(b, page_name, entry);
    if (!added || !added->added)
        return std::unexpected(
            EngineError::internal(ORIGIN, "the name \"Unresolved Links\" cannot be added to the name table"));
    const std::uint32_t h = entry.target;
    b.open_page = h;
    b.link_build.source_page = h;
    b.page_state.name_entry = added->index;
    b.page_state.alias_entry = added->index;
    b.page_depth = 0;
    b.open_link = NONE;
    b.page_state.text_start = b.text_offset();

    bool any = false;
    static constexpr std::uint8_t HASH = '#', LF = '\n';
    // Each name is written once: an index page has tens of thousands of
    // links into a few thousand files, and writing a file URL asks the file
    // system about its file. Each byte of a line is recoded on its own, so a
    // name listed again is a copy of the bytes its first line begins with.
    // Text offsets are 32 bits in the document, so a name's line takes 8
    // bytes here: a million names, 8 MB.
    struct Listed {
        std::uint32_t at = 0;
        std::uint32_t length = NONE;  // NONE: not listed yet
    };
    std::vector<Listed> listed(b.name_list.size());
    // A line with no fragment ends with the line feed alone: its bytes are
    // those the first such line was given.
    Listed line_feed;
    Bytes line, shown_url;
    for (std::size_t i = 0; i < b.link_records.size(); ++i) {
        if (b.link_records[i].reserved != NONE) continue;
        b.link_records[i].reserved = b.text_offset();
        if (!any) {
            any = true;
            push_heading_style(b);
            if (auto s =
                    append_latin1(b, ByteView(reinterpret_cast<const std::uint8_t*>(heading.data()), heading.size()));
                !s)
                return s;
        }
        const LinkRecord l = b.link_records[i];
        if (l.target >= b.name_list.size()) return std::unexpected(refuse_listing());
        // A key or fragment longer than a line is listed by its first bytes:
        // the line only has to tell the reader which link is missing.
        Listed& name = listed[l.target];
        const std::size_t at = b.text.size();
        // Past 32 bits no offset in the document could point at the line.
        if (at > NONE - 2 * (LINE_LIMIT + 2)) return std::unexpected(refuse_listing());
        if (name.length == NONE) {
            shown_name(b, l.target, shown_url);
            if (auto s = append_latin1(b, ByteView(shown_url).first(std::min(shown_url.size(), LINE_LIMIT))); !s)
                return s;
            name = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(b.text.size() - at)};
        } else {
            b.text.resize(at + name.length);
            std::memcpy(b.text.data() + at, b.text.data() + name.at, name.length);
        }
        if (l.fragment == NONE && line_feed.length != NONE) {
            const std::size_t end = b.text.size();
            b.text.resize(end + line_feed.length);
            std::memcpy(b.text.data() + end, b.text.data() + line_feed.at, line_feed.length);
        } else {
            line.clear();
            if (l.fragment != NONE) {
                const auto f = stream_record(b.name_stream, l.fragment);
                if (!f) return std::unexpected(refuse_listing());
                line.push_back(HASH);
                const ByteView fragment = f->first(std::min(f->size(), LINE_LIMIT));
                line.insert(line.end(), fragment.begin(), fragment.end());
            }
            line.push_back(LF);
            const std::size_t end = b.text.size();
            if (auto s = append_latin1(b, line); !s) return s;
            if (l.fragment == NONE)
                line_feed = {static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(b.text.size() - end)};
        }
        if (l.source_page == NONE && l.end == BOOKMARK_LINK_END)
            if (auto s = set_bookmark(b, l); !s) return s;
    }
    if (any) {
        pop_style(b);
        close_open_records(b);
    } else {
        b.open_page = NONE;
        b.link_build.source_page = NONE;
        b.page_state.name_entry = NONE;
        b.page_state.alias_entry = NONE;
        b.page_state.text_start = 0;
    }
    return {};
}

}  // namespace

EngineResult<void> finish(Builder& b, std::optional<std::string_view> heading,
                          externals::ExternalDocuments* externals) {
    close_open_records(b);
    // Step 2: the pending runs become runs of their own.
    flush_pending_runs(b);

    std::vector<std::uint32_t> chain;
    for (std::uint32_t i = 0; i < b.name_entries.size(); ++i) {
        const NameEntry e = b.name_entries[i];
        if (e.link_count == 0) continue;
        if (auto c = chain_into(b, e, chain); !c) return c;
        if ((e.flags & NAME_NUMBERED) != 0) {
            if (auto s = note_external_anchors(b, i, chain, externals); !s) return s;
            continue;
        }
        auto target = follow(b, i);
        if (!target) return std::unexpected(target.error());
        if ((*target)->target == NONE) continue;
        if (auto s = resolve_converted(b, **target, chain); !s) return s;
    }
    if (auto s = settle_external(b, externals); !s) return s;
    if (heading) return list_unresolved(b, *heading);
    return {};
}

}  // namespace folivex::doc
