// The store of a decoded page: the page's text runs, images and line breaks
// as 16-byte items, the run and block properties they name by index, and the
// paragraphs over them, all in the page's arena; with the limits of a page
// and the arena it is made in.
//
// Sections of this file
// ---------------------
//   [SECTION] Limits and page memory
//   [SECTION] Items of a block
//   [SECTION] The page store and its paragraphs
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "format/charset/mbcs.hpp"
#include "format/read/format_error.hpp"
#include "format/read/name_lookup.hpp"
#include "format/read/offset_map.hpp"
#include "format/read/props.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::read::page {

using props::PropertySet;
using props::RunProperties;

// [SECTION] Limits and page memory

// The largest page decoded, in bytes of text. A plain text file the reader
// converts is one page, and its conversion may be longer than the file (tabs
// become spaces): the largest file it converts, 64 MiB, must fit with room.
// Decoded, a page is at most three bytes for each of its own, which the 29
// bits of an item's text offset hold.
inline constexpr std::uint32_t MAX_PAGE_BYTES = 134'217'728;
// Link indices a text run can carry.
inline constexpr std::size_t MAX_RUN_LINKS = 65'536;
// Group spans kept per block, innermost last.
inline constexpr std::size_t MAX_BLOCK_SPANS = 32;

// A group of the first groups record covering [start, end).
struct GroupSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    PropertySet properties;
    friend bool operator==(const GroupSpan&, const GroupSpan&) = default;
};

// A decoded page keeps its text, items and the other per-block lists in one
// PageStore (below), and its lists of blocks in one arena; the page and each
// of its tables keep both alive. A dense page is some hundred thousand blocks
// and runs: as lists of their own, taken one by one from the heap, they cost
// more than decoding them and ten times the page's text. A copy of a page (or
// of a table) shares the store and the arena, which are reference-counted; a
// block or run copied out of its page reads the page's store and is valid
// while the page or a copy of it lives.
using PageArena = std::shared_ptr<std::pmr::memory_resource>;
template <class T>
using PageList = std::pmr::vector<T>;

// The page's allocator, but a list grown without values leaves its new
// elements default-initialised: for items written whole right after.
template <class T>
struct UnsetAllocator : std::pmr::polymorphic_allocator<T> {
    using Base = std::pmr::polymorphic_allocator<T>;
    using Base::Base;
    UnsetAllocator(const Base& other) noexcept : Base(other) {}
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>& other) noexcept : Base(other.resource()) {}
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    // As for the page's lists: a copy takes the default resource.
    UnsetAllocator select_on_container_copy_construction() const { return {}; }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        Base::construct(p, std::forward<Args>(args)...);
    }
};
using PageString = std::pmr::string;

// An arena whose first block holds `bytes`.
PageArena make_page_arena(std::size_t bytes);
// Bytes the live page arenas hold in blocks mapped on their own (large
// blocks bypass the heap, so heap statistics do not see them).
std::size_t mapped_arena_bytes();

// [SECTION] Items of a block

// The run properties of no entry (all fields zero): an unusable slot, an
// index past the table, or a run built without properties.
inline constexpr RunProperties NO_RUN_PROPERTIES{};

// A run of text, as the page hands it out: a view of the page's text buffer
// and of its copy of the run-property entry, valid while the page (or a copy
// of it) lives. A run built in code points at storage that outlives it.
struct TextRun {
    std::string_view text;  // UTF-8
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::optional<std::uint16_t> link;  // index into Page::links
    const RunProperties* properties = &NO_RUN_PROPERTIES;
    friend bool operator==(const TextRun& a, const TextRun& b) {
        return a.text == b.text && a.start == b.start && a.end == b.end && a.link == b.link &&
               *a.properties == *b.properties;
    }
};

// An inline image, drawn with the borders and colour word of the run
// properties in force at its marker (a view, as a run's properties are).
// Width and height are 0 when the image number is not in the image table.
struct ImageItem {
    const RunProperties* properties = &NO_RUN_PROPERTIES;
    std::uint16_t image = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    const props::Borders& borders() const { return properties->borders; }
    std::uint32_t colour() const { return properties->text_colour; }
    friend bool operator==(const ImageItem& a, const ImageItem& b) {
        return a.borders() == b.borders() && a.colour() == b.colour() && a.image == b.image && a.width == b.width &&
               a.height == b.height;
    }
};

