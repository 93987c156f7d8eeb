// The writer's steps in record order. Every record number written into
// another record is the list index at the time of its append. With a Store,
// each step's trace is committed right after its records are appended, and
// the committed records are forgotten, so the Store holds record 0 and one
// trace at a time until the cell layout writes through it.
#include "engine/doc/writer.hpp"

#include <algorithm>
#include <type_traits>

#include "engine/doc/cells/layout.hpp"
#include "engine/doc/property_records.hpp"
#include "engine/doc/sections.hpp"
#include "engine/doc/trace.hpp"
#include "format/vocabulary.hpp"
#include "format/write/text_records.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::doc {

namespace {

using engine::EngineError;
using engine::EngineResult;
using write::store::RecordPiece;
using write::store::Store;

constexpr char ORIGIN[] = "doc/writer";
constexpr std::uint8_t CLASS_PAGES = 2;
constexpr std::size_t ROWS_PER_RECORD = 1024;
using format::Section;

// The state the steps share. records only grows at its end, since a record's index is the number
// that others already hold. options is a reference and must outlive the writer.
struct Writer {
    explicit Writer(const WriterOptions& o) : options(o) {}

    const WriterOptions& options;
    // One empty record, so the first next() is 1; closing_records fills it when the rest is known.
    std::vector<Bytes> records{Bytes{}};  // record 0's place
    SectionDirectory sections;
    std::vector<DirectoryEntry> directory;
    std::optional<Store> store;
    // The first of the text records left to be written into the image.
    std::optional<std::size_t> placed_text;
    // Record numbers that go into record 0; a step that does not run leaves its field at 0.
    std::uint16_t paragraph_groups = 0, instance_groups = 0, property_directory = 0, messages = 0;

    // Has to be read before the append whose first record it is to name.
    std::uint16_t next() const { return static_cast<std::uint16_t>(records.size()); }
    Store* store_ptr() { return store ? &*store : nullptr; }

