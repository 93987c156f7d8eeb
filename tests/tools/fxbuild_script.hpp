// The fxbuild script: one Builder operation a line, then the flush, the
// assembly, the writer, the record-0 patch and the Palm database. Shared by
// the fxbuild tool, the engine's round-trip tests, the assemble fuzzer and
// the assembly benchmark.
//
// Lines (words split at spaces; in TEXT the escapes \n \t \\ \xHH):
//   charset N | name KEY | page KEY [ALIAS] | title TEXT
//   text TEXT (UTF-8, recoded to the document charset) | latin1 TEXT
//   push FLAGS [FIELD=VALUE …] | pop       fields p.* of the paragraph style,
//       c.* of the character style (see set_field)
//   block [KIND] | endblock | br [KIND] | para [KIND] | nl | trim
//   link TARGET[#FRAGMENT] | endlink | id NAME | fragment NAME
//   map NAME | area SHAPE X,Y,… [HREF[#FRAGMENT]] | endmap
//   bookmark NAME TARGET[#FRAGMENT]
//   table [FIELD=VALUE …] | caption | endcaption | row | cell [colspan=N rowspan=N] | endtable
//   heading on|off | export on|off (the pages and anchors as exported names) | dbname NAME
//   image URL [WIDTH HEIGHT]   an img reference at the text position, then a newline;
//       the images are loaded (file: URLs read from disk) before the flush,
//       fitted to 144 x 144 as a conversion with the default options is
// Lines starting with '#' and empty lines are skipped.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/convert/files.hpp"
#include "engine/convert/image_loading/image_loading.hpp"
#include "engine/convert/queue.hpp"
#include "engine/doc/assembly.hpp"
#include "engine/doc/bookmarks.hpp"
#include "engine/doc/builder/builder.hpp"
#include "engine/doc/database.hpp"
#include "engine/doc/flush.hpp"
#include "engine/doc/writer.hpp"
#include "engine/error.hpp"

namespace folivex::fxbuild {

// Builds a document database in memory from script text. run feeds the lines in order to
// Script::line, which turns each operation into calls on, or direct edits of, a single Builder;
// table operations go on to table_line, which lays out linked records in a byte stream. The first
// error ends the run with its line number. After the last line Script::finish loads the images,
// flushes, assembles, writes and serialises, and returns a Built. Records in the table stream
// refer to each other by byte offset, and a negative offset means none.
struct ScriptError {
    std::size_t line = 0;
    std::string text;
};

struct Built {
    // Can be empty in a successful Built; fxbuild reports that as the document passing the
    // database limits.
    std::vector<std::uint8_t> database;
    // The records as they went into the database, with record 0 patched and the bookmark record in
    // place.
    std::vector<std::vector<std::uint8_t>> records;
    doc::builder::Bytes text;  // the Builder's text after the flush
    std::optional<std::string> warning;
};

// A parse or Builder failure, or the engine's refusal.
struct Failure {
    std::optional<ScriptError> script;
    std::optional<engine::EngineError> engine;
    std::string message() const {
        if (script) return "line " + std::to_string(script->line) + ": " + script->text;
        return engine ? engine->message() : std::string("failure");
    }
};

namespace detail {

// Splits at spaces alone, so a tab stays inside a word, and a run of spaces yields no empty words.
// The views point into the line, which must outlive them.
inline std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

inline std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 's')
            out += ' ';
        else if (c == 'x' && i + 2 < s.size()) {
            unsigned v = 0;
            // For \x41b the index is on the x, the two digits after it parse to 65, and skipping
            // them leaves the loop's own increment to land on b. With fewer than two characters
            // left the branch is not taken and the x itself is output.
            std::from_chars(s.data() + i + 1, s.data() + std::min(s.size(), i + 3), v, 16);
            out += static_cast<char>(v);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The view owns nothing. Where the argument is a temporary, as in bytes(unescape(...)), it is
// valid until the end of that full expression and must not be stored.
inline doc::builder::ByteView bytes(std::string_view s) {
    return doc::builder::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The entire string has to be digits: an empty string, a sign, trailing characters or a value past
// 32 bits gives nullopt. The 0x prefix is removed by hand because from_chars does not accept it.
inline std::optional<std::uint32_t> number(std::string_view s, int base = 10) {
    std::uint32_t v = 0;
    if (base == 16 && (s.starts_with("0x") || s.starts_with("0X"))) s.remove_prefix(2);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A byte that starts no sequence, or whose sequence is cut short by the end of the text, gives
// U+FFFD and moves on by one byte, so the loop advances on any input.
inline std::vector<std::uint16_t> utf16(std::string_view s) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            // For C3 A9 the lead gives 3, shifted to 0xC0, and the second byte gives 0x29,
            // together U+00E9.
            cp = ((c & 0x1Fu) << 6) | (static_cast<std::uint8_t>(s[i + 1]) & 0x3Fu);
            n = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<std::uint8_t>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<std::uint8_t>(s[i + 2]) & 0x3Fu);
            n = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<std::uint8_t>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<std::uint8_t>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<std::uint8_t>(s[i + 3]) & 0x3Fu);
            n = 4;
        }
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten bits
            // 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            // Four bytes can encode values above U+10FFFF, which have no surrogate pair, so they
            // become U+FFFD.
            out.push_back(static_cast<std::uint16_t>(cp > 0xFFFF ? 0xFFFD : cp));
        }
        i += n;
    }
    return out;
}

