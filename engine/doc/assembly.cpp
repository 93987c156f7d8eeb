// The assembly, step by step in the order the tables depend on each other:
// style use is counted before the property tables number the used styles,
// and the runs, boxes and class entries are renumbered after.
//
// [SECTION] walk       boxed paragraph blocks grouped by nesting depth
// [SECTION] markers    section-4 break and image markers
// [SECTION] pages      the page list
// [SECTION] assembly   the steps
#include "engine/doc/assembly.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/images/images.hpp"

namespace folivex::doc {

namespace {

using namespace builder;
using engine::EngineError;
using engine::EngineResult;

constexpr char ORIGIN[] = "doc/assembly";
constexpr auto REFUSED = doc::AssemblyStatus::REFUSED;
constexpr auto TOO_DEEP = doc::AssemblyStatus::PAST_255;
constexpr auto NOT_FOUND = doc::AssemblyStatus::NOT_FOUND;

// A status of the assembly's steps as an error, with its case's sentence.
std::unexpected<EngineError> code(doc::AssemblyStatus status) { return std::unexpected(EngineError(status)); }

}  // namespace

// ---------------------------------------------------------------- [SECTION] walk

namespace {

bool pair_set(const LengthPair& p) { return p.points != 0 || p.percent != 0; }
bool drawn(const ParagraphStyle& s, std::size_t side) {
    return s.border_widths[side] != 0 && s.border_styles[side] != 0;
}
bool has_background(const ParagraphStyle& s) { return (s.presence & presence::BACKGROUND) != 0; }

// A group depth's last box: where it ends and its background, the one field
// of its style the next blocks are compared with (kept rather than the style
// itself, which is copied per box otherwise).
struct DepthState {
    std::int32_t last = -1;
    std::uint32_t end = 0;
    bool has_background = false;
    Rgb background{};
    bool same_background(const ParagraphStyle& s) const { return has_background && background == s.background; }
};

enum class BoxKind { Transparent, New, Merged };

}  // namespace

std::expected<Boxes, doc::AssemblyStatus> walk_blocks(const Builder& b, std::vector<StyleUse>& uses) {
    Boxes out;
    std::array<DepthState, 257> depth{};
    std::array<std::uint8_t, 257> level{};  // bit 0 transparent, bit 1 last of its siblings
    const ParagraphStyle zero{};
    std::uint32_t walk = 0, g = 0, t = 0;
    // Held in locals: the stores into the boxes could otherwise alias the
    // styles' and the uses' vectors, whose bounds would be read again per block.
    std::vector<BoxRecord>& records = out.records;
    const ParagraphStyle* const styles = b.paragraph_styles.data();
    const std::size_t style_count = b.paragraph_styles.size();
    StyleUse* const use = uses.data();
    const std::size_t use_count = uses.size();
    std::uint32_t groups = 0;
    for (const BlockRecord& block : b.blocks) {
        if (walk > 255) return std::unexpected(TOO_DEEP);
        if (block.depth != walk) return std::unexpected(REFUSED);
        BoxKind kind = BoxKind::Transparent;
        const ParagraphStyle* style = &zero;
        if (block.start != block.end) {
            if (g > 255) return std::unexpected(TOO_DEEP);
            if (block.style != NONE) {
                if (block.style >= style_count) return std::unexpected(TOO_DEEP);
                style = &styles[block.style];
            }
            const ParagraphStyle& s = *style;
            if (block.kind & builder::block_kind::CAPTION) {
                kind = BoxKind::New;
            } else if (pair_set(s.margins[0]) || pair_set(s.margins[2]) || drawn(s, 0) || pair_set(s.padding[0]) ||
                       pair_set(s.padding[2]) || drawn(s, 2)) {
                kind = BoxKind::New;
            } else if (has_background(s)) {
                if (g > 0 && depth[g - 1].same_background(s))
                    kind = BoxKind::Transparent;
                else if (depth[g].last != -1 && depth[g].end == block.start && depth[g].same_background(s))
                    kind = BoxKind::Merged;
                else
                    kind = BoxKind::New;
            }
        }
        if (kind == BoxKind::New) {
            if (walk - t != g || g > 255) return std::unexpected(REFUSED);
            const auto idx = static_cast<std::int32_t>(records.size());
            records.push_back({-1, g, block.start, block.end, block.style});
            if (depth[g].last != -1)
                records[static_cast<std::size_t>(depth[g].last)].next = idx;
            else if (g > 0 && depth[g - 1].last != -1)
                records[static_cast<std::size_t>(depth[g - 1].last)].depth |= 0x10000;
            depth[g].last = idx;
            depth[g].end = block.end;
            depth[g].has_background = has_background(*style);
            depth[g].background = style->background;
            g += 1;
            groups = std::max(groups, g);
            depth[g] = DepthState{};
            if (block.style >= use_count) return std::unexpected(REFUSED);
            use[block.style].count += 1;
        } else if (kind == BoxKind::Merged) {
            records[static_cast<std::size_t>(depth[g].last)].end = block.end;
            depth[g].end = block.end;
            g += 1;
        }
        const bool boxed = kind != BoxKind::Transparent;
        // Leaving a level gives back what entering it took; a count that
        // would go below 0 means the blocks do not nest as their depths say.
        const auto leave = [](std::uint32_t& n) {
            if (n == 0) return false;
            n -= 1;
            return true;
        };
        if (block.kind & builder::block_kind::HAS_CHILD) {
            level[walk] = static_cast<std::uint8_t>((boxed ? 0 : 1) | (block.next == -1 ? 2 : 0));
            if (!boxed) t += 1;
            walk += 1;
        } else {
            if (boxed && !leave(g)) return std::unexpected(REFUSED);
            // A last sibling: leave the ancestors whose last child this was.
            while (block.next == -1 && walk > 0) {
                walk -= 1;
                if (!leave((level[walk] & 1) ? t : g)) return std::unexpected(REFUSED);
                if ((level[walk] & 2) == 0) break;
            }
        }
    }
    out.groups = groups;
    return out;
}

// ---------------------------------------------------------------- [SECTION] markers

namespace {

// The image number of a loaded image is the position of its entry in the
// image records, which keep the area's record order; a slot names its image
// by the record's area offset.
class ImageNumbers {
public:
    explicit ImageNumbers(const std::vector<images::image_records::ImageInfo>& entries) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            by_offset_.emplace_back(entries[i].area_offset, static_cast<std::uint32_t>(i));
        std::ranges::sort(by_offset_);
    }
    std::optional<std::uint32_t> find(std::int32_t area_offset) const {
        if (area_offset < 0) return std::nullopt;
        const auto key = static_cast<std::uint32_t>(area_offset);
        const auto it = std::ranges::lower_bound(by_offset_, key, {}, &Entry::first);
        if (it == by_offset_.end() || it->first != key) return std::nullopt;
        return it->second;
    }

private:
    using Entry = std::pair<std::uint32_t, std::uint32_t>;
    std::vector<Entry> by_offset_;
};

constexpr char IMAGE_ORIGIN[] = "doc/assembly: image markers";

// The image a reference shows: its own record, or, for a reference that
// asked for more than its image holds and was grouped behind a
// representative (marks bit 1 alone: the area offset holds the
// representative's handle), the representative's record, shown at the
// image's own size.
std::optional<std::uint32_t> image_number(const Builder& b, const ImageNumbers& numbers,
                                          const images::image_refs::ImageSlot& slot) {
    std::int32_t offset = slot.area_offset;
    if ((slot.marks & images::image_refs::mark::BOTH) == images::image_refs::mark::SHARES_RECORD) {
        const auto representative = b.image_refs.get(static_cast<std::uint32_t>(offset));
        if (!representative ||
            (representative->marks & images::image_refs::mark::BOTH) == images::image_refs::mark::SHARES_RECORD)
            return std::nullopt;
        offset = representative->area_offset;
    }
    return numbers.find(offset);
}

// Section 4: breaks of kinds 1 to 5 and image markers, merged by text offset
// (a break goes first on an equal offset). An image marker carries the
// position of its image in the image entries.
EngineResult<void> marker_entries(const Builder& b, const ImageNumbers& numbers, AssembledDocument& d) {
    const auto is_marker = [](const BreakRecord& r) { return r.kind >= 1 && r.kind <= 5; };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> images;
    for (const auto& slot : b.image_refs.slots()) {
        if (slot.area_offset == -1) continue;
        const auto n = image_number(b, numbers, slot);
        if (!n)
            return std::unexpected(EngineError::internal(IMAGE_ORIGIN, "an image reference names no converted image"));
        images.emplace_back(slot.text_position, 0x10000 | (*n & 0xFFFF));
    }
    // The entries are counted first and written in place.
    const auto count = images.size() + static_cast<std::size_t>(std::ranges::count_if(b.breaks, is_marker));
    d.marker_offsets.resize(count);
    d.marker_values.resize(count);
    std::uint32_t* offsets = d.marker_offsets.data();
    std::uint32_t* values = d.marker_values.data();
    std::size_t m = 0;
    const auto add = [&](std::uint32_t offset, std::uint32_t value) {
        if (m != 0 && offset <= offsets[m - 1]) return false;
        offsets[m] = offset;
        values[m] = value;
        m += 1;
        return true;
    };
    const auto grow_error = [] {
        return std::unexpected(EngineError::internal(ORIGIN, "entries of section 4 whose positions do not grow"));
    };
    // The breaks are read in place, the images merged in before every break
    // at a greater offset.
    std::size_t k = 0;
    for (const BreakRecord& r : b.breaks) {
        if (!is_marker(r)) continue;
        for (; k < images.size() && images[k].first < r.offset; ++k)
            if (!add(images[k].first, images[k].second)) return grow_error();
        if (!add(r.offset, r.kind)) return grow_error();
    }
    for (; k < images.size(); ++k)
        if (!add(images[k].first, images[k].second)) return grow_error();
    return {};
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] pages

EngineResult<std::vector<assembly::PageEntry>> page_records(const std::vector<PageRecord>& pages,
                                                            std::uint32_t text_length) {
    if (pages.size() >= 0xFFFF)
        return std::unexpected(
            EngineError::unsupported(ORIGIN, "more than 65,534 pages: the document is too large for the format"));
    std::vector<assembly::PageEntry> out;
    for (const PageRecord& p : pages) {
        if (p.text_start == p.text_end) continue;
        // Bit 0 (a page background colour) has no place in the format: the
        // page is written without it, and the driver has warned of it.
        if (p.page_flags > 3) return std::unexpected(EngineError::internal(ORIGIN, "a page flag other than 1 and 2"));
        if (p.text_start >= text_length || (!out.empty() && p.text_start <= out.back().start))
            return std::unexpected(
                EngineError::internal(ORIGIN, "a page start that does not grow below the text length"));
        out.push_back({p.text_start, static_cast<std::uint32_t>(p.page_flags >> 1)});
    }
    if (out.empty())
        return std::unexpected(EngineError::unsupported(ORIGIN, "no text at all: the document would be empty"));
    return out;
}

// ---------------------------------------------------------------- [SECTION] assembly

namespace {

EngineResult<void> count_runs(const std::vector<StyleRun>& runs, std::vector<StyleUse>& uses) {
    for (const StyleRun& r : runs) {
        if (r.style >= uses.size()) return code(REFUSED);
        uses[r.style].count += 1;
    }
    return {};
}

EngineResult<void> renumber(const std::vector<StyleRun>& runs, const std::vector<StyleUse>& uses,
                            std::vector<std::uint32_t>& starts, std::vector<std::uint32_t>& values) {
    starts.reserve(runs.size());
    values.reserve(runs.size());
    for (const StyleRun& r : runs) {
        if (r.style >= uses.size()) return code(NOT_FOUND);
        starts.push_back(r.start);
        values.push_back(uses[r.style].number);
    }
    return {};
}

EngineResult<void> refuse_table_options(const TableOptions& t) {
    // An option counts only while the table walk runs.
    if (t.skip_walk) return {};
    if (t.unfold_full_page_tables)
        return std::unexpected(EngineError::unsupported(
            ORIGIN, "the table option UnfoldFullPageTables, which the engine does not support"));
    if (t.use_maximum_bottom_reach)
        return std::unexpected(EngineError::unsupported(
            ORIGIN, "the table option UseMaximumBottomReach, which the engine does not support"));
    if (t.use_minimum_depth)
        return std::unexpected(
            EngineError::unsupported(ORIGIN, "the table option UseMinimumDepth, which the engine does not support"));
    return {};
}

// The table branch after the property tables: class records, instance
// groups and the state the cell layout will write.
EngineResult<TableLayout> finish_tables(assembly::TableState& state, const PropertyState& props) {
    if (auto s = assembly::patch_class_entries(state, props.cell_uses); !s) return code(s.error());
    auto t0 = assembly::table_entries(state);
    if (!t0) return code(t0.error());
    auto t1 = assembly::row_group_entries(state);
    if (!t1) return code(t1.error());
    TableLayout out;
    auto r0 = assembly::class_records(0, *t0);
    if (!r0) return code(r0.error());
    auto r1 = assembly::class_records(1, *t1);
    if (!r1) return code(r1.error());
    out.class0 = std::move(*r0);
    out.class1 = std::move(*r1);
    auto tr0 = assembly::class_records_trace(0, *t0);
    if (!tr0) return code(tr0.error());
    auto tr1 = assembly::class_records_trace(1, *t1);
    if (!tr1) return code(tr1.error());
    out.trace = std::move(*tr0);
    out.trace.insert(out.trace.end(), std::make_move_iterator(tr1->begin()), std::make_move_iterator(tr1->end()));
    auto lists = assembly::group_lists(state);
    if (!lists) return code(lists.error());
    for (const assembly::GroupRows& list : *lists) {
        std::vector<Row> rows;
        for (const auto& [start, length, index] : list) {
            if (!rows.empty() && start <= rows.back().start)
                return std::unexpected(
                    EngineError::internal(ORIGIN, "a depth of the instance table whose starts do not grow"));
            rows.push_back({start, length, index});
        }
        out.instance_groups.push_back(std::move(rows));
    }
    while (!out.instance_groups.empty() && out.instance_groups.back().empty()) out.instance_groups.pop_back();
    out.state = std::move(state);
    return out;
}

EngineResult<std::vector<std::vector<Row>>> paragraph_groups(const Boxes& boxes, const std::vector<StyleUse>& uses) {
    if (boxes.groups > 256) return code(REFUSED);
    // Each group's rows are counted, then written in place.
    std::vector<std::vector<Row>> out(boxes.groups);
    std::vector<std::size_t> filled(boxes.groups);
    for (const BoxRecord& r : boxes.records)
        if ((r.depth & 0xFFFF) < filled.size()) filled[r.depth & 0xFFFF] += 1;
    std::vector<Row*> rows(boxes.groups);
    for (std::size_t d = 0; d < out.size(); ++d) {
        out[d].resize(filled[d]);
        rows[d] = out[d].data();
        filled[d] = 0;
    }
    const StyleUse* const use = uses.data();
    const std::size_t use_count = uses.size();
    for (const BoxRecord& r : boxes.records) {
        const std::uint32_t d = r.depth & 0xFFFF;
        if (r.style >= use_count || d >= out.size()) return code(NOT_FOUND);
        Row* const list = rows[d];
        std::size_t& n = filled[d];
        if (n != 0 && r.start <= list[n - 1].start)
            return std::unexpected(EngineError::internal(ORIGIN, "a paragraph group whose starts do not grow"));
        list[n++] = {r.start, r.end - r.start, use[r.style].number};
    }
    return out;
}

// The image records come first in the file after the text: record 0, then
// one text record per 32 KiB. Answers the images' entries for the image table.
EngineResult<std::vector<images::image_records::ImageInfo>> image_records(
    const Builder& b, const images::image_records::ImageWriting& writing, AssembledDocument& d) {
    std::vector<images::image_records::ImageInfo> image_entries;
    if (b.loaded_images.count != 0) {
        const std::size_t text_records = (b.text.size() + 32767) / 32768;
        if (text_records >= 0xFFFF)
            return std::unexpected(EngineError::unsupported(
                "doc/assembly: image records", "more than 65,535 records: the document is too large for the format"));
        auto images = images::image_records::write_image_records(b.loaded_images, writing,
                                                                 static_cast<std::uint16_t>(1 + text_records));
        if (!images) return std::unexpected(images.error());
        image_entries = std::move(images->entries);
        d.image_records =
            ImageRecords{std::move(images->tile_records), std::move(images->operations), images->first_record};
    }
    return image_entries;
}

EngineResult<void> style_properties(PropertyState& props, const Builder& b) {
    if (const auto s = write_style_properties(props, b); !s) {
        if (s.error() == PROPERTY_KIND_PAST_FF)
            return std::unexpected(EngineError::unsupported(
                ORIGIN,
                "more than 255 different values of one style property: the document is too large for the format"));
        return code(s.error());
    }
    return {};
}

// A warning per property kind whose values were folded into the nearest
// entry kept, in the words of the style properties they come from.
std::vector<std::string> folded_warnings(const PropertyState& props) {
    static constexpr std::array<std::string_view, PROPERTY_KINDS> NAMES = {"fonts (family and size)",
                                                                           "colours",
                                                                           "pairs of text and background colours",
                                                                           "margins",
                                                                           "paddings",
                                                                           "borders",
                                                                           "paragraph formats",
                                                                           "character formats",
                                                                           "table cell formats"};
    std::vector<std::string> out;
    for (std::size_t k = 0; k < PROPERTY_KINDS; ++k) {
        if (props.folded[k] == 0) continue;
        const std::string message = fmt::format(
            "the document sets more than {} different {}; {} shown as the nearest one kept", KIND_ENTRIES_MAX, NAMES[k],
            props.folded[k] == 1 ? std::string("1 other is") : fmt::format("{} others are", props.folded[k]));
        const engine::ReportNote notes[] = {{"fix", "use fewer different values of this style property"}};
        out.push_back(engine::format_report("warning", message, notes));
    }
    return out;
}

// The image maps' table and the link rows that point into it.
EngineResult<void> map_and_link_rows(const Builder& b, AssembledDocument& d) {
    auto areas = assembly::map_areas(b);
    if (!areas) return std::unexpected(areas.error());
    auto maps = assembly::map_table(*areas);
    if (!maps) return std::unexpected(maps.error());
    d.map_tables = std::move(*maps);
    auto links = assembly::link_rows(b, d.map_tables);
    if (!links) return std::unexpected(links.error());
    d.link_rows = std::move(*links);
    return {};
}

// The preformatted items and the regions they and the tables cover.
EngineResult<void> preformatted_and_regions(const Builder& b, AssembledDocument& d, bool tables) {
    auto items = assembly::pre_items(b.paragraph_runs, b.paragraph_styles, b.character_runs, b.character_styles, b.text,
                                     b.text_offset());
    if (!items) return std::unexpected(items.error());
    if (!assembly::starts_grow(*items))
        return std::unexpected(EngineError::internal(assembly::PRE_ORIGIN, assembly::PRE_STARTS_DO_NOT_GROW));
    std::vector<assembly::TextRange> pre_ranges, table_ranges;
    for (const assembly::PreItem& p : *items) pre_ranges.push_back({p.start, p.end});
    if (tables)
        for (const assembly::TableInstance& inst : d.table_layout->state.instances)
            table_ranges.push_back({inst.start, inst.end});
    d.region_rows = assembly::region_rows(pre_ranges, table_ranges);
    if (!items->empty()) d.pre_items = assembly::column_records(*items);
    return {};
}

// The page records, whose class-2 keys must come in the order the writer writes them.
EngineResult<void> page_records_in_order(const Builder& b, AssembledDocument& d) {
    auto pages = page_records(b.pages, b.text_offset());
    if (!pages) return std::unexpected(pages.error());
    d.pages = std::move(*pages);

    auto pooled = assembly::out::intern_section_keys(d.pages);
    if (!pooled) return code(pooled.error());
    if (*pooled != assembly::order_by_frequency(d.pages))
        return std::unexpected(EngineError::internal(
            ORIGIN, "the class-2 order of the Shell sort differs from the one the writer writes"));
    return {};
}

// Everything of the assembly but the document's text.
EngineResult<Assembly> assemble_all_but_text(const Builder& b, const AssemblyOptions& options) {
    if (b.open_page != NONE)
        return std::unexpected(EngineError::internal(ORIGIN, "a page still open: the final flush was not run"));
    Assembly out;
    AssembledDocument& d = out.document;
    PropertyState props;
    props.no_cell_sizes = options.tables.no_cell_sizes;
    props.paragraph_uses.assign(b.paragraph_styles.size(), StyleUse{});
    props.character_uses.assign(b.character_styles.size(), StyleUse{});
    props.cell_uses.assign(b.cell_styles.size(), StyleUse{});

    if (auto s = count_runs(b.paragraph_runs, props.paragraph_uses); !s) return std::unexpected(s.error());
    if (auto s = count_runs(b.character_runs, props.character_uses); !s) return std::unexpected(s.error());

    std::optional<assembly::TableState> tables;
    if (b.table_total != 0) {
        if (auto s = refuse_table_options(options.tables); !s) return std::unexpected(s.error());
        auto t = assembly::walk_tables(b, options.tables.skip_walk, props.cell_uses);
        if (!t) return code(t.error());
        tables = std::move(*t);
    }

    auto image_entries = image_records(b, options.images, d);
    if (!image_entries) return std::unexpected(image_entries.error());
    const ImageNumbers numbers(*image_entries);

    auto boxes = walk_blocks(b, props.paragraph_uses);
    if (!boxes) return code(boxes.error());

    if (auto s = style_properties(props, b); !s) return std::unexpected(s.error());
    out.folded_warnings = folded_warnings(props);
    if (tables) {
        out.table_warnings = assembly::warn_table_shapes(b, *tables);
        auto layout = finish_tables(*tables, props);
        if (!layout) return std::unexpected(layout.error());
        d.table_layout = std::move(*layout);
    }

    if (auto s = marker_entries(b, numbers, d); !s) return std::unexpected(s.error());

    if (auto s = map_and_link_rows(b, d); !s) return std::unexpected(s.error());

    if (auto s = preformatted_and_regions(b, d, tables.has_value()); !s) return std::unexpected(s.error());

    if (auto s = renumber(b.paragraph_runs, props.paragraph_uses, d.paragraph_run_starts, d.paragraph_run_values); !s)
        return std::unexpected(s.error());
    if (auto s = renumber(b.character_runs, props.character_uses, d.character_run_starts, d.character_run_values); !s)
        return std::unexpected(s.error());

    auto groups = paragraph_groups(*boxes, props.paragraph_uses);
    if (!groups) return std::unexpected(groups.error());
    d.paragraph_groups = std::move(*groups);
    d.image_table = images::image_records::write_image_table(*image_entries);

    if (tables && d.table_layout->state.instances.size() > assembly::INSTANCES_READ)
        out.warning = assembly::warn_table_instances(b, d.table_layout->state.instances.size(),
                                                     d.table_layout->state.instances[assembly::INSTANCES_READ].start);

    d.property_records = property_tables::encode_kinds(props);
    out.depth_flags = props.depth_flags;

    if (auto s = page_records_in_order(b, d); !s) return std::unexpected(s.error());
    return out;
}

}  // namespace

EngineResult<Assembly> assemble_document(const Builder& b, const AssemblyOptions& options) {
    auto out = assemble_all_but_text(b, options);
    if (out) out->document.text = b.text;
    return out;
}

EngineResult<Assembly> assemble_document_taking_text(Builder& b, const AssemblyOptions& options) {
    auto out = assemble_all_but_text(b, options);
    if (out) out->document.text = std::move(b.text);
    return out;
}

AssembledForWriter::AssembledForWriter() = default;
AssembledForWriter::AssembledForWriter(AssembledForWriter&&) noexcept = default;
AssembledForWriter& AssembledForWriter::operator=(AssembledForWriter&&) noexcept = default;
AssembledForWriter::~AssembledForWriter() = default;

EngineResult<AssembledForWriter> assemble_for_writer(Builder& b, const AssemblyOptions& options) {
    auto assembly = assemble_document_taking_text(b, options);
    if (!assembly) return std::unexpected(assembly.error());
    AssembledForWriter out;
    out.document = std::make_unique<AssembledDocument>(std::move(assembly->document));
    out.depth_flags = assembly->depth_flags;
    if (assembly->warning) out.warnings.push_back(std::move(*assembly->warning));
    for (std::string& w : assembly->table_warnings) out.warnings.push_back(std::move(w));
    for (std::string& w : assembly->folded_warnings) out.warnings.push_back(std::move(w));
    return out;
}

}  // namespace folivex::doc