    // The store trace is the format's self-check of every record: the same
    // records built again as Store operations must come out byte for byte.
    // Only documents that keep a Store check it, so a trace made on the spot
    // is made only then, off the path of the pages without one.
    EngineResult<void> commit(const Trace& trace, std::uint16_t first) {
        if (!store) return {};
        // Covers all records from first to the end of the list, so a step must commit before the
        // next one appends.
        const std::span<const Bytes> written(records.data() + first, records.size() - first);
        return trace::commit_trace(*store, trace, first, written, ORIGIN);
    }
    // The requires clause keeps a ready trace out of this overload: images.trace is not const, so
    // it would match MakeTrace&& better than const Trace& and then be called as a function.
    template <class MakeTrace>
    requires std::is_invocable_r_v<Trace, MakeTrace> EngineResult<void> commit(MakeTrace&& make, std::uint16_t first) {
        if (!store) return {};
        return commit(make(), first);
    }
};

// Record 0 is created here at its full size and is not forgotten, so the Store's next number is 1,
// as is w.next().
EngineResult<void> open_store(Writer& w) {
    w.store.emplace();
    w.store->add_chunk();
    const RecordPiece create[] = {RecordPiece::Create{format::record0::SIZE}};
    const auto numbers = w.store->apply(create);
    if (!numbers) return std::unexpected(EngineError(engine::store_status(numbers.error())));
    if (numbers->size() != 1 || (*numbers)[0] != 0)
        return std::unexpected(
            EngineError::internal("doc/writer: record 0", "the store trace of record 0 does not create record 0"));
    return {};
}

EngineResult<void> text_records(Writer& w, const Bytes& text) {
    // Compressed on the machine's cores (or stored, for a document the
    // reader opens from memory); the records, and their traces when a Store
    // is kept, are then committed one by one in order.
    namespace tr = write::text_records;
    std::vector<tr::TextRecord> made;
    tr::PendingRecords* pending = w.options.pending_text;
    // Pending records count only if they were made from this very buffer, compared by address and
    // size. The document reaches this step by moves, which keep a vector's buffer, so the address
    // still holds.
    const bool taken = pending && pending->text().data() == text.data() && pending->text().size() == text.size();
    if (taken && !w.store && pending->stored_in_place()) {
        // Stored records are written straight into the document's image:
        // here they only take their places in the list.
        w.placed_text = w.next();
        // Rounded up: a text one byte longer than RECORD_TEXT takes two places and an empty one
        // takes none. The places hold no bytes, but later records get the same numbers as if they
        // were filled.
        append_section(w.sections, Section::Text,
                       std::vector<Bytes>((text.size() + tr::RECORD_TEXT - 1) / tr::RECORD_TEXT), w.records);
        return {};
    }
    if (taken)
        made = pending->take(w.store.has_value());
    else
        made = tr::write_records(text, {.keep_segments = w.store.has_value(), .stored = w.options.stored_text});
    std::vector<Bytes> run;
    run.reserve(made.size());
    const std::uint16_t first = w.next();
    for (auto& rec : made) {
        if (w.store) {
            // The records are not in w.records yet, so the number is counted from the run: first 1
            // with two already moved gives 3.
            const auto number = static_cast<std::uint16_t>(first + run.size());
            const Bytes* one = &rec.bytes;
            if (auto s = trace::commit_trace(*w.store, write::text_records::text_record_trace(rec), number,
                                             std::span<const Bytes>(one, 1), ORIGIN);
                !s)
                return s;
        }
        run.push_back(std::move(rec.bytes));
    }
    append_section(w.sections, Section::Text, std::move(run), w.records);
    return {};
}

// Writes one six-byte entry for each page class in the order given: class 5 gives 0x06, 0x0A and
// four zeros. The section is a header record and a single class record, so the trace's only first
// entry is 0.
EngineResult<void> class_two(Writer& w, const assembly::ClassOrder& order) {
    std::vector<assembly::Record> entries;
    for (std::uint8_t c : order.classes)
        entries.push_back({0x06, static_cast<std::uint8_t>((2 * c) & 0xFF), 0, 0, 0, 0});
    const std::uint16_t first = w.next();
    append_section(w.sections, Section::PageClasses,
                   {assembly::class_header_record(CLASS_PAGES, static_cast<std::uint16_t>(entries.size())),
                    assembly::class_record(CLASS_PAGES, entries)},
                   w.records);
    const std::uint16_t firsts[] = {0};
    return w.commit([&] { return doc::assembly::class_trace(CLASS_PAGES, firsts, entries); }, first);
}

// Each page's start is a key and its index from the class order is the value, so this step and
// class_two must be given the same order. order.indexes needs a value for each page.
EngineResult<void> page_starts(Writer& w, const AssembledDocument& d, const assembly::ClassOrder& order) {
    std::vector<std::uint32_t> keys, values;
    for (std::size_t i = 0; i < d.pages.size(); ++i) {
        keys.push_back(d.pages[i].start);
        values.push_back(order.indexes[i]);
    }
    std::vector<Bytes> run;
    for (std::size_t at = 0; at < keys.size(); at += KEYS_PER_RECORD) {
        const std::size_t n = std::min(KEYS_PER_RECORD, keys.size() - at);
        // A record ends where the next one's first key starts, the last at the end of the text.
        // With one page more than KEYS_PER_RECORD, the first record ends at the last page's start
        // and the second holds that page alone.
        const std::uint32_t end = at + n < keys.size() ? keys[at + n] : static_cast<std::uint32_t>(d.text.size());
        run.push_back(
            table_record(variant::PAGE_STARTS, U32s(keys).subspan(at, n), end, OneList{U32s(values).subspan(at, n)}));
    }
    const std::uint16_t first = w.next();
    append_section(w.sections, Section::PageStarts, std::move(run), w.records);
    if (!w.store) return {};
    return w.commit(
        [&] { return table_trace(variant::PAGE_STARTS, keys, values, static_cast<std::uint32_t>(d.text.size())); },
        first);
}

// table_trace_high is the counterpart of table_records for both kinds of runs; page_starts uses
// table_trace instead. Records and trace must agree byte for byte or the commit fails, though only
// in documents that keep a Store.
EngineResult<void> runs(Writer& w, Section section, std::uint8_t kind, const std::vector<std::uint32_t>& keys,
                        const std::vector<std::uint32_t>& values) {
    const std::uint16_t first = w.next();
    append_section(w.sections, section, table_records(kind, keys, values), w.records);
    if (!w.store) return {};
    return w.commit([&] { return table_trace_high(kind, keys, values); }, first);
}

EngineResult<void> property_records(Writer& w, const AssembledDocument& d) {
    // Pointers are sorted, which leaves d untouched and copies no kind. The sort is stable, so
    // records of the same kind keep the order they have in d.
    std::vector<const EncodedKind*> kinds;
    for (const EncodedKind& k : d.property_records) kinds.push_back(&k);
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const EncodedKind* a, const EncodedKind* b) { return a->kind < b->kind; });
    for (const EncodedKind* k : kinds) {
        const std::uint16_t n = w.next();
        w.records.push_back(property_record(*k));
        w.directory.push_back({n, k->kind, 1});
        if (w.store)
            if (auto s = w.commit([&] { return property_record_trace(*k); }, n); !s) return s;
    }
    return {};
}