struct LineBreak {
    friend bool operator==(const LineBreak&, const LineBreak&) = default;
};

// An item given to a page built in code (PageStore::add_paragraph).
using BlockItem = std::variant<TextRun, ImageItem, LineBreak>;

struct ListLabel {
    enum class Kind : std::uint8_t { None, Bullet, Number, Text };
    Kind kind = Kind::None;
    std::uint32_t number = 0;  // Number
    std::string text;          // Text, UTF-8
    friend bool operator==(const ListLabel&, const ListLabel&) = default;
};

// The label of no list.
inline const ListLabel NO_LABEL{};

// One item of a block as the page keeps it: 16 bytes in one page-wide list.
// A run's text starts in the page's text buffer at its offset and ends where
// the next item's starts (every item notes the buffer's end when it is made),
// so texts need no length of their own. A run in place keeps no text in the
// buffer: its text is its own bytes [start, end) where the document holds
// them (PageStore::set_text_in_place).
struct PageItem {
    enum class Kind : std::uint8_t { Run = 0, Image = 1, LineBreak = 2 };
    // The text word: the offset in its low 29 bits (a page's text is at most
    // 128 MiB, three times that once decoded), then a link flag and the kind.
    static constexpr std::uint32_t TEXT_MASK = (1u << 29) - 1;
    static constexpr std::uint32_t HAS_LINK = 1u << 29;
    static constexpr unsigned KIND_SHIFT = 30;
    // A run-property index too large for 16 bits is kept aside.
    static constexpr std::uint16_t WIDE_PROPERTIES = 0xFFFF;

    // No default values: a long page appends its items by the million, each
    // written whole, and zeroing their room first would be a pass of its own.
    // An item made one at a time starts as PageItem{} (all zero).
    std::uint32_t text;
    std::uint32_t start;  // a run's [start, end); an image's index into the page's images
    std::uint32_t end;
    std::uint16_t properties;  // a run's index into the page's run properties
    std::uint16_t link;        // with HAS_LINK: the index into Page::links

    // The kind bits of a run in place.
    static constexpr std::uint32_t IN_PLACE = 3;

    Kind kind() const {
        const std::uint32_t k = text >> KIND_SHIFT;
        return k == IN_PLACE ? Kind::Run : static_cast<Kind>(k);
    }
    bool in_place() const { return text >> KIND_SHIFT == IN_PLACE; }
    std::uint32_t text_offset() const { return text & TEXT_MASK; }
};
static_assert(sizeof(PageItem) == 16);
static_assert(std::uint64_t{MAX_PAGE_BYTES} * 3 <= PageItem::TEXT_MASK + 1);

// [SECTION] The page store and its paragraphs

class PageStore;

// A run's offset map as its page keeps it: the unit it counts in and its
// points (none: each byte of the run's text counts one unit).
struct RunOffsets {
    charset::OffsetUnit unit = charset::OffsetUnit::Bytes;
    std::uint8_t width = 0;  // the multibyte code page of a Multibyte unit
    std::span<const offset_map::OffsetPoint> points;
};

// A block's items: a view of a range of the page's item list. Items are read
// by value (Item), and a run as a TextRun view.
class Item {
public:
    Item(const PageStore* store, std::uint32_t index) : store_(store), index_(index) {}
    PageItem::Kind kind() const;
    bool is_run() const { return kind() == PageItem::Kind::Run; }
    bool is_image() const { return kind() == PageItem::Kind::Image; }
    bool is_break() const { return kind() == PageItem::Kind::LineBreak; }
    // The run; none for an image or a line break.
    std::optional<TextRun> run() const;
    // The run of an item known to be one.
    TextRun text_run() const;
    // The byte length of that run's text, without making the run.
    std::uint32_t run_size() const;
    // The image; none for a run or a line break.
    std::optional<ImageItem> image() const;
    // The offset map of an item known to be a run; none on a page built in
    // code, whose runs keep no maps.
    std::optional<RunOffsets> offsets() const;

private:
    const PageStore* store_;
    std::uint32_t index_;
};

