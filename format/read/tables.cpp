// Integer lists, 04 02 records, section runs, 04 03 groups and row lookup.
// Runs keep only the first key of each record, so a lookup parses just the
// records that its key range touches, found by binary search.

#include "format/read/tables.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "format/read/open_document.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"

namespace folivex::read::tables {
namespace {

// Answers key-range lookups over tables packed into a document's records, with multi-byte numbers
// stored high byte first. A first pass, section_tables, notes where each run's records begin in
// key order and is kept in the document's cache. The section_* functions and group take a run from
// that cache and hand it to rows_of, which parses the records it needs and lets a small callback
// shape each row. A bad record is noted in its run rather than failing the whole pass, so its
// error surfaces when a lookup has to read past it.
constexpr std::string_view TABLE = "04 02 table";
constexpr std::string_view NOT_TABLE = "not a 04 02 record";
constexpr std::string_view PAST_LAST = "table record past the last record";

bool is_table_start(Bytes r) { return is_record(r, RecordKind::Table); }

}  // namespace

// The binary search needs `problems` ordered by index, which section_run ensures by appending as
// it walks. The pointer returned points into this run, so it lasts only while `problems` is left
// unchanged.
const FormatError* SectionRun::problem(std::uint32_t index) const {
    auto it = std::lower_bound(problems.begin(), problems.end(), index,
                               [](const RunProblem& p, std::uint32_t i) { return p.index < i; });
    return it != problems.end() && it->index == index ? &it->error : nullptr;
}

// Codes 0 and 1 store one byte per entry, 2 and 3 store two. With an odd code, a set top bit means
// that the entry's high part sits in an extension area behind all the entries. For code 1 and
// count 2, the bytes 05 83 02 give 5 and then (2 << 7) | 3 = 259.
Result<std::vector<std::uint32_t>> read_integer_list(std::uint8_t code, Bytes bytes, std::size_t count) {
    if (code > 3) return std::unexpected(FormatError::damaged("integer list code"));
    const std::uint64_t width = code < 2 ? 1 : 2;
    // This check keeps the plain indexing in the loop within bounds; extension reads are tested
    // one by one, since their number is known only as entries are seen.
    if (std::uint64_t{count} * width > bytes.size()) return std::unexpected(FormatError::truncated("integer list"));
    std::vector<std::uint32_t> out;
    out.reserve(count);
    // Moves on only when an entry uses the extension, so the extension parts lie in the order of
    // the entries that need them.
    std::uint64_t ext = count * width;  // next extension entry
    for (std::size_t i = 0; i < count; ++i) {
        if (width == 1) {
            const std::uint32_t b = bytes[i];
            if (code == 1 && b >= 0x80) {
                const auto e = bytes::u8_at(bytes, ext);
                if (!e) return std::unexpected(FormatError::truncated("integer list"));
                ++ext;
                out.push_back((std::uint32_t{*e} << 7) | (b & 0x7F));
            } else {
                out.push_back(b);
            }
        } else {
            const std::uint32_t w = (std::uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1];
            if (code == 3 && w >= 0x8000) {
                const auto e = bytes::be16_at(bytes, ext);
                if (!e) return std::unexpected(FormatError::truncated("integer list"));
                ext += 2;
                out.push_back((std::uint32_t{*e} << 15) | (w & 0x7FFF));
            } else {
                out.push_back(w);
            }
        }
    }
    return out;
}

Result<TableRecord> parse_table_record(Bytes record) {
    // The fixed fields read below all end by offset 16, so after this test their optionals are
    // dereferenced unchecked.
    if (record.size() < 20) return std::unexpected(FormatError::truncated(TABLE));
    if (!is_record(record, RecordKind::Table)) return std::unexpected(FormatError::damaged(NOT_TABLE));
    if (record[4] != 16) return std::unexpected(FormatError::damaged("04 02 header length"));
    const std::uint32_t count = *bytes::be16_at(record, 10);
    // Must come before `count - 1`, which would wrap for zero. It also means that a parsed record
    // has at least one key, which rows_of relies on when it takes the last one.
    if (count == 0) return std::unexpected(FormatError::damaged("04 02 table without keys"));
    const std::uint8_t codes = record[6];
    // The first key is stored whole at offset 12, so the list at offset 20 holds one entry fewer
    // than there are keys.
    auto deltas = read_integer_list(codes & 3, record.subspan(20), count - 1);
    if (!deltas) return std::unexpected(deltas.error());
    const std::uint32_t column = *bytes::be16_at(record, 8);
    // An offset equal to the record's size passes and gives an empty area; anything larger would
    // break the precondition of `subspan`.
    if (column > record.size()) return std::unexpected(FormatError::truncated(TABLE));

    TableRecord t;
    t.variant = record[5];
    t.keys.reserve(count);
    std::uint64_t key = *bytes::be32_at(record, 12);
    t.keys.push_back(static_cast<std::uint32_t>(key));
    for (std::uint32_t d : *deltas) {
        // Each gap is stored less one, so keys cannot repeat or fall: first key 10 with gaps 0 and
        // 4 gives 10, 11, 16. The sum is kept in 64 bits so that passing 2^32 is seen instead of
        // wrapping.
        key += std::uint64_t{d} + 1;
        if (key > 0xFFFFFFFFu) return std::unexpected(FormatError::damaged("04 02 keys past 2^32"));
        t.keys.push_back(static_cast<std::uint32_t>(key));
    }

    const Bytes area = record.subspan(column);
    // The codes byte packs three two-bit list codes, lowest bits first. 0x21 gives 1 for the key
    // gaps, 0 here and 2 for `b`.
    const std::uint8_t w = (codes >> 2) & 3;
    const std::uint8_t b = (codes >> 4) & 3;
    if (t.variant != 2) {
        if (w != 0 && b != 0) return std::unexpected(FormatError::damaged("04 02 codes"));
        // At most one of the two codes is nonzero here, so the OR picks that one, or code 0 when
        // both are zero.
        auto values = read_integer_list(w | b, area, count);
        if (!values) return std::unexpected(values.error());
        t.values = std::move(*values);
        return t;
    }
    // Variant 2 puts a four-byte header before the values. Its last two bytes give the second
    // column's offset, counted from the start of the area, header included.
    if (area.size() < 4) return std::unexpected(FormatError::truncated(TABLE));
    if (area[0] != 0x04) return std::unexpected(FormatError::damaged("04 02 column header"));
    t.column_code = area[1];
    const std::uint32_t d = *bytes::be16_at(area, 2);
    auto values = read_integer_list(w, area.subspan(4), count);
    if (!values) return std::unexpected(values.error());
    t.values = std::move(*values);
    if (d > area.size()) return std::unexpected(FormatError::truncated(TABLE));
    if (t.column_code == 3) {
        // This is a view and not a copy, so the record's bytes must outlive the parsed table.
        // `second_values` stays empty in this case.
        t.byte_column = area.subspan(d);
    } else {
        // The whole byte is passed unmasked, so a value above 3 comes back as a damaged list code.
        auto second = read_integer_list(record[7], area.subspan(d), count);
        if (!second) return std::unexpected(second.error());
        t.second_values = std::move(*second);
    }
    return t;
}

SectionRun section_run(const Document& document, std::uint32_t first, std::uint32_t count) {
    SectionRun run;
    run.start_record = first;
    const std::uint64_t n = document.record_count();
    // Adding in 64 bits keeps a large first record and count from wrapping round to a small end.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{first} + count, n);
    std::uint32_t last_key = 0;
    for (std::uint64_t r = first; r < end; ++r) {
        const auto j = static_cast<std::uint32_t>(r - first);
        std::optional<FormatError> problem;
        const Bytes rec = document.record(static_cast<std::uint32_t>(r));
        // The order of these tests matters: the size is checked before the key at offset 12 is
        // read. A key out of order leaves `last_key` as it was, so later records are still
        // compared with the last good one.
        if (!document.has_record(static_cast<std::uint32_t>(r)))
            problem = FormatError::damaged(PAST_LAST);
        else if (rec.size() < 20)
            problem = FormatError::truncated(TABLE);
        else if (!is_table_start(rec))
            problem = FormatError::damaged(NOT_TABLE);
        else if (const std::uint32_t key = *bytes::be32_at(rec, 12); key < last_key)
            problem = FormatError::damaged("04 02 first keys out of order");
        else
            last_key = key;
        if (problem) run.problems.push_back({j, *problem});
        // A bad record repeats the last good key, which keeps the list sorted for binary search
        // and its positions in step with the record numbers. First keys 5, 3, 20 are stored as 5,
        // 5, 20 with a problem at index 1.
        run.first_keys.push_back(last_key);
    }
    // However many records are missing, one closing entry stands for them. With 10 records, a run
    // of 5 from record 8 gets entries for 8 and 9 and a problem at index 2.
    if (std::uint64_t{first} + count > n) {
        run.problems.push_back({static_cast<std::uint32_t>(run.first_keys.size()),
                                FormatError::truncated("04 02 run past the last record")});
        run.first_keys.push_back(last_key);
    }
    return run;
}

namespace {

// The result has three outcomes: an error, an empty optional when the document names no such
// record, or the groups.
Result<std::optional<Groups>> read_groups(const Document& document, std::size_t which) {
    const std::uint32_t n = document.record_count();
    const Bytes record0 = document.record(0);
    const std::uint64_t at = which == 0 ? doc::record0::GROUPS_RECORD : doc::record0::SECOND_GROUPS_RECORD;
    // A record 0 that ends before this field counts as having no groups, not as damage.
    if (n < 2 || record0.size() < at + 2) return std::optional<Groups>{};
    const std::uint32_t number = *bytes::be16_at(record0, at);
    if (number == 0) return std::optional<Groups>{};
    if (number >= n) return std::unexpected(FormatError::damaged("04 03 past the last record"));
    const Bytes rec = document.record(number);
    if (rec.size() < 8) return std::unexpected(FormatError::truncated("04 03 groups"));
    if (!is_record(rec, RecordKind::Groups) || rec[4] != 4)
        return std::unexpected(FormatError::damaged("not a 04 03 record"));
    const std::uint64_t m = *bytes::be16_at(rec, 6);
    // The stored number is one less than the count of pairs, hence the inclusive loop below. For m
    // = 2 there are three pairs from offset 8, which need 20 bytes.
    if (rec.size() < 4 * m + 12) return std::unexpected(FormatError::truncated("04 03 groups"));
    Groups g;
    g.set = rec[5];
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i <= m; ++i) {
        const std::uint16_t f = *bytes::be16_at(rec, 8 + 4 * i);
        const std::uint16_t k = *bytes::be16_at(rec, 10 + 4 * i);
        g.pairs.push_back({f, k});
        total += k;
    }
    // Bounds the work of reading the runs by the size of the database.
    if (total > n) return std::unexpected(FormatError::damaged("04 03 groups past the last record"));
    // Runs keep the order of the pairs, so a group number indexes both lists alike. A run with bad
    // records does not fail the others, as its problems stay inside it.
    for (const auto& [f, k] : g.pairs) g.runs.push_back(section_run(document, f, k));
    return std::optional<Groups>(std::move(g));
}

}  // namespace

