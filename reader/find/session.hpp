// The search part of the reader: the search of the open document with its
// pending step and its current hit, the generation the reading area keys
// its highlights on, and the frame statistics kept while a search runs. It
// owns no window: the application hands it the document and the reading
// position, shows the hits it answers and words its ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "format/read/open_document.hpp"
#include "reader/find/results.hpp"

namespace folivex::reader::find {

// How a step ended in this poll, for the application to word.
enum class StepEnd : std::uint8_t { None, NoHit, Found, WrappedToStart, WrappedToEnd };

struct PollAnswer {
    // Something the window shows changed: it asks for another frame.
    bool changed = false;
    StepEnd end = StepEnd::None;
    // The hit a step found (to show), with StepEnd Found or Wrapped….
    std::optional<SearchHit> hit;
};

class SearchSession {
public:
    using Clock = std::chrono::steady_clock;

    // A new search of `text` in `document` from `from` (direction 0 forward,
    // 1 backward), or, for the same text and options, a step of the search
    // there is from its current hit when that is on `current_page`, else
    // from `from`. `wake` is called from the workers when results wait.
    // Then polls once.
    PollAnswer start(const std::shared_ptr<const read::Document>& document, std::uint32_t current_page,
                     const std::string& text, const SearchOptions& options, std::uint32_t from, std::uint8_t direction,
                     std::function<void()> wake);
    // Takes the workers' results and carries out the pending step.
    PollAnswer poll();
    // Forgets the search, its step and its current hit.
    void reset();
    // Stops the workers and the pending step; the hits found stay.
    void stop();
    // Counts a frame drawn while the search runs.
    void count_frame(Clock::time_point frame_start);

    const SearchState* state() const { return search_ ? &*search_ : nullptr; }
    std::optional<SearchHit> current_hit() const { return current_hit_; }
    std::uint64_t generation() const { return generation_; }
    bool step_pending() const { return pending_step_.has_value(); }
    bool running() const { return search_ && search_->running(); }
    // The search box's counter: "{rank} / {total}" with "+" when capped.
    std::pair<std::uint64_t, std::uint64_t> rank_and_total() const;

private:
    struct Frames {
        std::uint32_t frames = 0;
        Clock::duration longest_frame{}, longest_gap{};
        std::optional<Clock::time_point> previous_start;
    };
    void log_summary();

    std::optional<SearchState> search_;
    std::optional<SearchStep> pending_step_;
    std::optional<SearchHit> current_hit_;
    std::uint64_t generation_ = 0;
    Frames frames_;
    bool summary_logged_ = false;
};

}  // namespace folivex::reader::find
