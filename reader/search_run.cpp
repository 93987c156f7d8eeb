// The find command on the application's side: starting a search or stepping
// from the reading position, taking the workers' results every frame, the
// jump to a hit, and the frame steps of the search (the pending --find, the
// search box's requests, the frame statistics kept while a search runs).
#include <fmt/format.h>

#include <algorithm>

#include "format/read/page/page.hpp"
#include "platform/base/log.hpp"
#include "reader/app.hpp"
#include "reader/status.hpp"

namespace folivex::reader {

namespace {

using Clock = std::chrono::steady_clock;

// An absent or negative duration counts as 0, and the rest is cut to whole milliseconds: 1.9 ms
// gives 1.
std::uint64_t whole_ms(std::optional<Clock::duration> d) {
    if (!d || *d < Clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*d).count());
}

}  // namespace

// Forgets the results, the unanswered step and the current hit together, since each refers to the
// search being dropped. Clearing summary_logged_ lets the next search log its own summary. The
// search box and pending_find_ are left alone.
void ReaderApp::reset_search() {
    search_.reset();
    pending_step_.reset();
    current_hit_.reset();
    ++search_generation_;
    search_frames_ = {};
    summary_logged_ = false;
}

// Busy also covers a step still without an answer and a find waiting for the first frames, when no
// worker may be running.
bool ReaderApp::search_busy() const {
    return pending_step_.has_value() || (search_ && search_->running()) || pending_find_.has_value();
}

// Direction 0 goes forward, another value backward. With the same text and options this only steps
// through the existing search; otherwise it replaces it.
void ReaderApp::start_search(std::uint8_t direction) {
    const std::string text = search_box_.text;
    const find::SearchOptions options = search_box_.options;
    const auto* d = document_.open();
    if (text.empty() || d == nullptr) return;
    const auto position = current_position();
    const std::uint32_t from = position ? position->second : 0;

    // A stopped search is never stepped through, as its results may be incomplete: asking again
    // for the same text starts it afresh.
    const bool new_search = !search_ || search_->options != options || search_->query != text || search_->stopped;
    if (!new_search) {
        std::uint32_t reference = from;
        if (current_hit_) {
            const std::uint32_t start = current_hit_->start;
            // The current hit is the reference only while its page is shown; after the reader has
            // moved to another page, the step starts from the reading position. For a hit at 120,
            // forward looks from 121, so as not to find it again, and backward from 120. The
            // largest offset stays as it is, because adding 1 would wrap to 0.
            if (read::page::page_of_offset(*d->document, start) == d->current_page)
                reference = direction == 0 ? (start == 0xFFFFFFFFu ? 0xFFFFFFFFu : start + 1) : start;
        }
        // Replaces a step still waiting. Polling at once lets a hit already found be shown without
        // waiting for the next frame.
        pending_step_ = find::SearchStep{direction, reference};
        poll_results();
        return;
    }

    logfile::log(fmt::format("find \u00ab{}\u00bb (case {}, whole word {}) from {}", text, options.match_case,
                             options.whole_word, from));
    // Must come before reset_search, which drops the object that stop is called on.
    if (search_) search_->stop();
    reset_search();

    const std::uint32_t workers = std::max<std::uint32_t>(1, find::worker_count());
    const std::uint32_t units = read::search::unit_count(*d->document);
    auto job = std::make_shared<find::SearchJob>();
    job->document = d->document;
    job->text = text;
    job->options = options;
    job->chunks = read::search::make_chunks(units, workers);
    auto [sender, receiver] = channel::make_channel<find::SearchMessage>();

    auto& s = search_.emplace();
    s.query = text;
    s.options = options;
    // Takes the same units and worker count as make_chunks above; change both calls together.
    s.chunks = find::chunk_slots(units, workers);
    s.job = job;
    // No more threads than chunks: 8 workers and 3 chunks give 3 threads, and no chunks give none.
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(workers, job->chunks.size()));
    s.wakes = std::make_shared<find::WakeTimes>();
    s.threads =
        find::spawn_search_threads(count, job, sender, find::noting_wake(s.wakes, [] { platform::request_repaint(); }));
    s.receiver.emplace(std::move(receiver));
    // Counts the threads really started, which may be fewer than asked for.
    s.live_threads = s.thread_count = s.threads.size();
    // There is text to search but no thread to report on it, so the error and the elapsed time are
    // set here.
    if (!s.chunks.empty() && s.threads.empty()) {
        s.first_error = "aucun fil de recherche n\u2019a pu d\u00e9marrer";
        s.elapsed = Clock::duration::zero();
    } else if (s.chunks.empty()) {
        s.elapsed = Clock::duration::zero();
    }
    pending_step_ = find::SearchStep{direction, from};
    poll_results();
}

