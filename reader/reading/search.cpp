// The search driven from the search box and the reading position, and the
// words of its step ends.
#include "reader/reading/search.hpp"

#include <fmt/format.h>

#include <utility>

#include "reader/opening/shown.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader::reading {

AnswerWords answer_words(const find::PollAnswer& answer, std::string_view query) {
    using End = find::StepEnd;
    using K = AnswerWords::Kind;
    if (answer.hit) {
        if (answer.end == End::Found) return {K::Clear, {}};
        if (answer.end == End::WrappedToStart) return {K::Say, std::string(words::WRAPPED_TO_START)};
        return {K::Say, std::string(words::WRAPPED_TO_END)};
    }
    if (answer.end == End::NoHit) return {K::Say, words::fill(words::NOT_FOUND_IN_DOCUMENT, query)};
    return {};
}

bool Searching::busy() const { return session_.step_pending() || session_.running() || pending_find_.has_value(); }

void Searching::start(std::uint8_t direction) {
    const auto* d = opening_.document().open();
    if (box_.text.empty() || d == nullptr) return;
    const auto position = opening::current_position(opening_.document());
    const std::uint32_t from = position ? position->second : 0;
    apply(session_.start(d->document, d->current_page, box_.text, box_.options, from, direction,
                         [] { platform::request_repaint(); }));
}

bool Searching::defer_while_opening() {
    if (!opening_.job() || opening_.document().open() || box_.text.empty()) return false;
    pending_find_ = box_.text;
    return true;
}

void Searching::poll() {
    if (!session_.state()) {
        box_.counter.clear();
        return;
    }
    apply(session_.poll());
}

void Searching::apply(const find::PollAnswer& answer) {
    const find::SearchState* s = session_.state();
    if (s == nullptr) {
        box_.counter.clear();
        return;
    }
    if (answer.hit) navigation_.show_hit(answer.hit->start);
    auto said = answer_words(answer, s->query);
    if (said.kind == AnswerWords::Kind::Say) status_.say(std::move(said.text));
    if (said.kind == AnswerWords::Kind::Clear) status_.clear();
    if (answer.changed) platform::request_repaint();
    const auto [rank, total] = session_.rank_and_total();
    box_.counter = fmt::format("{} / {}{}", group_digits(rank), group_digits(total), s->capped ? "+" : "");
}

void Searching::pending_step(platform::Frame& frame) {
    // A search asked for while a document opens waits for it; the end of
    // the opening brings the next frame.
    if (!pending_find_ || opening_.job()) return;
    // The first frames lay out the window and the page; the search starts
    // from the reading position once they are done.
    if (frame.frame_number() <= 2) {
        frame.request_repaint();
        return;
    }
    box_.text = *std::exchange(pending_find_, std::nullopt);
    start(0);
}

void Searching::box_requests() {
    if (std::exchange(box_.stop_request, false)) session_.stop();
    if (std::exchange(box_.options_changed, false) && session_.state()) start(0);
}

}  // namespace folivex::reader::reading
