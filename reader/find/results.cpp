// The UI thread's side of a search: message intake into the chunk slots and
// the stepping from hit to hit.
//
// Stepping has to cope with a search still running: chunks are searched in
// any order, but the hits inside one chunk arrive in ascending order. A chunk
// "may still receive hits" while it is not done and the search is not
// finished; an answer that such a chunk could still change is "undecided", and
// the frame update tries the step again next frame.
#include "reader/find/results.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/base/log.hpp"

namespace folivex::reader::find {

void WakeTimes::note(Clock::time_point t) {
    const Clock::rep ticks = t.time_since_epoch().count();
    Clock::rep seen = latest_.load(std::memory_order_relaxed);
    while (seen < ticks &&
           !latest_.compare_exchange_weak(seen, ticks, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

std::optional<WakeTimes::Clock::time_point> WakeTimes::latest() const {
    const Clock::rep ticks = latest_.load(std::memory_order_acquire);
    if (ticks == std::numeric_limits<Clock::rep>::min()) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

WakeGui noting_wake(std::shared_ptr<WakeTimes> times, WakeGui wake) {
    return [times = std::move(times), wake = std::move(wake)] {
        times->note(WakeTimes::Clock::now());
        if (wake) wake();
    };
}

SearchState::~SearchState() {
    if (job) job->stop.store(true);
    for (auto& t : threads)
        if (t.joinable()) t.detach();
}

void SearchState::stop() {
    if (!stopped && live_threads != 0) {
        stopped = true;
        elapsed = std::chrono::steady_clock::now() - started;
    }
    if (job) job->stop.store(true);
}

std::vector<SearchChunk> chunk_slots(std::uint32_t units, std::uint32_t workers) {
    std::vector<SearchChunk> slots;
    for (const auto& c : read::search::make_chunks(units, workers)) {
        SearchChunk s;
        s.start = std::uint64_t{c.first} * UNIT_BYTES;
        s.end = std::uint64_t{c.end} * UNIT_BYTES;
        s.units = c.end - c.first;
        slots.push_back(std::move(s));
    }
    return slots;
}

bool apply_message(SearchState& state, SearchMessage message) {
    if (std::holds_alternative<ThreadFinishedMessage>(message)) {
        if (state.live_threads != 0) --state.live_threads;
        return true;
    }
    if (state.stopped) return false;
    if (auto* hits = std::get_if<HitsMessage>(&message)) {
        if (hits->chunk >= state.chunks.size()) return true;
        auto& chunk = state.chunks[hits->chunk];
        const std::uint64_t room = HIT_CAP > state.total_hits ? HIT_CAP - state.total_hits : 0;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(hits->hits.size(), room));
        chunk.hits.insert(chunk.hits.end(), hits->hits.begin(), hits->hits.begin() + take);
        state.total_hits += take;
        if (hits->hits.size() > take) {
            state.capped = true;
            if (state.job) state.job->stop.store(true);
        }
        ++state.revision;
    } else if (const auto* progress = std::get_if<ProgressMessage>(&message)) {
        if (progress->chunk >= state.chunks.size()) return true;
        auto& chunk = state.chunks[progress->chunk];
        chunk.progress = std::min(progress->done, chunk.units);
    } else if (auto* done = std::get_if<ChunkDoneMessage>(&message)) {
        if (done->chunk >= state.chunks.size()) return true;
        state.chunks[done->chunk].done = true;
        if (!state.first_error && done->error) {
            logfile::log(fmt::format("find: chunk {} stopped: {}", done->chunk, done->error->message()));
            state.first_error = done->error;
        }
    }
    return true;
}

bool receive_messages(SearchState& state) {
    bool changed = false;
    if (state.receiver) {
        while (auto m = state.receiver->try_recv()) changed |= apply_message(state, std::move(*m));
    }
    if (state.job && state.job->capped.load() && !state.capped) {
        state.capped = true;
        ++state.revision;
        changed = true;
    }
    if (state.finished() && !state.elapsed) {
        // A search that ran to its end took until its workers' last report;
        // the worker-finished message goes out just before its wake-up, so
        // the last of those may be missing, but every chunk's end is in.
        auto end = std::chrono::steady_clock::now();
        if (!state.stopped && state.wakes)
            if (const auto last = state.wakes->latest(); last && *last >= state.started && *last < end) end = *last;
        state.elapsed = end - state.started;
        changed = true;
    }
    return changed;
}

namespace {

using Kind = StepAnswer::Kind;

StepAnswer found(SearchHit hit, bool wrapped) { return {Kind::Found, hit, wrapped}; }
StepAnswer undecided() { return {Kind::Undecided, {}, false}; }

}  // namespace

StepAnswer carry_out_step(const SearchState& state, SearchStep step) {
    const auto& chunks = state.chunks;
    if (chunks.empty()) return {};
    const std::uint32_t r = step.reference;
    std::size_t home = chunks.size() - 1;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].end > r) {
            home = i;
            break;
        }
    const bool finished = state.finished();
    const auto open = [&](const SearchChunk& c) { return !c.done && !finished; };

    if (step.direction == 0) {
        for (std::size_t i = home; i < chunks.size(); ++i) {
            const auto& hits = chunks[i].hits;
            const auto it = std::lower_bound(hits.begin(), hits.end(), r,
                                             [](const SearchHit& h, std::uint32_t v) { return h.start < v; });
            if (it != hits.end()) return found(*it, false);
            if (open(chunks[i])) return undecided();
        }
        for (std::size_t i = 0; i <= home; ++i) {
            if (!chunks[i].hits.empty()) return found(chunks[i].hits.front(), true);
            if (open(chunks[i])) return undecided();
        }
        return {};
    }

    for (std::size_t i = home + 1; i-- > 0;) {
        const auto& hits = chunks[i].hits;
        const auto below =
            static_cast<std::size_t>(std::lower_bound(hits.begin(), hits.end(), r,
                                                      [](const SearchHit& h, std::uint32_t v) { return h.start < v; }) -
                                     hits.begin());
        // Hits still to come would all lie after those stored, and may lie below r.
        if (below == hits.size() && open(chunks[i])) return undecided();
        if (below != 0) return found(hits[below - 1], false);
    }
    for (std::size_t i = chunks.size(); i-- > home;) {
        if (open(chunks[i])) return undecided();
        if (chunks[i].hits.empty()) continue;
        const SearchHit last = chunks[i].hits.back();
        if (i != home || last.start >= r) return found(last, true);
        return {};
    }
    return {};
}

std::uint64_t hit_rank(const SearchState& state, std::uint32_t start) {
    std::uint64_t before = 0;
    for (const auto& c : state.chunks) {
        const auto it = std::lower_bound(c.hits.begin(), c.hits.end(), start,
                                         [](const SearchHit& h, std::uint32_t v) { return h.start < v; });
        if (it != c.hits.end() && it->start == start)
            return before + static_cast<std::uint64_t>(it - c.hits.begin()) + 1;
        before += c.hits.size();
    }
    return 0;
}

}  // namespace folivex::reader::find