// 2500 rows make records of 1024, 1024 and 452. The Store check gets the whole row list rather
// than the slices, so commit_link_rows has to cut it at the same places.
EngineResult<void> link_rows(Writer& w, const std::vector<Row>& rows) {
    std::vector<Bytes> run;
    const std::span<const Row> all(rows);
    for (std::size_t at = 0; at < rows.size(); at += ROWS_PER_RECORD)
        run.push_back(row_table_record(all.subspan(at, std::min(ROWS_PER_RECORD, rows.size() - at)), 1));
    const std::uint16_t first = w.next();
    append_section(w.sections, Section::Links, std::move(run), w.records);
    if (!w.store) return {};
    // Taken after the append, since a growing list can move its records and leave an earlier span
    // dangling.
    const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
    return commit_link_rows(w.store_ptr(), written, first, rows);
}

// Needs an open Store, which assemble provides for a document with a table layout. Both class
// sections are appended first and then committed together against one trace. The instance records
// are handed back, since directory_records places them later.
EngineResult<std::vector<Bytes>> tables(Writer& w, TableLayout& t) {
    const std::uint16_t first = w.next();
    std::vector<Bytes> c0{t.class0.header}, c1{t.class1.header};
    c0.insert(c0.end(), t.class0.records.begin(), t.class0.records.end());
    c1.insert(c1.end(), t.class1.records.begin(), t.class1.records.end());
    append_section(w.sections, Section::TableClasses, std::move(c0), w.records);
    append_section(w.sections, Section::RowGroupClasses, std::move(c1), w.records);
    const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
    if (auto s = commit_class_tables(w.store_ptr(), written, first, t.trace); !s) return std::unexpected(s.error());
    // write_cell_layout writes through the Store itself, starting from the number given as
    // w.next(). Had an earlier step gone uncommitted, the two counts would differ and the layout's
    // numbers would not fit the list.
    if (static_cast<std::uint16_t>(w.store->record_count()) != w.next())
        return std::unexpected(
            EngineError::internal(ORIGIN, "the Store's record count differs from the writer's before the cell layout"));
    auto layout = cells::write_cell_layout(t.state, w.next(), *w.store);
    if (!layout) return std::unexpected(layout.error());
    for (Bytes& r : layout->layout_records) w.records.push_back(std::move(r));
    // From here on records are appended without a replay into the Store.
    if (!t.instance_groups.empty()) w.instance_groups = grouped_table(1, t.instance_groups, w.records);
    return std::move(layout->instance_records);
}

// The directory entry names the first number and the count, so it is made before the run is
// appended. An empty run gets no entry.
void listed(Writer& w, std::uint8_t kind, std::vector<Bytes> run) {
    if (run.empty()) return;
    w.directory.push_back({w.next(), kind, static_cast<std::uint16_t>(run.size())});
    for (Bytes& r : run) w.records.push_back(std::move(r));
}