// A random-access view of `count` consecutive entries of a page-wide list,
// handed out by value.
template <class Traits>
class StoreRange {
public:
    using Value = typename Traits::value_type;
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Value;
        iterator() = default;
        iterator(const PageStore* s, std::uint32_t i) : s_(s), i_(i) {}
        Value operator*() const { return Traits::at(s_, i_); }
        Value operator[](difference_type n) const { return Traits::at(s_, static_cast<std::uint32_t>(i_ + n)); }
        iterator& operator++() { return ++i_, *this; }
        iterator operator++(int) { return {s_, i_++}; }
        iterator& operator--() { return --i_, *this; }
        iterator operator--(int) { return {s_, i_--}; }
        iterator& operator+=(difference_type n) { return i_ = static_cast<std::uint32_t>(i_ + n), *this; }
        iterator& operator-=(difference_type n) { return i_ = static_cast<std::uint32_t>(i_ - n), *this; }
        friend iterator operator+(iterator a, difference_type n) { return a += n; }
        friend iterator operator+(difference_type n, iterator a) { return a += n; }
        friend iterator operator-(iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(iterator a, iterator b) {
            return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
        }
        friend bool operator==(iterator a, iterator b) { return a.i_ == b.i_; }
        friend auto operator<=>(iterator a, iterator b) { return a.i_ <=> b.i_; }

    private:
        const PageStore* s_ = nullptr;
        std::uint32_t i_ = 0;
    };

    StoreRange() = default;
    StoreRange(const PageStore* s, std::uint32_t first, std::uint32_t count) : s_(s), first_(first), count_(count) {}
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Value operator[](std::size_t i) const { return Traits::at(s_, first_ + static_cast<std::uint32_t>(i)); }
    Value front() const { return (*this)[0]; }
    Value back() const { return (*this)[count_ - 1]; }
    iterator begin() const { return {s_, first_}; }
    iterator end() const { return {s_, first_ + count_}; }
    // The index of the first entry in the page-wide list.
    std::uint32_t first() const { return first_; }

private:
    const PageStore* s_ = nullptr;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
};

// Items of a block.
struct ItemAt {
    using value_type = Item;
    static Item at(const PageStore* s, std::uint32_t i) { return {s, i}; }
};
using ItemList = StoreRange<ItemAt>;

// Run properties at a block's newlines, as pointers into the page's copies.
struct BreakAt {
    using value_type = const RunProperties*;
    static const RunProperties* at(const PageStore* s, std::uint32_t i);
};
using BreakList = StoreRange<BreakAt>;

// A paragraph (or preformatted) block: its range and scalar fields, and
// index ranges into the page-wide lists of its page's store. The fields most
// blocks need are here; the spans, list label and offset fixes, and counts
// too large for the short fields, are in a record of the store (`extra_`)
// that only the blocks having them take.
class Paragraph {
public:
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    // The group spans enclosing the block's start, outermost first, at most 32.
    std::span<const GroupSpan> spans() const;
    ItemList items() const;
    // Run properties at each newline inside the block, also one ending it.
    BreakList break_properties() const;
    std::span<const charset::OffsetFix> offset_fixes() const;  // multibyte charsets only
    const ListLabel& label() const;
    std::optional<std::uint32_t> label_end() const;
    const PropertySet& properties() const;  // section 2 in force at the start

    // The innermost group span enclosing the block's start; none outside
    // every group.
    const GroupSpan* innermost_span() const {
        const auto s = spans();
        return s.empty() ? nullptr : &s.back();
    }

private:
    friend class PageStore;
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;
    // Counts at these values or above are in the extra record.
    static constexpr std::uint16_t MANY_ITEMS = 0xFFFF;
    static constexpr std::uint8_t MANY_BREAKS = 0xFF;
    const PageStore* store_ = nullptr;
    std::uint32_t items_ = 0;
    std::uint32_t breaks_ = 0;
    std::uint32_t properties_ = NONE;
    std::uint32_t extra_ = NONE;
    std::uint16_t item_count_ = 0;
    std::uint8_t break_count_ = 0;
};