SectionTables section_tables(const Document& document) {
    const std::uint32_t n = document.record_count();
    auto section = [&](std::size_t s) -> Result<SectionRun> {
        const auto& range = document.header().sections[s];
        // Only the first record decides whether the section is unsupported. Empty sections and
        // those starting past the last record go on to section_run, which returns an empty run or
        // one holding a problem.
        if (range.record_count != 0 && range.first_record < n && !is_table_start(document.record(range.first_record)))
            return std::unexpected(FormatError::unsupported("section without 04 02 tables"));
        return section_run(document, range.first_record, range.record_count);
    };
    // The index pack expands to one call per section in order, so the array follows SECTION_COUNT
    // without a list kept by hand.
    auto make = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return SectionTables{{section(I)...}, {read_groups(document, 0), read_groups(document, 1)}};
    };
    return make(std::make_index_sequence<SECTION_COUNT>{});
}

const SectionTables& cached_section_tables(const Document& document) {
    const auto& cell =
        document.caches().section_tables.get_or_init([&]() -> Result<std::shared_ptr<const SectionTables>> {
            return std::make_shared<const SectionTables>(section_tables(document));
        });
    // The initialiser returns a value even for a damaged document, because errors are stored per
    // section inside the tables. An empty cell is therefore a programming fault and not a format
    // error.
    if (!cell || !*cell) fault("section tables cache without a value");
    return **cell;
}

