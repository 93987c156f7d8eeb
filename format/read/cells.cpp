// Class records and table instances. A damaged record stops only its own
// class (or the instances); a damaged entry becomes an empty slot. Value and
// span lists keep views of the entry bytes and are read on demand.
#include "format/read/cells.hpp"

#include <memory>

#include "format/read/open_document.hpp"
#include "format/read/props.hpp"

namespace folivex::read::cells {

namespace {

constexpr std::string_view VALUE_LIST_SHORT = "value list";

std::uint32_t read_be(const std::uint8_t* p, unsigned width) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < width; ++k) v = (v << 8) | p[k];
    return v;
}

// A value-list error in the words of the entry that holds the list.
FormatError in_entry(const FormatError& e, std::string_view truncated_phrase) {
    return e.kind() == FormatError::Kind::Truncated ? FormatError::truncated(truncated_phrase) : e;
}

// The entries of one class record, or the reason it cannot be read. Sets
// `skip` for a section header record (04 07).
Result<std::pair<std::uint16_t, std::vector<Bytes>>> class_record_entries(Bytes rec, bool& skip) {
    const auto truncated = [] { return std::unexpected(FormatError::truncated("04 08 class entries")); };
    skip = false;
    if (rec.size() < 2) return truncated();
    if (is_record(rec, RecordKind::ClassHeader)) {
        skip = true;
        return {};
    }
    if (rec.size() < 10) return truncated();
    if (!is_record(rec, RecordKind::ClassEntries) || rec[4] != 6)
        return std::unexpected(FormatError::damaged("not a 04 08 record"));
    const std::uint16_t first = *bytes::be16_at(rec, 6);
    const std::uint16_t end = *bytes::be16_at(rec, 8);
    if (end < first) return std::unexpected(FormatError::damaged("04 08 end before its first entry"));
    const std::uint64_t n = end - first;
    const std::uint64_t base = 12 + 2 * n;
    if (rec.size() < base) return truncated();
    const std::uint64_t remaining = rec.size() - base;
    std::vector<Bytes> entries;
    entries.reserve(n);  // the offset table of n + 1 words is present
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t start = *bytes::be16_at(rec, 10 + 2 * i);
        const std::uint64_t stop = *bytes::be16_at(rec, 12 + 2 * i);
        if (stop < start) return std::unexpected(FormatError::damaged("04 08 entry offsets decreasing"));
        if (stop > remaining) return truncated();
        entries.push_back(rec.subspan(base + start, stop - start));
    }
    return std::pair{first, std::move(entries)};
}

Result<TableClass> parse_table_class(Bytes e) {
    constexpr std::string_view short_entry = "class-0 table entry";
    if (e.size() < 14) return std::unexpected(FormatError::truncated(short_entry));
    if (e[0] != 14) return std::unexpected(FormatError::damaged("class-0 entry head"));
    const bool wide = e[1] & 1;
    if (wide && e.size() < 22) return std::unexpected(FormatError::truncated(short_entry));
    const auto high = [&](std::uint64_t at) { return wide ? std::uint32_t{*bytes::be16_at(e, at)} << 16 : 0u; };
    TableClass t;
    t.flags = e[1];
    t.rules = e[2];
    t.rule_width = e[3];
    t.cell_spacing = e[4];
    t.cell_format = static_cast<std::uint16_t>(e[5] | (wide ? e[15] << 8 : 0));
    t.columns = *bytes::be16_at(e, 6);
    t.rows = *bytes::be16_at(e, 8) | high(16);
    t.row_groups = *bytes::be16_at(e, 10) | high(18);
    t.cells = *bytes::be16_at(e, 12) | high(20);
    bytes::Reader cursor(e, wide ? 22 : 14);
    auto groups = read_value_list(cursor, t.flags, t.row_groups);
    if (!groups) return std::unexpected(in_entry(groups.error(), short_entry));
    t.group_list = *groups;
    return t;
}

