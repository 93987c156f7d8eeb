// The open document's cache of decoded pages: each page with its slices,
// the layouts of the slices laid out so far, the slice heights per
// configuration (estimated until measured) and the page view's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "format/read/page/page.hpp"
#include "reader/layout/engine.hpp"
#include "reader/layout/page_slices.hpp"
#include "reader/layout/style.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::reader::view {

using layout::LayoutBox;
using layout::LayoutStyle;
using layout::PageSlice;
using BoxPtr = std::shared_ptr<const LayoutBox>;
using LayoutMap = std::map<std::uint32_t, BoxPtr>;

// The configuration a set of slice heights belongs to.
struct GeometryKey {
    std::uint32_t width = 0;          // layout width in pixels, rounded
    std::uint32_t text_quarters = 0;  // base text size in quarter pixels
    std::uint8_t absolute = 0, step = 0, magnification = 0;
    friend auto operator<=>(const GeometryKey&, const GeometryKey&) = default;
};
GeometryKey geometry_key(float width, float text_px, layout::TextScale scale);

struct SliceGeometry {
    std::vector<float> heights;
    std::vector<std::uint8_t> measured;
    std::vector<float> offsets;  // slice count + 1: the tops, then the page height
    std::uint32_t unmeasured = 0;
    bool offsets_stale = false;
};

// A pending scroll of the page shown.
struct ScrollRequest {
    struct ToY {
        float y = 0;
        friend bool operator==(const ToY&, const ToY&) = default;
    };
    struct ToOffset {
        std::uint32_t offset = 0;
        // Keep one line above the offset's line in view: a search hit is
        // shown whole, with the line that leads to it.
        bool context = false;
        friend bool operator==(const ToOffset&, const ToOffset&) = default;
    };
    struct ToFraction {
        float f = 0;
        friend bool operator==(const ToFraction&, const ToFraction&) = default;
    };
    std::variant<ToY, ToOffset, ToFraction> value;
    friend bool operator==(const ScrollRequest&, const ScrollRequest&) = default;
};

struct SavedPosition {
    ScrollRequest request;
    GeometryKey key;
    float viewport_height = 0;
};

struct ViewConfig {
    GeometryKey key;
    float viewport_height = 0;
};

// The text kept at the top of the view across a change of width: the
// offset asked for, and the reading offset of the top line while that line
// holds it. While it does, the next change asks for the same offset again,
// so that widening and narrowing in turn never creep back a line at a time.
struct KeptPlace {
    std::uint32_t offset = 0;
    std::optional<std::uint32_t> shown;
};

struct MenuTarget {
    struct AtPoint {
        std::uint32_t offset = 0;
    };
    struct InSelection {
        std::uint32_t start = 0, end = 0, offset = 0;
    };
    std::variant<AtPoint, InSelection> value;
};

struct HighlightKey {
    std::uint64_t generation = 0, revision = 0;
    std::optional<std::uint32_t> current_start;
    friend bool operator==(const HighlightKey&, const HighlightKey&) = default;
};

using Range = std::pair<std::uint32_t, std::uint32_t>;

// Search hits that start on a page, with the current hit.
struct Highlights {
    std::vector<Range> hits;
    std::optional<Range> current;
    std::optional<HighlightKey> key;  // none: not yet built
};

// What the page view keeps between frames.
struct PageViewState {
    std::optional<ScrollRequest> scroll_request;
    std::uint32_t request_repeats = 0;
    std::optional<SavedPosition> saved_position;
    std::uint32_t saved_age = 0;
    std::optional<ViewConfig> last_config;
    std::uint32_t stable_frames = 0;
    float scroll_offset = 0, scroll_adjust = 0, max_offset = 0, viewport_height = 0;
    std::pair<std::uint32_t, std::uint32_t> visible{0, 0};
    std::vector<layout::LinkArea> link_areas;  // screen coordinates
    std::optional<std::uint32_t> reading_offset;
    std::optional<KeptPlace> kept_place;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> selection;  // (anchor, cursor)
    std::optional<MenuTarget> menu_target;
    Highlights highlights;
    std::uint8_t all_measured = 0;
    std::uint32_t frames = 0;
    bool wide_shown = false;  // a slice wider than the view was drawn in the last frame

    // Stores a request as the application sets one.
    void set_scroll_request(ScrollRequest request) {
        scroll_request = request;
        request_repeats = 0;
        saved_position.reset();
        kept_place.reset();
    }
};

// The inputs the cached layouts were made with.
struct LayoutKey {
    LayoutStyle style;
    float width = 0;
    float ppp = 0;
    float atlas_fill = 0;
};

struct LaidOutPage {
    read::page::Page page;
    std::vector<PageSlice> slices;
    std::optional<std::uint64_t> last_pass;
    LayoutKey layout_key;
    LayoutMap table_layouts, text_layouts;
    std::map<GeometryKey, SliceGeometry> geometries;
    std::chrono::nanoseconds measure_budget = std::chrono::milliseconds(12);
    PageViewState view;

    explicit LaidOutPage(read::page::Page decoded);
    explicit LaidOutPage(layout::SlicedPage sliced);

    // Empties the layout maps when any input of the layouts changed.
    void check_layout_key(const LayoutStyle& style, float width, float ppp, float atlas_fill, std::uint64_t pass);
    SliceGeometry& geometry_for(const GeometryKey& key, const LayoutStyle& style, float width);
};

// A page that decodes, or the error that stops it.
using CachedPage = std::variant<read::FormatError, LaidOutPage>;

class PageCache {
public:
    // The entry of `page`, decoded and sliced on a miss; entries further
    // than one page away are dropped first. Valid until the next call that
    // changes the cache.
    CachedPage& get(const read::Document& document, std::uint32_t page);
    // Takes a page decoded elsewhere (the start page, from the loading
    // thread) as if `get` had decoded it.
    void adopt(std::uint32_t page, layout::SlicedResult sliced);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    bool holds(std::uint32_t page) const;
    // The entry of `page` when the cache has it; nothing is decoded.
    CachedPage* find(std::uint32_t page) const;

private:
    // Drops the entries further than one page away.
    void keep_near(std::uint32_t page);

    std::vector<std::pair<std::uint32_t, std::unique_ptr<CachedPage>>> entries_;
};

inline LaidOutPage* laid_out(CachedPage& entry) { return std::get_if<LaidOutPage>(&entry); }

// Height of one slice before it is laid out; depth 0 for a page's blocks.
float estimate_slice_height(std::span<const read::page::PageBlock> blocks, const PageSlice& slice,
                            layout::TextScale scale, std::uint32_t depth, float text_px, float width);

// What measuring needs for one frame.
struct MeasureContext {
    std::chrono::steady_clock::time_point deadline;
    layout::LayoutContext& layout;
    const read::page::Page& page;
    std::span<const PageSlice> slices;
    const LayoutStyle& style;
    LayoutMap& table_layouts;
    LayoutMap& text_layouts;
    std::uint32_t table_count = 0, text_count = 0;  // layouts made this frame
    float width = 0;
};

// The cached layout of slice i, made on a miss.
BoxPtr slice_layout(MeasureContext& context, std::uint32_t i);
// Rebuilds the offsets when they are stale.
void slice_offsets(SliceGeometry& geometry);

}  // namespace folivex::reader::view