namespace {

// The row in force at `low` followed by every row whose key is below `high`,
// each made by `make(table, i, record number)`.
template <class List, class Make>
Result<List> rows_of(const SectionRun& run, const Document& document, std::uint32_t low, std::uint32_t high, List rows,
                     Make make) {
    if (low >= high) return rows;
    const auto& keys = run.first_keys;
    // The record before the first one that starts above `low` may hold the row in force. With
    // first keys 0, 50, 100 and `low` 60, the search stops at index 2 and `start` is 1.
    auto after_low = std::upper_bound(keys.begin(), keys.end(), low);
    std::size_t start = after_low == keys.begin() ? 0 : static_cast<std::size_t>(after_low - keys.begin()) - 1;
    // A bad record carries the key of the good one before it, so stepping back to the first equal
    // key reaches the record that may hold the row in force. With 5, 5 (bad), 20 and `low` 7,
    // `start` moves from 1 to 0.
    if (start < keys.size() && run.problem(static_cast<std::uint32_t>(start)))
        start = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), keys[start]) - keys.begin());
    const auto end = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), high) - keys.begin());
    // Holds when the run is empty or its first key is already at or above `high`.
    if (end <= start) return rows;

    std::uint64_t last_key = 0;
    for (std::size_t j = start; j < end; ++j) {
        if (const FormatError* p = run.problem(static_cast<std::uint32_t>(j))) {
            // A bad record does no harm once the rows read reach the end of the range: with `high`
            // 101 and a last key of 100, a later key could not fall below `high`. The test for
            // rows is needed because `last_key` starts at 0, which would otherwise end a lookup
            // with `high` 1 before anything was read.
            if (!rows.empty() && last_key + 1 >= high) break;
            return std::unexpected(*p);
        }
        const std::uint64_t number = std::uint64_t{run.start_record} + j;
        if (number >= document.record_count()) return std::unexpected(FormatError::damaged(PAST_LAST));
        auto t = parse_table_record(document.record(static_cast<std::uint32_t>(number)));
        if (!t) return std::unexpected(t.error());
        // Records of a run hold about as many rows each: room for all of
        // them at the first record spares the list its regrowth, whose
        // copies are what a first page decoding pays most page faults for.
        // Room never written costs no memory.
        if (j == start) rows.reserve((end - start) * (t->keys.size() + 1));
        // Keys rise within a record, so the first one at or above `high` ends it. For keys 10, 20,
        // 30 with `low` 25 and `high` 40, row 10 is dropped when 20 arrives, and 20 and 30 remain.
        for (std::size_t i = 0; i < t->keys.size() && t->keys[i] < high; ++i) {
            // The result starts with the last row whose key is at most `low`:
            // every row before such a row is dropped, so it is never kept.
            if (t->keys[i] <= low) rows.clear();
            rows.push_back(make(*t, i, static_cast<std::uint32_t>(number)));
        }
        last_key = std::max<std::uint64_t>(last_key, t->keys.back());
    }
    return rows;
}

