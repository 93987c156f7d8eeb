// The running search as the UI thread keeps it: the hits of each chunk in
// text order, what the workers' messages change, the step to the next or
// previous hit (which may have to wait for chunks not yet searched), and the
// texts the search box and the status bar show. No GUI here, so the stepping
// cases run as plain unit tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/channel.hpp"
#include "reader/find/worker.hpp"

namespace folivex::reader::find {

// Text bytes per search unit.
inline constexpr std::uint64_t UNIT_BYTES = 32'768;

// The latest instant at which a search's workers called the wake-up. A worker
// calls it after each chunk and as it ends, so once every worker has
// reported its end this is when the search itself ended, not when the UI
// thread (drawing a frame, or waiting for the next one) took the results: on
// a software renderer that can be a hundred times the search's own time.
class WakeTimes {
public:
    using Clock = std::chrono::steady_clock;
    void note(Clock::time_point t);
    std::optional<Clock::time_point> latest() const;

private:
    std::atomic<Clock::rep> latest_{std::numeric_limits<Clock::rep>::min()};
};

// The wake-up the workers get: notes the instant in `times`, then wakes the GUI.
WakeGui noting_wake(std::shared_ptr<WakeTimes> times, WakeGui wake);

// The result slot of one chunk.
struct SearchChunk {
    std::vector<SearchHit> hits;       // ascending starts
    std::uint64_t start = 0, end = 0;  // text offsets
    std::uint32_t progress = 0, units = 0;
    bool done = false;
};

struct SearchState {
    std::optional<channel::Receiver<SearchMessage>> receiver;
    std::string query;
    SearchOptions options;
    std::vector<SearchChunk> chunks;
    std::uint64_t total_hits = 0;
    bool capped = false;
    std::vector<std::jthread> threads;
    // What ended the first chunk that stopped early (its English text goes
    // to the log), and whether no search thread could start at all.
    std::optional<read::FormatError> first_error;
    bool no_thread = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> elapsed;
    // Shared with the workers: the stop and capped flags live in the job.
    std::shared_ptr<SearchJob> job;
    // Noted by the workers' wake-ups: the end of a search that ran to its end.
    std::shared_ptr<WakeTimes> wakes;
    std::uint64_t live_threads = 0, thread_count = 0;
    bool stopped = false;
    // Bumped at every append of hits and at the cap: the reading area keys
    // its highlights on it.
    std::uint64_t revision = 0;

    SearchState() = default;
    SearchState(SearchState&&) = default;
    SearchState& operator=(SearchState&&) = delete;
    // Dropping a search never waits for its workers: they are told to stop
    // and detached, and end at their next unit.
    ~SearchState();

    bool finished() const { return live_threads == 0 || stopped; }
    bool running() const { return !stopped && live_threads != 0; }
    // Stops a search still running, keeping its elapsed time.
    void stop();
};

// The chunk slots of a document of `units` units for `workers` threads.
std::vector<SearchChunk> chunk_slots(std::uint32_t units, std::uint32_t workers);

// Applies every waiting message; true when something changed.
bool receive_messages(SearchState& state);
// Applies one message (the receive loop's body, also fed directly by tests).
bool apply_message(SearchState& state, SearchMessage message);

struct SearchStep {
    std::uint8_t direction = 0;  // 0 forward, 1 backward
    std::uint32_t reference = 0;
};

struct StepAnswer {
    enum class Kind : std::uint8_t { Found, Undecided, NoHit } kind = Kind::NoHit;
    SearchHit hit;
    bool wrapped = false;
};

// The hit a step lands on, over the chunks in text order with wrap-around;
// undecided while a chunk that matters may still receive hits.
StepAnswer carry_out_step(const SearchState& state, SearchStep step);

// The 1-based rank of the hit starting at `start` among the stored hits; 0
// when it is not stored.
std::uint64_t hit_rank(const SearchState& state, std::uint32_t start);

}  // namespace folivex::reader::find
