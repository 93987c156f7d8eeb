// The search threads of the find command: the batching sink and the worker
// loop around the library's chunk search, and the same loop for a tool that
// keeps every hit.
#include "reader/find/worker.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "format/read/open_document.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/large_memory.hpp"
#include "platform/base/numeric.hpp"
#include "platform/base/thread.hpp"

namespace folivex::reader::find {

namespace {

// The loop of every search thread: takes chunks until none is left or the
// stop flag is set, searches each with the job's prepared text, and hands
// its index and result to `done`. `begin(index)` readies the sink for it.
template <class Begin, class Done>
void run_chunks(SearchJob& job, read::search::SearchSink& sink, Begin&& begin, Done&& done) {
    const auto& prepared =
        job.prepared.get_or_init([&] { return read::search::prepare_search(*job.document, job.text, job.options); });
    while (!job.stop.load()) {
        const std::uint64_t index = job.next_chunk.fetch_add(1);
        if (index >= job.chunks.size()) break;
        begin(index);
        done(index, read::search::search_records(*job.document, prepared, job.chunks[index], job.stop, sink));
    }
}

// A search thread's stack: the scan keeps its state, and a PalmDoc's window
// of two records, in a few tens of kilobytes.
constexpr std::size_t WORKER_STACK = std::size_t{1} << 20;

}  // namespace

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

void BatchingSink::hits(std::span<const read::search::HitEvent> found) {
    if (job_.stop.load(std::memory_order_relaxed)) return;
    std::size_t keep = found.size();
    // Without a cap the hits are counted a batch at a time: one shared
    // counter touched by every thread at every hit costs more than finding a
    // short word. With one, the hits that come before the cap are kept, as
    // if each had been counted alone.
    if (job_.hit_cap != NO_HIT_CAP) {
        const std::uint64_t before = job_.hit_count.fetch_add(keep, std::memory_order_relaxed);
        if (before + keep > job_.hit_cap) {
            keep = before >= job_.hit_cap ? 0 : static_cast<std::size_t>(job_.hit_cap - before);
            job_.capped.store(true);
            job_.stop.store(true);
        }
    }
    for (std::size_t i = 0; i < keep; ++i) {
        batch_.push_back({found[i].start, sat_add(found[i].start, found[i].length)});
        if (batch_.size() >= BATCH_HITS) flush();
    }
}

void BatchingSink::event(const read::search::SearchEvent& e) {
    if (const auto* hit = std::get_if<read::search::HitEvent>(&e)) {
        hits(std::span(hit, 1));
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
    run_chunks(
        job, sink, [&](std::uint64_t index) { sink.begin_chunk(index); },
        [&](std::uint64_t index, const read::Result<void>& result) {
            sink.flush();
            send(ChunkDoneMessage{index, result ? std::nullopt : std::optional(result.error())});
            wake();
        });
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

namespace {

// One thread's hits, chunk after chunk, coded as `HitStarts` reads them,
// in blocks that are never moved or freed until the collector goes: a
// chunk's codes are one run of one block. A list per chunk, handed to the
// chunk's slot when it ended, took fresh memory for every chunk, copied
// itself as it grew and took the one malloc arena's lock each time; with a
// common word the hits' memory cost more than the search. The first block
// is small and comes from the heap, usually from pages already in use;
// the next are mappings of their own, whose pages are touched only as the
// codes reach them (a block from the heap would also have the allocator
// write past its end).
class HitStore {
public:
    void push(std::uint32_t start) {
        if (end_ - at_ < 3) grow();
        const std::uint32_t distance = start - last_;
        if (start >= last_ && distance < HitStarts::ESCAPE) {
            *at_++ = static_cast<std::uint16_t>(distance);
        } else {
            at_[0] = HitStarts::ESCAPE;
            at_[1] = static_cast<std::uint16_t>(start >> 16);
            at_[2] = static_cast<std::uint16_t>(start);
            at_ += 3;
        }
        last_ = start;
    }
    // The codes since the last call; the next chunk starts afresh.
    HitStarts take() {
        const HitStarts run(std::span<const std::uint16_t>(run_, at_));
        run_ = at_;
        last_ = 0;
        return run;
    }

private:
    struct FreeBlock {
        std::size_t mapped_bytes = 0;  // 0: from the heap
        void operator()(std::uint16_t* p) const noexcept {
            if (mapped_bytes != 0)
                unmap_pages(p, mapped_bytes);
            else
                delete[] p;
        }
    };
    using Block = std::unique_ptr<std::uint16_t[], FreeBlock>;

    // A run that outgrows its block moves whole to the next, which is at
    // least twice the run's size and twice the last block's.
    void grow() {
        const auto run = static_cast<std::size_t>(at_ - run_);
        const std::size_t size = std::max(next_, 2 * run + 3);
        blocks_.push_back(blocks_.empty() ? Block(new std::uint16_t[size])
                                          : Block(static_cast<std::uint16_t*>(map_pages(size * 2)), FreeBlock{size * 2}));
        std::uint16_t* block = blocks_.back().get();
        std::copy(run_, at_, block);
        run_ = block;
        at_ = block + run;
        end_ = block + size;
        next_ = std::max(2 * size, MAPPED_BLOCK);
    }
    static constexpr std::size_t FIRST_BLOCK = 1024;
    static constexpr std::size_t MAPPED_BLOCK = std::size_t{1} << 17;
    std::vector<Block> blocks_;
    std::uint16_t* run_ = nullptr;
    std::uint16_t* at_ = nullptr;
    std::uint16_t* end_ = nullptr;
    std::uint32_t last_ = 0;
    std::size_t next_ = FIRST_BLOCK;
};

// Gathers each hit's start into a thread's store for the chunk being
// searched and hands the chunk's run to its slot when the chunk ends;
// progress is of no use to a tool that waits for the end.
class CollectingSink final : public read::search::SearchSink {
public:
    CollectingSink(std::vector<ChunkHits>& slots, HitStore& store) : slots_(slots), store_(store) {}
    void begin_chunk(std::uint64_t chunk) { chunk_ = chunk; }
    void end_chunk() { slots_[chunk_].starts = store_.take(); }
    void event(const read::search::SearchEvent& e) override {
        if (const auto* hit = std::get_if<read::search::HitEvent>(&e)) hits(std::span(hit, 1));
    }
    void hits(std::span<const read::search::HitEvent> found) override {
        for (const auto& h : found) store_.push(h.start);
    }

private:
    std::vector<ChunkHits>& slots_;
    HitStore& store_;
    std::uint64_t chunk_ = 0;
};

// `done` counts the chunks finished; the one that finishes the last wakes
// whoever waits for it. A chunk ended by an internal fault counts too (the
// fault then ends the thread), so no one waits for it forever.
void collect_worker(SearchJob& job, std::vector<ChunkHits>& slots, HitStore& store, std::atomic<std::size_t>& done) {
    CollectingSink sink(slots, store);
    bool busy = false;
    const auto finished = [&] {
        busy = false;
        sink.end_chunk();
        if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.chunks.size()) done.notify_all();
    };
    try {
        run_chunks(
            job, sink,
            [&](std::uint64_t index) {
                sink.begin_chunk(index);
                busy = true;
            },
            [&](std::uint64_t index, const read::Result<void>& result) {
                if (!result) slots[index].error = result.error();
                finished();
            });
    } catch (...) {
        if (busy) finished();
        throw;
    }
}

}  // namespace

// What the collector's threads share: the group they run in, the job once
// it is handed over (or the word that none comes), the result's slots, the
// threads' stores of hits and the count of chunks finished.
struct HitCollector::Shared {
    // Waiting for the job, then the job is there, or none will come.
    enum Phase : int { WAITING, RUNNING, DROPPED };
    std::size_t count = 0;
    std::optional<thread::ThreadGroup> group;
    std::atomic<int> phase{WAITING};
    std::shared_ptr<SearchJob> job;
    std::vector<ChunkHits> slots;
    std::vector<HitStore> stores;  // thread k's is stores[k]
    std::atomic<std::size_t> done{0};

    // Thread k (k >= 1) starts 2k and 2k + 1, slots above its own, so the
    // group joins them in slot order; the caller (0) starts 1 alone, so it
    // gets back to its own work after one start's time. A thread that
    // comes when every chunk is taken starts no more.
    void start_children(std::size_t k) {
        for (std::size_t child = k == 0 ? 1 : 2 * k; group && child <= 2 * k + 1 && child < count; ++child)
            group->start(child, "find-" + std::to_string(child - 1), [this, child] { run(child); });
    }
    void run(std::size_t k) {
        if (phase.load(std::memory_order_acquire) == RUNNING && job->next_chunk.load() >= job->chunks.size()) return;
        start_children(k);
        if (wait() == RUNNING) collect_worker(*job, slots, stores[k], done);
    }
    // Spins for a while before sleeping: a sleeping thread takes long to
    // wake on some virtual machines, and the job usually comes within a
    // millisecond or two of the threads' start. Each turn yields, so a
    // thread that shares a processor with the caller (or with a thread
    // already searching) lets it work rather than spin in its way.
    int wait() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
        for (unsigned spin = 0;; ++spin) {
            const int now = phase.load(std::memory_order_acquire);
            if (now != WAITING) return now;
            if (spin % 16 == 15 && std::chrono::steady_clock::now() >= until) break;
            std::this_thread::yield();
        }
        phase.wait(WAITING, std::memory_order_acquire);
        return phase.load(std::memory_order_acquire);
    }
    void publish(int to) {
        phase.store(to, std::memory_order_release);
        phase.notify_all();
    }
};

HitCollector::HitCollector(std::uint32_t threads) : shared_(std::make_unique<Shared>()) {
    shared_->count = std::max<std::uint32_t>(threads, 1);
    shared_->stores.resize(shared_->count);
    // Without the group's stacks, the caller works alone.
    try {
        if (shared_->count > 1) shared_->group.emplace(shared_->count, WORKER_STACK);
    } catch (const std::bad_alloc&) {
    }
    shared_->start_children(0);
}

HitCollector::~HitCollector() {
    if (shared_->phase.load() == Shared::WAITING) shared_->publish(Shared::DROPPED);
    if (shared_->group) shared_->group->join();
}

std::vector<ChunkHits> HitCollector::collect(const std::shared_ptr<SearchJob>& job) {
    Shared& sh = *shared_;
    if (sh.phase.load() != Shared::WAITING) fault("hit collector run twice");
    // Prepared here, so that no thread sleeps waiting for another to do it.
    job->prepared.get_or_init([&] { return read::search::prepare_search(*job->document, job->text, job->options); });
    sh.slots.resize(job->chunks.size());
    sh.job = job;
    sh.publish(Shared::RUNNING);
    collect_worker(*job, sh.slots, sh.stores[0], sh.done);
    // Every chunk is taken: wait for those still being searched, not for
    // the threads that come too late to take one (the destructor joins
    // them).
    for (std::size_t d = sh.done.load(std::memory_order_acquire); d < job->chunks.size();
         d = sh.done.load(std::memory_order_acquire))
        sh.done.wait(d, std::memory_order_acquire);
    return std::move(sh.slots);
}

}  // namespace folivex::reader::find
