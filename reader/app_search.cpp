// The find command on the application's side: the search session driven
// from the search box and the reading position, the words of its step ends,
// the jump to a hit, and the frame steps of the search (the pending --find,
// the search box's requests, the frame statistics).
#include <fmt/format.h>

#include <algorithm>

#include "format/read/page/page.hpp"
#include "platform/base/log.hpp"
#include "reader/app.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader {

void ReaderApp::reset_search() { search_session_.reset(); }

bool ReaderApp::search_busy() const {
    return search_session_.step_pending() || search_session_.running() || pending_find_.has_value();
}

void ReaderApp::start_search(std::uint8_t direction) {
    const auto* d = opening_.document().open();
    if (search_box_.text.empty() || d == nullptr) return;
    const auto position = current_position();
    const std::uint32_t from = position ? position->second : 0;
    apply_search_answer(search_session_.start(d->document, d->current_page, search_box_.text, search_box_.options, from,
                                              direction, [] { platform::request_repaint(); }));
}

void ReaderApp::poll_results() {
    if (!search_session_.state()) {
        search_box_.counter.clear();
        return;
    }
    apply_search_answer(search_session_.poll());
}

void ReaderApp::apply_search_answer(const find::PollAnswer& answer) {
    const find::SearchState* s = search_session_.state();
    if (s == nullptr) {
        search_box_.counter.clear();
        return;
    }
    using End = find::StepEnd;
    if (answer.end == End::NoHit) status_text_ = words::fill(words::NOT_FOUND_IN_DOCUMENT, s->query);
    if (answer.hit) {
        jump_to_hit(*answer.hit);
        if (answer.end == End::Found)
            status_text_.reset();
        else if (answer.end == End::WrappedToStart)
            status_text_ = std::string(words::WRAPPED_TO_START);
        else
            status_text_ = std::string(words::WRAPPED_TO_END);
    }
    if (answer.changed) platform::request_repaint();
    const auto [rank, total] = search_session_.rank_and_total();
    search_box_.counter = fmt::format("{} / {}{}", group_digits(rank), group_digits(total), s->capped ? "+" : "");
}

void ReaderApp::jump_to_hit(find::SearchHit hit) {
    // Recorded in the history, so Back returns to where the search started.
    if (const auto* d = opening_.document().open()) open_target(nav::Position{d->path, hit.start}, true);
    // The hit is brought into view whole, below a line of context.
    if (view::LaidOutPage* page = cached_current_page())
        page->view.set_scroll_request({view::ScrollRequest::ToOffset{hit.start, true}});
}

void ReaderApp::pending_find_step(platform::Frame& frame) {
    // A search asked for while a document opens waits for it; the end of
    // the opening brings the next frame.
    if (!pending_find_ || opening_.job()) return;
    // The first frames lay out the window and the page; the search starts
    // from the reading position once they are done.
    if (frame.frame_number() <= 2) {
        frame.request_repaint();
        return;
    }
    search_box_.text = *std::exchange(pending_find_, std::nullopt);
    start_search(0);
}

void ReaderApp::search_box_requests() {
    if (std::exchange(search_box_.stop_request, false)) search_session_.stop();
    if (std::exchange(search_box_.options_changed, false) && search_session_.state()) start_search(0);
}

void ReaderApp::count_search_frame(std::chrono::steady_clock::time_point frame_start) {
    search_session_.count_frame(frame_start);
}

bool ReaderApp::page_unsettled() const {
    const auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value);
    if (open == nullptr || !open->document) return false;
    view::CachedPage* entry = open->pages.find(open->document->current_page);
    const auto* page = entry ? view::laid_out(*entry) : nullptr;
    if (page == nullptr) return false;
    const auto& v = page->view;
    const bool settled = v.frames != 0 && !v.scroll_request && (v.all_measured != 0 || page->slices.size() > 512);
    return !settled;
}

}  // namespace folivex::reader