// The charset number record 0 gives the text, by the writer's charset code.
std::uint16_t text_charset_number(std::uint8_t code) {
    using format::Charset;
    namespace wn = write::names;
    // Latin-1 text gets the number of Charset::None, and a code that is neither of the two named
    // falls to UTF-8.
    return format::mib(code == wn::NAMES_LATIN1         ? Charset::None
                       : code == wn::NAMES_WINDOWS_1252 ? Charset::Windows1252
                                                        : Charset::Utf8);
}

// Must be the last step: it reads the final record count, the section directory and the numbers
// the other steps left in w.
Bytes record_zero(const Writer& w, const AssembledDocument& d, DocumentDate date, std::size_t exported,
                  std::size_t link_names) {
    namespace r0 = format::record0;
    Bytes r(r0::SIZE, 0);
    std::ranges::copy(r0::VERSION_BYTES, r.begin() + r0::VERSION);
    std::ranges::copy(r0::SIGNATURE_BYTES, r.begin() + r0::SIGNATURE);
    // The date is packed from the low end: 16 bits of year, then one byte each for month, day,
    // hour, minute and second. The month sits at bits 16 to 23, the second at 48 to 55.
    const std::uint64_t p = date.packed;
    bytes::put16(r, r0::YEAR, p & 0xFFFF);
    r[r0::MONTH] = static_cast<std::uint8_t>(p >> 16);
    r[r0::DAY] = static_cast<std::uint8_t>(p >> 24);
    r[r0::HOUR] = static_cast<std::uint8_t>(p >> 32);
    r[r0::MINUTE] = static_cast<std::uint8_t>(p >> 40);
    r[r0::SECOND] = static_cast<std::uint8_t>(p >> 48);
    bytes::put32(r, r0::TEXT_LENGTH, static_cast<std::uint32_t>(d.text.size()));
    bytes::put16(r, r0::BLOCKS_PER_RECORD, r0::TEXT_BLOCKS_PER_RECORD);
    bytes::put16(r, r0::BLOCK_SIZE, r0::TEXT_BLOCK_SIZE);
    // Held at 65535 rather than cut to its low 16 bits, which would turn 65536 pages into 0.
    bytes::put16(r, r0::PAGE_COUNT, static_cast<std::uint32_t>(std::min<std::size_t>(d.pages.size(), 0xFFFF)));
    const std::size_t n = w.records.size();
    // Counts on the two closing records being the last in the list: with 40 records they are 38
    // and 39.
    bytes::put16(r, r0::CLOSING_RECORD, static_cast<std::uint32_t>(n - 2));
    bytes::put16(r, r0::BOOKMARK_RECORD, static_cast<std::uint32_t>(n - 1));
    if (w.options.text_charset == write::names::NAMES_UTF8)
        bytes::put16(r, r0::ENCODING_FLAGS, format::encoding_flag::UTF8);
    std::ranges::copy(r0::FIXED_BLOCK_BYTES, r.begin() + r0::FIXED_BLOCK);
    bytes::put16(r, r0::CHARSET_NUMBER, text_charset_number(w.options.text_charset));
    // The Names section holds the exported names first, so these two counts tell where the link
    // names begin.
    bytes::put16(r, r0::EXPORTED_NAME_RECORDS, static_cast<std::uint32_t>(exported));
    bytes::put16(r, r0::LINK_NAME_RECORDS, static_cast<std::uint32_t>(link_names));
    bytes::put16(r, r0::DIRECTORY_MARK, r0::DIRECTORY_MARK_VALUE);
    bytes::put16(r, r0::PROPERTY_DIRECTORY, w.property_directory);
    bytes::put16(r, r0::GROUPS_RECORD, w.paragraph_groups);
    bytes::put16(r, r0::SECOND_GROUPS_RECORD, w.instance_groups);
    bytes::put16(r, r0::MESSAGES_RECORD, w.messages);
    bytes::put16(r, r0::SECTION_COUNT_FIELD, format::SECTION_COUNT);
    // Section s has its first record and its record count at the same place, 2 * s, in two
    // separate arrays.
    for (std::size_t s = 0; s < format::SECTION_COUNT; ++s) {
        bytes::put16(r, r0::SECTION_FIRST_RECORDS + 2 * s, w.sections.first[s]);
        bytes::put16(r, r0::SECTION_RECORD_COUNTS + 2 * s, w.sections.count[s]);
    }
    return r;
}

