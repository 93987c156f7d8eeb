// The copy commands and the clipboard.
#include "reader/reading/copy.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "format/charset/mbcs.hpp"
#include "format/read/page/page.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/log.hpp"
#include "reader/export.hpp"
#include "reader/opening/shown.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader::reading {

namespace {

using Clock = std::chrono::steady_clock;

// A start later than the present counts as 0 ms; cast to unsigned, the negative difference would
// become a huge number.
std::uint64_t elapsed_ms(Clock::time_point since) {
    const auto d = Clock::now() - since;
    return d.count() < 0 ? 0
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// `code_page` is a second result. It is the charset's index for a multibyte charset and 0 for the
// others, and is to be passed on together with the unit returned.
export_::OffsetUnit unit_of(const read::Document& document, std::uint8_t& code_page) {
    const auto& h = document.header();
    const auto cs = charset::document_charset(h.encoding_flags, h.charset_number);
    code_page = cs.kind == charset::Charset::Kind::Multibyte ? cs.index : 0;
    return cs.offset_unit();
}

}  // namespace

// A selection whose two ends meet, as one that covers no text, counts as none.
bool has_selection(const view::LaidOutPage& page) {
    const auto& s = page.view.selection;
    return s && s->first != s->second;
}

// True means that there was a selection, not that the clipboard changed: a selection of nothing
// but white space still gives true, and copy_to_clipboard then reports that there is nothing to
// copy.
bool copy_selection(const opening::DocumentState& slot, StatusLine& status, Clock::time_point started) {
    const auto* open = std::get_if<opening::DocumentState::Open>(&slot.value);
    const view::LaidOutPage* page = opening::cached_current_page(slot);
    if (!open || !open->document || !page || !has_selection(*page)) return false;
    // The ends may come in either order, so they are sorted for range_text: a selection stored as
    // 40 and 12 is copied as 12 to 40.
    const auto [a, b] = *page->view.selection;
    std::uint8_t code_page = 0;
    const auto unit = unit_of(*open->document->document, code_page);
    std::string text = export_::range_text(page->page.blocks, std::min(a, b), std::max(a, b), unit, code_page);
    copy_to_clipboard(status, export_::kind_word(export_::ExportKind::Selection), std::move(text), started);
    return true;
}

// The text comes from the laid-out page if there is one, else from decoding the page afresh; if
// that fails too, a message with the cause is copied instead.
void copy_blocks(opening::DocumentState& slot, StatusLine& status, bool screen, Clock::time_point started) {
    auto* open = std::get_if<opening::DocumentState::Open>(&slot.value);
    if (!open || !open->document || open->document->page_count == 0) return;
    auto& d = *open->document;
    const auto kind = screen ? export_::ExportKind::Screen : export_::ExportKind::Page;
    std::string text;
    view::CachedPage& entry = open->pages.get(*d.document, d.current_page);
    if (const auto* page = view::laid_out(entry)) {
        const auto& blocks = page->page.blocks;
        std::size_t first = 0, last = blocks.size();
        // The page view records the slices it drew; the blocks holding them
        // are copied whole. Before the first draw, the whole page.
        if (screen && page->view.frames != 0) {
            // The visible slices are the half-open range a to b. With a = 3 and b = 6, where slice
            // 3 lies in block 1 and slice 5 in block 4, `first` is 1 and `last` is 5, so blocks 1
            // to 4 are copied.
            const auto [a, b] = page->view.visible;
            // An empty range, or one reaching past the slices of this layout, selects no blocks.
            // The test also keeps both slice lookups below within bounds.
            if (a >= b || b > page->slices.size()) {
                first = last = 0;
            } else {
                first = page->slices[a].block;
                last = std::min<std::size_t>(page->slices[b - 1].block + 1, blocks.size());
            }
        }
        for (std::size_t i = first; i < last; ++i) export_::append_block_text(text, blocks[i]);
    } else if (auto decoded = read::page::decode_page(*d.document, d.current_page)) {
        // Without a layout there are no slices to go by, so the whole page is copied even when
        // only the screen was asked for.
        for (const auto& block : decoded->blocks) export_::append_block_text(text, block);
    } else {
        // Pages count from 0 inside and from 1 in messages, so page index 4 is named as page 5.
        text =
            words::fill(words::PAGE_UNREADABLE_COPY, std::uint64_t{d.current_page} + 1, words::cause(decoded.error()));
    }
    copy_to_clipboard(status, export_::kind_word(kind), std::move(text), started);
}

void copy_to_clipboard(StatusLine& status, std::string_view what, std::string text, Clock::time_point started) {
    logfile::log(fmt::format("copy {}: {} bytes in {} ms", what, text.size(), elapsed_ms(started)));
    // Empty text passes this test as well, so the clipboard keeps what it held both for empty and
    // for blank text.
    if (std::all_of(text.begin(), text.end(), [](char c) { return ascii::is_space(c); })) {
        status.say(std::string(words::NOTHING_TO_COPY));
        return;
    }
    status.say(words::fill(words::TEXT_COPIED, what, format_size(text.size())));
    ImGui::SetClipboardText(text.c_str());
}

}  // namespace folivex::reader::reading
