// The find command's search threads: workers driven over a channel as the
// find command drives them give the hits of one plain scan, stop at the hit
// cap, and pass chunk errors on.
#include "reader/find/worker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "format/read/open_document.hpp"
#include "platform/base/channel.hpp"
#include "tests/support/isilo_doc.hpp"

using namespace folivex;
using namespace folivex::reader::find;
using read::search::SearchSink;
using testsupport::ByteVec;

namespace {

std::shared_ptr<const read::Document> open(const ByteVec& file) {
    auto d = read::doc::open_document(file);
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : nullptr;
}

// Every hit start of one scan of the whole text.
std::vector<std::uint32_t> find_all(const read::Document& d, std::string_view query, SearchOptions o) {
    struct Collect final : SearchSink {
        std::vector<std::uint32_t> starts;
        void event(const read::search::SearchEvent& e) override {
            if (const auto* h = std::get_if<read::search::HitEvent>(&e)) starts.push_back(h->start);
        }
    } sink;
    const std::atomic<bool> stop{false};
    EXPECT_TRUE(read::search::search_records(d, query, o, {0, read::search::unit_count(d)}, stop, sink));
    return sink.starts;
}

struct Outcome {
    std::vector<std::vector<SearchHit>> hits;  // per chunk
    std::vector<std::uint32_t> progress;
    std::size_t chunks_done = 0, finished = 0;
    std::vector<std::string> errors;
};

// Workers as the find command runs them: each with its own sending end of
// one channel, the receiver draining it until every sender is gone.
Outcome run_job(SearchJob& job, int threads) {
    auto [tx, rx] = channel::make_channel<SearchMessage>();
    std::atomic<int> wakes{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&job, &wakes, sender = tx] {
            run_search_worker(
                job, [&](SearchMessage m) { sender.send(std::move(m)); }, [&] { ++wakes; });
        });
    tx = channel::Sender<SearchMessage>(nullptr);
    std::vector<SearchMessage> messages;
    while (auto m = rx.recv()) messages.push_back(std::move(*m));
    for (auto& w : workers) w.join();
    Outcome o;
    o.hits.resize(job.chunks.size());
    o.progress.resize(job.chunks.size());
    for (auto& m : messages) {
        if (auto* h = std::get_if<HitsMessage>(&m)) {
            o.hits.at(h->chunk).insert(o.hits.at(h->chunk).end(), h->hits.begin(), h->hits.end());
        } else if (auto* p = std::get_if<ProgressMessage>(&m)) {
            EXPECT_GE(p->done, o.progress.at(p->chunk));
            o.progress.at(p->chunk) = p->done;
        } else if (auto* d = std::get_if<ChunkDoneMessage>(&m)) {
            ++o.chunks_done;
            if (d->error) o.errors.push_back(d->error->message());
        } else {
            ++o.finished;
        }
    }
    EXPECT_GE(wakes.load(), static_cast<int>(o.chunks_done + o.finished));
    return o;
}

}  // namespace

// With the reader's cap and with none (as fxdump runs them), over a PalmDoc
// decoded at opening and one decoded record by record as the scan goes.
TEST(SearchWorkers, ChunksOnThreadsGiveTheSingleScanHits) {
    testsupport::PalmDocFile pd;
    pd.compression = 1;
    for (int i = 0; pd.text.size() < 300000; ++i)
        pd.text += (i % 7 ? "word " : "Needle, ") + std::to_string(i % 13) + " ";
    const auto d = open(pd.build());
    ASSERT_TRUE(d);
    const auto deferred = read::doc::open_document(read::own_bytes(pd.build()), read::doc::PalmDocText::Deferred);
    ASSERT_TRUE(deferred);
    const auto want = find_all(*d, "needle", {false, true});
    EXPECT_GT(want.size(), BATCH_HITS);

    for (const auto& document : {d, *deferred}) {
        for (const std::uint64_t cap : {HIT_CAP, NO_HIT_CAP}) {
            SCOPED_TRACE(std::string(document->palmdoc_records() ? "deferred" : "decoded") + " text, cap " +
                         std::to_string(cap));
            SearchJob job;
            job.document = document;
            job.text = "needle";
            job.options = {false, true};
            job.chunks = read::search::make_chunks(read::search::unit_count(*document), 3);
            job.hit_cap = cap;
            const Outcome o = run_job(job, 3);
            EXPECT_EQ(o.finished, 3u);
            EXPECT_EQ(o.chunks_done, job.chunks.size());
            EXPECT_TRUE(o.errors.empty());
            std::vector<std::uint32_t> starts;
            for (std::size_t c = 0; c < job.chunks.size(); ++c) {
                EXPECT_EQ(o.progress[c], job.chunks[c].end - job.chunks[c].first);
                for (const auto& h : o.hits[c]) {
                    EXPECT_EQ(h.end, h.start + 6);
                    starts.push_back(h.start);
                }
            }
            EXPECT_EQ(starts, want);
            EXPECT_EQ(job.hit_count.load(), want.size());
            EXPECT_FALSE(job.capped.load());
        }
    }
}

TEST(SearchWorkers, CapStopsTheSearchAtAMillionHits) {
    testsupport::PalmDocFile pd;
    pd.compression = 1;
    pd.text.assign(HIT_CAP + 40000, 'a');
    const auto d = open(pd.build());
    ASSERT_TRUE(d);
    SearchJob job;
    job.document = d;
    job.text = "a";
    job.chunks = read::search::make_chunks(read::search::unit_count(*d), 4);
    const Outcome o = run_job(job, 4);
    std::size_t total = 0;
    for (const auto& h : o.hits) total += h.size();
    EXPECT_EQ(total, HIT_CAP);
    EXPECT_TRUE(job.capped.load());
    EXPECT_TRUE(job.stop.load());
    EXPECT_EQ(o.finished, 4u);
}