const Result<SectionRun>& section_entry(const Document& document, Section s) {
    // The section number comes from the caller and not from the document, so a bad one is a fault
    // rather than a returned error.
    if (static_cast<std::size_t>(s) >= SECTION_COUNT) fault("section number past 17");
    return cached_section_tables(document).sections[static_cast<std::size_t>(s)];
}

// rows_of over section `s`, or the section's error.
template <class List, class Make>
Result<List> section_list(const Document& document, Section s, std::uint32_t low, std::uint32_t high, List rows,
                          Make make) {
    const auto& entry = section_entry(document, s);
    if (!entry) return std::unexpected(entry.error());
    return rows_of(*entry, document, low, high, std::move(rows), make);
}

// The second list is read with the same count as the keys, so index `i` fits both.
std::optional<std::uint32_t> second_of(const TableRecord& t, std::size_t i) {
    return t.second_values ? std::optional((*t.second_values)[i]) : std::nullopt;
}

}  // namespace

Result<std::vector<Row>> run_rows(const SectionRun& run, const Document& document, std::uint32_t low,
                                  std::uint32_t high) {
    return rows_of(run, document, low, high, std::vector<Row>(),
                   [](const TableRecord& t, std::size_t i, std::uint32_t number) {
                       // A record's key count is a 16-bit field, so the index fits the narrower
                       // type.
                       return Row{second_of(t, i), t.keys[i], t.values[i], number, static_cast<std::uint16_t>(i)};
                   });
}

