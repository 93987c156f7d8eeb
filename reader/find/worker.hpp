// The find command's search threads: the shared parts of one search, the
// messages a worker sends on the search channel, the sink that batches hits
// and decides when to wake the GUI, the worker loop around the library's
// chunk search, and the thread starter. Nothing here touches the GUI: the
// wake-up is a callback, so the same workers also run in command-line tools.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "format/read/text_search.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/once.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::reader::find {

using read::search::ChunkRange;
using read::search::SearchOptions;

// The sink stops a search at this many hits.
inline constexpr std::uint64_t HIT_CAP = 1'000'000;
// A job's hit cap when every hit is kept (a tool that dumps them all).
inline constexpr std::uint64_t NO_HIT_CAP = UINT64_MAX;
// Hits are sent in batches of this many.
inline constexpr std::size_t BATCH_HITS = 4096;
// At most this many search threads.
inline constexpr std::uint32_t MAX_WORKERS = 8;

// One occurrence: start and end text offsets (end saturates at 0xFFFFFFFF).
struct SearchHit {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct HitsMessage {
    std::uint64_t chunk = 0;
    std::vector<SearchHit> hits;
};
struct ProgressMessage {
    std::uint64_t chunk = 0;
    std::uint32_t done = 0;
};
struct ChunkDoneMessage {
    std::uint64_t chunk = 0;
    std::optional<read::FormatError> error;  // what ended the chunk early
};
struct ThreadFinishedMessage {};
using SearchMessage = std::variant<HitsMessage, ProgressMessage, ChunkDoneMessage, ThreadFinishedMessage>;

// Everything the workers of one search share. Built by the find command,
// held by shared pointer by every worker (a dropped search's workers keep it
// alive until they notice the stop flag).
struct SearchJob {
    std::shared_ptr<const read::Document> document;
    std::string text;  // UTF-8
    SearchOptions options;
    std::vector<ChunkRange> chunks;
    // The reader keeps at most HIT_CAP hits; a tool that dumps every hit
    // lifts the cap (NO_HIT_CAP).
    std::uint64_t hit_cap = HIT_CAP;
    std::atomic<std::uint64_t> next_chunk{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> capped{false};
    // Every hit adds to the count while every thread reads the stop flag at
    // every hit: on one cache line the two would bounce it between all cores.
    alignas(64) std::atomic<std::uint64_t> hit_count{0};
    // The search text prepared for the document, by the first worker that
    // needs it; the others wait for it rather than prepare their own.
    OnceCell<read::search::PreparedSearch> prepared;
};

// Sends a message on the search channel; a failed send (the search was
// dropped) is ignored by the callee.
using SendMessage = std::function<void(SearchMessage)>;
// Asks the GUI for a repaint; callable from any thread.
using WakeGui = std::function<void()>;

// The number of search threads: the processors available to the process,
// at most MAX_WORKERS.
std::uint32_t worker_count();

// One worker's sink: counts hits against the shared cap, batches them per
// chunk, sends batches and progress. Only progress wakes the GUI: when a
// batch went out with it, or when 40 ms have passed since the last wake. A
// batch sent because it filled up wakes nobody; the unit's progress follows
// soon after.
class BatchingSink final : public read::search::SearchSink {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds WAKE_INTERVAL{40};

    BatchingSink(SearchJob& job, SendMessage send, WakeGui wake, Clock::time_point last_wake = Clock::now());
    void begin_chunk(std::uint64_t chunk);
    void event(const read::search::SearchEvent& e) override;
    void hits(std::span<const read::search::HitEvent> found) override;
    // Sends the pending batch, if any.
    void flush();

private:
    SearchJob& job_;
    SendMessage send_;
    WakeGui wake_;
    std::vector<SearchHit> batch_;
    std::uint64_t chunk_ = 0;
    Clock::time_point last_wake_;
};

// The body of one search thread: takes chunks until none is left or the stop
// flag is set; whatever the way out, the last message is ThreadFinished,
// followed by a wake-up.
void run_search_worker(SearchJob& job, const SendMessage& send, const WakeGui& wake);

// Starts `count` threads named "find-0", "find-1", ... each running the
// worker over `job` with its own sending end of the channel. A thread that
// cannot be started is skipped; the result holds those that started.
std::vector<std::jthread> spawn_search_threads(std::uint32_t count, const std::shared_ptr<SearchJob>& job,
                                               const channel::Sender<SearchMessage>& sender, const WakeGui& wake);

// The starts of one chunk's hits, in text order, as a collector keeps
// them: each the distance from the one before (the first from 0) in 16
// bits, or, where that does not fit, a 0xFFFF followed by the start itself
// in two halves, high first. A common word has hundreds of thousands of
// hits, and on some virtual machines every page of fresh memory they fill
// costs more than searching a page of text. The codes lie in memory the
// collector owns.
class HitStarts {
public:
    static constexpr std::uint16_t ESCAPE = 0xFFFF;

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::uint32_t*;
        using reference = std::uint32_t;

        iterator() = default;
        iterator(const std::uint16_t* at, const std::uint16_t* end) : at_(at), end_(end) { read(); }
        std::uint32_t operator*() const { return value_; }
        iterator& operator++() {
            at_ += step_;
            read();
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

    private:
        void read() {
            if (at_ == end_) return;
            if (*at_ != ESCAPE) {
                value_ += *at_;
                step_ = 1;
            } else {
                value_ = std::uint32_t{at_[1]} << 16 | at_[2];
                step_ = 3;
            }
        }
        const std::uint16_t* at_ = nullptr;
        const std::uint16_t* end_ = nullptr;
        std::uint32_t value_ = 0;
        std::size_t step_ = 0;
    };

    HitStarts() = default;
    // `codes` must be whole codes as above.
    explicit HitStarts(std::span<const std::uint16_t> codes) : codes_(codes) {}
    iterator begin() const { return {codes_.data(), codes_.data() + codes_.size()}; }
    iterator end() const { return {codes_.data() + codes_.size(), codes_.data() + codes_.size()}; }

private:
    std::span<const std::uint16_t> codes_;
};

// Every hit of one chunk, by its start, and the error that ended the chunk.
struct ChunkHits {
    HitStarts starts;
    std::optional<read::FormatError> error;  // what ended the chunk early
};

// The workers of a job on several threads, the calling thread one of them,
// for a tool that keeps every hit: each chunk's hits go straight into its
// own slot of the result, with no channel, no progress and no wake-ups. The
// job's hit cap is not applied. A thread that cannot be started leaves its
// share to the others.
//
// The threads start when the collector is made, before the job is known:
// starting a thread takes long on some virtual machines, and the threads
// then start while the caller opens the document and builds the job. Each
// waits for the job (spinning a little, then asleep); a collector dropped
// without one ends them.
class HitCollector {
public:
    explicit HitCollector(std::uint32_t threads);
    ~HitCollector();
    HitCollector(const HitCollector&) = delete;
    HitCollector& operator=(const HitCollector&) = delete;

    // Prepares the job's search text, hands the job to the threads, works
    // as one of them and returns once every chunk is searched. Once per
    // collector; the hits live as long as it. Threads that came too late to
    // take a chunk may still be ending then; the destructor joins them (a
    // tool that exits at once may keep the collector to the end instead,
    // and not wait for them).
    std::vector<ChunkHits> collect(const std::shared_ptr<SearchJob>& job);

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace folivex::reader::find
