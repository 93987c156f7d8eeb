// The page store's making: items, runs (copied, or named in place in the
// document's cached text blocks), properties copied once and named by index,
// labels, spans and paragraphs, in lists sized before the page is built.
#include "format/read/page/page_store.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/base/fault.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::read::page {

// Appends a page's content to flat page-wide lists, then cuts paragraphs out of them as index
// ranges. A caller reserves room, adds items, break properties and offset fixes, sets the
// enclosing spans and then calls make_paragraph, which takes what was added since the marks left
// by the previous call. Each item notes a position in the shared text buffer and the next item's
// position ends its text, so text and items must be appended in the same order. add_paragraph runs
// that sequence from ready parts. The lists set up here share the arena; property tables, images,
// labels and fixes stay on the heap.
PageStore::PageStore(PageArena arena)
    : arena_(std::move(arena)),
      text_(arena_ ? arena_.get() : std::pmr::get_default_resource()),
      items_(arena_ ? arena_.get() : std::pmr::get_default_resource()),
      breaks_(arena_ ? arena_.get() : std::pmr::get_default_resource()),
      points_(arena_ ? arena_.get() : std::pmr::get_default_resource()),
      mapped_runs_(arena_ ? arena_.get() : std::pmr::get_default_resource()),
      spans_(arena_ ? arena_.get() : std::pmr::get_default_resource()),
      extras_(arena_ ? arena_.get() : std::pmr::get_default_resource()) {}

void PageStore::reserve(const Room& room) {
    items_.reserve(room.items);
    text_.reserve(room.text_bytes);
    breaks_.reserve(room.breaks);
    extras_.reserve(room.extras);
    spans_.reserve(room.spans);
    points_.reserve(room.points);
    mapped_runs_.reserve(room.mapped_runs);
    // A long page writes an item at every line: faulting their room in on
    // several threads first costs less than a fault at each new 4 KiB.
    populate_room(items_.data(), items_.capacity() * sizeof(PageItem));
}

std::size_t PageStore::bytes_of(const Room& room) {
    // The sizeof operand is not evaluated, so naming mapped_runs_ in a static function needs no
    // store.
    return room.items * sizeof(PageItem) + room.text_bytes + room.breaks * sizeof(std::uint32_t) +
           room.extras * sizeof(ParagraphExtra) + room.spans * sizeof(GroupSpan) +
           room.points * sizeof(offset_map::OffsetPoint) + room.mapped_runs * sizeof(mapped_runs_[0]);
}

// Equal entries are not merged: each call takes a new index. Growth can move the table, so views
// that point into it hold only once the table has stopped growing.
std::uint32_t PageStore::add_run_properties(const RunProperties& p) {
    run_properties_.push_back(p);
    return static_cast<std::uint32_t>(run_properties_.size() - 1);
}

std::uint32_t PageStore::add_block_properties(const PropertySet& p) {
    block_properties_.push_back(p);
    return static_cast<std::uint32_t>(block_properties_.size() - 1);
}

// Indices up to 65534 fit in the item. For 65535 and above, say 70000, the item holds the marker
// 0xFFFF and the pair (item, 70000) goes aside.
void PageStore::push_item(PageItem item, std::uint32_t properties) {
    if (properties < PageItem::WIDE_PROPERTIES) {
        item.properties = static_cast<std::uint16_t>(properties);
    } else {
        item.properties = PageItem::WIDE_PROPERTIES;
        // Taken before the push, the list's size is the new item's own index. Pairs so arrive in
        // item order, which the binary search in run_properties_of needs.
        wide_properties_.emplace_back(static_cast<std::uint32_t>(items_.size()), properties);
    }
    items_.push_back(item);
}

void PageStore::add_run_at(std::uint32_t text_start, std::uint32_t start, std::uint32_t end,
                           std::optional<std::uint16_t> link, std::uint32_t properties) {
    // The text word holds 29 bits: a page's text is at most 128 MiB (a
    // PalmDoc page 64 KiB) and its decoding at most three bytes for each.
    if (text_.size() > PageItem::TEXT_MASK) fault("page text past 2^29 bytes");
    PageItem item{};
    // Run is kind 0, so its shift adds no bits: offset 5 with a link gives 0x20000005.
    item.text = text_start | (link ? PageItem::HAS_LINK : 0) |
                static_cast<std::uint32_t>(PageItem::Kind::Run) << PageItem::KIND_SHIFT;
    item.start = start;
    item.end = end;
    item.link = link.value_or(0);
    push_item(item, properties);
}