Result<std::vector<Row>> section_rows(const Document& document, Section s, std::uint32_t low, std::uint32_t high) {
    const auto& entry = section_entry(document, s);
    if (!entry) return std::unexpected(entry.error());
    return run_rows(*entry, document, low, high);
}

Result<std::pmr::vector<KeyValue>> section_pairs(const Document& document, Section s, std::uint32_t low,
                                                 std::uint32_t high, std::pmr::memory_resource* memory) {
    // The list is created on the caller's resource and then moved along, so its storage comes from
    // `memory`, which must outlive the result.
    return section_list(document, s, low, high, std::pmr::vector<KeyValue>(memory),
                        [](const TableRecord& t, std::size_t i, std::uint32_t) {
                            return KeyValue{t.keys[i], t.values[i]};
                        });
}

Result<std::pmr::vector<KeyValueSecond>> section_triples(const Document& document, Section s, std::uint32_t low,
                                                         std::uint32_t high, std::pmr::memory_resource* memory) {
    return section_list(document, s, low, high, std::pmr::vector<KeyValueSecond>(memory),
                        [](const TableRecord& t, std::size_t i, std::uint32_t) {
                            return KeyValueSecond{t.keys[i], t.values[i], second_of(t, i)};
                        });
}

namespace {

// A row list that keeps only the second values: `empty` and `clear` still
// speak of the rows, as rows_of asks them.
struct SecondValues {
    std::vector<std::uint32_t> values;
    std::size_t rows = 0;
    // Counts rows and not values: rows_of asks this to decide whether a bad record may be passed
    // over, and rows without a second value must count there too.
    bool empty() const { return rows == 0; }
    void clear() {
        values.clear();
        rows = 0;
    }
    void reserve(std::size_t n) { values.reserve(n); }
    // A row without a second value is counted but adds no entry, so positions in `values` need not
    // match rows. Second values 7, none, 9 leave 7 and 9 with `rows` at 3.
    void push_back(std::optional<std::uint32_t> second) {
        ++rows;
        if (second) values.push_back(*second);
    }
};

}  // namespace

Result<std::vector<std::uint32_t>> section_second_values(const Document& document, Section s, std::uint32_t low,
                                                         std::uint32_t high) {
    auto list = section_list(document, s, low, high, SecondValues{},
                             [](const TableRecord& t, std::size_t i, std::uint32_t) { return second_of(t, i); });
    if (!list) return std::unexpected(list.error());
    // A member of a local is not moved implicitly on return, so without the explicit move the
    // vector would be copied.
    return std::move(list->values);
}

Result<std::vector<Row>> group(const Document& document, std::size_t which, std::size_t g, std::uint32_t low,
                               std::uint32_t high) {
    // A wrong `which` is a caller's fault, while absent groups or a group number past the end are
    // returned as errors, since they depend on the document.
    if (which > 1) fault("groups other than the first and the second");
    const auto& entry = cached_section_tables(document).groups[which];
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return std::unexpected(FormatError::unsupported("document without this 04 03 record"));
    const Groups& gs = **entry;
    if (g >= gs.runs.size()) return std::unexpected(FormatError::unsupported("group number past the last group"));
    return run_rows(gs.runs[g], document, low, high);
}

Result<const Groups*> groups(const Document& document) {
    const auto& entry = cached_section_tables(document).groups[0];
    if (!entry) return std::unexpected(entry.error());
    // The pointer leads into the document's cached tables, so the caller does not own it and must
    // not keep it longer than they live.
    return *entry ? &**entry : nullptr;
}

}  // namespace folivex::read::tables