// What a paragraph built in code holds (PageStore::add_paragraph).
struct ParagraphParts {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::vector<GroupSpan> spans;  // outermost first
    std::vector<BlockItem> items;
    std::vector<RunProperties> break_properties;
    std::vector<charset::OffsetFix> offset_fixes;
    ListLabel label;
    std::optional<std::uint32_t> label_end;
    PropertySet properties;
};

// The page-wide lists behind a page's paragraphs: the UTF-8 text of all its
// runs end to end, the items (runs, images, line breaks) of every block in
// page order, one copy of each run-property entry in use, and the break
// properties, offset fixes, span chains, labels and block properties of the
// blocks. Paragraphs hold index ranges into them, so a block is a few words
// and a run 16 bytes. Filled once, then read only; pages and tables share it.
class PageStore {
public:
    // No label, or no block properties, for make_paragraph.
    static constexpr std::uint32_t NO_INDEX = 0xFFFFFFFF;

    // A store whose text, items and break properties live in `arena` (the
    // heap without one); it keeps the arena alive.
    explicit PageStore(PageArena arena = {});
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    // What decoding is about to add, so that each list is taken from the
    // arena once.
    struct Room {
        std::size_t items = 0;
        std::size_t text_bytes = 0;
        std::size_t breaks = 0;       // break properties
        std::size_t extras = 0;       // blocks with a record aside (spans, a label, offset fixes)
        std::size_t spans = 0;        // entries of the blocks' span chains
        std::size_t points = 0;       // offset-map points
        std::size_t mapped_runs = 0;  // runs with points
    };
    void reserve(const Room& room);
    // The arena bytes that room takes.
    static std::size_t bytes_of(const Room& room);

    // Building. A paragraph's items, break properties and offset fixes are
    // those added since the previous paragraph was made.
    std::uint32_t add_run_properties(const RunProperties& p);
    std::uint32_t add_block_properties(const PropertySet& p);
    // Appends `text` as the text of a run. The text goes to the buffer first,
    // through `text_buffer` (decoded in place) or here.
    void add_run(std::string_view text, std::uint32_t start, std::uint32_t end, std::optional<std::uint16_t> link,
                 std::uint32_t properties);
    std::pmr::string& text_buffer() { return text_; }
    // Adds a run whose text was appended to text_buffer() from `text_start` on.
    void add_run_at(std::uint32_t text_start, std::uint32_t start, std::uint32_t end, std::optional<std::uint16_t> link,
                    std::uint32_t properties);
    // The page's text where the document holds it, for runs in place: where
    // each 4096-byte block of text from `first` on starts (the first block
    // from `first` itself), kept alive by `owner`. Set before such runs.
    static constexpr std::uint32_t IN_PLACE_BLOCK = 4096;
    void set_text_in_place(std::uint32_t first, std::vector<const char*> blocks, std::shared_ptr<const void> owner);
    // Adds a run whose text is its bytes [start, end) as set_text_in_place
    // holds them, all in one stretch of contiguous memory.
    void add_run_in_place(std::uint32_t start, std::uint32_t end, std::optional<std::uint16_t> link,
                          std::uint32_t properties);
    // Room for a stretch of items made elsewhere (several threads filling
    // parts of it at once): the item list grows by `items`, the text buffer
    // by `text_bytes`, and the break properties by `breaks` entries of
    // `properties`. The caller writes every new item and text byte; an
    // item's text offset counts from `text_start`.
    struct Appended {
        PageItem* items = nullptr;
        char* text = nullptr;
        std::uint32_t text_start = 0;
    };
    Appended append_room(std::size_t items, std::size_t text_bytes, std::size_t breaks, std::uint32_t properties);
    void add_image(std::uint32_t properties, std::uint16_t image, std::uint16_t width, std::uint16_t height);
    void add_line_break();
    void add_break_properties(std::uint32_t properties) { breaks_.push_back(properties); }
    void add_offset_fixes(std::span<const charset::OffsetFix> fixes) {
        fixes_.insert(fixes_.end(), fixes.begin(), fixes.end());
    }
    // Decoding keeps an offset map for each run, counted in the unit of the
    // document's charset (`width`: its multibyte code page); set before the
    // first run. A store without a unit keeps no maps.
    void set_offset_unit(charset::OffsetUnit unit, std::uint8_t width);
    // Maps the run added last: its text counted from its start offset, the
    // characters at `fixes` counting their stored length.
    void map_last_run(std::span<const charset::OffsetFix> fixes);
    // The enclosing spans of the next paragraph, outermost first: shared with
    // the previous paragraph's when they are a prefix of them or extend them.
    void set_spans(std::span<const GroupSpan> spans);
    std::uint32_t add_label(ListLabel label, std::optional<std::uint32_t> end);
    // Makes the paragraph of what was added since the last one.
    Paragraph make_paragraph(std::uint32_t start, std::uint32_t end, std::uint32_t label, std::uint32_t properties);
    // A paragraph built in code from its parts.
    Paragraph add_paragraph(const ParagraphParts& parts);