Result<RowGroupClass> parse_row_group_class(Bytes e) {
    constexpr std::string_view short_entry = "class-1 row-group entry";
    if (e.size() < 4) return std::unexpected(FormatError::truncated(short_entry));
    if (e[0] != 4) return std::unexpected(FormatError::damaged("class-1 entry head"));
    const bool wide = e[1] & 1;
    if (wide && e.size() < 6) return std::unexpected(FormatError::truncated(short_entry));
    RowGroupClass g;
    g.flags = e[1];
    g.cells = static_cast<std::uint16_t>(e[2] | (wide ? e[4] << 8 : 0));
    g.rows = static_cast<std::uint16_t>(e[3] | (wide ? e[5] << 8 : 0));
    bytes::Reader cursor(e, wide ? 6 : 4);
    auto formats = read_value_list(cursor, g.flags, g.cells);
    if (!formats) return std::unexpected(in_entry(formats.error(), short_entry));
    g.format_list = *formats;
    if (!(g.flags & 0x10)) {
        const unsigned width = g.flags & 0x20 ? 2 : 1;
        const Bytes spans = cursor.take_bytes(std::uint64_t{4} * g.cells * width);
        if (cursor.failed()) return std::unexpected(FormatError::truncated(short_entry));
        g.spans = IntList(spans, width);
    }
    return g;
}

}  // namespace

std::optional<std::uint32_t> IntList::at(std::uint64_t i) const {
    if (i >= size()) return std::nullopt;
    return read_be(data_.data() + i * width_, width_);
}

ValueList ValueList::same(std::uint32_t count, std::uint16_t value) {
    ValueList l;
    l.form_ = Form::Same;
    l.count_ = count;
    l.value_ = value;
    return l;
}

ValueList ValueList::per_item(IntList items) {
    ValueList l;
    l.form_ = Form::PerItem;
    l.count_ = items.size();
    l.ints_ = items;
    return l;
}

ValueList ValueList::pairs(std::uint32_t count, IntList flat_pairs) {
    ValueList l;
    l.form_ = Form::Pairs;
    l.count_ = count;
    l.ints_ = flat_pairs;
    return l;
}