TEST(SearchWorkers, ChunkErrorsReachTheChannel) {
    testsupport::ISiloBuilder b;
    b.record0.encoding_flags = 0x0008;
    b.record0.charset_number = 106;
    b.text(testsupport::to_bytes("abc"));
    const auto d = open(b.build());
    ASSERT_TRUE(d);
    SearchJob job;
    job.document = d;
    job.text = std::string(1025, 'a');
    job.chunks = {{0, 1}};
    const Outcome o = run_job(job, 2);
    EXPECT_EQ(o.errors, (std::vector<std::string>{"unsupported document format: search text longer than 1024 bytes"}));
    EXPECT_EQ(o.finished, 2u);
}

// When a worker's sink wakes the GUI: a full batch goes out silently; progress
// wakes when a batch went out with it or 40 ms have passed since the last
// wake (a last wake in the future, as after the clock went back, is not yet).
TEST(SearchWorkers, SinkWakesOnBatchesWithProgressOrAfterTheInterval) {
    SearchJob job;
    std::vector<SearchMessage> sent;
    int wakes = 0;
    const auto send = [&](SearchMessage m) { sent.push_back(std::move(m)); };
    const auto wake = [&] { ++wakes; };
    const auto later = BatchingSink::Clock::now() + std::chrono::hours(1);
    BatchingSink sink(job, send, wake, later);
    sink.begin_chunk(3);

    for (std::uint32_t i = 0; i < BATCH_HITS; ++i) sink.event(read::search::HitEvent{i, 2});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<HitsMessage>(sent[0]).hits.size(), BATCH_HITS);
    EXPECT_EQ(std::get<HitsMessage>(sent[0]).chunk, 3u);
    EXPECT_EQ(wakes, 0);

    sink.event(read::search::ProgressEvent{1, 4});  // no batch pending, interval not passed
    EXPECT_EQ(wakes, 0);
    sink.event(read::search::HitEvent{0xFFFFFFFE, 5});
    sink.event(read::search::ProgressEvent{2, 4});  // the batch goes out with it
    EXPECT_EQ(wakes, 1);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(std::get<HitsMessage>(sent[2]).hits, (std::vector<SearchHit>{{0xFFFFFFFE, 0xFFFFFFFF}}));
    EXPECT_EQ(std::get<ProgressMessage>(sent[3]).done, 2u);

    BatchingSink idle(job, send, wake, BatchingSink::Clock::now() - std::chrono::hours(1));
    idle.event(read::search::ProgressEvent{1, 1});
    EXPECT_EQ(wakes, 2);
}

// A tool's collector: its threads start before the job exists and then give
// the hits of one scan, each chunk's in its own slot, with more threads than
// chunks too; a collector dropped without a job ends its waiting threads.
TEST(SearchWorkers, CollectorStartedBeforeItsJobGivesTheSingleScanHits) {
    testsupport::PalmDocFile pd;
    pd.compression = 2;
    for (int i = 0; pd.text.size() < 200000; ++i) pd.text += (i % 5 ? "hay " : "Needle ") + std::to_string(i) + "\n";
    const auto d = open(pd.build());
    ASSERT_TRUE(d);
    const auto want = find_all(*d, "needle", {false, false});
    ASSERT_FALSE(want.empty());
    for (const std::uint32_t threads : {1u, 3u, 40u}) {
        SCOPED_TRACE(threads);
        HitCollector collector(threads);
        auto job = std::make_shared<SearchJob>();
        job->document = d;
        job->text = "needle";
        job->chunks = read::search::make_chunks(read::search::unit_count(*d), 2);
        job->hit_cap = NO_HIT_CAP;
        const auto found = collector.collect(job);
        ASSERT_EQ(found.size(), job->chunks.size());
        std::vector<std::uint32_t> starts;
        for (const auto& chunk : found) {
            EXPECT_FALSE(chunk.error);
            starts.insert(starts.end(), chunk.starts.begin(), chunk.starts.end());
        }
        EXPECT_EQ(starts, want);
    }
    { HitCollector dropped(4); }
}

// A collector keeps each start as its distance from the one before in 16
// bits, or whole where the distance does not fit: distances on both sides
// of that limit, within a chunk and across chunks' edges, come back exact.
TEST(SearchWorkers, CollectorKeepsNearAndFarHitsExactly) {
    // One chunk of a quarter of the text holds the first six.
    const std::vector<std::uint32_t> at = {0, 65534, 65534 + 65535, 65534 + 65535 + 65536, 196613, 196625, 700000};
    testsupport::PalmDocFile pd;
    pd.compression = 2;
    pd.text.assign(1000000, 'x');
    for (const std::uint32_t a : at) pd.text.replace(a, 6, "needle");
    const auto d = open(pd.build());
    ASSERT_TRUE(d);
    ASSERT_EQ(find_all(*d, "needle", {true, false}), at);
    for (const std::uint32_t chunks : {1u, 3u}) {
        SCOPED_TRACE(chunks);
        HitCollector collector(2);
        auto job = std::make_shared<SearchJob>();
        job->document = d;
        job->text = "needle";
        job->options = {true, false};
        job->chunks = read::search::make_chunks(read::search::unit_count(*d), chunks);
        job->hit_cap = NO_HIT_CAP;
        std::vector<std::uint32_t> starts;
        for (const auto& chunk : collector.collect(job)) starts.insert(starts.end(), chunk.starts.begin(), chunk.starts.end());
        EXPECT_EQ(starts, at);
    }
}
