// Readable and JSON dumps of decoded pages.
#include "tests/support/page_dump.hpp"

#include <fmt/format.h>

#include <string_view>

namespace folivex::testsupport {

namespace {

using namespace read::page;

// Red is in bits 8 to 15, green above it and blue at the top, so 0x33221101 gives #112233. The low
// byte is not printed; most callers test its bit 0 first to see whether a colour is set.
std::string colour(std::uint32_t word) {
    return fmt::format("#{:02x}{:02x}{:02x}", word >> 8 & 0xFF, word >> 16 & 0xFF, word >> 24 & 0xFF);
}

// For the readable dump only; the JSON side has its own escaping in json_string.
std::string quoted(std::string_view s) { return "\"" + read::escaped(s) + "\""; }

// Copies the bytes as they are, with no change of encoding; escaping is left to quoted or
// json_string.
std::string bytes_text(const std::vector<std::uint8_t>& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The run properties that are set, as words.
std::string run_words(const RunProperties& p) {
    // Each word brings its own leading space, so the result can be appended straight to a line and
    // adds nothing when no property is set. The other *_words helpers keep the same rule.
    std::string out;
    auto add = [&](bool on, std::string_view w) {
        if (on) out += fmt::format(" {}", w);
    };
    add(p.bold, "bold");
    add(p.italic, "italic");
    add(p.second_italic, "italic2");
    add(p.underline, "underline");
    add(p.dotted_underline, "dotted");
    add(p.strike_out, "strike");
    add(p.subscript, "sub");
    add(p.superscript, "super");
    // Bit 0 tells a set colour from none: the word 0x00000001 prints as #000000, while 0 prints
    // nothing.
    if (p.text_colour & 1) out += " colour=" + colour(p.text_colour);
    if (p.background_colour & 1) out += " background=" + colour(p.background_colour);
    if (p.size) out += fmt::format(" size={}", p.size);
    if (p.family) out += fmt::format(" family={}", p.family);
    return out;
}

// Border edges that are set, top, right, bottom, left: width:style:colour.
std::string border_words(const read::props::Borders& b) {
    // Default borders print nothing. Once one edge differs, all are printed, so that an edge is
    // known by its position in the list; one without a colour shows "none".
    if (b == read::props::Borders{}) return {};
    std::string out = " borders=";
    for (std::size_t i = 0; i < b.size(); ++i)
        out += fmt::format("{}{}:{}:{}", i ? "," : "", b[i].width, b[i].style,
                           b[i].colour & 1 ? colour(b[i].colour) : "none");
    return out;
}

std::string block_words(const PropertySet& p) {
    std::string out;
    // Left counts as the default and is left out; other alignments appear as their enum number.
    // Zero spacing and zero indent are left out as well.
    if (p.alignment != read::props::Alignment::Left)
        out += fmt::format(" align={}", static_cast<unsigned>(p.alignment));
    // text_format is a colour word like the others, with bit 0 as its "set" mark.
    if (p.text_format & 1) out += " colour=" + colour(p.text_format);
    if (p.background & 1) out += " background=" + colour(p.background);
    if (p.line_spacing) out += fmt::format(" spacing={}", p.line_spacing);
    if (p.first_line_indent) out += fmt::format(" indent={}", p.first_line_indent);
    return out;
}

std::string target_text(const read::page::LinkValueTarget& t) {
    // The two get_if tests leave the external target as the remaining case; std::get would throw
    // if the variant held something else.
    if (const auto* o = std::get_if<read::page::OffsetTarget>(&t)) return fmt::format("offset {}", o->offset);
    if (const auto* s = std::get_if<read::page::SpecialTarget>(&t)) return fmt::format("special 0x{:08x}", s->value);
    const auto& e = std::get<read::page::ExternalTarget>(t);
    // A missing name prints as an empty quoted string, so the three fields stay in place on the
    // line.
    auto str = [](const read::names::SharedBytes& b) { return b ? bytes_text(*b) : std::string(); };
    return fmt::format("document {} page {} anchor {}", quoted(str(e.document)), quoted(str(e.page)),
                       quoted(str(e.anchor)));
}

std::string label_text(const ListLabel& l) {
    switch (l.kind) {
        case ListLabel::Kind::None:
            return "none";
        case ListLabel::Kind::Bullet:
            return "bullet";
        case ListLabel::Kind::Number:
            return fmt::format("number {}", l.number);
        case ListLabel::Kind::Text:
            return "text " + quoted(l.text);
    }
    // Reached only by a kind outside the enumerators, since each case above returns.
    return {};
}

// The resolved format of a table or cell, the parts that are set.
std::string look_words(const read::cells::CellLook& l) {
    std::string out;
    if (l.background & 1) out += " background=" + colour(l.background);
    // All four paddings are printed as soon as one is not zero.
    if (l.paddings != std::array<std::uint8_t, 4>{}) out += fmt::format(" padding={}", fmt::join(l.paddings, ","));
    if (l.flags) out += fmt::format(" flags={}", l.flags);
    if (l.borders != read::props::Borders{}) {
        std::vector<std::string> edges;
        // The form is width/style and then the colour, as in 1/2#112233. Bit 0 is not tested here,
        // unlike in border_words, so an edge with colour word 0 shows #000000.
        for (const auto& e : l.borders) edges.push_back(fmt::format("{}/{}{}", e.width, e.style, colour(e.colour)));
        out += fmt::format(" borders={}", fmt::join(edges, ","));
    }
    return out;
}

// Declared ahead because the two functions call each other: a table's caption and cells hold
// blocks, and a block may be a table again.
void dump_blocks(std::string& out, std::span<const PageBlock> blocks, std::string_view indent);

// Writes one line for the table itself, then its warnings, caption, cells, preformatted ranges and
// regions, one level deeper. The blocks of the caption and of each cell go two levels deeper,
// under the line they belong to.
void dump_table(std::string& out, const PageTable& t, std::string_view indent) {
    const auto& c = t.table;
    out += fmt::format("{}table [{}, {}) columns {} rows {} caption {}", indent, c.start, c.end, c.columns, c.rows,
                       c.caption);
    // The side is printed only with a caption, and the same test guards the caption's range and
    // blocks below.
    if (c.caption) out += fmt::format(" side {}", static_cast<unsigned>(c.caption_side));
    out += fmt::format(" width {}:{} rules {} rule-width {} spacing {}{}{}\n", static_cast<unsigned>(c.width_kind),
                       c.width_value, c.rules, c.rule_width, c.cell_spacing, look_words(c.format),
                       block_words(t.properties));
    const std::string inner = std::string(indent) + "  ";
    for (const auto& w : c.anomalies) out += fmt::format("{}warning: {}\n", inner, w.message());
    if (c.caption) {
        out += fmt::format("{}caption [{}, {})\n", inner, c.caption_start, c.caption_end);
        dump_blocks(out, t.caption_blocks, inner + "  ");
    }
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
        const auto& cell = c.cells[i];
        // The span is given as columns by rows, so 2x1 covers two columns of one row.
        out += fmt::format("{}cell {} [{}, {}) row {} column {} span {}x{} width {}:{}", inner, i, cell.start, cell.end,
                           cell.row, cell.column, cell.column_span, cell.row_span,
                           static_cast<unsigned>(cell.width_kind), cell.width_value);
        out += look_words(cell.format) + "\n";
        // cell_blocks runs parallel to the cells but may be shorter; a cell past its end gets its
        // own line and no blocks.
        if (i < t.cell_blocks.size()) dump_blocks(out, t.cell_blocks[i], inner + "  ");
    }
    for (const auto& p : c.preformatted) out += fmt::format("{}preformatted [{}, {})\n", inner, p.start, p.end);
    for (const auto& r : c.regions) out += fmt::format("{}region [{}, {}) flag {}\n", inner, r.start, r.end, r.flag);
}

// Appends to out instead of returning text, so nested tables and their blocks land in reading
// order. The indent grows by two spaces per level and is the only sign of nesting.
void dump_blocks(std::string& out, std::span<const PageBlock> blocks, std::string_view indent) {
    // Indexed by the numeric value of the block kind, so the order must follow the enum. The
    // "table" entry keeps "preformatted" in its place, though tables leave the loop before the
    // lookup.
    static constexpr std::string_view KINDS[] = {"paragraph", "table", "preformatted"};
    for (const PageBlock& b : blocks) {
        // A table block is described through b.table; the paragraph member is read for the other
        // kinds only.
        if (b.kind == PageBlock::Kind::Table) {
            dump_table(out, *b.table, indent);
            continue;
        }
        const Paragraph& p = b.paragraph;
        out += fmt::format("{}{} [{}, {}){}\n", indent, KINDS[static_cast<std::size_t>(b.kind)], p.start, p.end,
                           block_words(p.properties()));
        const std::string inner = std::string(indent) + "  ";
        for (const GroupSpan& s : p.spans())
            out += fmt::format("{}span [{}, {}){}\n", inner, s.start, s.end, block_words(s.properties));
        // Without a label the line is left out, and with it any label end; json_blocks writes the
        // label end on its own.
        if (p.label().kind != ListLabel::Kind::None) {
            out += fmt::format("{}label {}", inner, label_text(p.label()));
            if (p.label_end()) out += fmt::format(" end {}", *p.label_end());
            out += "\n";
        }
        // An item that is neither a run nor an image is taken as a line break, so a new sort of
        // item would show up as one until it gets a branch here and in json_blocks.
        for (const auto& item : p.items()) {
            if (const auto r = item.run()) {
                out += fmt::format("{}run [{}, {}) {}", inner, r->start, r->end, quoted(r->text));
                if (r->link) out += fmt::format(" link {}", *r->link);
                out += run_words(*r->properties) + "\n";
            } else if (const auto im = item.image()) {
                out += fmt::format("{}image {} {}x{}", inner, im->image, im->width, im->height);
                if (im->colour() & 1) out += " colour=" + colour(im->colour());
                out += border_words(im->borders()) + "\n";
            } else {
                out += fmt::format("{}line break\n", inner);
            }
        }
        if (!p.break_properties().empty()) {
            // Each break's properties stand in brackets, as in [ bold ]; one with nothing set
            // still shows as [ ], so the breaks can be counted.
            out += fmt::format("{}breaks", inner);
            for (const auto* rp : p.break_properties()) out += " [" + run_words(*rp) + " ]";
            out += "\n";
        }
        for (const auto& f : p.offset_fixes())
            out += fmt::format("{}offset fix {} {}\n", inner, f.offset, f.stored_length);
    }
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char, 0xE9 would be negative, pass the c < 0x20
    // test and be escaped as a control character.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string json_run_properties(const RunProperties& p) {
    // Doubled braces are fmt's way to write a literal brace. The values are positional, so keys
    // and arguments must be changed together. Colours are whole words with bit 0 kept, and unset
    // ones appear too, so the reader of the JSON has to test that bit.
    return fmt::format(
        "{{\"bold\":{},\"italic\":{},\"underline\":{},\"strike\":{},\"subscript\":{},\"superscript\":{},"
        "\"colour\":{},\"background\":{},\"family\":{},\"size\":{}}}",
        p.bold, p.italic, p.underline, p.strike_out, p.subscript, p.superscript, p.text_colour, p.background_colour,
        p.family, p.size);
}

std::string json_borders(const read::props::Borders& b) {
    // Every edge is written, set or not, in the order of the array; the readable dump leaves out
    // default borders.
    std::vector<std::string> edges;
    for (const auto& e : b)
        edges.push_back(fmt::format("{{\"colour\":{},\"width\":{},\"style\":{}}}", e.colour, e.width, e.style));
    return fmt::format("[{}]", fmt::join(edges, ","));
}

std::string json_block_properties(const PropertySet& p) {
    // Unlike block_words this writes each field, defaults included, so the object has the same
    // keys everywhere it is used: page, table, paragraph and span.
    return fmt::format("{{\"alignment\":{},\"colour\":{},\"background\":{},\"line_spacing\":{},\"indent\":{}}}",
                       static_cast<unsigned>(p.alignment), p.text_format, p.background, p.line_spacing,
                       p.first_line_indent);
}

// Declared ahead for the same mutual recursion as in the readable dump: json_table needs it for
// captions and cells.
std::string json_blocks(std::span<const PageBlock> blocks);

// The cells and warnings are turned into finished JSON fragments first and joined with commas at
// the end, so an empty list becomes [] with no special case.
std::string json_table(const PageTable& t) {
    const auto& c = t.table;
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
        const auto& cell = c.cells[i];
        // A cell with no entry in cell_blocks gets an empty span and so "blocks":[], which keeps
        // the key present in each cell.
        cells.push_back(
            fmt::format("{{\"start\":{},\"end\":{},\"row\":{},\"column\":{},\"row_span\":{},\"column_span\":{},"
                        "\"width_kind\":{},\"width\":{},\"format\":{},\"background\":{},\"flags\":{},\"blocks\":{}}}",
                        cell.start, cell.end, cell.row, cell.column, cell.row_span, cell.column_span,
                        static_cast<unsigned>(cell.width_kind), cell.width_value, cell.format_index,
                        cell.format.background, cell.format.flags,
                        json_blocks(i < t.cell_blocks.size() ? t.cell_blocks[i] : std::span<const PageBlock>{})));
    }
    std::vector<std::string> anomalies;
    for (const auto& w : c.anomalies) anomalies.push_back(json_string(w.message()));
    // The caption keys are written with or without a caption, so a reader should look at "caption"
    // before using the range or the side. The long run of placeholders is filled by position: a
    // new key needs its argument at the same place.
    return fmt::format(
        "{{\"start\":{},\"end\":{},\"columns\":{},\"rows\":{},\"caption\":{},\"caption_start\":{},"
        "\"caption_end\":{},\"caption_side\":{},\"caption_blocks\":{},\"width_kind\":{},\"width\":{},"
        "\"format\":{},\"background\":{},\"rules\":{},\"rule_width\":{},\"cell_spacing\":{},\"properties\":{},"
        "\"warnings\":[{}],\"cells\":[{}]}}",
        c.start, c.end, c.columns, c.rows, c.caption, c.caption_start, c.caption_end,
        static_cast<unsigned>(c.caption_side), json_blocks(t.caption_blocks), static_cast<unsigned>(c.width_kind),
        c.width_value, c.format_index, c.format.background, c.rules, c.rule_width, c.cell_spacing,
        json_block_properties(t.properties), fmt::join(anomalies, ","), fmt::join(cells, ","));
}

// Returns a complete JSON array, which callers insert as a value without quoting it again.
std::string json_blocks(std::span<const PageBlock> blocks) {
    // The same rule as in dump_blocks: the order must match the enum, as the kind is the index.
    static constexpr std::string_view KINDS[] = {"paragraph", "table", "preformatted"};
    std::vector<std::string> out;
    for (const PageBlock& b : blocks) {
        if (b.kind == PageBlock::Kind::Table) {
            const auto& c = b.table->table;
            // A table block carries its range twice, here and inside the nested object, so that
            // start, end and kind are found at the same level for every block.
            out.push_back(fmt::format("{{\"start\":{},\"end\":{},\"kind\":\"table\",\"table\":{}}}", c.start, c.end,
                                      json_table(*b.table)));
            continue;
        }
        const Paragraph& p = b.paragraph;
        std::vector<std::string> items;
        for (const auto& item : p.items()) {
            if (const auto r = item.run())
                items.push_back(
                    fmt::format("{{\"type\":\"text\",\"text\":{},\"start\":{},\"end\":{},\"link\":{},"
                                "\"properties\":{}}}",
                                json_string(r->text), r->start, r->end, r->link ? std::to_string(*r->link) : "null",
                                json_run_properties(*r->properties)));
            else if (const auto im = item.image())
                items.push_back(fmt::format(
                    "{{\"type\":\"image\",\"image\":{},\"width\":{},\"height\":{},\"colour\":{},\"borders\":{}}}",
                    im->image, im->width, im->height, im->colour(), json_borders(im->borders())));
            else
                items.push_back("{\"type\":\"line_break\"}");
        }
        // Starts as the JSON word null, which stays for a paragraph without a label; the other
        // cases replace it with an object.
        std::string label = "null";
        switch (p.label().kind) {
            case ListLabel::Kind::None:
                break;
            case ListLabel::Kind::Bullet:
                label = "{\"kind\":\"bullet\"}";
                break;
            case ListLabel::Kind::Number:
                label = fmt::format("{{\"kind\":\"number\",\"number\":{}}}", p.label().number);
                break;
            case ListLabel::Kind::Text:
                label = fmt::format("{{\"kind\":\"text\",\"text\":{}}}", json_string(p.label().text));
                break;
        }
        // These three become arrays and are [] when empty, while the optional label end becomes
        // null when absent.
        std::vector<std::string> spans, breaks, fixes;
        for (const GroupSpan& sp : p.spans())
            spans.push_back(fmt::format("{{\"start\":{},\"end\":{},\"properties\":{}}}", sp.start, sp.end,
                                        json_block_properties(sp.properties)));
        for (const auto* rp : p.break_properties()) breaks.push_back(json_run_properties(*rp));
        for (const auto& f : p.offset_fixes())
            fixes.push_back(fmt::format("{{\"offset\":{},\"length\":{}}}", f.offset, f.stored_length));
        out.push_back(
            fmt::format("{{\"start\":{},\"end\":{},\"kind\":\"{}\",\"properties\":{},\"spans\":[{}],\"label\":{},"
                        "\"label_end\":{},\"items\":[{}],\"break_properties\":[{}],\"offset_fixes\":[{}]}}",
                        p.start, p.end, KINDS[static_cast<std::size_t>(b.kind)], json_block_properties(p.properties()),
                        fmt::join(spans, ","), label, p.label_end() ? std::to_string(*p.label_end()) : "null",
                        fmt::join(items, ","), fmt::join(breaks, ","), fmt::join(fixes, ",")));
    }
    return fmt::format("[{}]", fmt::join(out, ","));
}

}  // namespace