// With first = 5000, block 0 starts at byte 5000 and block 1 at 8192, so a run at 9000 is read
// from block 1 plus 808. Runs look their text up here when read, so a second call would change
// where earlier ones point.
void PageStore::set_text_in_place(std::uint32_t first, std::vector<const char*> blocks,
                                  std::shared_ptr<const void> owner) {
    in_place_first_ = first;
    in_place_blocks_ = std::move(blocks);
    in_place_owner_ = std::move(owner);
}

void PageStore::add_run_in_place(std::uint32_t start, std::uint32_t end, std::optional<std::uint16_t> link,
                                 std::uint32_t properties) {
    // The text word still notes the buffer's end, where the text of a run
    // before this one ends.
    add_run_at(static_cast<std::uint32_t>(text_.size()), start, end, link, properties);
    // Setting both kind bits works because a Run has them clear; the link flag and the offset
    // below stay as they were.
    items_.back().text |= PageItem::IN_PLACE << PageItem::KIND_SHIFT;
}

void PageStore::add_run(std::string_view text, std::uint32_t start, std::uint32_t end,
                        std::optional<std::uint16_t> link, std::uint32_t properties) {
    // Taken before the append, since the run starts at the old end of the buffer.
    const auto at = static_cast<std::uint32_t>(text_.size());
    text_ += text;
    add_run_at(at, start, end, link, properties);
}

void PageStore::set_offset_unit(charset::OffsetUnit unit, std::uint8_t width) { offset_unit_.emplace(unit, width); }

void PageStore::map_last_run(std::span<const charset::OffsetFix> fixes) {
    if (!offset_unit_ || items_.empty()) return;
    const auto item = static_cast<std::uint32_t>(items_.size() - 1);
    const PageItem& it = items_.back();
    // Reaches to the buffer's end, which is this run's text only while no later text has been
    // appended.
    const std::string_view text = std::string_view(text_).substr(it.text_offset());
    const auto first = static_cast<std::uint32_t>(points_.size());
    // A run that yields no points gets no entry. Entries follow item order for the search in
    // Item::offsets, and one entry's points end where the next entry's begin.
    if (offset_map::append_points(offset_unit_->first, offset_unit_->second, text, it.start, fixes, points_) > 0)
        mapped_runs_.emplace_back(item, first);
}

PageStore::Appended PageStore::append_room(std::size_t items, std::size_t text_bytes, std::size_t breaks,
                                           std::uint32_t properties) {
    if (text_.size() + text_bytes > PageItem::TEXT_MASK) fault("page text past 2^29 bytes");
    const std::size_t first_item = items_.size(), text_start = text_.size();
    // The allocator leaves these new items uninitialised. They also bypass push_item, so no
    // property index is put aside for them.
    items_.resize(first_item + items);
    text_.resize(text_start + text_bytes);
    breaks_.resize(breaks_.size() + breaks, properties);
    // Both pointers hold only until the item list or the text buffer grows again.
    return {items_.data() + first_item, text_.data() + text_start, static_cast<std::uint32_t>(text_start)};
}

void PageStore::add_image(std::uint32_t properties, std::uint16_t image, std::uint16_t width, std::uint16_t height) {
    PageItem item{};
    item.text = static_cast<std::uint32_t>(text_.size()) | static_cast<std::uint32_t>(PageItem::Kind::Image)
                                                               << PageItem::KIND_SHIFT;
    // An image's start is its place in images_, not a document offset. Its property index is kept
    // there in full 32 bits, so push_item is not needed.
    item.start = static_cast<std::uint32_t>(images_.size());
    images_.push_back({properties, image, width, height});
    items_.push_back(item);
}

void PageStore::add_line_break() {
    PageItem item{};
    // A break has no text, but its offset still marks where a preceding run's text ends.
    item.text = static_cast<std::uint32_t>(text_.size()) | static_cast<std::uint32_t>(PageItem::Kind::LineBreak)
                                                               << PageItem::KIND_SHIFT;
    items_.push_back(item);
}

