// The search session: starting a search or a step, the intake of the
// workers' results with the step carried out, and the log lines of a search.
#include "reader/find/session.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "format/read/page/page.hpp"
#include "format/read/text_search.hpp"
#include "platform/base/log.hpp"
#include "reader/find/worker.hpp"

namespace folivex::reader::find {

namespace {

using Clock = std::chrono::steady_clock;

// A missing or negative duration gives 0, since a negative count cast to unsigned would become a
// huge number. Parts of a millisecond are dropped: 1999 microseconds gives 1.
std::uint64_t whole_ms(std::optional<Clock::duration> d) {
    if (!d || *d < Clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*d).count());
}

}  // namespace

// The generation only ever rises, so highlights keyed on an earlier search cannot match the next
// one. Clearing the summary flag lets the next search log its own line.
void SearchSession::reset() {
    search_.reset();
    pending_step_.reset();
    current_hit_.reset();
    ++generation_;
    frames_ = {};
    summary_logged_ = false;
}

// The search state and the current hit stay, so the counter and the highlights still have their
// data; only the waiting step is dropped.
void SearchSession::stop() {
    if (!search_) return;
    search_->stop();
    pending_step_.reset();
}

PollAnswer SearchSession::start(const std::shared_ptr<const read::Document>& document, std::uint32_t current_page,
                                const std::string& text, const SearchOptions& options, std::uint32_t from,
                                std::uint8_t direction, std::function<void()> wake) {
    // A stopped search counts as new even for the same text and options, because it may not have
    // covered the whole document.
    const bool new_search = !search_ || search_->options != options || search_->query != text || search_->stopped;
    if (!new_search) {
        std::uint32_t reference = from;
        if (current_hit_) {
            const std::uint32_t start = current_hit_->start;
            // With the current hit at 500 on this page, a forward step starts from 501 and a
            // backward one from 500. At 0xFFFFFFFF adding one would wrap to 0, so the offset
            // stays. If the reader has moved to another page, the step starts from `from`.
            if (read::page::page_of_offset(*document, start) == current_page)
                reference = direction == 0 ? (start == 0xFFFFFFFFu ? 0xFFFFFFFFu : start + 1) : start;
        }
        // This replaces a step still waiting, so only the latest request is carried out.
        pending_step_ = SearchStep{direction, reference};
        return poll();
    }

    logfile::log(fmt::format("find \u00ab{}\u00bb (case {}, whole word {}) from {}", text, options.match_case,
                             options.whole_word, from));
    // Must come before reset(), which drops the state through which the old workers are told to
    // stop.
    if (search_) search_->stop();
    reset();

    const std::uint32_t workers = std::max<std::uint32_t>(1, worker_count());
    const std::uint32_t units = read::search::unit_count(*document);
    auto job = std::make_shared<SearchJob>();
    job->document = document;
    job->text = text;
    job->options = options;
    job->chunks = read::search::make_chunks(units, workers);
    auto [sender, receiver] = channel::make_channel<SearchMessage>();

    auto& s = search_.emplace();
    s.query = text;
    s.options = options;
    // Takes the same units and workers as make_chunks above, because messages name a chunk by its
    // index.
    s.chunks = chunk_slots(units, workers);
    s.job = job;
    // With 3 chunks and 8 workers, 3 threads start; with no chunks, none do.
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(workers, job->chunks.size()));
    s.wakes = std::make_shared<WakeTimes>();
    // The job must be complete by now: the threads read its fields without a lock. `wake` is moved
    // from here on.
    s.threads = spawn_search_threads(count, job, sender, noting_wake(s.wakes, std::move(wake)));
    s.receiver.emplace(std::move(receiver));
    // Threads that failed to start are not in the vector, so the live count never waits for them.
    s.live_threads = s.thread_count = s.threads.size();
    if (!s.chunks.empty() && s.threads.empty()) {
        s.no_thread = true;
        s.elapsed = Clock::duration::zero();
    } else if (s.chunks.empty()) {
        s.elapsed = Clock::duration::zero();
    }
    // Set after reset(), which would have cleared it.
    pending_step_ = SearchStep{direction, from};
    return poll();
}

// Needs a search to exist.
void SearchSession::log_summary() {
    const auto& s = *search_;
    summary_logged_ = true;
    const char* phase = s.stopped ? "Cancelled" : s.live_threads == 0 ? "Done" : "Running";
    logfile::log(fmt::format(
        "find \u00ab{}\u00bb: {} hits{} in {} ms on {} threads, {}; {} frames during the search, longest {} ms, "
        "longest gap {} ms",
        s.query, s.total_hits, s.capped ? " (stopped)" : "", whole_ms(s.elapsed), s.thread_count, phase, frames_.frames,
        whole_ms(frames_.longest_frame), whole_ms(frames_.longest_gap)));
}

PollAnswer SearchSession::poll() {
    PollAnswer out;
    if (!search_) return out;
    auto& s = *search_;
    out.changed = receive_messages(s);
    if (s.finished() && !summary_logged_) log_summary();
    if (!pending_step_) return out;

    // Any answer other than NoHit or Found leaves the step pending for a later poll.
    const auto answer = carry_out_step(s, *pending_step_);
    using Kind = StepAnswer::Kind;
    if (answer.kind == Kind::NoHit) {
        pending_step_.reset();
        out.end = StepEnd::NoHit;
        out.changed = true;
    } else if (answer.kind == Kind::Found) {
        // Copied first, because the reset on the next line destroys the step it is read from.
        const std::uint8_t direction = pending_step_->direction;
        pending_step_.reset();
        current_hit_ = answer.hit;
        out.hit = answer.hit;
        out.end = !answer.wrapped ? StepEnd::Found : direction == 0 ? StepEnd::WrappedToStart : StepEnd::WrappedToEnd;
        logfile::log(fmt::format("find: hit {} (of those found so far) at {}{}", hit_rank(s, answer.hit.start),
                                 answer.hit.start, answer.wrapped ? ", wrapped" : ""));
        out.changed = true;
    }
    return out;
}

std::pair<std::uint64_t, std::uint64_t> SearchSession::rank_and_total() const {
    if (!search_) return {0, 0};
    return {current_hit_ ? hit_rank(*search_, current_hit_->start) : 0, search_->total_hits};
}

void SearchSession::count_frame(Clock::time_point frame_start) {
    if (!running()) return;
    auto& f = frames_;
    ++f.frames;
    f.longest_frame = std::max(f.longest_frame, std::max(Clock::duration::zero(), Clock::now() - frame_start));
    // The gap runs from start to start: frames starting at 100 and 150 ms give 50. The first frame
    // has no predecessor and gives none.
    if (f.previous_start)
        f.longest_gap = std::max(f.longest_gap, std::max(Clock::duration::zero(), frame_start - *f.previous_start));
    f.previous_start = frame_start;
}

}  // namespace folivex::reader::find