// The images the page queue made, placed at the record numbers it planned.
EngineResult<void> image_records(Writer& w, ImageRecords& images) {
    // The images follow the text records directly, so the plan holds only if the text took as many
    // records as it assumed. A difference stops the write here.
    if (w.next() != images.first)
        return std::unexpected(
            EngineError::internal(ORIGIN, "image records that would not start at the planned record number"));
    const std::uint16_t first = w.next();
    for (Bytes& r : images.records) w.records.push_back(std::move(r));
    if (auto s = w.commit(images.trace, first); !s) return std::unexpected(s.error());
    return {};
}

// The paragraph groups' table, committed to the Store at the number it keeps.
EngineResult<void> paragraph_group_records(Writer& w, const std::vector<std::vector<Row>>& groups) {
    const std::uint16_t first = w.next();
    w.paragraph_groups = grouped_table(0, groups, w.records);
    if (w.store) {
        // Read before the commit, when the Store's count is the number its next record will get.
        // grouped_table's answer must be that number.
        if (w.paragraph_groups != w.store->record_count())
            return std::unexpected(EngineError::internal(
                ORIGIN, "a paragraph-group record whose number differs from the Store's record count"));
        const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
        if (auto s = commit_grouped_table(w.store_ptr(), written, first, groups); !s) return std::unexpected(s.error());
    }
    return {};
}

// The image maps' and the markers' sections, each committed to the Store.
EngineResult<void> map_and_marker_records(Writer& w, const AssembledDocument& d) {
    if (d.map_tables.count != 0) {
        auto maps = map_table_record(d.map_tables.bytes, d.map_tables.index_size, d.map_tables.count);
        if (!maps) return std::unexpected(maps.error());
        const std::uint16_t first = w.next();
        append_section(w.sections, Section::ImageMaps, std::move(maps->records), w.records);
        const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
        if (auto s = commit_map_tables(w.store_ptr(), written, first, maps->trace); !s)
            return std::unexpected(s.error());
    }
    if (!d.marker_offsets.empty()) {
        const std::uint16_t first = w.next();
        append_section(w.sections, Section::Markers, marker_tables(d.marker_offsets, d.marker_values), w.records);
        const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
        if (auto s = commit_markers(w.store_ptr(), written, first, d.marker_offsets, d.marker_values); !s)
            return std::unexpected(s.error());
    }
    return {};
}

// The regions, the preformatted items, the listed tables and the property directory.
void directory_records(Writer& w, AssembledDocument& d, std::vector<Bytes> instances) {
    append_section(w.sections, Section::Regions, region_tables(d.region_rows, ROWS_PER_RECORD), w.records);
    if (d.pre_items && !d.pre_items->records.empty()) {
        w.directory.push_back(
            {w.next(), d.pre_items->directory_kind, static_cast<std::uint16_t>(d.pre_items->records.size())});
        append_section(w.sections, Section::Preformatted, std::move(d.pre_items->records), w.records);
    }
    listed(w, DIRECTORY_IMAGE_TABLE, std::move(d.image_table));
    listed(w, DIRECTORY_TABLE_INSTANCES, std::move(instances));
    // The property directory comes last because it lists the entries gathered so far, from
    // property_records up to the table instances.
    w.property_directory = w.next();
    w.records.push_back(property_directory_record(w.directory));
}

// The messages, the names (exported ones first), the closing records and record zero.
void closing_records(Writer& w, const AssembledDocument& d, const WriterOptions& options, DocumentDate date,
                     std::vector<Bytes> link_names, std::vector<Bytes> export_names) {
    if (options.messages) {
        w.messages = w.next();
        w.records.push_back(*options.messages);
    }
    // Names handed in by the caller win; otherwise they are made from options, and only when asked
    // for.
    if (export_names.empty() && options.export_names)
        export_names = write::names::write_name_chunks(options.names, options.text_charset);
    const std::size_t exported = export_names.size(), linked = link_names.size();
    std::vector<Bytes> names = std::move(export_names);
    for (Bytes& r : link_names) names.push_back(std::move(r));
    append_section(w.sections, Section::Names, std::move(names), w.records);
    // Nothing may be appended after these two: record_zero finds them as n - 2 and n - 1.
    for (int closing = 0; closing < 2; ++closing)
        w.records.emplace_back(std::begin(format::CLOSING_RECORD_BYTES), std::end(format::CLOSING_RECORD_BYTES));
    w.records[0] = record_zero(w, d, date, exported, linked);
}

}  // namespace

