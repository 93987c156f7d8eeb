// The writer's steps in record order. Every record number written into
// another record is the list index at the time of its append. With a Store,
// each step's trace is committed right after its records are appended, and
// the committed records are forgotten, so the Store holds record 0 and one
// trace at a time until the cell layout writes through it.
#include "engine/sdoc/writer.hpp"

#include <algorithm>

#include "engine/sdoc/cells/layout.hpp"
#include "engine/sdoc/props.hpp"
#include "engine/sdoc/sections.hpp"
#include "engine/sdoc/trace.hpp"
#include "format/write/text_records.hpp"

namespace folivex::sdoc {

namespace {

using engine::EngineError;
using engine::EngineResult;
using write::store::RecordPiece;
using write::store::Store;

// Turns a finished document into the numbered list of records that make up the output. assemble
// runs the steps; they append to Writer's records, note where their runs start and, while a Store
// is kept, commit traces under the same numbers. The order of the steps fixes the record numbers,
// so moving one changes what other records must refer to. Record 0 gathers counts and numbers from
// the rest and is filled last. A failing step ends the work with its error.
constexpr char ORIGIN[] = "sdoc/writer";
constexpr std::uint8_t CLASS_PAGES = 2;
constexpr std::size_t ROWS_PER_RECORD = 1024;
// Appended twice as the last two records; record_zero relies on their being last.
constexpr std::array<std::uint8_t, 8> CLOSING{0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Big-endian, and bits above the low 16 are dropped: 0x12345 is stored as 23 45. A caller whose
// value can be larger must clamp it first.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// State shared by the steps. A record's index in records is its number, so with record 0's place
// filled from the start the first appended record gets number 1. The group and message numbers
// stay 0 when there is nothing to write for them.
struct Writer {
    explicit Writer(const WriterOptions& o) : options(o) {}

    const WriterOptions& options;
    std::vector<Bytes> records{Bytes{}};  // record 0's place
    SectionDirectory sections;
    std::vector<DirectoryEntry> directory;
    std::optional<Store> store;
    std::uint16_t paragraph_groups = 0, instance_groups = 0, property_directory = 0, messages = 0;

    std::uint16_t next() const { return static_cast<std::uint16_t>(records.size()); }
    Store* store_ptr() { return store ? &*store : nullptr; }

    // Commits the records from first to the end of the list, so it has to run before the next step
    // appends more. Without a Store it does nothing and succeeds.
    EngineResult<void> commit(const Trace& trace, std::uint16_t first) {
        if (!store) return {};
        const std::span<const Bytes> written(records.data() + first, records.size() - first);
        return trace::commit_trace(*store, trace, first, written, ORIGIN);
    }
};

// Creates record 0 in the Store at its full size, before any other, so that the Store's numbering
// matches the Writer's list, where that place is already taken.
EngineResult<void> open_store(Writer& w) {
    w.store.emplace();
    w.store->add_chunk();
    const RecordPiece create[] = {RecordPiece::Create{RECORD0_SIZE}};
    const auto numbers = w.store->apply(create);
    if (!numbers) return std::unexpected(EngineError::code(numbers.error()));
    if (numbers->size() != 1 || (*numbers)[0] != 0)
        return std::unexpected(
            EngineError::internal("sdoc/writer: record 0", "the store trace of record 0 does not create record 0"));
    return {};
}

EngineResult<void> text_records(Writer& w, const Bytes& text) {
    // Compressed on the machine's cores (or stored, for a document the
    // reader opens from memory); the records, and their traces when a Store
    // is kept, are then committed one by one in order.
    namespace tr = write::text_records;
    std::vector<tr::TextRecord> made;
    tr::PendingRecords* pending = w.options.pending_text;
    // Records prepared in advance are taken only if they were made from this very buffer, judged
    // by address and length; an equal text in another buffer is written afresh.
    if (pending && pending->text().data() == text.data() && pending->text().size() == text.size())
        made = pending->take(w.store.has_value());
    else
        made = tr::write_records(text, {.keep_segments = w.store.has_value(), .stored = tr::stored_text_requested()});
    std::vector<Bytes> run;
    run.reserve(made.size());
    const std::uint16_t first = w.next();
    for (auto& rec : made) {
        if (w.store) {
            // The run is not yet in w.records, so next() stands still during the loop and the
            // number is counted from first: with first 1, the third record gets 1 + 2 = 3.
            const auto number = static_cast<std::uint16_t>(first + run.size());
            const Bytes* one = &rec.bytes;
            // The trace is committed from rec and its bytes, so this has to come before the bytes
            // are moved into run.
            if (auto s = trace::commit_trace(*w.store, write::text_records::text_record_trace(rec), number,
                                             std::span<const Bytes>(one, 1), ORIGIN);
                !s)
                return s;
        }
        run.push_back(std::move(rec.bytes));
    }
    append_section(w.sections, 0, std::move(run), w.records);
    return {};
}

// Writes one entry per class in order.classes, behind a header with their number. Twice the class
// is cut to eight bits: class 3 gives 6, class 200 gives 400 & 0xFF = 144. page_starts must be
// given the same ClassOrder.
EngineResult<void> class_two(Writer& w, const ClassOrder& order) {
    std::vector<Record> entries;
    for (std::uint8_t c : order.classes)
        entries.push_back({0x06, static_cast<std::uint8_t>((2 * c) & 0xFF), 0, 0, 0, 0});
    const std::uint16_t first = w.next();
    append_section(w.sections, 13,
                   {class_header_record(CLASS_PAGES, static_cast<std::uint16_t>(entries.size())),
                    class_record(CLASS_PAGES, entries)},
                   w.records);
    const std::uint16_t firsts[] = {0};
    return w.commit(cells::class_trace(CLASS_PAGES, firsts, entries), first);
}

EngineResult<void> page_starts(Writer& w, const AssembledDocument& d, const ClassOrder& order) {
    std::vector<std::uint32_t> keys, values;
    for (std::size_t i = 0; i < d.pages.size(); ++i) {
        keys.push_back(d.pages[i].start);
        values.push_back(order.indexes[i]);
    }
    std::vector<Bytes> run;
    for (std::size_t at = 0; at < keys.size(); at += KEYS_PER_RECORD) {
        const std::size_t n = std::min(KEYS_PER_RECORD, keys.size() - at);
        // A record closes with the first key of the next one, and the last record with the text
        // length, so the ranges join without a gap. With KEYS_PER_RECORD + 1 pages, the first
        // record ends where the last page starts.
        const std::uint32_t end = at + n < keys.size() ? keys[at + n] : static_cast<std::uint32_t>(d.text.size());
        run.push_back(
            table_record(variant::PAGE_STARTS, U32s(keys).subspan(at, n), end, OneList{U32s(values).subspan(at, n)}));
    }
    const std::uint16_t first = w.next();
    append_section(w.sections, 1, std::move(run), w.records);
    if (!w.store) return {};
    return w.commit(table_trace(variant::PAGE_STARTS, keys, values, static_cast<std::uint32_t>(d.text.size())), first);
}

EngineResult<void> runs(Writer& w, std::size_t section, std::uint8_t kind, const std::vector<std::uint32_t>& keys,
                        const std::vector<std::uint32_t>& values) {
    const std::uint16_t first = w.next();
    append_section(w.sections, section, table_records(kind, keys, values), w.records);
    if (!w.store) return {};
    return w.commit(table_trace_high(kind, keys, values), first);
}

// Sorts pointers, so the document's own list keeps its order; the stable sort leaves records of
// one kind as they came. Each record has its own directory entry and commit, so n is read anew for
// each.
EngineResult<void> property_records(Writer& w, const AssembledDocument& d) {
    std::vector<const EncodedKind*> kinds;
    for (const EncodedKind& k : d.property_records) kinds.push_back(&k);
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const EncodedKind* a, const EncodedKind* b) { return a->kind < b->kind; });
    for (const EncodedKind* k : kinds) {
        const std::uint16_t n = w.next();
        w.records.push_back(property_record(*k));
        w.directory.push_back({n, k->kind, 1});
        if (w.store)
            if (auto s = w.commit(property_record_trace(*k), n); !s) return s;
    }
    return {};
}

// Splits the rows into records of at most 1024: 2500 rows give 1024, 1024 and 452. The closing key
// is the end of the record's own last row (start 100, length 20 gives 120), not the next record's
// first key as in page_starts.
EngineResult<void> link_rows(Writer& w, const std::vector<Row>& rows) {
    std::vector<Bytes> run;
    for (std::size_t at = 0; at < rows.size(); at += ROWS_PER_RECORD) {
        const std::size_t n = std::min(ROWS_PER_RECORD, rows.size() - at);
        std::vector<std::uint32_t> keys, lengths, values;
        for (std::size_t i = at; i < at + n; ++i) {
            keys.push_back(rows[i].start);
            lengths.push_back(rows[i].length);
            values.push_back(rows[i].value);
        }
        const Row& last = rows[at + n - 1];
        run.push_back(table_record(variant::ROWS, keys, last.start + last.length, TwoLists{1, lengths, values}));
    }
    const std::uint16_t first = w.next();
    append_section(w.sections, 5, std::move(run), w.records);
    if (!w.store) return {};
    const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
    return commit_link_rows(w.store_ptr(), written, first, rows);
}

// Needs an open Store, which assemble provides whenever table_layout is set. Appends the two class
// tables, each header first, then the cell layout's records, and returns the instance records
// unwritten, since their place is later, after the section 6 and section 7 records.
EngineResult<std::vector<Bytes>> tables(Writer& w, TableLayout& t) {
    const std::uint16_t first = w.next();
    std::vector<Bytes> c0{t.class0.header}, c1{t.class1.header};
    c0.insert(c0.end(), t.class0.records.begin(), t.class0.records.end());
    c1.insert(c1.end(), t.class1.records.begin(), t.class1.records.end());
    append_section(w.sections, 11, std::move(c0), w.records);
    append_section(w.sections, 12, std::move(c1), w.records);
    const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
    if (auto s = commit_class_tables(w.store_ptr(), written, first, t.trace); !s) return std::unexpected(s.error());
    // The cell layout is given next() as its starting number but writes through the Store, so both
    // counts must agree here or the numbers would drift apart.
    if (static_cast<std::uint16_t>(w.store->record_count()) != w.next())
        return std::unexpected(
            EngineError::internal(ORIGIN, "the Store's record count differs from the writer's before the cell layout"));
    auto layout = cells::write_cell_layout(t.state, w.next(), *w.store);
    if (!layout) return std::unexpected(EngineError::code(layout.error()));
    // No commit follows: the layout has already gone through the Store. Nothing after this point
    // in assemble commits either, so a step with a trace has to come before tables.
    for (Bytes& r : layout->layout_records) w.records.push_back(std::move(r));
    if (!t.instance_groups.empty()) w.instance_groups = grouped_table(1, t.instance_groups, w.records);
    return std::move(layout->instance_records);
}

// For runs entered in the directory rather than in a section. The entry is made before the append,
// while next() is still the run's first number; an empty run gets none.
void listed(Writer& w, std::uint8_t kind, std::vector<Bytes> run) {
    if (run.empty()) return;
    w.directory.push_back({w.next(), kind, static_cast<std::uint16_t>(run.size())});
    for (Bytes& r : run) w.records.push_back(std::move(r));
}

Bytes record_zero(const Writer& w, const AssembledDocument& d, DocumentDate date, std::size_t exported,
                  std::size_t link_names) {
    Bytes r(128, 0);
    static constexpr std::uint8_t HEAD[12] = {0x00, 0x80, 0x03, 0x00, 0x03, 0x00, 0x69, 0x73, 0x53, 0x69, 0x6C, 0x6F};
    std::copy(std::begin(HEAD), std::end(HEAD), r.begin());
    const std::uint64_t p = date.packed;
    // The low 16 bits go high byte first, the other five bytes low byte first: a packed value
    // 0x01020304050607 is stored as 06 07 05 04 03 02 01.
    put16(r, 12, p & 0xFFFF);
    r[14] = static_cast<std::uint8_t>(p >> 16);
    r[15] = static_cast<std::uint8_t>(p >> 24);
    r[16] = static_cast<std::uint8_t>(p >> 32);
    r[17] = static_cast<std::uint8_t>(p >> 40);
    r[18] = static_cast<std::uint8_t>(p >> 48);
    put32(r, 20, static_cast<std::uint32_t>(d.text.size()));
    put16(r, 24, 8);
    put16(r, 26, 0x1000);
    // Clamped, because put16 alone would store 65536 pages as 0.
    put16(r, 30, static_cast<std::uint32_t>(std::min<std::size_t>(d.pages.size(), 0xFFFF)));
    const std::size_t n = w.records.size();
    // The two closing records: in a list of 12 they are 10 and 11.
    put16(r, 32, static_cast<std::uint32_t>(n - 2));
    put16(r, 34, static_cast<std::uint32_t>(n - 1));
    if (w.options.text_charset == 2) r[37] = 0x08;
    static constexpr std::uint8_t FIXED[12] = {0x06, 0x15, 0xF0, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::copy(std::begin(FIXED), std::end(FIXED), r.begin() + 46);
    put16(r, 58, w.options.text_charset == 0 ? 0 : w.options.text_charset == 1 ? 2252 : 106);
    put16(r, 60, static_cast<std::uint32_t>(exported));
    put16(r, 64, static_cast<std::uint32_t>(link_names));
    // Grows the record with zeros; the fields from 128 on lie past the first size, so this must
    // come before them.
    r.resize(RECORD0_SIZE);
    put16(r, 128, 4);
    put16(r, 130, w.property_directory);
    put16(r, 132, w.paragraph_groups);
    put16(r, 134, w.instance_groups);
    put16(r, 136, w.messages);
    put16(r, 138, SECTION_COUNT);
    // First numbers start at 140 and counts at 176, which leaves room for 18 sections: section 17
    // has its first number at 174 and its count at 210.
    for (std::size_t s = 0; s < SECTION_COUNT; ++s) {
        put16(r, 140 + 2 * s, w.sections.first[s]);
        put16(r, 176 + 2 * s, w.sections.count[s]);
    }
    return r;
}

}  // namespace

EngineResult<WriterOutput> assemble(AssembledDocument d, const WriterOptions& options, DocumentDate date,
                                    std::vector<Bytes> link_names, std::vector<Bytes> export_names) {
    // Records still being made of d.text when a step fails before taking
    // them: their helpers stop before the text goes with d.
    struct StopPending {
        write::text_records::PendingRecords* pending;
        ~StopPending() {
            if (pending) pending->stop();
        }
    } stop_pending{options.pending_text};
    Writer w(options);
    const ClassOrder order = cells::order_by_frequency(d.pages);
    WriterOutput out;
    out.link_rows = link_row_iter(d).size();
    if (d.image_records || d.table_layout)
        if (auto s = open_store(w); !s) return std::unexpected(s.error());
    if (options.document_charset == 1015)
        // UTF-16 text would need its blocks byte-swapped before compression,
        // which the text writer does not do; no page sets this charset.
        return std::unexpected(EngineError::internal(
            "sdoc/writer: text records", "a document charset of UTF-16, which the text writer does not write"));

    if (auto s = text_records(w, d.text); !s) return std::unexpected(s.error());
    if (d.image_records) {
        // The document carries the number planned for its first image record; the check stops the
        // writer if the text took more or fewer records than planned.
        if (w.next() != d.image_records->first)
            return std::unexpected(
                EngineError::internal(ORIGIN, "image records that would not start at the planned record number"));
        const std::uint16_t first = w.next();
        for (Bytes& r : d.image_records->records) w.records.push_back(std::move(r));
        if (auto s = w.commit(d.image_records->trace, first); !s) return std::unexpected(s.error());
    }
    if (auto s = class_two(w, order); !s) return std::unexpected(s.error());
    if (auto s = page_starts(w, d, order); !s) return std::unexpected(s.error());
    if (auto s = runs(w, 2, variant::PARAGRAPH_RUNS, d.paragraph_run_starts, d.paragraph_run_values); !s)
        return std::unexpected(s.error());
    if (auto s = runs(w, 3, variant::CHARACTER_RUNS, d.character_run_starts, d.character_run_values); !s)
        return std::unexpected(s.error());
    if (!d.paragraph_groups.empty()) {
        const std::uint16_t first = w.next();
        w.paragraph_groups = grouped_table(0, d.paragraph_groups, w.records);
        if (w.store) {
            // Checked before the commit, while the Store's count is still the number of the next
            // record it will take.
            if (w.paragraph_groups != w.store->record_count())
                return std::unexpected(EngineError::internal(
                    ORIGIN, "a paragraph-group record whose number differs from the Store's record count"));
            const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
            if (auto s = commit_grouped_table(w.store_ptr(), written, first, d.paragraph_groups); !s)
                return std::unexpected(s.error());
        }
    }
    if (auto s = property_records(w, d); !s) return std::unexpected(s.error());
    if (d.map_tables.count != 0) {
        auto maps = map_table_record(d.map_tables.bytes, d.map_tables.index_size, d.map_tables.count);
        if (!maps) return std::unexpected(maps.error());
        const std::uint16_t first = w.next();
        append_section(w.sections, 17, std::move(maps->records), w.records);
        const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
        if (auto s = commit_map_tables(w.store_ptr(), written, first, maps->trace); !s)
            return std::unexpected(s.error());
    }
    if (!d.section4_offsets.empty()) {
        const std::uint16_t first = w.next();
        append_section(w.sections, 4, section4_tables(d.section4_offsets, d.section4_values), w.records);
        const std::span<const Bytes> written(w.records.data() + first, w.records.size() - first);
        if (auto s = commit_section4(w.store_ptr(), written, first, d.section4_offsets, d.section4_values); !s)
            return std::unexpected(s.error());
    }
    if (!d.link_rows.empty())
        if (auto s = link_rows(w, d.link_rows); !s) return std::unexpected(s.error());
    std::vector<Bytes> instances;
    if (d.table_layout) {
        auto r = tables(w, *d.table_layout);
        if (!r) return std::unexpected(r.error());
        instances = std::move(*r);
    }
    append_section(w.sections, 6, section6_tables(d.region_rows, ROWS_PER_RECORD), w.records);
    if (d.pre_items && !d.pre_items->records.empty()) {
        w.directory.push_back(
            {w.next(), d.pre_items->directory_kind, static_cast<std::uint16_t>(d.pre_items->records.size())});
        append_section(w.sections, 7, std::move(d.pre_items->records), w.records);
    }
    listed(w, DIRECTORY_IMAGE_TABLE, std::move(d.image_table));
    listed(w, DIRECTORY_TABLE_INSTANCES, std::move(instances));
    // The directory is complete only now: property_records, pre_items and both listed calls add to
    // it, so any new entry has to be made above this line.
    w.property_directory = w.next();
    w.records.push_back(property_directory_record(w.directory));
    if (options.messages) {
        w.messages = w.next();
        w.records.push_back(*options.messages);
    }
    // Names handed in by the caller win; the options are used only when there are none.
    if (export_names.empty() && options.export_names)
        export_names = write::names::write_name_chunks(options.names, options.text_charset);
    // Counted before the moves, since export_names is emptied by the next line. Both kinds end up
    // in section 16, exports first, and record 0 keeps the two counts apart.
    const std::size_t exported = export_names.size(), linked = link_names.size();
    std::vector<Bytes> names = std::move(export_names);
    for (Bytes& r : link_names) names.push_back(std::move(r));
    append_section(w.sections, 16, std::move(names), w.records);
    w.records.emplace_back(CLOSING.begin(), CLOSING.end());
    w.records.emplace_back(CLOSING.begin(), CLOSING.end());
    // Comes after the last append, so that the list's size, the section directory and the numbers
    // kept in the Writer are final when they are written down.
    w.records[0] = record_zero(w, d, date, exported, linked);
    out.records = std::move(w.records);
    return out;
}

}  // namespace folivex::sdoc