inline std::optional<doc::builder::Rgb> colour(std::string_view s) {
    const auto v = number(s, 16);
    if (!v || *v > 0xFFFFFF) return std::nullopt;
    // The casts keep the low eight bits: FF8000 gives 255, 128 and 0. Fewer digits are accepted
    // and read as a number, so FF is 0, 0, 255.
    return doc::builder::Rgb{static_cast<std::uint8_t>(*v >> 16), static_cast<std::uint8_t>(*v >> 8),
                             static_cast<std::uint8_t>(*v)};
}

// One style field; false when the name or the value is not known.
inline bool set_field(doc::builder::ParagraphStyle& p, bool& has_p, doc::builder::CharacterStyle& c, bool& has_c,
                      std::string_view name, std::string_view value) {
    // Parsed once as decimal for the numeric fields; nullopt here is no error yet, because colours
    // are parsed again as hexadecimal.
    const auto n = number(value);
    const auto small = [&](auto& field) {
        // Values above 127 are refused, not clamped, which makes the whole push line fail.
        if (!n || *n > 127) return false;
        field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
        return true;
    };
    if (name.starts_with("p.")) {
        // Set as soon as the prefix is seen, so that the caller passes the paragraph style on even
        // if the field's value is 0.
        has_p = true;
        name.remove_prefix(2);
        static constexpr std::pair<std::string_view, std::uint32_t> FLAGS[] = {
            {"center", 0x01}, {"right", 0x02}, {"justify", 0x04}, {"pre", 0x08}, {"rule", 0x400}};
        for (auto [f, bit] : FLAGS)
            if (name == f) {
                // The value 0 is accepted and leaves the flags as they are; anything other than 0
                // or 1 is an error.
                if (value == "1") p.flags |= bit;
                return value == "1" || value == "0";
            }
        if (name == "indent") return small(p.indent_points);
        if (name == "line-height") return small(p.line_height);
        // The sides run clockwise from the top: 0 top, 1 right, 2 bottom, 3 left.
        if (name == "margin-top") return small(p.margins[0].points);
        if (name == "margin-bottom") return small(p.margins[2].points);
        if (name == "margin-left") return small(p.margins[3].points);
        if (name == "margin-right") return small(p.margins[1].points);
        if (name == "padding") {
            // One value goes to each side, and the presence bits are set along with it. The cell
            // style of a table marks its padding with the same mask.
            p.presence |= 0xF0;
            for (auto& side : p.padding)
                if (!small(side.points)) return false;
            return true;
        }
        if (name == "border") {
            if (!n || *n > 255) return false;
            // The border widths and styles are filled together, so a single field describes the
            // whole border.
            p.presence |= 0xF0F00;
            p.border_widths.fill(static_cast<std::uint8_t>(*n));
            p.border_styles.fill(4);
            return true;
        }
        if (name == "colour" || name == "background") {
            const auto v = colour(value);
            if (!v) return false;
            (name == "colour" ? p.colour : p.background) = *v;
            // The presence bit records that a colour was given, which a value of 000000 could not
            // show by itself.
            p.presence |= name == "colour" ? 0x01 : 0x02;
            return true;
        }
        return false;
    }
    if (name.starts_with("c.")) {
        has_c = true;
        name.remove_prefix(2);
        // Character flags have their own numbering: 0x400 is link here but rule in the paragraph
        // table above, so the two tables cannot be merged.
        static constexpr std::pair<std::string_view, std::uint32_t> FLAGS[] = {
            {"sub", 0x01},         {"super", 0x02}, {"italic", 0x04},  {"underline", 0x10},
            {"strike", 0x40},      {"bold", 0x200}, {"mono", 0x1000},  {"serif", 0x2000},
            {"small-caps", 0x100}, {"link", 0x400}, {"overline", 0x20}};
        for (auto [f, bit] : FLAGS)
            if (name == f) {
                if (value == "1") c.flags |= bit;
                return value == "1" || value == "0";
            }
        if (name == "size") {
            if (!n || *n > 255) return false;
            c.size = static_cast<std::uint8_t>(*n);
            return true;
        }
        if (name == "colour" || name == "background") {
            const auto v = colour(value);
            if (!v) return false;
            (name == "colour" ? c.colour : c.background) = *v;
            c.presence |= name == "colour" ? 0x01 : 0x02;
            return true;
        }
        return false;
    }
    return false;
}

// A link target split at its last '#'.
inline std::pair<std::string, std::optional<std::string>> split_target(std::string_view t) {
    // a#b#c splits into a#b and c. A trailing # gives a fragment that is present but empty, which
    // differs from no fragment at all, and #x gives an empty target.
    const auto hash = t.rfind('#');
    if (hash == std::string_view::npos) return {std::string(t), std::nullopt};
    return {std::string(t.substr(0, hash)), std::string(t.substr(hash + 1))};
}

}  // namespace detail

// Keeps the Builder and the nesting of blocks and tables between lines. A line that fails may
// already have changed the Builder, for example page adds its name before begin_page can refuse,
// so stop at the first error as run does. finish flushes the Builder in place and is meant to be
// called once, after the last line.
class Script {
public:
    // The charset in force until a charset line. Text is encoded with the value at its own line
    // while finish gives the last value to the writer, so a charset line belongs before any text.
    Script() { b_.document_charset = 106; }

    // Runs one line; an error text on failure.
    std::optional<std::string> line(std::string_view raw);
    std::expected<Built, Failure> finish(std::uint64_t epoch, std::string_view default_name);
    doc::builder::Builder& builder() { return b_; }

private:
    // Takes the words of the line with the operation first, and reports errors the way line does.
    std::optional<std::string> table_line(const std::vector<std::string_view>& w);