std::optional<std::uint32_t> ValueList::at(std::uint64_t i) const {
    if (i >= count_) return std::nullopt;
    switch (form_) {
        case Form::Same:
            return value_;
        case Form::PerItem:
            return ints_.at(i);
        case Form::Pairs:
            for (std::uint32_t p = 0; p + 1 < ints_.size(); p += 2) {
                const std::uint32_t repeat = *ints_.at(p + 1);
                if (i < repeat) return ints_.at(p);
                i -= repeat;
            }
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ValueList::Cursor::next() {
    const ValueList& l = *list_;
    if (item_ >= l.count_) return std::nullopt;
    ++item_;
    if (l.form_ != Form::Pairs) return l.at(item_ - 1);
    while (left_in_pair_ == 0) {
        if (pair_ + 1 >= l.ints_.size()) return std::nullopt;
        left_in_pair_ = *l.ints_.at(pair_ + 1);
        pair_ += 2;
    }
    --left_in_pair_;
    return l.ints_.at(pair_ - 2);
}

Result<std::vector<std::uint32_t>> read_ints(bytes::Reader& cursor, std::uint64_t count, unsigned width) {
    if (width != 1 && width != 2 && width != 4) return std::unexpected(FormatError::damaged("integer width"));
    // Checking the bytes first bounds the vector by bytes that exist.
    if (count > cursor.remaining() / width) {
        cursor.skip(cursor.remaining() + 1);  // leaves the cursor failed, as a short read does
        return std::unexpected(FormatError::truncated("integer list"));
    }
    const Bytes data = cursor.take_bytes(count * width);
    std::vector<std::uint32_t> out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(read_be(data.data() + i * width, width));
    return out;
}

Result<ValueList> read_value_list(bytes::Reader& cursor, std::uint8_t flags, std::uint32_t item_count) {
    const auto truncated = [] { return std::unexpected(FormatError::truncated(VALUE_LIST_SHORT)); };
    const unsigned width = flags & 0x08 ? 2 : 1;
    if (flags & 0x02) {
        const std::uint16_t value = cursor.be16();
        if (cursor.failed()) return truncated();
        return ValueList::same(item_count, value);
    }
    if (flags & 0x04) {
        const Bytes items = cursor.take_bytes(std::uint64_t{item_count} * width);
        if (cursor.failed()) return truncated();
        // An 8-bit list of odd length is padded to an even length; a missing
        // pad at the very end of an entry is harmless.
        if (width == 1 && item_count % 2 == 1 && cursor.remaining() > 0) cursor.skip(1);
        return ValueList::per_item(IntList(items, width));
    }
    const std::uint16_t pair_count = cursor.be16();
    const Bytes pairs = cursor.take_bytes(std::uint64_t{pair_count} * 2 * width);
    if (cursor.failed()) return truncated();
    const IntList flat(pairs, width);
    std::uint64_t total = 0;
    for (std::uint32_t p = 1; p < flat.size(); p += 2) total += *flat.at(p);
    if (total != item_count)
        return std::unexpected(FormatError::damaged("value list repeat counts other than its item count"));
    return ValueList::pairs(item_count, flat);
}

Result<std::vector<TableInstance>> widen_instances(Bytes instances, bytes::Reader& extensions) {
    std::vector<TableInstance> out;
    out.reserve(instances.size() / 6);
    for (std::size_t at = 0; at + 6 <= instances.size(); at += 6) {
        const std::uint8_t* i = instances.data() + at;
        TableInstance t;
        t.flags = static_cast<std::uint8_t>(i[0] & ~INSTANCE_EXTENDED);
        t.table_class = i[1];
        t.layout_record = static_cast<std::uint16_t>(read_be(i + 2, 2));
        t.layout_offset = static_cast<std::uint16_t>(read_be(i + 4, 2));
        if (i[0] & INSTANCE_EXTENDED) {
            const Bytes x = extensions.take_bytes(6);
            if (extensions.failed()) return std::unexpected(FormatError::truncated("04 05 table instances"));
            t.caption = x[0];
            t.table_class = static_cast<std::uint16_t>(t.table_class | x[1] << 8);
            t.further = {static_cast<std::uint16_t>(read_be(&x[2], 2)), static_cast<std::uint16_t>(read_be(&x[4], 2))};
        }
        out.push_back(t);
    }
    return out;
}

namespace {

// The entries of class `c` from its records, in order; a record that cannot
// be read is noted and ends the class.
std::vector<Bytes> gather_class_entries(const RecordView& records, const ClassSections& sections, std::uint8_t c,
                                        std::vector<TableRecordError>& errors) {
    std::vector<Bytes> entries;
    const auto note = [&](std::uint32_t number, FormatError e) {
        errors.push_back({TableRecordError::Where::ClassRecord, c, number, e});
    };
    for (std::uint32_t k = 0; k < sections[c][1]; ++k) {
        const std::uint32_t number = std::uint32_t{sections[c][0]} + k;
        const auto rec = records.record(number);
        if (!rec) {
            note(number, FormatError::damaged("class record past the last record"));
            break;
        }
        bool skip = false;
        auto parsed = class_record_entries(*rec, skip);
        if (skip) continue;
        if (!parsed) {
            note(number, parsed.error());
            break;
        }
        if (parsed->first != entries.size()) {
            note(number, FormatError::damaged("04 08 lots out of order"));
            break;
        }
        entries.insert(entries.end(), parsed->second.begin(), parsed->second.end());
    }
    return entries;
}

// The entries of the three classes parsed; an entry that does not parse is
// noted and left empty.
void parse_class_entries(const std::array<std::vector<Bytes>, 3>& entries, ClassTables& out) {
    const auto note_entry = [&](TableRecordError::Where where, std::uint8_t c, std::size_t i, FormatError e) {
        out.errors.push_back({where, c, static_cast<std::uint32_t>(i), e});
    };
    out.tables.reserve(entries[0].size());
    for (std::size_t i = 0; i < entries[0].size(); ++i) {
        auto t = parse_table_class(entries[0][i]);
        if (!t) note_entry(TableRecordError::Where::Class0Entry, 0, i, t.error());
        out.tables.push_back(t ? std::optional(std::move(*t)) : std::nullopt);
    }
    out.row_groups.reserve(entries[1].size());
    for (std::size_t i = 0; i < entries[1].size(); ++i) {
        auto g = parse_row_group_class(entries[1][i]);
        if (!g) note_entry(TableRecordError::Where::Class1Entry, 1, i, g.error());
        out.row_groups.push_back(g ? std::optional(std::move(*g)) : std::nullopt);
    }
    out.page_states.reserve(entries[2].size());
    for (std::size_t i = 0; i < entries[2].size(); ++i) {
        const Bytes e = entries[2][i];
        if (e.size() < 2) {
            note_entry(TableRecordError::Where::Class2Entry, 2, i, FormatError::truncated("class-2 page state"));
            out.page_states.push_back({0, 0});
        } else {
            out.page_states.push_back({1, e[1]});
        }
    }
}

// The table instances of one 04 05 record, which must follow the
// `expected_first` instances read before it.
Result<std::vector<TableInstance>> instance_record(const Bytes& r, std::size_t expected_first) {
    const auto truncated = FormatError::truncated("04 05 table instances");
    if (r.size() <= 11) return std::unexpected(truncated);
    if (!is_record(r, RecordKind::EntryList) || r[4] != 6)
        return std::unexpected(FormatError::damaged("not a 04 05 record"));
    if (r[5] != 1) return std::unexpected(FormatError::unsupported("04 05 of another type than table instances"));
    const std::uint16_t first = *bytes::be16_at(r, 6);
    const std::uint16_t last = *bytes::be16_at(r, 8);
    if (last < first) return std::unexpected(FormatError::damaged("04 05 last instance before the first"));
    const std::uint64_t n = std::uint64_t{last} - first + 1;
    const auto packed = bytes::slice(r, 12, 6 * n);
    if (!packed) return std::unexpected(truncated);
    std::uint64_t extended = 0;
    for (std::uint64_t i = 0; i < n; ++i) extended += ((*packed)[6 * i] & INSTANCE_EXTENDED) != 0;
    const auto ext = bytes::slice(r, 12 + std::uint64_t{*bytes::be16_at(r, 10)}, 6 * extended);
    if (!ext) return std::unexpected(truncated);
    if (first != expected_first) return std::unexpected(FormatError::damaged("04 05 records out of order"));
    bytes::Reader cursor(*ext);
    return widen_instances(*packed, cursor);
}

// The table instances, from the records the property directory names; a
// record that cannot be read is noted and ends the list.
void read_instances(const RecordView& records, const Result<const PropertyTables*>& props, ClassTables& out) {
    const auto note = [&](std::uint32_t number, FormatError e) {
        out.errors.push_back({TableRecordError::Where::Instances, 0, number, e});
    };
    if (!props) {
        note(0, props.error());
        return;
    }
    const props::DirectoryEntry* dir = (*props)->first_entry(props::DirectoryKind::TableInstances);
    if (dir == nullptr || dir->record_count == 0) return;
    if (dir->widths != std::vector<std::uint8_t>{6, 6}) {
        note(dir->first_record, FormatError::unsupported("04 06 field widths of the table instances"));
        return;
    }
    for (std::uint32_t k = 0; k < dir->record_count; ++k) {
        const std::uint32_t number = std::uint32_t{dir->first_record} + k;
        const auto rec = records.record(number);
        if (!rec) {
            note(number, FormatError::damaged("04 05 past the last record"));
            break;
        }
        auto widened = instance_record(*rec, out.instances.size());
        if (!widened) {
            note(number, widened.error());
            break;
        }
        out.instances.insert(out.instances.end(), widened->begin(), widened->end());
    }
}

}  // namespace

ClassTables read_class_records(const RecordView& records, const ClassSections& sections,
                               const Result<const PropertyTables*>& props) {
    ClassTables out;
    std::array<std::vector<Bytes>, 3> entries;
    for (std::uint8_t c = 0; c < 3; ++c) entries[c] = gather_class_entries(records, sections, c, out.errors);
    parse_class_entries(entries, out);
    read_instances(records, props, out);
    return out;
}

const ClassTables& class_records(const Document& document) {
    const auto& cell = document.caches().classes.get_or_init([&]() -> Result<std::shared_ptr<const ClassTables>> {
        constexpr Section CLASS_SECTIONS[] = {Section::TableClasses, Section::RowGroupClasses, Section::PageClasses};
        ClassSections classes{};
        for (std::size_t c = 0; c < 3; ++c) {
            const SectionRange& s = document.header().section(CLASS_SECTIONS[c]);
            classes[c] = {s.first_record, s.record_count};
        }
        return std::make_shared<const ClassTables>(
            read_class_records(RecordView::of(document), classes, props::property_tables(document)));
    });
    // Reading class records never fails as a whole.
    return **cell;
}

}  // namespace folivex::read::cells