    std::size_t item_count() const { return items_.size(); }
    std::size_t text_size() const { return text_.size(); }

private:
    friend class Item;
    friend struct BreakAt;
    friend class Paragraph;
    struct PageImage {
        std::uint32_t properties = 0;
        std::uint16_t image = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
    };
    struct Label {
        ListLabel label;
        std::optional<std::uint32_t> end;
    };
    // What only some paragraphs have.
    struct ParagraphExtra {
        std::uint32_t spans = 0;
        std::uint32_t label = Paragraph::NONE;
        std::uint32_t fixes = 0, fix_count = 0;
        std::uint32_t item_count = 0, break_count = 0;
        std::uint8_t span_count = 0;
    };
    const ParagraphExtra* extra(const Paragraph& p) const {
        return p.extra_ == Paragraph::NONE ? nullptr : &extras_[p.extra_];
    }
    void push_item(PageItem item, std::uint32_t properties);
    std::uint32_t run_properties_of(std::uint32_t item) const;
    std::string_view text_in_place(std::uint32_t start, std::uint32_t end) const {
        const std::size_t k = start / IN_PLACE_BLOCK - in_place_first_ / IN_PLACE_BLOCK;
        return {in_place_blocks_[k] + (k == 0 ? start - in_place_first_ : start % IN_PLACE_BLOCK), end - start};
    }

    PageArena arena_;  // first: outlives the lists below
    std::pmr::string text_;
    std::shared_ptr<const void> in_place_owner_;
    std::vector<const char*> in_place_blocks_;
    std::uint32_t in_place_first_ = 0;
    std::vector<PageItem, UnsetAllocator<PageItem>> items_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wide_properties_;  // (item, index), by item
    std::vector<RunProperties> run_properties_;
    std::vector<PageImage> images_;
    PageList<std::uint32_t> breaks_;
    std::vector<charset::OffsetFix> fixes_;
    // Offset maps: the points of every mapped run end to end, and (item,
    // first point) of the runs that have points, by item; a run without an
    // entry has none.
    std::optional<std::pair<charset::OffsetUnit, std::uint8_t>> offset_unit_;
    PageList<offset_map::OffsetPoint> points_;
    PageList<std::pair<std::uint32_t, std::uint32_t>> mapped_runs_;
    PageList<GroupSpan> spans_;
    std::uint32_t spans_first_ = 0, spans_count_ = 0;  // the chain of the next paragraph
    std::vector<Label> labels_;
    std::vector<PropertySet> block_properties_;
    PageList<ParagraphExtra> extras_;
    std::uint32_t mark_items_ = 0, mark_breaks_ = 0, mark_fixes_ = 0;
};

inline PageItem::Kind Item::kind() const { return store_->items_[index_].kind(); }

