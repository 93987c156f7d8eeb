// The cell layout. Per instance: group starts (the first one left out when
// the instance has no second range) then, per group, its cells' starts after
// the first; 16-bit group starts are relative to the instance's text start,
// 8- and 16-bit cell starts relative to their group's start. Instances of up
// to 16 384 bytes share records; a larger one takes records of its own.
#include "engine/doc/cells/layout.hpp"

#include "format/write/framing.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::doc::cells {

namespace {

using write::store::OpenRecord;
using write::store::Store;

constexpr auto NOT_FOUND = doc::AssemblyStatus::NOT_FOUND;
constexpr auto REFUSED = doc::AssemblyStatus::REFUSED;
constexpr auto OUT_OF_RANGE = doc::AssemblyStatus::OUT_OF_RANGE;
// The Store's words are the engine-wide cases; its refusal is the layout's.
using Step = engine::EngineResult<void>;
engine::EngineError store_error(std::uint32_t word) {
    const engine::Status s = engine::store_status(word);
    return s == engine::Status::PAST_LIMIT ? engine::EngineError(REFUSED) : engine::EngineError(s);
}
constexpr std::uint8_t LAYOUT_KIND = static_cast<std::uint8_t>(write::framing::RecordKind::CellLayout);

struct Cursor {
    Store& store;
    std::optional<OpenRecord> open;
    std::uint32_t pos = 0;
    std::uint32_t next = 0;
    std::vector<std::uint16_t> created;

    Step reopen(std::uint32_t size) {
        const auto n = store.create_record(size);
        if (!n) return std::unexpected(store_error(n.error()));
        if (*n != next) return std::unexpected(REFUSED);
        created.push_back(*n);
        next += 1;
        auto h = store.open_record(*n);
        if (!h) return std::unexpected(REFUSED);
        h->size = size;
        open = std::move(*h);
        pos = 4;
        return {};
    }
    Step seal_close() {
        if (!open) return {};
        if (!store.seal_record(*open, LAYOUT_KIND, pos)) return std::unexpected(REFUSED);
        store.close_record(std::move(*open));
        open.reset();
        return {};
    }
    // Writes values `from` to `from + count` of `value_of`, `width` bytes
    // each, high byte first, at the cursor: gathered first, then handed to
    // the Store in one write rather than one a value.
    template <class ValueOf>
    Step put_run(std::size_t from, std::size_t count, std::uint32_t width, ValueOf value_of) {
        if (count == 0) return {};
        if (!open) return std::unexpected(NOT_FOUND);
        if (pos > open->size) return std::unexpected(OUT_OF_RANGE);
        run.resize(count * width);
        std::uint8_t* p = run.data();
        for (std::size_t i = 0; i < count; ++i, p += width) {
            const std::uint32_t value = value_of(from + i);
            for (std::uint32_t k = 0; k < width; ++k) p[k] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - k)));
        }
        if (!store.write(*open, pos, run)) return std::unexpected(REFUSED);
        pos += static_cast<std::uint32_t>(count * width);
        return {};
    }
    std::vector<std::uint8_t> run;  // the values of one put_run, reused
};

// An instance's starts read from the cell-value stream.
struct Starts {
    std::vector<std::uint32_t> groups;  // every group's start
    std::vector<std::uint32_t> cells;   // starts after each group's first, with their group's start
    std::vector<std::uint32_t> cell_groups;
};

std::expected<Starts, doc::AssemblyStatus> read_starts(const assembly::TableState& t,
                                                       const assembly::TableInstance& inst) {
    Starts s;
    std::size_t at = inst.data;
    const auto& v = t.cell_values;
    s.groups.reserve(std::min<std::size_t>(inst.groups, v.size() / 6));
    for (std::uint32_t g = 0; g < inst.groups; ++g) {
        if (at + 2 > v.size()) return std::unexpected(NOT_FOUND);
        const std::uint16_t n = *bytes::le16_at(v, at);
        at += 2;
        if (at + 4 * std::size_t{n} > v.size() || n == 0) return std::unexpected(NOT_FOUND);
        const std::uint32_t first = *bytes::le32_at(v, at);
        s.groups.push_back(first);
        for (std::uint16_t i = 1; i < n; ++i) {
            const std::uint32_t c = *bytes::le32_at(v, at + 4 * std::size_t{i});
            s.cells.push_back(c);
            s.cell_groups.push_back(first);
        }
        at += 4 * std::size_t{n};
    }
    return s;
}