// After A,B the chain A,B,C only appends C, and going back to A,B only lowers the count. A,D then
// differs at the second entry, so the whole chain is written anew at the end. Earlier paragraphs
// keep their ranges because entries are never overwritten.
void PageStore::set_spans(std::span<const GroupSpan> spans) {
    if (spans.size() > MAX_BLOCK_SPANS) spans = spans.last(MAX_BLOCK_SPANS);  // the innermost
    std::size_t same = 0;
    while (same < spans.size() && same < spans_count_ && spans_[spans_first_ + same] == spans[same]) ++same;
    if (same < spans.size()) {
        // Extending the chain in place needs it at the end of the list.
        if (same < spans_count_ || spans_first_ + spans_count_ != spans_.size()) {
            spans_first_ = static_cast<std::uint32_t>(spans_.size());
            same = 0;
        }
        spans_.insert(spans_.end(), spans.begin() + static_cast<std::ptrdiff_t>(same), spans.end());
    }
    // The chain stays in force for later paragraphs until the next call; an empty list ends it.
    spans_count_ = static_cast<std::uint32_t>(spans.size());
}

std::uint32_t PageStore::add_label(ListLabel label, std::optional<std::uint32_t> end) {
    labels_.push_back({std::move(label), end});
    return static_cast<std::uint32_t>(labels_.size() - 1);
}

Paragraph PageStore::make_paragraph(std::uint32_t start, std::uint32_t end, std::uint32_t label,
                                    std::uint32_t properties) {
    Paragraph p;
    p.start = start;
    p.end = end;
    // The paragraph reads through this pointer, so it must not outlive the store.
    p.store_ = this;
    p.items_ = mark_items_;
    p.breaks_ = mark_breaks_;
    p.properties_ = properties;
    ParagraphExtra e;
    e.item_count = static_cast<std::uint32_t>(items_.size()) - mark_items_;
    e.break_count = static_cast<std::uint32_t>(breaks_.size()) - mark_breaks_;
    e.fixes = mark_fixes_;
    e.fix_count = static_cast<std::uint32_t>(fixes_.size()) - mark_fixes_;
    e.spans = spans_first_;
    // Fits in 8 bits, as set_spans keeps at most 32.
    e.span_count = static_cast<std::uint8_t>(spans_count_);
    e.label = label;
    // 70000 items are stored as 65535 here, which sends Paragraph::items() to the full count in
    // the extra record. Exactly 65535 takes that path too, hence the >= below.
    p.item_count_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(e.item_count, Paragraph::MANY_ITEMS));
    p.break_count_ = static_cast<std::uint8_t>(std::min<std::uint32_t>(e.break_count, Paragraph::MANY_BREAKS));
    if (e.item_count >= Paragraph::MANY_ITEMS || e.break_count >= Paragraph::MANY_BREAKS || e.fix_count != 0 ||
        e.span_count != 0 || e.label != Paragraph::NONE) {
        p.extra_ = static_cast<std::uint32_t>(extras_.size());
        extras_.push_back(e);
    }
    // Moving the marks makes the next paragraph start empty, right after this one.
    mark_items_ = static_cast<std::uint32_t>(items_.size());
    mark_breaks_ = static_cast<std::uint32_t>(breaks_.size());
    mark_fixes_ = static_cast<std::uint32_t>(fixes_.size());
    return p;
}

Paragraph PageStore::add_paragraph(const ParagraphParts& parts) {
    for (const BlockItem& item : parts.items) {
        if (const auto* r = std::get_if<TextRun>(&item))
            add_run(r->text, r->start, r->end, r->link, add_run_properties(*r->properties));
        else if (const auto* im = std::get_if<ImageItem>(&item))
            add_image(add_run_properties(*im->properties), im->image, im->width, im->height);
        else
            add_line_break();
    }
    for (const RunProperties& p : parts.break_properties) add_break_properties(add_run_properties(p));
    add_offset_fixes(parts.offset_fixes);
    set_spans(parts.spans);
    // With no label kind, label_end is dropped as well, since the two are stored together.
    const std::uint32_t label =
        parts.label.kind == ListLabel::Kind::None ? NO_INDEX : add_label(parts.label, parts.label_end);
    return make_paragraph(parts.start, parts.end, label, add_block_properties(parts.properties));
}

}  // namespace folivex::read::page