inline TextRun Item::text_run() const {
    const PageItem& it = store_->items_[index_];
    TextRun r;
    if (it.in_place()) {
        r.text = store_->text_in_place(it.start, it.end);
    } else {
        const std::uint32_t from = it.text_offset();
        const std::uint32_t to = index_ + 1 < store_->items_.size() ? store_->items_[index_ + 1].text_offset()
                                                                    : static_cast<std::uint32_t>(store_->text_.size());
        r.text = std::string_view(store_->text_).substr(from, to - from);
    }
    r.start = it.start;
    r.end = it.end;
    if (it.text & PageItem::HAS_LINK) r.link = it.link;
    r.properties = &store_->run_properties_[store_->run_properties_of(index_)];
    return r;
}

inline std::uint32_t Item::run_size() const {
    const PageItem& it = store_->items_[index_];
    if (it.in_place()) return it.end - it.start;
    const std::uint32_t to = index_ + 1 < store_->items_.size() ? store_->items_[index_ + 1].text_offset()
                                                                : static_cast<std::uint32_t>(store_->text_.size());
    return to - it.text_offset();
}

inline std::optional<TextRun> Item::run() const {
    if (!is_run()) return std::nullopt;
    return text_run();
}

inline std::optional<ImageItem> Item::image() const {
    if (!is_image()) return std::nullopt;
    const PageStore::PageImage& im = store_->images_[store_->items_[index_].start];
    return ImageItem{&store_->run_properties_[im.properties], im.image, im.width, im.height};
}

inline std::optional<RunOffsets> Item::offsets() const {
    if (!store_->offset_unit_) return std::nullopt;
    RunOffsets r{store_->offset_unit_->first, store_->offset_unit_->second, {}};
    const auto& m = store_->mapped_runs_;
    const auto it = std::lower_bound(m.begin(), m.end(), std::pair{index_, 0u});
    if (it != m.end() && it->first == index_) {
        const std::size_t end = it + 1 != m.end() ? (it + 1)->second : store_->points_.size();
        r.points = std::span<const offset_map::OffsetPoint>(store_->points_).subspan(it->second, end - it->second);
    }
    return r;
}

inline std::uint32_t PageStore::run_properties_of(std::uint32_t item) const {
    const PageItem& it = items_[item];
    if (it.properties != PageItem::WIDE_PROPERTIES) return it.properties;
    const auto w = std::lower_bound(wide_properties_.begin(), wide_properties_.end(), std::pair{item, 0u});
    return w->second;
}

inline const RunProperties* BreakAt::at(const PageStore* s, std::uint32_t i) {
    return &s->run_properties_[s->breaks_[i]];
}

inline ItemList Paragraph::items() const {
    if (item_count_ < MANY_ITEMS) return {store_, items_, item_count_};
    return {store_, items_, store_->extra(*this)->item_count};
}

inline BreakList Paragraph::break_properties() const {
    if (break_count_ < MANY_BREAKS) return {store_, breaks_, break_count_};
    return {store_, breaks_, store_->extra(*this)->break_count};
}

inline std::span<const GroupSpan> Paragraph::spans() const {
    const auto* e = store_ ? store_->extra(*this) : nullptr;
    if (!e || e->span_count == 0) return {};
    return std::span<const GroupSpan>(store_->spans_).subspan(e->spans, e->span_count);
}

inline std::span<const charset::OffsetFix> Paragraph::offset_fixes() const {
    const auto* e = store_ ? store_->extra(*this) : nullptr;
    if (!e || e->fix_count == 0) return {};
    return std::span<const charset::OffsetFix>(store_->fixes_).subspan(e->fixes, e->fix_count);
}

inline const ListLabel& Paragraph::label() const {
    const auto* e = store_ ? store_->extra(*this) : nullptr;
    return !e || e->label == NONE ? NO_LABEL : store_->labels_[e->label].label;
}

inline std::optional<std::uint32_t> Paragraph::label_end() const {
    const auto* e = store_ ? store_->extra(*this) : nullptr;
    return !e || e->label == NONE ? std::nullopt : store_->labels_[e->label].end;
}

inline const PropertySet& Paragraph::properties() const {
    static const PropertySet none{};
    return properties_ == NONE ? none : store_->block_properties_[properties_];
}

}  // namespace folivex::read::page