// How one instance's starts are written: which groups, at what widths.
struct Shape {
    const Starts& starts;
    std::uint32_t inst_start;
    std::size_t skip, g_count, w;
    bool g16;
    std::uint32_t gw, cw;

    std::uint32_t group_value(std::size_t i) const {
        const std::uint32_t g = starts.groups[skip + i];
        return g16 ? (g - inst_start) & 0xFFFF : g;
    }
    std::uint32_t cell_value(std::size_t i) const {
        const std::uint32_t d = starts.cells[i] - starts.cell_groups[i];
        return cw == 1 ? d & 0xFF : cw == 2 ? d & 0xFFFF : starts.cells[i];
    }
    // Bytes of the whole layout (cells of one byte go in pairs).
    std::size_t bytes() const {
        const std::size_t cell_bytes = cw == 1 ? (w + 1) / 2 * 2 : cw * w;
        return g_count * gw + cell_bytes;
    }
};

Shape shape_of(const assembly::TableInstance& inst, const Starts& starts) {
    const bool second = inst.second_start != inst.second_end;
    const std::size_t skip = second || starts.groups.empty() ? 0 : 1;
    const bool g16 = std::uint64_t{inst.end} - inst.start < 65536 && inst.end >= inst.start;
    const std::uint32_t cw = inst.max_diff < 256 ? 1 : inst.max_diff < 65536 ? 2 : 4;
    return {starts, inst.start, skip, starts.groups.size() - skip, starts.cells.size(), g16, g16 ? 2u : 4u, cw};
}

// A layout small enough goes on in the open record, grown as needed, or in a new one.
Step write_shared(Cursor& c, assembly::TableInstance& inst, const Shape& sh) {
    const std::size_t z = sh.bytes();
    const std::uint32_t padded = static_cast<std::uint32_t>((z + 1) / 2 * 2);
    if (c.open && c.pos + z <= LAYOUT_RECORD_BYTES) {
        const std::uint32_t size = (c.pos + static_cast<std::uint32_t>(z) + 1) / 2 * 2;
        if (size > c.open->size) {
            if (!c.store.grow_record(*c.open, size)) return std::unexpected(REFUSED);
            c.open->size = size;
        }
    } else {
        if (auto s = c.seal_close(); !s) return s;
        if (auto s = c.reopen(padded + 4); !s) return s;
    }
    inst.first_record = c.open->number;
    inst.offset_or_count = static_cast<std::uint16_t>(c.pos);
    inst.first_cell_record = 0;
    inst.cell_records = 0;
    if (auto s = c.put_run(0, sh.g_count, sh.gw, [&sh](std::size_t i) { return sh.group_value(i); }); !s) return s;
    return c.put_run(0, sh.w, sh.cw, [&sh](std::size_t i) { return sh.cell_value(i); });
}

// A larger layout takes records of its own: the group starts, then the cell starts.
Step write_own_records(Cursor& c, assembly::TableInstance& inst, const Shape& sh) {
    const std::size_t g_count = sh.g_count, w = sh.w, gw = sh.gw, cw = sh.cw;
    if (auto s = c.seal_close(); !s) return s;
    const std::size_t per_group = gw == 2 ? 8192 : 4096;
    const std::size_t per_cell = cw == 1 ? 16384 : cw == 2 ? 8192 : 4096;
    const std::size_t group_records = (g_count + per_group - 1) / per_group;
    const std::size_t cell_records = (w + per_cell - 1) / per_cell;
    inst.first_record = static_cast<std::uint16_t>(c.next);
    inst.offset_or_count = static_cast<std::uint16_t>(group_records);
    inst.first_cell_record = static_cast<std::uint16_t>(c.next + group_records);
    inst.cell_records = static_cast<std::uint16_t>(cell_records);
    // One run of values in records of their own, `per_record` to a record.
    // The group starts' last record is sealed with its last value; the cell
    // starts' last record is left open for the next instance.
    const auto write_run = [&](std::size_t count, std::size_t per_record, std::uint32_t width, auto value_of,
                               bool seal_last) -> Step {
        std::size_t in_record = 0;
        for (std::size_t i = 0; i < count;) {
            if (!c.open) {
                const std::size_t n = std::min(per_record, count - i);
                if (auto s = c.reopen(static_cast<std::uint32_t>(n * width + 4)); !s) return s;
                in_record = 0;
            }
            // The values up to the end of the record or of the run.
            const std::size_t n = std::min(per_record - in_record, count - i);
            if (auto s = c.put_run(i, n, width, value_of); !s) return s;
            i += n;
            in_record += n;
            if (in_record == per_record || (seal_last && i == count))
                if (auto s = c.seal_close(); !s) return s;
        }
        return {};
    };
    if (auto s = write_run(
            g_count, per_group, sh.gw, [&](std::size_t i) { return sh.group_value(i); }, true);
        !s)
        return s;
    return write_run(
        w, per_cell, sh.cw, [&](std::size_t i) { return sh.cell_value(i); }, false);
}

