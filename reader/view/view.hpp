// The reading area and its page view: the four state displays, the page of
// the open document in a vertical scroll area with its scroll requests,
// background measuring and scroll anchor, text selection, links and the
// hit tests that turn a point into a document text offset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/text/text_layer.hpp"
#include "reader/find/results.hpp"
#include "reader/layout/fonts.hpp"
#include "reader/view/cache.hpp"
#include "reader/view/image_carrier.hpp"
#include "reader/view/paint.hpp"

struct ImDrawList;

namespace folivex::reader::view {

// A slice drawn in this frame, kept for hit tests.
struct PlacedSlice {
    float x = 0, y = 0;  // where its box was painted
    float top = 0, bottom = 0;
    BoxPtr box;
};

std::optional<std::uint32_t> hit_test_slice(std::span<const PlacedSlice> placed, std::size_t i, float x, float y);
std::optional<std::uint32_t> hit_test_slices(std::span<const PlacedSlice> placed, float x, float y);
std::optional<std::uint32_t> first_text_offset(const read::page::PageBlock& block);
std::optional<std::uint32_t> slice_start_offset(const read::page::Page& page, const PageSlice& slice);
// The range [start, end) of the paragraph holding text offset `offset`
// (inside tables too; a paragraph ending there when none holds it), cut to
// its line between line breaks.
std::optional<std::pair<std::uint32_t, std::uint32_t>> paragraph_range(std::span<const read::page::PageBlock> blocks,
                                                                       std::uint32_t offset);

// The word a double click at character `index` selects, as character indexes
// [start, end): the word characters around it, or those ending just before
// it; none when neither is a word character. Word characters are the ones
// whole-word search uses.
std::optional<std::pair<std::size_t, std::size_t>> word_around(std::span<const char32_t> chars, std::size_t index);

// The content width of a slice too wide for the view (an overflowing table
// or preformatted text), drawn in a horizontal scroll area of its own.
std::optional<float> wide_content_width(const LayoutBox& box);

struct PageViewOutput {
    std::optional<std::uint16_t> link_clicked;
    struct BookmarkHere {
        std::uint32_t offset = 0;
    };
    struct BookmarkSelection {
        std::uint32_t start = 0, end = 0, offset = 0;
    };
    struct CopySelection {};
    std::variant<std::monostate, BookmarkHere, BookmarkSelection, CopySelection> menu_action;
    std::uint32_t drawn = 0, newly_measured = 0;
    float content_height = 0;
    // The wheel turned past the page's end (true) or its top (false).
    std::optional<bool> read_on;
};

// Applies a scroll request: the target y of the page; `keep` false when a
// request cut short by the deadline was queued again.
float apply_request(const ScrollRequest& request, MeasureContext& m, LaidOutPage& page, SliceGeometry& g,
                    float viewport, bool& keep);
// Measures further slices until the deadline, adding the height changes above
// the view's top to `scroll_adjust` so that the visible text keeps its place.
void background_measure(MeasureContext& m, LaidOutPage& page, SliceGeometry& g);

// What the reading area reads of the application and calls back into it.
struct ReadingAreaInputs {
    struct NoDocument {};
    struct Failed {
        std::filesystem::path path;
        std::string message;
    };
    // A document being opened while no other is shown: its file name and
    // the progress of its reading.
    struct Opening {
        std::string name;
        std::uint64_t read = 0, size = 0;
    };
    struct Open {
        const read::Document* document = nullptr;
        PageCache* pages = nullptr;
        ImageCache* images = nullptr;
        std::uint32_t page_count = 0;
        std::uint32_t current_page = 0;
        std::optional<std::uint32_t>* shown_page = nullptr;
    };
    std::variant<NoDocument, Failed, Opening, Open> state;
    bool dark = false;
    layout::TextScale text_scale;
    layout::FontSetup fonts;
    std::optional<ImageCarrier>* carrier = nullptr;
    platform::text::TextLayer* text = nullptr;
    platform::TextureSource* textures = nullptr;  // the window's; none in tests
    float atlas_generation = 0;                   // lower after the glyph atlas was rebuilt
    std::uint64_t pass = 0;
    // Whether this frame's last pointer event came from a touch of the
    // screen; none without pointer events.
    std::optional<bool> touch_input;
    Color32 text_colour, muted_colour;
    std::function<void()> repaint = [] {};  // asks for another frame; never empty
    std::function<void(std::uint16_t)> follow_link;
    std::function<void(std::uint32_t, std::optional<std::string>)> add_bookmark;
    std::function<void(std::uint32_t)> run_command;
    // Shows the top of the next page (true) or the end of the previous one.
    std::function<void(bool)> read_on;
    // The search the page's highlights come from; none without a search.
    const find::SearchState* search = nullptr;
    std::uint64_t search_generation = 0;
    std::optional<find::SearchHit> current_hit;
};

// Rebuilds a page's highlights when the search, its results or the current
// hit changed since they were last built.
void refresh_highlights(Highlights& highlights, const read::page::Page& page, const find::SearchState* search,
                        std::uint64_t generation, std::optional<find::SearchHit> current);

// Once per frame, inside the window's central area.
void reading_area(ReadingAreaInputs& inputs);

void no_document_state(Color32 muted);
void opening_state(const std::string& name, std::uint64_t read, std::uint64_t size, Color32 muted);
void cannot_open_state(const std::filesystem::path& path, const std::string& message, Color32 text, Color32 muted);
void no_page_state(Color32 muted);
void message_state(const std::string& message, Color32 text);

}  // namespace folivex::reader::view