void ReaderApp::poll_results() {
    if (!search_) {
        search_box_.counter.clear();
        return;
    }
    auto& s = *search_;
    bool changed = find::receive_messages(s);

    if (s.finished() && !summary_logged_) {
        summary_logged_ = true;
        // A stop takes precedence over the thread count, so a stopped search reads Cancelled even
        // once its threads have ended.
        const char* phase = s.stopped ? "Cancelled" : s.live_threads == 0 ? "Done" : "Running";
        logfile::log(fmt::format(
            "find \u00ab{}\u00bb: {} hits{} in {} ms on {} threads, {}; {} frames during the search, longest {} ms, "
            "longest gap {} ms",
            s.query, s.total_hits, s.capped ? " (stopped)" : "", whole_ms(s.elapsed), s.thread_count, phase,
            search_frames_.frames, whole_ms(search_frames_.longest_frame), whole_ms(search_frames_.longest_gap)));
    }

    if (pending_step_) {
        // An answer that is neither NoHit nor Found leaves the step pending, and the next poll
        // asks again.
        const auto answer = find::carry_out_step(s, *pending_step_);
        using Kind = find::StepAnswer::Kind;
        if (answer.kind == Kind::NoHit) {
            pending_step_.reset();
            status_text_ = fmt::format("\u00ab {} \u00bb introuvable dans le document", s.query);
            changed = true;
        } else if (answer.kind == Kind::Found) {
            // Copied first, because the reset destroys the step it is read from.
            const std::uint8_t direction = pending_step_->direction;
            pending_step_.reset();
            current_hit_ = answer.hit;
            jump_to_hit(answer.hit);
            if (!answer.wrapped) {
                status_text_.reset();
            } else if (direction == 0) {
                status_text_ = "fin du document atteinte : recherche reprise au d\u00e9but";
            } else {
                status_text_ = "d\u00e9but du document atteint : recherche reprise \u00e0 la fin";
            }
            logfile::log(fmt::format("find: hit {} (of those found so far) at {}{}",
                                     find::hit_rank(s, answer.hit.start), answer.hit.start,
                                     answer.wrapped ? ", wrapped" : ""));
            changed = true;
        }
    }

    if (changed) platform::request_repaint();
    // Worked out again at each poll, since hits may still arrive ahead of the current one. Without
    // a current hit the rank is 0; the third of 12 hits in a capped search shows as "3 / 12+".
    const std::uint64_t rank = current_hit_ ? find::hit_rank(s, current_hit_->start) : 0;
    search_box_.counter = fmt::format("{} / {}{}", group_digits(rank), group_digits(s.total_hits), s.capped ? "+" : "");
}

void ReaderApp::jump_to_hit(find::SearchHit hit) {
    // Recorded in the history, so Back returns to where the search started.
    if (const auto* d = document_.open()) open_target(nav::Position{d->path, hit.start}, true, std::nullopt);
    // The hit is brought into view whole, below a line of context.
    if (view::LaidOutPage* page = cached_current_page())
        page->view.set_scroll_request({view::ScrollRequest::ToOffset{hit.start, true}});
}

void ReaderApp::pending_find_step(platform::Frame& frame) {
    if (!pending_find_) return;
    // The first frames lay out the window and the page; the search starts
    // from the reading position once they are done.
    if (frame.frame_number() <= 2) {
        // Asks for another frame, so that the count gets past 2 even when nothing else causes a
        // redraw.
        frame.request_repaint();
        return;
    }
    // The exchange empties pending_find_, so the search is started only once.
    search_box_.text = *std::exchange(pending_find_, std::nullopt);
    start_search(0);
}

void ReaderApp::search_box_requests() {
    // The exchange comes before the test of search_, so a request made without a search is cleared
    // rather than kept for a later one. Dropping the step prevents a jump after the stop; the hits
    // already received stay.
    if (std::exchange(search_box_.stop_request, false) && search_) {
        search_->stop();
        pending_step_.reset();
    }
    if (std::exchange(search_box_.options_changed, false) && search_) start_search(0);
}

void ReaderApp::count_search_frame(Clock::time_point frame_start) {
    if (!search_ || !search_->running()) return;
    auto& f = search_frames_;
    ++f.frames;
    f.longest_frame = std::max(f.longest_frame, std::max(Clock::duration::zero(), Clock::now() - frame_start));
    // The gap runs from one frame's start to the next: starts at 100 and 130 ms give 30. The first
    // frame has no predecessor and adds none.
    if (f.previous_start)
        f.longest_gap = std::max(f.longest_gap, std::max(Clock::duration::zero(), frame_start - *f.previous_start));
    f.previous_start = frame_start;
}

// Without an open document or a laid-out page there is nothing to wait for, so the answer is
// false.
bool ReaderApp::page_unsettled() const {
    const auto* open = std::get_if<DocumentState::Open>(&document_.value);
    if (open == nullptr || !open->document) return false;
    view::CachedPage* entry = open->pages.find(open->document->current_page);
    const auto* page = entry ? view::laid_out(*entry) : nullptr;
    if (page == nullptr) return false;
    const auto& v = page->view;
    // Settled means drawn at least once, with no scroll request left and all measured. A page of
    // more than 512 slices is not held to the last condition.
    const bool settled = v.frames != 0 && !v.scroll_request && (v.all_measured != 0 || page->slices.size() > 512);
    return !settled;
}

}  // namespace folivex::reader
