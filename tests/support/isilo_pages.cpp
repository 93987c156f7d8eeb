// Writer of iSilo documents with pages, properties, links, tables and images.
#include "tests/support/isilo_pages.hpp"

#include <algorithm>
#include <array>

#include "platform/base/bytes.hpp"
#include "tests/support/isilo_doc.hpp"
#include "tests/support/isilo_names.hpp"
#include "tests/support/isilo_records.hpp"

namespace folivex::testsupport {

namespace {

using Items = std::array<std::optional<ByteVec>, 3>;

// Records of at most 4096 rows, so that long lists stay within the 16-bit
// offsets of a table record.
std::vector<ByteVec> key_value_run(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& rows) {
    // 5000 rows give records of 4096 and 904. No rows give an empty run, so TableSpec::build,
    // which throws without keys, is never called for them.
    std::vector<ByteVec> run;
    for (std::size_t from = 0; from < rows.size(); from += 4096) {
        TableSpec t;
        for (std::size_t i = from; i < std::min(rows.size(), from + 4096); ++i) {
            t.keys.push_back(rows[i].first);
            t.values.push_back(rows[i].second);
        }
        run.push_back(t.build());
    }
    return run;
}

}  // namespace

// Record numbers follow the order of the `add` calls, so moving a step renumbers what comes after
// it. Two records are referred to before their content is known, the property directory and the
// shared table starts; both are added empty and filled in later through their number less one. The
// fields of record 0 are set along the way and written at the end.
ByteVec PageDocSpec::build() const {
    ISiloBuilder b;
    b.record0.charset_number = charset_number;
    b.record0.encoding_flags = encoding_flags;
    b.text(ByteVec(text.begin(), text.end()), stored_blocks);
    if (!page_starts.empty()) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
        for (std::uint32_t s : page_starts) rows.emplace_back(s, 0);
        b.section(read::Section::PageStarts, key_value_run(rows));
    }
    // These three sections are written even when empty, then as a count of 0; page starts, links,
    // preformatted ranges and names are left out instead.
    b.section(read::Section::BlockProperties, key_value_run(blocks));
    b.section(read::Section::RunProperties, key_value_run(runs));
    b.section(read::Section::Markers, key_value_run(markers));
    if (!links.empty()) {
        // Records of at most 4096 rows, so that long link lists stay within
        // the 16-bit offsets of a table record.
        std::vector<ByteVec> run;
        for (std::size_t from = 0; from < links.size(); from += 4096) {
            TableSpec t;
            t.variant = 2;
            t.second_values.emplace();
            bool second = true;
            for (std::size_t i = from; i < std::min(links.size(), from + 4096); ++i) {
                t.keys.push_back(links[i].start);
                t.values.push_back(links[i].length);
                t.second_values->push_back(links[i].value.value_or(0));
                // One link without a value drops the second column for its whole record, though
                // not for the other records of the run. The 0 pushed above only keeps the columns
                // equally long until then.
                second = second && links[i].value;
            }
            if (!second) t.variant = 0;
            run.push_back(t.build());
        }
        b.section(read::Section::Links, std::move(run));
    }
    if (!preformatted.empty()) {
        TableSpec t;
        t.variant = 2;
        t.column_code = 3;
        ByteVec column{0, 0}, entries, extension;
        for (const Preformatted& p : preformatted) {
            t.keys.push_back(p.start);
            t.values.push_back(p.length);
            // Both high bytes go to the extension when either value needs one, and the flag 0x10
            // marks the entry. With a = 300 and b = 5 the entry ends in 0x2C, 0x05 and the
            // extension gets 0x01, 0x00.
            const bool wide = p.a > 255 || p.b > 255;
            entries.insert(entries.end(), {static_cast<std::uint8_t>(wide ? 0x10 : 0), p.c,
                                           static_cast<std::uint8_t>(p.a), static_cast<std::uint8_t>(p.b)});
            if (wide)
                extension.insert(extension.end(),
                                 {static_cast<std::uint8_t>(p.a >> 8), static_cast<std::uint8_t>(p.b >> 8)});
        }
        const auto header = static_cast<std::uint16_t>(entries.size());
        // The column opens with the byte length of its entries, four per range, so the extension
        // can be found behind them.
        column = {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
        column.insert(column.end(), entries.begin(), entries.end());
        column.insert(column.end(), extension.begin(), extension.end());
        t.byte_column = column;
        b.section(read::Section::Preformatted, {t.build()});
    }
    if (!name_records.empty()) b.section(read::Section::Names, name_records);

    // Property directory and records.
    std::vector<DirectorySpec> directory;
    // Reserved now and filled in last, since the directory lists records that are added after it.
    const std::uint16_t directory_record = b.add({});
    auto run = [&](std::uint8_t kind, ByteVec record) {
        // The number is read before the record is added, so it is the record's own. Arguments are
        // built before this runs, so records added while preparing one, such as image tiles, come
        // first.
        directory.push_back(
            {.kind = kind, .first_record = b.next_record(), .record_count = 1, .widths = kind_widths(kind)});
        b.add(std::move(record));
    };
    // These seven kinds get the same rows whatever the spec holds.
    run(0, property_record(0, 0, {{{0x00, 12}}}));
    run(1, property_record(1, 0, {{{0, 0xFF, 0, 0}}, {{0, 0, 0, 0xFF}}, {{0, 0xEE, 0xEE, 0xEE}}}));
    run(2, property_record(2, 0, {{{0, 1}}, {{0, 0}, Items{ByteVec{0, 3}}}}));
    run(4, property_record(4, 0, {{{0, 4}}}));
    run(6,
        property_record(
            6, 0,
            {{{1, 0, 0, 0}}, {{2, 0, 2, 0}}, {{3, 0, 0, 0}, Items{std::nullopt, std::nullopt, ByteVec{0, 12, 0, 0}}}}));
    run(7, property_record(7, 0, {{{0x04, 0, 0, 0}}, {{0x01, 0, 0, 0}}, {{0x02, 0, 0, 1}}}));
    run(8,
        property_record(8, 0, {{{0, 0}, Items{ByteVec{0x01, 1, 3, 100}}}, {{0, 0}, Items{ByteVec{0x00, 0, 0, 50}}}}));
    if (!images.empty()) {
        std::vector<ImageEntrySpec> entries;
        for (auto [w, h] : images) entries.push_back({.width = w, .height = h});
        // Bitmaps are matched to images by index. An image with an empty or absent bitmap keeps
        // its size but gets no tile record, and surplus bitmaps are ignored.
        for (std::size_t i = 0; i < entries.size() && i < image_bitmaps.size(); ++i) {
            if (image_bitmaps[i].empty()) continue;
            entries[i].first_record = b.next_record();
            b.add(tile_record({image_bitmaps[i]}));
        }
        run(9, image_table_record(0, entries));
    }

    if (!tables.empty()) {
        std::vector<ByteVec> class0, class1;
        std::vector<InstanceSpec> instances;
        ByteVec shared{0x04, 0x09, 0, 0};
        // Reserved before the loop because split tables add records of their own inside it, while
        // the shared starts keep growing until the last table.
        const std::uint16_t shared_record = b.add({});
        for (std::size_t i = 0; i < tables.size(); ++i) {
            const Table& t = tables[i];
            std::uint32_t cells = 0, rows = 0;
            ByteVec list;
            for (const RowGroup& g : t.row_groups) {
                cells += static_cast<std::uint32_t>(g.cells.size());
                rows += g.rows;
                // The index of the row group class pushed at the end of this pass. It is numbered
                // across all tables: groups of 2, 1 and 1 give the lists 0, 1, then 2, then 3. One
                // byte holds it, which allows 256 row groups in a document.
                list.push_back(static_cast<std::uint8_t>(class1.size()));
                // The first byte is the length of the fixed head. Formats follow, one byte per
                // cell and padded to an even count, then four bytes per cell: two cells make 4 + 2
                // + 8 = 14 bytes, one cell 4 + 1 + 1 + 4 = 10.
                ByteVec e{4, 0x04, static_cast<std::uint8_t>(g.cells.size()), static_cast<std::uint8_t>(g.rows)};
                for (const Cell& c : g.cells) e.push_back(c.format);
                if (g.cells.size() % 2) e.push_back(0);
                for (const Cell& c : g.cells)
                    e.insert(e.end(),
                             {static_cast<std::uint8_t>(c.column), static_cast<std::uint8_t>(c.row),
                              static_cast<std::uint8_t>(c.column_span), static_cast<std::uint8_t>(c.row_span)});
                class1.push_back(std::move(e));
            }
            if (list.size() % 2) list.push_back(0);
            // The head is 14 bytes long, these six and four 16-bit fields; the list of row group
            // classes follows it.
            ByteVec e{14, 0x04, 1, 1, 2, t.format};
            bytes::put16(e, t.columns);
            bytes::put16(e, t.rows);
            bytes::put16(e, static_cast<std::uint32_t>(t.row_groups.size()));
            bytes::put16(e, cells);
            e.insert(e.end(), list.begin(), list.end());
            class0.push_back(std::move(e));

            // Starts: group starts (the first left out without a caption),
            // then each group's further cells.
            // Relative starts take two bytes, absolute ones four.
            const auto put_start = [&](ByteVec& out, std::uint32_t v) {
                t.relative ? bytes::put16(out, v) : bytes::put32(out, v);
            };
            ByteVec group_starts, cell_starts;
            for (std::size_t g = 0; g < t.row_groups.size(); ++g) {
                const auto& cs = t.row_groups[g].cells;
                const std::uint32_t gs = cs.empty() ? 0 : cs[0].start;
                // Relative group starts count from the table's start, and relative cell starts
                // from their group's. A group starts at its first cell, so that cell is not
                // repeated among the cell starts. In a table at 65 with cells at 66 and 69 and no
                // caption, only 69 - 66 = 3 is written.
                if (g > 0 || t.caption) put_start(group_starts, t.relative ? gs - t.start : gs);
                for (std::size_t k = 1; k < cs.size(); ++k)
                    put_start(cell_starts, t.relative ? cs[k].start - gs : cs[k].start);
            }
            InstanceSpec inst{.flags = static_cast<std::uint8_t>(t.relative ? 0x05 : 0),
                              .table_class = static_cast<std::uint16_t>(i)};
            if (t.split) {
                inst.flags |= 0x08;
                // Taken before the parts are added, so it names whichever part is written first.
                inst.layout_record = b.next_record();
                std::uint16_t group_records = 0, cell_records = 0;
                for (const ByteVec* part : {&group_starts, &cell_starts}) {
                    if (part->empty()) continue;
                    ByteVec r{0x04, 0x09, 0, 0};
                    r.insert(r.end(), part->begin(), part->end());
                    (part == &group_starts ? group_records : cell_records) = 1;
                    b.add(std::move(r));
                }
                // For a split table this field holds the number of group start records, 0 or 1,
                // instead of a byte offset. The cell starts come right after, at layout_record +
                // group_records; without group starts that is layout_record itself.
                inst.layout_offset = group_records;
                inst.extension = std::array<std::uint16_t, 3>{
                    t.caption, static_cast<std::uint16_t>(inst.layout_record + group_records), cell_records};
            } else {
                inst.layout_record = shared_record;
                // The offset has to be read before the starts are appended. The first table that
                // is not split gets 4, just behind the record's head; if it writes two absolute
                // starts, the next one gets 12.
                inst.layout_offset = static_cast<std::uint16_t>(shared.size());
                shared.insert(shared.end(), group_starts.begin(), group_starts.end());
                shared.insert(shared.end(), cell_starts.begin(), cell_starts.end());
                if (shared.size() % 2) shared.push_back(0);
                if (t.caption) inst.extension = std::array<std::uint16_t, 3>{t.caption, 0, 0};
            }
            instances.push_back(inst);
        }
        // Must wait for the loop's end, when all tables have appended their starts.
        b.records[shared_record - 1] = shared;
        b.section(read::Section::TableClasses, {class_header_record(), class_record(0, class0)});
        b.section(read::Section::RowGroupClasses, {class_header_record(), class_record(0, class1)});
        // Instances keep the order of `tables`, and each table pushed one class, so index i means
        // the same table here, in its class and in the rows below.
        run(11, instance_record(0, instances));

        // The second groups: one 04 02 record per nesting level.
        std::uint32_t levels = 0;
        // Tables in groups 0, 0 and 1 give two levels.
        for (const Table& t : tables) levels = std::max(levels, t.group + 1);
        std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
        for (std::uint32_t g = 0; g < levels; ++g) {
            TableSpec spec;
            spec.variant = 2;
            spec.second_values.emplace();
            for (std::size_t i = 0; i < tables.size(); ++i)
                if (tables[i].group == g) {
                    spec.keys.push_back(tables[i].start);
                    spec.values.push_back(tables[i].length);
                    spec.second_values->push_back(static_cast<std::uint32_t>(i));
                }
            // A level without tables still takes a pair, with a count of 0, so that later levels
            // keep their position and no table record is built without keys.
            if (spec.keys.empty()) {
                pairs.emplace_back(b.next_record(), 0);
                continue;
            }
            pairs.emplace_back(b.add(spec.build()), 1);
        }
        b.record0.second_groups_record = b.add(groups_record(1, pairs));
    }

    // Same layout as the table levels, but as set 0 and with the property as second value. A row
    // without a property is written as 0; unlike with links, the column stays.
    if (!groups.empty()) {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
        for (const auto& rows : groups) {
            if (rows.empty()) {
                pairs.emplace_back(b.next_record(), 0);
                continue;
            }
            TableSpec spec;
            spec.variant = 2;
            spec.second_values.emplace();
            for (const GroupRow& r : rows) {
                spec.keys.push_back(r.start);
                spec.values.push_back(r.length);
                spec.second_values->push_back(r.property.value_or(0));
            }
            pairs.emplace_back(b.add(spec.build()), 1);
        }
        b.record0.groups_record = b.add(groups_record(0, pairs));
    }

    // Every property record has been registered by now, so the reserved record can get its
    // content.
    b.records[directory_record - 1] = property_directory(directory);
    b.record0.property_directory = directory_record;
    return b.build();
}

// All positions are byte offsets into the text, so a change to the text means shifting them. The
// second string literal starts at offset 60, where the second page and the captioned table begin.
PageDocSpec rich_page_document() {
    PageDocSpec s;
    s.text =
        std::string("Title\n#12. #Item\nPic #\nTA1B1C2 wideTpre  code\nmore\nSee other") + "QCapXtin1in2tQ\nAfter\n";
    s.page_starts = {0, 60};
    s.blocks = {{0, 1}, {17, 0}, {60, 3}};
    s.runs = {{0, 1}, {6, 0}, {12, 2}, {17, 0}, {51, 3}, {55, 0}};
    // The first three markers sit on the # signs at 6, 11 and 21.
    s.markers = {{6, 1}, {11, 2}, {21, 0x10001}, {51, 1}, {74, 1}};
    s.links = {{24, 2, 46}, {55, 4, 0x40000000}, {66, 3, 0x7FF00005}};
    s.groups = {{{0, 60, 1}}, {{0, 23, 2}, {6, 11, 3}}};
    s.preformatted = {{36, 15, 1, 2, 3}};
    s.images = {{16, 8}, {32, 24}};
    // The first table has absolute starts in the shared record, the second is split with a
    // caption, and the third has relative starts. The third covers 65 to 72, inside the second
    // one's last cell, hence its group 1.
    s.tables = {
        {.start = 23,
         .length = 13,
         .columns = 2,
         .rows = 2,
         .format = 2,
         .row_groups = {{.rows = 1, .cells = {{.start = 24, .format = 1}, {.start = 26, .column = 1}}},
                        {.rows = 1, .cells = {{.start = 28, .column_span = 2}}}}},
        {.start = 60,
         .length = 14,
         .caption = 2,
         .columns = 2,
         .row_groups = {{.rows = 1, .cells = {{.start = 64}, {.start = 65, .column = 1}}}},
         .split = true},
        {.group = 1,
         .start = 65,
         .length = 8,
         .columns = 2,
         .row_groups = {{.rows = 1, .cells = {{.start = 66}, {.start = 69, .column = 1}}}},
         .relative = true},
    };
    // The anchor "item" points at 6, where the second line and the first marker are. Both records
    // keep their chunks stored.
    s.name_records = {
        ExportedNames{.pages = {{"home", {{"", 0}, {"item", 6}}}}}.build(),
        LinkNamesSpec{.documents = {{"other.pdb", 1}}, .pages = {{"start", 1}}, .anchors = {"top"}}.build(),
    };
    return s;
}

std::vector<std::pair<std::string, ByteVec>> page_seeds() {
    PageDocSpec plain;
    plain.text = "one\ntwo\nthree";
    // Each page starts right behind a line break: "one" and "two" take four bytes each with
    // theirs.
    plain.page_starts = {0, 4, 8};
    PageDocSpec utf16;
    utf16.charset_number = 1013;
    // The length is needed because the text holds NUL bytes, the first of which would otherwise
    // end it. Four characters take two bytes each, high byte first, so the marker offset 4 is the
    // third character, the # sign.
    utf16.text = std::string("\0a\0\n\0#\0b", 8);
    utf16.markers = {{4, 1}};
    return {
        {"pages-rich", rich_page_document().build()}, {"pages-plain", plain.build()}, {"pages-utf16", utf16.build()}};
}

}  // namespace folivex::testsupport