// The steps run in the order their records are to stand, so moving one changes the numbers of
// those after it. d is used up on the way; its text moves out last, since page_starts and
// record_zero still read its size.
EngineResult<WriterOutput> assemble(AssembledDocument d, const WriterOptions& options, DocumentDate date,
                                    std::vector<Bytes> link_names, std::vector<Bytes> export_names) {
    // Records still being made of d.text when a step fails before taking
    // them: their helpers stop before the text goes with d.
    struct StopPending {
        // As a local it is destroyed before the parameter d, on success as well as on failure.
        write::text_records::PendingRecords* pending;
        ~StopPending() {
            if (pending) pending->stop();
        }
    } stop_pending{options.pending_text};
    Writer w(options);
    const assembly::ClassOrder order = doc::assembly::order_by_frequency(d.pages);
    WriterOutput out;
    out.link_rows = link_row_iter(d).size();
    // Only documents with images or a table layout keep a Store; the others skip the traces. It
    // has to be open before text_records, whose records are the first to be committed.
    if (d.image_records || d.table_layout)
        if (auto s = open_store(w); !s) return std::unexpected(s.error());
    if (options.document_charset == format::mib(format::Charset::Utf16))
        // UTF-16 text would need its blocks byte-swapped before compression,
        // which the text writer does not do; no page sets this charset.
        return std::unexpected(EngineError::internal(
            "doc/writer: text records", "a document charset of UTF-16, which the text writer does not write"));

    if (auto s = text_records(w, d.text); !s) return std::unexpected(s.error());
    if (d.image_records)
        if (auto s = image_records(w, *d.image_records); !s) return std::unexpected(s.error());
    if (auto s = class_two(w, order); !s) return std::unexpected(s.error());
    if (auto s = page_starts(w, d, order); !s) return std::unexpected(s.error());
    if (auto s =
            runs(w, Section::BlockProperties, variant::PARAGRAPH_RUNS, d.paragraph_run_starts, d.paragraph_run_values);
        !s)
        return std::unexpected(s.error());
    if (auto s =
            runs(w, Section::RunProperties, variant::CHARACTER_RUNS, d.character_run_starts, d.character_run_values);
        !s)
        return std::unexpected(s.error());
    if (!d.paragraph_groups.empty())
        if (auto s = paragraph_group_records(w, d.paragraph_groups); !s) return std::unexpected(s.error());
    if (auto s = property_records(w, d); !s) return std::unexpected(s.error());
    if (auto s = map_and_marker_records(w, d); !s) return std::unexpected(s.error());
    if (!d.link_rows.empty())
        if (auto s = link_rows(w, d.link_rows); !s) return std::unexpected(s.error());
    std::vector<Bytes> instances;
    if (d.table_layout) {
        auto r = tables(w, *d.table_layout);
        if (!r) return std::unexpected(r.error());
        instances = std::move(*r);
    }
    directory_records(w, d, std::move(instances));
    closing_records(w, d, options, date, std::move(link_names), std::move(export_names));
    out.records = std::move(w.records);
    // The text moves with its place: the records still to be written point into it.
    if (w.placed_text) out.placed_text = write::text_records::PlacedText{*w.placed_text, std::move(d.text)};
    return out;
}

EngineResult<WriterOutput> write_assembled(AssembledForWriter assembled, const WriterOptions& options,
                                           DocumentDate date, std::vector<Bytes> link_names,
                                           std::vector<Bytes> export_names) {
    return assemble(std::move(*assembled.document), options, date, std::move(link_names), std::move(export_names));
}

}  // namespace folivex::doc