    doc::builder::Builder b_;
    // Read in finish, so the last heading line wins wherever it stands in the script; the same
    // goes for export_ and name_.
    bool heading_ = true;
    bool export_ = false;
    // Empty means that finish uses its default_name.
    std::string name_;
    // The block depth before each open block, innermost last. endblock sets the depth back to this
    // value instead of counting down.
    std::vector<std::uint32_t> open_blocks_;
    // Tables under construction: the record handles of the open table, row and cell.
    struct OpenTable {
        // Handles are byte offsets into the Builder's table stream, so they stay valid when the
        // stream grows and its storage moves. 0 is a real handle, hence -1 for none.
        std::int32_t table = -1;
        std::int32_t last_row = -1;
        std::int32_t last_span = -1;
        std::uint16_t column = 0;
        std::uint32_t rows = 0;
        std::uint16_t widest = 0;
        std::uint16_t row_cells = 0;
    };
    // Innermost last: row, cell and caption lines act on the back, and ending a nested table
    // brings the outer one back into force.
    std::vector<OpenTable> tables_;
};

inline std::optional<std::string> Script::line(std::string_view raw) {
    using namespace detail;
    // Scripts with CRLF line ends would otherwise carry the carriage return into the last word or
    // the text.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty() || raw.front() == '#') return std::nullopt;
    const auto w = words(raw);
    if (w.empty()) return std::nullopt;
    const std::string_view op = w[0];
    // Skips the operation and one space, so further spaces belong to the text: two spaces after
    // text give a text that begins with a space. The count runs from the start of the line, so the
    // operation has to stand in the first column.
    const std::string_view rest = raw.size() > op.size() ? raw.substr(op.size() + 1) : std::string_view{};
    const auto done = [](const doc::builder::Status_or<void>& s) -> std::optional<std::string> {
        if (!s) return "the builder answered the status " + std::to_string(engine::value(s.error()));
        return std::nullopt;
    };
    // A missing word gives the fallback, a malformed one gives nullopt, which lets the caller
    // refuse it instead of using the fallback silently.
    const auto kind_arg = [&](std::uint32_t fallback) -> std::optional<std::uint32_t> {
        if (w.size() < 2) return fallback;
        return number(w[1]);
    };
    if (op == "charset") {
        const auto n = w.size() == 2 ? number(w[1]) : std::nullopt;
        if (!n) return "charset N";
        b_.document_charset = *n;
        return std::nullopt;
    }
    if (op == "name") {
        if (w.size() != 2) return "name KEY";
        doc::builder::add_name(b_, bytes(unescape(w[1])), doc::builder::NameEntry{});
        return std::nullopt;
    }
    if (op == "page") {
        if (w.size() < 2 || w.size() > 3) return "page KEY [ALIAS]";
        const std::string key = unescape(w[1]);
        const std::string alias = w.size() == 3 ? unescape(w[2]) : key;
        // The name is added when the lookup worked and found nothing, so a key declared earlier by
        // a name line does not get a second entry.
        if (auto f = doc::builder::find_name(b_, bytes(key)); f && !*f)
            doc::builder::add_name(b_, bytes(key), doc::builder::NameEntry{});
        if (auto s = doc::builder::begin_page(b_, bytes(key), bytes(alias), b_.document_charset); !s)
            return done(std::unexpected(s.error()));
        return std::nullopt;
    }
    if (op == "title") {
        const auto units = utf16(unescape(rest));
        // The length counts UTF-16 units, so a character past U+FFFF counts as two.
        return done(doc::builder::set_title(b_, units, static_cast<std::uint32_t>(units.size())));
    }
    if (op == "text")
        return done(doc::builder::encode_utf16_text_into(b_.document_charset, utf16(unescape(rest)), b_.text));
    if (op == "latin1")
        return done(doc::builder::encode_latin1_text_into(b_.document_charset, bytes(unescape(rest)), b_.text));
    if (op == "push") {
        // Hexadecimal with or without 0x: push 10 passes 16.
        const auto flags = w.size() >= 2 ? number(w[1], 16) : std::nullopt;
        if (!flags) return "push FLAGS [FIELD=VALUE …]";
        doc::builder::ParagraphStyle p{};
        doc::builder::CharacterStyle c{};
        bool has_p = false, has_c = false;
        for (std::size_t i = 2; i < w.size(); ++i) {
            const auto eq = w[i].find('=');
            // Split at the first equals sign. A bad field ends the line before push_style is
            // called, so no partly filled style reaches the stack.
            if (eq == std::string_view::npos || !set_field(p, has_p, c, has_c, w[i].substr(0, eq), w[i].substr(eq + 1)))
                return "bad style field " + std::string(w[i]);
        }
        // A style none of whose fields was named is passed as null. p.center=0 names one, so it
        // passes a paragraph style with no flag set.
        doc::builder::push_style(b_, *flags, has_p ? &p : nullptr, has_c ? &c : nullptr);
        return std::nullopt;
    }
    if (op == "pop") {
        doc::builder::pop_style(b_);
        return std::nullopt;
    }
    if (op == "block") {
        const auto k = kind_arg(0);
        if (!k || *k > 0xFFFF) return "block [KIND]";
        // Read before push_block, because endblock needs the depth the block was opened at: it is
        // both the index into block_slots and the depth to return to.
        const std::uint32_t d = b_.block_depth;
        doc::builder::push_block(b_, static_cast<std::uint16_t>(*k));
        open_blocks_.push_back(d);
        return std::nullopt;
    }
    if (op == "endblock") {
        if (open_blocks_.empty()) return "endblock without block";
        const std::uint32_t d = open_blocks_.back();
        open_blocks_.pop_back();
        // A slot holds a byte offset at 20 bytes a block, so 40 means blocks[2]; a negative slot
        // has no block to end. Depths from 256 on are kept away from the slot array, but the depth
        // below is still restored.
        if (d < 256 && b_.block_slots[d] >= 0)
            b_.blocks[static_cast<std::size_t>(b_.block_slots[d]) / 20].end = b_.text_offset();
        b_.block_depth = d;
        return std::nullopt;
    }
    if (op == "br" || op == "para") {
        // Without a KIND, br takes 1 and para takes 0.
        const auto k = kind_arg(op == "br" ? 1 : 0);
        if (!k) return "br|para [KIND]";
        return done(op == "br" ? doc::builder::line_break(b_, *k) : doc::builder::paragraph_break(b_, *k));
    }
    if (op == "image") {
        if ((w.size() != 2 && w.size() != 4) || b_.open_page == doc::builder::NONE)
            return "image URL [WIDTH HEIGHT] (inside a page)";
        // With no size on the line both attributes are 0, the same as writing 0 0.
        const std::optional<std::uint32_t> width = w.size() == 4 ? number(w[2]) : 0u;
        const std::optional<std::uint32_t> height = w.size() == 4 ? number(w[3]) : 0u;
        if (!width || !height) return "bad image size";
        b_.shrink_images_to_fit = true;
        // These limits belong to the Builder, not to the single image, so they hold for the
        // document's other images too.
        b_.max_image_width = b_.max_image_height = 144;
        const std::string u = unescape(w[1]);
        const doc::builder::Bytes url(u.begin(), u.end());
        // The source list below needs the handle before the slot is stored, so no other image
        // reference may be added between here and the add call.
        const auto handle = b_.image_refs.next_handle();
        images::image_refs::ImageSlot slot{
            .url = url, .flags = 2, .width_attribute = *width, .height_attribute = *height};
        slot.text_position = b_.text_offset();
        const auto known = std::ranges::find(b_.image_sources, url, &images::image_refs::ImageSource::url);
        // Slots with the same URL form a list headed by their source: the new slot points to the
        // former first one and takes its place, so the list runs from the newest to the oldest.
        // One source entry then serves each use of the URL.
        if (known != b_.image_sources.end()) {
            slot.next = known->first;
            known->first = handle;
            known->references += 1;
            known->pending += 1;
        } else {
            b_.image_sources.push_back({.url = url, .first = handle, .references = 1, .page = 0, .pending = 1});
        }
        // The slot's text position was read before this newline, so the image stands ahead of it.
        if (!doc::builder::write_newline(b_)) return "the builder refused the image's newline";
        b_.image_refs.add(std::move(slot));
        b_.page_state.image_count += 1;
        return std::nullopt;
    }
    if (op == "nl") {
        if (const auto s = doc::builder::write_newline(b_); !s) return done(std::unexpected(s.error()));
        return std::nullopt;
    }
    if (op == "trim") {
        doc::builder::trim_trailing_space(b_);
        return std::nullopt;
    }
    if (op == "link") {
        if (w.size() != 2) return "link TARGET[#FRAGMENT]";
        // Links do not nest: a link still open ends here, before the start of the new one is
        // taken.
        doc::builder::close_open_link(b_);
        const auto [target, fragment] = split_target(unescape(w[1]));
        b_.link_build.start = b_.text_offset();
        std::optional<doc::builder::ByteView> f;
        // An absent fragment and an empty one are passed differently. The view points into the
        // string split off above, which lives until the end of this block.
        if (fragment) f = bytes(*fragment);
        if (!doc::builder::intern_name(b_, bytes(target), 1, f, doc::builder::NONE)) return "the link was refused";
        return std::nullopt;
    }
    if (op == "endlink") {
        doc::builder::close_open_link(b_);
        return std::nullopt;
    }
    if (op == "id") {
        if (w.size() != 2) return "id NAME";
        if (!doc::builder::add_id_anchor(b_, bytes(unescape(w[1])))) return "no page is open";
        return std::nullopt;
    }
    if (op == "fragment") {
        if (w.size() != 2) return "fragment NAME";
        if (!doc::builder::add_fragment_link(b_, {}, bytes(unescape(w[1])))) return "the fragment link was refused";
        return std::nullopt;
    }
    if (op == "map") {
        if (w.size() != 2 || b_.open_page == doc::builder::NONE) return "map NAME (inside a page)";
        // map_table counts from 1, with 0 for a page that has no map table yet. The two vectors
        // grow together so that one index serves both: the first table ever added gets number 1
        // and index 0.
        if (b_.page_state.map_table == 0) {
            b_.anchor_tables.emplace_back();
            b_.anchor_maps.emplace_back();
            b_.page_state.map_table = static_cast<std::uint32_t>(b_.anchor_tables.size());
        }
        const std::size_t t = b_.page_state.map_table - 1;
        const std::string name = unescape(w[1]);
        // The value offered is the index the next entry will get. A name already known on this
        // page keeps its first index and adds no second entry, so map and table stay in step.
        const auto [it, added] = b_.anchor_maps[t].try_emplace(doc::builder::Bytes(name.begin(), name.end()),
                                                               static_cast<std::uint32_t>(b_.anchor_tables[t].size()));
        if (added) {
            b_.anchor_tables[t].push_back({doc::builder::Bytes(name.begin(), name.end()), doc::builder::NONE});
            b_.page_state.map_count += 1;
        }
        b_.pending_map = doc::builder::PendingMap{{}, 1, it->second};
        return std::nullopt;
    }
    if (op == "area") {
        if (w.size() < 3) return "area SHAPE X,Y,… [HREF[#FRAGMENT]]";
        const auto shape = number(w[1]);
        if (!shape || *shape > 3) return "bad shape";
        std::vector<std::uint32_t> coords;
        for (std::string_view c = w[2]; !c.empty();) {
            const auto comma = c.find(',');
            // Without a comma the position is npos and substr takes the rest, so the last number
            // needs no case of its own. 10,20 gives 10 then 20; an empty item, as in 10,,20, is
            // refused.
            const auto v = number(c.substr(0, comma));
            if (!v) return "bad coordinate";
            coords.push_back(*v);
            c = comma == std::string_view::npos ? std::string_view{} : c.substr(comma + 1);
        }
        // Declared outside the if because the views h and f refer to these strings during the call
        // below. An area without HREF passes neither.
        std::optional<std::string> href, fragment;
        if (w.size() > 3) std::tie(href, fragment) = split_target(unescape(w[3]));
        std::optional<doc::builder::ByteView> h, f;
        if (href) h = bytes(*href);
        if (fragment) f = bytes(*fragment);
        return done(doc::builder::add_map_area(b_, static_cast<std::uint16_t>(*shape), h, f, coords));
    }
    if (op == "endmap") return done(doc::builder::finish_image_map(b_));
    if (op == "bookmark") {
        if (w.size() != 3) return "bookmark NAME TARGET[#FRAGMENT]";
        // Bookmark names are stored in the document charset, as the driver
        // recodes those of a bookmark file.
        const auto name = doc::builder::encode_utf16_text(b_.document_charset, utf16(unescape(w[1])));
        if (!name) return "the bookmark's name cannot be encoded";
        const auto [target, fragment] = split_target(unescape(w[2]));
        doc::builder::close_open_link(b_);
        // intern_name leaves its answer in link_build, which belongs to links in the text. The
        // record is set aside, blanked for the call, copied out and put back before the result is
        // tested, so a refusal leaves it restored as well.
        const doc::builder::LinkRecord saved = b_.link_build;
        b_.link_build = doc::builder::LinkRecord{};
        std::optional<doc::builder::ByteView> f;
        if (fragment) f = bytes(*fragment);
        const auto s = doc::builder::intern_name(b_, bytes(target), 1, f, doc::builder::NONE);
        const doc::builder::LinkRecord got = b_.link_build;
        b_.link_build = saved;
        b_.open_link = doc::builder::NONE;
        if (!s) return "the bookmark's link was refused";
        const auto index = static_cast<std::uint32_t>(b_.bookmarks.size());
        doc::builder::BookmarkEntry e;
        // The name's offset and length in bookmark_text, then the offset of the link record. They
        // must be read before the name is appended and link_stream_size grows: if the first name
        // has five bytes, the second bookmark's name starts at 5.
        e.fields = {static_cast<std::uint32_t>(b_.bookmark_text.size()), static_cast<std::uint32_t>(name->size()),
                    b_.link_stream_size, doc::builder::NONE};
        b_.bookmark_text.insert(b_.bookmark_text.end(), name->begin(), name->end());
        b_.bookmarks.push_back(e);
        // 16 * index is the byte offset of this bookmark's entry, four fields of four bytes: the
        // third bookmark, index 2, gives 32.
        b_.link_records.push_back(
            {got.target, got.fragment, got.previous, doc::builder::NONE, 16 * index, 0x10000, doc::builder::NONE});
        // The seven fields of the link record at four bytes each. The next bookmark takes its link
        // offset from this sum, so it must grow with each record added.
        b_.link_stream_size += 28;
        return std::nullopt;
    }
    if (op == "heading") {
        if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return "heading on|off";
        heading_ = w[1] == "on";
        return std::nullopt;
    }
    if (op == "export") {
        if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return "export on|off";
        export_ = w[1] == "on";
        return std::nullopt;
    }
    if (op == "dbname") {
        // Takes the rest of the line, not one word, so the database name may contain spaces.
        name_ = unescape(rest);
        return std::nullopt;
    }
    if (op == "table" || op == "caption" || op == "endcaption" || op == "row" || op == "cell" || op == "endtable")
        return table_line(w);
    return "unknown operation " + std::string(op);
}