// The open record keeps an even length.
Step pad_to_even(Cursor& c) {
    if (c.open && c.pos % 2 == 1) {
        c.pos += 1;
        if (c.pos > c.open->size) {
            if (!c.store.grow_record(*c.open, c.pos)) return std::unexpected(REFUSED);
            c.open->size = c.pos;
        }
    }
    return {};
}

}  // namespace

assembly::Record table_instance_record(std::uint16_t first, std::uint16_t count, std::uint16_t fixed_length,
                                       const std::vector<std::uint8_t>& entries) {
    std::vector<std::uint8_t> p{0x06, 0x01};
    bytes::put16(p, first);
    bytes::put16(p, static_cast<std::uint32_t>(first + count - 1));
    bytes::put16(p, fixed_length);
    p.insert(p.end(), entries.begin(), entries.end());
    // Table instances share the record kind of the image table.
    return write::framing::frame_record(write::framing::RecordKind::EntryList, p);
}

namespace {

// The instance records: six fixed bytes per instance, then the extension of
// those that need one.
std::vector<assembly::Record> instance_records(const assembly::TableState& t) {
    std::vector<assembly::Record> records;
    for (std::size_t from = 0; from < t.instances.size(); from += INSTANCES_PER_RECORD) {
        const std::size_t to = std::min(t.instances.size(), from + INSTANCES_PER_RECORD);
        std::vector<std::uint8_t> fixed, ext;
        for (std::size_t i = from; i < to; ++i) {
            const assembly::TableInstance& inst = t.instances[i];
            const bool extended =
                inst.rank > 255 || inst.kind != 0 || inst.first_cell_record != 0 || inst.cell_records != 0;
            fixed.push_back(static_cast<std::uint8_t>(inst.layout | (extended ? 0x10 : 0)));
            fixed.push_back(static_cast<std::uint8_t>(inst.rank & 0xFF));
            bytes::put16(fixed, inst.first_record);
            bytes::put16(fixed, inst.offset_or_count);
            if (extended) {
                ext.push_back(inst.kind);
                ext.push_back(static_cast<std::uint8_t>(inst.rank >> 8));
                bytes::put16(ext, inst.first_cell_record);
                bytes::put16(ext, inst.cell_records);
            }
        }
        const std::size_t n = to - from;
        fixed.insert(fixed.end(), ext.begin(), ext.end());
        records.push_back(table_instance_record(static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(n),
                                                static_cast<std::uint16_t>(6 * n), fixed));
    }
    return records;
}

}  // namespace

engine::EngineResult<CellLayout> write_cell_layout(assembly::TableState& t, std::uint16_t first, Store& store) {
    Cursor c{store, std::nullopt, 0, first, {}, {}};
    for (assembly::TableInstance& inst : t.instances) {
        auto starts = read_starts(t, inst);
        if (!starts) return std::unexpected(starts.error());
        const Shape sh = shape_of(inst, *starts);
        std::uint8_t flags = (sh.g16 ? 0x01 : 0) | (sh.cw == 1 ? 0x02 : sh.cw == 2 ? 0x04 : 0);
        if (sh.bytes() <= LAYOUT_RECORD_BYTES) {
            if (auto s = write_shared(c, inst, sh); !s) return std::unexpected(s.error());
        } else {
            flags |= 0x08;
            if (auto s = write_own_records(c, inst, sh); !s) return std::unexpected(s.error());
        }
        if (auto s = pad_to_even(c); !s) return std::unexpected(s.error());
        inst.layout = flags;
    }
    if (auto s = c.seal_close(); !s) return std::unexpected(s.error());

    CellLayout out;
    for (std::uint16_t n : c.created) out.layout_records.push_back(store.record_bytes(n));
    out.instance_records = instance_records(t);
    return out;
}

}  // namespace folivex::doc::cells
