// The search part of the window: the search box, the session searching the
// open document from the reading position, a --find or an Enter waiting for
// a document still opening, and how each step's end is worded on the status
// line. A hit found is shown by the navigation, as a jump.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_framework.hpp"
#include "reader/find/search_box.hpp"
#include "reader/find/session.hpp"
#include "reader/opening/opening.hpp"
#include "reader/reading/navigation.hpp"
#include "reader/status_line.hpp"

namespace folivex::reader::reading {

// What a step's end does to the status line: nothing, the last message no
// longer stands, or a sentence.
struct AnswerWords {
    enum class Kind : std::uint8_t { Keep, Clear, Say };
    Kind kind = Kind::Keep;
    std::string text;
    bool operator==(const AnswerWords&) const = default;
};
AnswerWords answer_words(const find::PollAnswer& answer, std::string_view query);

class Searching {
public:
    Searching(const opening::Opening& opening, Navigation& navigation, StatusLine& status)
        : opening_(opening), navigation_(navigation), status_(status) {}

    find::SearchBox& box() { return box_; }
    const find::SearchBox& box() const { return box_; }
    const find::SearchState* state() const { return session_.state(); }
    std::optional<find::SearchHit> current_hit() const { return session_.current_hit(); }
    std::uint64_t generation() const { return session_.generation(); }
    // A step or a search runs, or one waits for its document.
    bool busy() const;

    // A new search or a step from the reading position `from` (direction 0
    // forward, 1 backward).
    void start(std::uint8_t direction);
    // Forgets the search, its step and its current hit.
    void reset() { session_.reset(); }
    // The search asked for on the command line, run once the first frames
    // are done.
    void set_pending(std::optional<std::string> text) { pending_find_ = std::move(text); }
    // Enter in the search field while a document opens: the search runs
    // once it is open. True when it was kept for then.
    bool defer_while_opening();

    // Frame steps: the pending search, the results' intake, the search
    // box's stop and restart requests, and the frame statistics.
    void pending_step(platform::Frame& frame);
    void poll();
    void box_requests();
    void count_frame(std::chrono::steady_clock::time_point frame_start) { session_.count_frame(frame_start); }

private:
    void apply(const find::PollAnswer& answer);

    const opening::Opening& opening_;
    Navigation& navigation_;
    StatusLine& status_;
    find::SearchBox box_;
    find::SearchSession session_;
    std::optional<std::string> pending_find_;
};

}  // namespace folivex::reader::reading