std::string dump_page(const Page& page) {
    // The page line and its warnings come first, then links, special links and anchors, and the
    // blocks last with no indent.
    std::string out =
        fmt::format("page {} [{}, {}){}\n", page.index, page.start, page.end, block_words(page.properties));
    for (const auto& w : page.anomalies) out += fmt::format("warning: {}\n", w.message());
    // Links are numbered by their position in page.links, from 0.
    for (std::size_t i = 0; i < page.links.size(); ++i)
        out += fmt::format("link {} [{}, {}) {}\n", i, page.links[i].start, page.links[i].end,
                           target_text(page.links[i].target()));
    for (const auto& [i, s] : page.special_links)
        out += fmt::format("special link {} class {} value {}\n", i, static_cast<int>(s.kind), s.value);
    // An anchor without a name prints its offset alone, which keeps it distinct from one whose
    // name is empty and prints as a pair of quotes.
    for (const auto& a : page.anchors)
        out += page.anchor_name(a) ? fmt::format("anchor {} {}\n", a.offset, quoted(bytes_text(*page.anchor_name(a))))
                                   : fmt::format("anchor {}\n", a.offset);
    dump_blocks(out, page.blocks, "");
    return out;
}

// Gives the page as one JSON object, from lists built as fragments in the same way as in
// json_table. Text that comes from the document goes through json_string; numbers and ready-made
// objects are inserted directly.
std::string page_json(const Page& page) {
    std::vector<std::string> anomalies, links, specials, anchors;
    for (const auto& w : page.anomalies) anomalies.push_back(json_string(w.message()));
    for (const auto& l : page.links) {
        std::string target;
        // Kept in a local because the get_if pointers below point into it and must stay valid
        // while the target text is built.
        const auto link_target = l.target();
        if (const auto* o = std::get_if<OffsetTarget>(&link_target))
            target = fmt::format("{{\"kind\":\"offset\",\"offset\":{}}}", o->offset);
        else if (const auto* s = std::get_if<SpecialTarget>(&link_target))
            target = fmt::format("{{\"kind\":\"special\",\"value\":{}}}", s->value);
        else {
            const auto& e = std::get<ExternalTarget>(link_target);
            // A missing part of an external target becomes an empty string, whereas a nameless
            // anchor further down becomes null.
            auto str = [](const read::names::SharedBytes& b) { return json_string(b ? bytes_text(*b) : ""); };
            target = fmt::format("{{\"kind\":\"external\",\"document\":{},\"page\":{},\"anchor\":{}}}", str(e.document),
                                 str(e.page), str(e.anchor));
        }
        links.push_back(fmt::format("{{\"start\":{},\"end\":{},\"target\":{}}}", l.start, l.end, target));
    }
    for (const auto& [i, sp] : page.special_links)
        specials.push_back(
            fmt::format("{{\"link\":{},\"class\":{},\"value\":{}}}", i, static_cast<int>(sp.kind), sp.value));
    for (const auto& a : page.anchors)
        anchors.push_back(fmt::format("{{\"offset\":{},\"name\":{}}}", a.offset,
                                      page.anchor_name(a) ? json_string(bytes_text(*page.anchor_name(a))) : "null"));
    // The page background is a field of its own beside the one inside "properties"; both are raw
    // colour words.
    return fmt::format(
        "{{\"index\":{},\"start\":{},\"end\":{},\"properties\":{},\"background\":{},\"warnings\":[{}],"
        "\"blocks\":{},\"links\":[{}],\"special_links\":[{}],\"anchors\":[{}]}}",
        page.index, page.start, page.end, json_block_properties(page.properties), page.background,
        fmt::join(anomalies, ","), json_blocks(page.blocks), fmt::join(links, ","), fmt::join(specials, ","),
        fmt::join(anchors, ","));
}

}  // namespace folivex::testsupport
