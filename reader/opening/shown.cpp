// What the document slot shows, read from the page cache without decoding.
#include "reader/opening/shown.hpp"

#include "format/read/page/page.hpp"

namespace folivex::reader::opening {

// Answers where the reader stands in the open document and whether its current page is still
// settling, using only what the page cache holds. Null here means no open document, no pages or no
// laid-out entry; current_position then falls back on the page's text range.
view::LaidOutPage* cached_current_page(const DocumentState& slot) {
    const auto* open = std::get_if<DocumentState::Open>(&slot.value);
    if (!open || !open->document || open->document->page_count == 0) return nullptr;
    view::CachedPage* entry = open->pages.find(open->document->current_page);
    return entry ? view::laid_out(*entry) : nullptr;
}

std::uint32_t position_in(const view::LaidOutPage& page) {
    const auto& v = page.view;
    // A pending jump wins over the text in view, which it is about to replace. A ToY above 0 has
    // no known offset here, so it falls through to the reading offset.
    if (v.scroll_request) {
        if (const auto* to = std::get_if<view::ScrollRequest::ToOffset>(&v.scroll_request->value)) return to->offset;
        if (const auto* y = std::get_if<view::ScrollRequest::ToY>(&v.scroll_request->value); y && y->y <= 0)
            return page.page.start;
    }
    return v.reading_offset.value_or(page.page.start);
}

std::optional<std::pair<std::filesystem::path, std::uint32_t>> current_position(const DocumentState& slot) {
    const auto* d = slot.open();
    if (!d || d->page_count == 0) return std::nullopt;
    if (const auto* page = cached_current_page(slot)) return std::pair{d->path, position_in(*page)};
    const auto range = read::page::page_range(*d->document, d->current_page);
    return std::pair{d->path, range ? range->first : 0u};
}

bool page_unsettled(const DocumentState& slot) {
    const auto* open = std::get_if<DocumentState::Open>(&slot.value);
    if (open == nullptr || !open->document) return false;
    view::CachedPage* entry = open->pages.find(open->document->current_page);
    const auto* page = entry ? view::laid_out(*entry) : nullptr;
    if (page == nullptr) return false;
    const auto& v = page->view;
    // Unmeasured heights are tolerated above 512 slices: a page of 513 can settle with
    // all_measured at 0, one of 512 cannot.
    const bool settled = v.frames != 0 && !v.scroll_request && (v.all_measured != 0 || page->slices.size() > 512);
    return !settled;
}

}  // namespace folivex::reader::opening