inline std::expected<Built, Failure> Script::finish(std::uint64_t epoch, std::string_view default_name) {
    if (!tables_.empty()) return std::unexpected(Failure{ScriptError{0, "a table is still open"}, std::nullopt});
    const auto fail = [](const engine::EngineError& e) { return std::unexpected(Failure{std::nullopt, e}); };
    std::optional<std::string_view> heading;
    // With heading off the optional stays empty and the flush gets no heading.
    if (heading_) heading = doc::UNRESOLVED_HEADING;
    if (!b_.image_sources.empty()) {
        // Every image is read from disk; none is on another host.
        convert::link::path_lookup::Lookups lookups(convert::files::disk());
        // The callbacks hold lookups and this object by reference, so fetch must not outlive this
        // block; load_images runs inside it.
        const convert::image_loading::ImageFetch fetch{
            .page = [this, &lookups](
                        std::span<const std::uint8_t> url) { return convert::fetch_page(lookups, url, b_.warnings); },
            .differs = [](const doc::builder::Builder&, std::uint32_t,
                          std::span<const std::uint8_t>) -> engine::EngineResult<bool> { return false; },
            .prepared = {},
            .file_name =
                [&lookups](std::span<const std::uint8_t> url) {
                    return convert::link::file_name_on_disk(lookups, url);
                }};
        if (auto s = convert::image_loading::load_images(b_, 5, 1, fetch); !s) return fail(s.error());
    }
    // Changes the Builder in place: the page offsets for the exported names and the text returned
    // in Built are read from it after this step and not before.
    if (auto s = doc::finish(b_, heading); !s) return fail(s.error());
    auto assembled = doc::assemble_document(b_, {});
    if (!assembled) return fail(assembled.error());
    // Made while the Builder is at hand, but it can go into the record list once the writer has
    // produced one.
    auto bookmark = doc::write_bookmark_record(b_);
    if (!bookmark) return fail(bookmark.error());
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    // UTC, so the same epoch gives the same date in any time zone. tm counts years from 1900 and
    // months from 0, so epoch 0 becomes 1970, month 1, day 1, at 0:00:00.
    gmtime_r(&t, &tm);
    const auto date =
        doc::DocumentDate::of(static_cast<std::uint16_t>(tm.tm_year + 1900), static_cast<std::uint8_t>(tm.tm_mon + 1),
                              static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_hour),
                              static_cast<std::uint8_t>(tm.tm_min), static_cast<std::uint8_t>(tm.tm_sec));
    doc::WriterOptions options;
    options.document_charset = b_.document_charset;
    if (export_) {
        // The pages and their id anchors, as the driver's name table lists them.
        options.export_names = true;
        for (const doc::builder::PageRecord& p : b_.pages) {
            // A page whose entry lies outside the name list has no name to export and is left out.
            if (p.name_entry >= b_.name_list.size()) continue;
            const doc::builder::ByteView name = b_.name_list[p.name_entry];
            // id_table counts from 1 with 0 for none, as map_table does, and both number the same
            // anchor_tables; hence the minus one when the anchors are read.
            write::names::ExportPage page{write::names::Bytes(name.begin(), name.end()), p.text_start, {}};
            if (p.id_table != 0 && p.id_table <= b_.anchor_tables.size())
                for (const doc::builder::AnchorEntry& a : b_.anchor_tables[p.id_table - 1])
                    page.anchors.push_back({a.name, a.value});
            options.names.push_back(std::move(page));
        }
    }
    Built out;
    out.warning = assembled->warning;
    const std::uint8_t depth = assembled->depth_flags;
    // The document is moved out of assembled here, so it must not be read afterwards.
    auto written = doc::assemble(std::move(assembled->document), options, date, {}, {});
    if (!written) return fail(written.error());
    out.records = std::move(written->records);
    doc::database::patch_record_zero(out.records[0], doc::database::writer_code_page(b_.document_charset), depth);
    if (auto s = doc::database::replace_bookmark_record(out.records, std::move(*bookmark)); !s) return fail(s.error());
    const std::string name = name_.empty() ? std::string(default_name) : name_;
    // Copies the records into the database bytes, so the patch of record 0 and the bookmark record
    // have to be in place by now.
    out.database = doc::database::serialise(name, out.records).bytes;
    out.text = b_.text;
    return out;
}

