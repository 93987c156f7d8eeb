// The search threads of the find command: the batching sink and the worker
// loop around the library's chunk search.
#include "reader/find/worker.hpp"

#include <algorithm>
#include <utility>

#include "format/read/doc.hpp"
#include "platform/base/numeric.hpp"
#include "platform/base/thread.hpp"

namespace folivex::reader::find {

std::uint32_t worker_count() { return std::min<std::uint32_t>(MAX_WORKERS, thread::available_parallelism()); }

BatchingSink::BatchingSink(SearchJob& job, SendMessage send, WakeGui wake, Clock::time_point last_wake)
    : job_(job), send_(std::move(send)), wake_(std::move(wake)), last_wake_(last_wake) {}

void BatchingSink::begin_chunk(std::uint64_t chunk) {
    chunk_ = chunk;
    batch_.clear();
}

void BatchingSink::flush() {
    if (batch_.empty()) return;
    if (job_.hit_cap == NO_HIT_CAP) job_.hit_count.fetch_add(batch_.size(), std::memory_order_relaxed);
    // The next batch starts with room for as many hits as this one: one
    // allocation per batch rather than one per doubling.
    std::vector<SearchHit> next;
    next.reserve(batch_.size());
    send_(HitsMessage{chunk_, std::exchange(batch_, std::move(next))});
}

void BatchingSink::event(const read::search::SearchEvent& e) {
    if (const auto* hit = std::get_if<read::search::HitEvent>(&e)) {
        if (job_.stop.load(std::memory_order_relaxed)) return;
        // Without a cap the hits are counted a batch at a time: one shared
        // counter touched by every thread at every hit costs more than
        // finding a short word.
        if (job_.hit_cap != NO_HIT_CAP && job_.hit_count.fetch_add(1, std::memory_order_relaxed) >= job_.hit_cap) {
            job_.capped.store(true);
            job_.stop.store(true);
            return;
        }
        batch_.push_back({hit->start, sat_add(hit->start, hit->length)});
        if (batch_.size() >= BATCH_HITS) flush();
        return;
    }
    const auto& progress = std::get<read::search::ProgressEvent>(e);
    const bool sent = !batch_.empty();
    flush();
    send_(ProgressMessage{chunk_, progress.done});
    const auto now = Clock::now();
    if (sent || (now >= last_wake_ && now - last_wake_ >= WAKE_INTERVAL)) {
        wake_();
        last_wake_ = now;
    }
}

void run_search_worker(SearchJob& job, const SendMessage& send, const WakeGui& wake) {
    // The find command counts its live workers by this message, so it goes out
    // however the loop is left, an internal fault included.
    struct Finished {
        const SendMessage& send;
        const WakeGui& wake;
        ~Finished() {
            try {
                send(ThreadFinishedMessage{});
                wake();
            } catch (...) {
            }
        }
    } finished{send, wake};

    BatchingSink sink(job, send, wake);
    while (!job.stop.load()) {
        const std::uint64_t index = job.next_chunk.fetch_add(1);
        if (index >= job.chunks.size()) break;
        sink.begin_chunk(index);
        const auto result =
            read::search::search_records(*job.document, job.text, job.options, job.chunks[index], job.stop, sink);
        sink.flush();
        send(ChunkDoneMessage{index, result ? std::nullopt : std::optional(result.error().message())});
        wake();
    }
}

std::vector<std::jthread> spawn_search_threads(std::uint32_t count, const std::shared_ptr<SearchJob>& job,
                                               const channel::Sender<SearchMessage>& sender, const WakeGui& wake) {
    std::vector<std::jthread> threads;
    for (std::uint32_t n = 0; n < count; ++n) {
        auto t = thread::spawn("find-" + std::to_string(n), [job, sender, wake] {
            run_search_worker(
                *job, [&sender](SearchMessage m) { sender.send(std::move(m)); }, wake);
        });
        if (t) threads.push_back(std::move(*t));
    }
    return threads;
}

}  // namespace folivex::reader::find