namespace detail {
// Returns a copy, since the byte stream promises no alignment for T. Changes to the copy count
// once set_record writes it back. The offset must come from add_record with the same type.
template <class T>
T get_record(const doc::builder::Bytes& stream, std::int32_t at) {
    T r;
    std::memcpy(&r, stream.data() + at, sizeof(T));
    return r;
}
// Overwrites the whole record, so a copy taken before another write to it would undo that write.
// The table code therefore reads again before it changes a field.
template <class T>
void set_record(doc::builder::Bytes& stream, std::int32_t at, const T& r) {
    std::memcpy(stream.data() + at, &r, sizeof(T));
}
// The handle is the stream size before the append: the first record gets 0, the next one the size
// of the first. table_cursor is kept equal to the end of the stream.
template <class T>
std::int32_t add_record(doc::builder::Builder& b, const T& r) {
    const auto at = static_cast<std::int32_t>(b.table_stream.size());
    b.table_stream.resize(b.table_stream.size() + sizeof(T));
    set_record(b.table_stream, at, r);
    b.table_cursor = static_cast<std::uint32_t>(b.table_stream.size());
    return at;
}
}  // namespace detail

// Tables are written into the table stream as the table element handlers
// write them: the table record when the table starts, rows chained from it,
// each cell a span record chained in its row in column order; a cell that
// spans rows leaves covered positions in the rows below it.
inline std::optional<std::string> Script::table_line(const std::vector<std::string_view>& w) {
    using namespace detail;
    const std::string_view op = w[0];
    // Never fails: a missing or malformed value gives the fallback and one too large the limit, so
    // border=300 becomes 255 and border=x becomes 0. The first word with the name wins.
    const auto attribute = [&](std::string_view name, std::uint32_t fallback, std::uint32_t limit) {
        for (std::size_t i = 1; i < w.size(); ++i)
            if (w[i].starts_with(name) && w[i].size() > name.size() && w[i][name.size()] == '=') {
                const auto v = number(w[i].substr(name.size() + 1));
                return v ? std::min(*v, limit) : fallback;
            }
        return fallback;
    };
    if (op == "table") {
        if (b_.open_page == doc::builder::NONE) return "a table outside a page";
        const std::uint32_t border = attribute("border", 0, 255);
        // One style with one point of padding on each side, interned once for the table; its rows
        // and cells copy the handle.
        doc::builder::CellStyle cs{};
        cs.presence = 0xF0;
        for (auto& p : cs.padding) p.points = 1;
        doc::builder::TableRecord t;
        // Kept so that endtable can make the outer table current again.
        t.enclosing = b_.current_table;
        t.cell_style = doc::builder::intern_cell_style(b_, cs);
        t.cellspacing = static_cast<std::uint8_t>(attribute("cellspacing", 0, 127));
        t.rules = border > 0 ? 1 : 0;
        // Three quarters of the given border, rounded to the nearest whole: 1 gives 1, 2 gives 2,
        // 4 gives 3, and the largest, 255, gives 191, which fits the byte.
        t.border = static_cast<std::uint8_t>((3 * border + 2) / 4);
        t.start = t.end = b_.text_offset();
        t.depth = b_.table_depth;
        t.min_depth = t.max_depth = b_.table_depth;
        const std::int32_t h = add_record(b_, t);
        // Tables are chained in the order they open, nested ones included; the nesting itself is
        // in the enclosing field.
        if (b_.last_table >= 0) {
            auto last = get_record<doc::builder::TableRecord>(b_.table_stream, b_.last_table);
            last.next = h;
            set_record(b_.table_stream, b_.last_table, last);
        }
        b_.last_table = h;
        b_.current_table = h;
        // Raised after the record took the old value, so the table carries the depth of its
        // surroundings and a table opened inside it gets one more.
        b_.table_depth += 1;
        b_.table_total += 1;
        b_.page_state.table_count += 1;
        // Written after the start was taken, so this newline lies within the table's range.
        doc::builder::write_newline(b_);
        b_.page_state.page_flags |= 2;
        tables_.push_back(OpenTable{h});
        return std::nullopt;
    }
    if (tables_.empty()) return std::string(op) + " outside a table";
    OpenTable& o = tables_.back();
    // A copy of the record. end_row can rewrite the table record, so the branches that call it
    // read t again before changing it.
    auto t = get_record<doc::builder::TableRecord>(b_.table_stream, o.table);
    const auto end_cell = [&] {
        // Trailing space is trimmed when the row has a cell of its own; straight after a row line
        // there is none.
        if (o.last_span >= 0) doc::builder::trim_trailing_space(b_);
    };
    const auto end_row = [&] {
        end_cell();
        // Before the first row there is nothing to close.
        if (o.last_row < 0) return;
        auto r = get_record<doc::builder::RowRecord>(b_.table_stream, o.last_row);
        t = get_record<doc::builder::TableRecord>(b_.table_stream, o.table);
        // Taken when the row closes, because each further cell may still widen it.
        t.widest_row = std::max<std::uint16_t>(t.widest_row, r.columns_used);
        set_record(b_.table_stream, o.table, t);
        // A row that added no text gets a newline, so that the next row does not start at the same
        // offset.
        if (r.start == b_.text_offset()) doc::builder::write_newline(b_);
    };
    if (op == "caption") {
        // The caption range is empty until endcaption moves its end.
        t.caption_start = t.caption_end = b_.text_offset();
        set_record(b_.table_stream, o.table, t);
        return std::nullopt;
    }
    if (op == "endcaption") {
        t.caption_end = b_.text_offset();
        set_record(b_.table_stream, o.table, t);
        return std::nullopt;
    }
    if (op == "row") {
        end_row();
        t = get_record<doc::builder::TableRecord>(b_.table_stream, o.table);
        doc::builder::RowRecord r;
        r.start = b_.text_offset();
        r.free_gap = 65534;
        r.cell_style = t.cell_style;
        std::int32_t h;
        if (o.last_row >= 0 && get_record<doc::builder::RowRecord>(b_.table_stream, o.last_row).next >= 0) {
            // A row made in advance by a row span above.
            h = get_record<doc::builder::RowRecord>(b_.table_stream, o.last_row).next;
            // Just the start is filled in. The row was counted, styled and given its covered
            // positions when the spanning cell made it, so adding a record or counting it again
            // would be wrong.
            auto ahead = get_record<doc::builder::RowRecord>(b_.table_stream, h);
            ahead.start = r.start;
            set_record(b_.table_stream, h, ahead);
        } else {
            h = add_record(b_, r);
            t.rows += 1;
            if (o.last_row < 0) {
                t.first_row = h;
            } else {
                auto prev = get_record<doc::builder::RowRecord>(b_.table_stream, o.last_row);
                prev.next = h;
                set_record(b_.table_stream, o.last_row, prev);
            }
        }
        t.current_row = h;
        set_record(b_.table_stream, o.table, t);
        o.last_row = h;
        // The new row has no cell yet, which keeps end_cell from trimming.
        o.last_span = -1;
        return std::nullopt;
    }
    if (op == "cell") {
        if (o.last_row < 0) return "a cell outside a row";
        // The trim of the cell before must happen before the text offset is taken as the start of
        // this one.
        end_cell();
        const auto colspan = static_cast<std::uint16_t>(std::max<std::uint32_t>(1, attribute("colspan", 1, 32000)));
        std::uint32_t rowspan = std::max<std::uint32_t>(1, attribute("rowspan", 1, 32000));
        // A span of 51 or more rows falls back to 1 instead of being cut to the limit: 50 is kept,
        // 51 becomes 1.
        if (rowspan >= 51) rowspan = 1;
        auto row = get_record<doc::builder::RowRecord>(b_.table_stream, o.last_row);
        // The first free column: past every span of the row.
        std::uint16_t column = 0;
        std::int32_t last = -1;
        // The chain is in column order and includes positions covered from above. If a cell above
        // covers columns 0 and 1, its covered span has column 0 and width 2, so the first cell of
        // this row goes to column 2.
        for (std::int32_t s = row.first_span; s >= 0;) {
            const auto x = get_record<doc::builder::SpanRecord>(b_.table_stream, s);
            column = static_cast<std::uint16_t>(x.column + x.columns);
            last = s;
            s = x.next;
        }
        doc::builder::SpanRecord span;
        span.cell_style = t.cell_style;
        span.column = column;
        span.columns = colspan;
        span.row_span = static_cast<std::uint16_t>(rowspan);
        span.value = b_.text_offset();
        const std::int32_t h = add_record(b_, span);
        if (last < 0) {
            row.first_span = h;
        } else {
            auto prev = get_record<doc::builder::SpanRecord>(b_.table_stream, last);
            prev.next = h;
            set_record(b_.table_stream, last, prev);
        }
        row.columns_used = std::max<std::uint16_t>(row.columns_used, static_cast<std::uint16_t>(column + colspan));
        row.insertion = h;
        // Must come before the loop below, which reads this row again from the stream and may set
        // its next field; writing the copy later would cut off the row made in advance.
        set_record(b_.table_stream, o.last_row, row);
        // Covered positions in the rows below, made in advance when missing.
        std::int32_t at = o.last_row;
        // With rowspan=3 this runs twice, for the two rows below, moving down one row each time.
        for (std::uint32_t k = 1; k < rowspan; ++k) {
            auto here = get_record<doc::builder::RowRecord>(b_.table_stream, at);
            std::int32_t below = here.next;
            // The missing row is created, linked and counted now; the row line that reaches it
            // later finds it through next. Its start stays unset until then.
            if (below < 0) {
                doc::builder::RowRecord ahead;
                ahead.cell_style = t.cell_style;
                below = add_record(b_, ahead);
                here.next = below;
                set_record(b_.table_stream, at, here);
                t = get_record<doc::builder::TableRecord>(b_.table_stream, o.table);
                t.rows += 1;
                t.rows_ahead += 1;
                t.last_row_ahead = below;
                set_record(b_.table_stream, o.table, t);
            }
            // The covered position repeats the cell's column, width and row span. Its value holds
            // the handle of the spanning cell, where an ordinary span holds a text offset, and
            // covered tells the two apart.
            doc::builder::SpanRecord cover = span;
            cover.covered = 1;
            cover.value = static_cast<std::uint32_t>(h);
            const std::int32_t c = add_record(b_, cover);
            auto r = get_record<doc::builder::RowRecord>(b_.table_stream, below);
            std::int32_t prev = -1;
            // Walks to the end of the chain, as the covered position is appended after the spans
            // already placed in that row.
            for (std::int32_t s = r.first_span; s >= 0;) {
                prev = s;
                s = get_record<doc::builder::SpanRecord>(b_.table_stream, s).next;
            }
            if (prev < 0) {
                r.first_span = c;
            } else {
                auto p = get_record<doc::builder::SpanRecord>(b_.table_stream, prev);
                p.next = c;
                set_record(b_.table_stream, prev, p);
            }
            // Covered columns count towards the row's width even if the row gets no cells of its
            // own.
            r.columns_used = std::max<std::uint16_t>(r.columns_used, static_cast<std::uint16_t>(column + colspan));
            set_record(b_.table_stream, below, r);
            at = below;
        }
        // Tells end_cell that the row now has a cell to trim.
        o.last_span = h;
        return std::nullopt;
    }
    if (op == "endtable") {
        // Settles the last row first: its width has to reach the table record, and an empty row
        // needs its newline before the one that closes the table.
        end_row();
        doc::builder::write_newline(b_);
        t = get_record<doc::builder::TableRecord>(b_.table_stream, o.table);
        // Taken after the newline above, which is thereby part of the table.
        t.end = b_.text_offset();
        t.current_row = -1;
        set_record(b_.table_stream, o.table, t);
        b_.table_depth -= 1;
        b_.current_table = t.enclosing;
        // Ends the life of o, which refers to the entry removed.
        tables_.pop_back();
        return std::nullopt;
    }
    return "unknown operation " + std::string(op);
}

// Runs a whole script.
inline std::expected<Built, Failure> run(std::string_view script, std::uint64_t epoch, std::string_view name) {
    Script s;
    std::size_t n = 0;
    while (!script.empty()) {
        // Counts from 1 and includes comments and empty lines, so the number in a message matches
        // the one an editor shows.
        ++n;
        const auto nl = script.find('\n');
        const std::string_view line = script.substr(0, nl);
        // A newline at the very end leaves an empty rest and ends the loop, so no extra line is
        // run; a last line without a newline is still handled.
        script = nl == std::string_view::npos ? std::string_view{} : script.substr(nl + 1);
        if (auto e = s.line(line)) return std::unexpected(Failure{ScriptError{n, *e}, std::nullopt});
    }
    return s.finish(epoch, name);
}

}  // namespace folivex::fxbuild
