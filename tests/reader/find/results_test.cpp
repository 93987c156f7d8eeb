// The UI thread's side of a search: message intake with the hit cap, the
// steps to the next and previous hit (with wrap-around, and undecided while
// a chunk that matters is still being searched), and the hit ranks.
#include "reader/find/results.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "format/read/open_document.hpp"
#include "reader/status.hpp"
#include "tests/support/palmdb.hpp"

using namespace folivex::reader;
using namespace folivex::reader::find;
using Kind = StepAnswer::Kind;

namespace {

// Three chunks of 100 bytes each; `hits` lists the starts per chunk (hits
// 5 bytes long); `open` marks chunks not done yet, with one live worker.
SearchState make_state(std::vector<std::vector<std::uint32_t>> hits, std::vector<bool> open = {}) {
    // Chunk i covers [100 i, 100 (i + 1)), and the starts in `hits` are document offsets, so those
    // of chunk 1 have to lie from 100 to 199. total_hits is kept equal to the sum of the stored
    // hits, as the code under test expects to find it.
    SearchState s;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        SearchChunk c;
        c.start = i * 100;
        c.end = (i + 1) * 100;
        c.units = 1;
        // A chunk that `open` doesn't mention is done, so leaving the list out describes a
        // finished search.
        c.done = i >= open.size() || !open[i];
        for (auto h : hits[i]) c.hits.push_back({h, h + 5});
        s.total_hits += c.hits.size();
        s.chunks.push_back(std::move(c));
    }
    // Any list given for `open`, even one of only false, counts as one live worker.
    s.live_threads = s.thread_count = open.empty() ? 0 : 1;
    return s;
}

// `start` and `wrapped` are compared only when the kind is Found; the other cases fill them with 0
// and false.
struct StepCase {
    const char* name;
    std::vector<std::vector<std::uint32_t>> hits;
    std::vector<bool> open;
    // The first number is the direction, 0 forward and 1 backward, and the second is the reference
    // offset. Forward accepts a hit at the reference itself, backward only hits below it. To move
    // on from a hit at 150, the next step therefore starts from 151 and the previous one from 150.
    SearchStep step;
    Kind kind;
    std::uint32_t start;  // of the hit found
    bool wrapped;
};

// A step is undecided when a chunk still being searched could hold a nearer hit than the one
// known: from 50, the hit at 250 can't be given while chunk 1 is open. Two backward cases from 180
// differ only by a stored hit at 190. With 150 alone, another hit could still come between 150 and
// 180; once 190 is stored, 150 is the answer.
TEST(SearchStep, CasesOverChunks) {
    const StepCase cases[] = {
        {"forward finds the first hit at the reference", {{10, 20}, {150}, {250}}, {}, {0, 20}, Kind::Found, 20, false},
        {"forward crosses into a later chunk", {{10, 20}, {}, {250}}, {}, {0, 21}, Kind::Found, 250, false},
        {"forward past the last hit wraps to the first", {{10, 20}, {150}, {250}}, {}, {0, 251}, Kind::Found, 10, true},
        {"a single hit: next from it wraps to itself", {{}, {150}, {}}, {}, {0, 151}, Kind::Found, 150, true},
        {"backward finds the last hit below", {{10, 20}, {150}, {250}}, {}, {1, 150}, Kind::Found, 20, false},
        {"backward before the first hit wraps to the last",
         {{10, 20}, {150}, {250}},
         {},
         {1, 10},
         Kind::Found,
         250,
         true},
        {"backward wrap inside the reference's own chunk", {{10, 20}, {}, {}}, {}, {1, 5}, Kind::Found, 20, true},
        {"nothing stored: no hit", {{}, {}, {}}, {}, {0, 0}, Kind::NoHit, 0, false},
        {"backward with nothing: no hit", {{}, {}, {}}, {}, {1, 50}, Kind::NoHit, 0, false},
        {"forward waits for an unsearched later chunk",
         {{10}, {}, {250}},
         {false, true, false},
         {0, 50},
         Kind::Undecided,
         0,
         false},
        {"forward does not wait when the hit is in the chunk of the reference",
         {{60}, {}, {}},
         {false, true, true},
         {0, 50},
         Kind::Found,
         60,
         false},
        {"forward wrap waits for an open earlier chunk",
         {{}, {}, {250}},
         {true, false, false},
         {0, 251},
         Kind::Undecided,
         0,
         false},
        {"backward waits while its chunk may still get hits below",
         {{10}, {150}, {}},
         {false, true, false},
         {1, 180},
         Kind::Undecided,
         0,
         false},
        {"backward takes a stored hit below the reference in an open chunk",
         {{10}, {150, 190}, {}},
         {false, true, false},
         {1, 180},
         Kind::Found,
         150,
         false},
        {"backward wrap waits for an open later chunk",
         {{30}, {}, {}},
         {false, false, true},
         {1, 10},
         Kind::Undecided,
         0,
         false},
        {"reference past every chunk counts as the last chunk", {{10}, {}, {250}}, {}, {0, 400}, Kind::Found, 10, true},
    };
    for (const auto& c : cases) {
        const SearchState s = make_state(c.hits, c.open);
        const StepAnswer a = carry_out_step(s, c.step);
        EXPECT_EQ(a.kind, c.kind) << c.name;
        if (c.kind == Kind::Found) {
            EXPECT_EQ(a.hit.start, c.start) << c.name;
            EXPECT_EQ(a.wrapped, c.wrapped) << c.name;
        }
    }
}

// A default state has no chunk to look the reference up in, so both directions must answer before
// any indexing.
TEST(SearchStep, NoChunksIsNoHit) {
    const SearchState s;
    EXPECT_EQ(carry_out_step(s, {0, 0}).kind, Kind::NoHit);
    EXPECT_EQ(carry_out_step(s, {1, 0}).kind, Kind::NoHit);
}

// Ranks count from 1 over all chunks: 260 is second in its chunk, after the two hits of chunk 0,
// so it is 4. Zero means that no hit starts exactly there, as for 11.
TEST(SearchResults, HitRankCountsEarlierChunks) {
    const SearchState s = make_state({{10, 20}, {}, {250, 260}});
    EXPECT_EQ(hit_rank(s, 10), 1u);
    EXPECT_EQ(hit_rank(s, 260), 4u);
    EXPECT_EQ(hit_rank(s, 11), 0u);
}

TEST(SearchResults, MessagesFillChunksUpToTheCap) {
    SearchState s = make_state({{}, {}});
    s.chunks[0].units = 3;
    s.live_threads = s.thread_count = 2;
    // Reaching the cap sets the stop flag in the job, so this test needs one.
    s.job = std::make_shared<SearchJob>();
    const auto rev = s.revision;
    EXPECT_TRUE(apply_message(s, HitsMessage{0, {{1, 2}, {3, 4}}}));
    // The revision grows when hits arrive, which lets a reader of the state notice the change.
    EXPECT_GT(s.revision, rev);
    EXPECT_TRUE(apply_message(s, ProgressMessage{0, 7}));
    EXPECT_EQ(s.chunks[0].progress, 3u);  // never above the chunk's units
    EXPECT_TRUE(apply_message(s, ChunkDoneMessage{1, folivex::read::FormatError::damaged("first")}));
    EXPECT_TRUE(apply_message(s, ChunkDoneMessage{0, folivex::read::FormatError::truncated("second")}));
    ASSERT_TRUE(s.first_error);
    // The error kept is the first to arrive, not that of the lowest chunk: chunk 1 reported before
    // chunk 0.
    EXPECT_EQ(s.first_error->message(), "damaged file: first");
    // A message for a chunk past the last changes nothing.
    EXPECT_TRUE(apply_message(s, HitsMessage{9, {{5, 6}}}));
    EXPECT_EQ(s.total_hits, 2u);

    // The UI keeps at most the cap, whatever the workers sent.
    s.total_hits = HIT_CAP - 1;
    // One place is left below the cap, so the first of the two hits is stored and the second
    // dropped. The same message marks the state as capped and raises the job's stop flag for the
    // workers.
    EXPECT_TRUE(apply_message(s, HitsMessage{1, {{10, 11}, {12, 13}}}));
    EXPECT_EQ(s.total_hits, HIT_CAP);
    EXPECT_EQ(s.chunks[1].hits.size(), 1u);
    EXPECT_TRUE(s.capped);
    EXPECT_TRUE(s.job->stop.load());

    apply_message(s, ThreadFinishedMessage{});
    apply_message(s, ThreadFinishedMessage{});
    // One finish more than the two workers. The count must stay at 0, since an unsigned count
    // going below it would become huge and the search would never look finished.
    apply_message(s, ThreadFinishedMessage{});
    EXPECT_EQ(s.live_threads, 0u);
}

TEST(SearchResults, StoppedSearchDropsAllButFinishes) {
    SearchState s = make_state({{}});
    s.live_threads = s.thread_count = 1;
    s.stop();
    EXPECT_TRUE(s.stopped);
    // False tells the caller that the message was dropped. Finishes are still counted after a
    // stop, because live_threads must reach 0 for the search to end.
    EXPECT_FALSE(apply_message(s, HitsMessage{0, {{1, 2}}}));
    EXPECT_EQ(s.total_hits, 0u);
    EXPECT_TRUE(apply_message(s, ThreadFinishedMessage{}));
    EXPECT_EQ(s.live_threads, 0u);
}

// The summary's time is the search's own: up to its workers' last report,
// not up to the frame that took the results, however late that came.
TEST(SearchResults, ElapsedRunsToTheWorkersLastReportNotToThePoll) {
    using Clock = std::chrono::steady_clock;
    SearchState noted = make_state({{}});
    noted.live_threads = noted.thread_count = 1;
    // Started an hour ago, so a time measured up to the poll would be about an hour and could not
    // pass for the expected 3 ms.
    noted.started = Clock::now() - std::chrono::hours(1);
    noted.wakes = std::make_shared<WakeTimes>();
    noted.wakes->note(noted.started + std::chrono::milliseconds(2));
    noted.wakes->note(noted.started + std::chrono::milliseconds(3));
    noted.wakes->note(noted.started + std::chrono::milliseconds(1));  // a worker's older report
    // The last worker's finish brings live_threads to 0; the elapsed time is then there after
    // receive_messages, taken from the latest noted report. The reports come as 2, 3 and 1 ms, so
    // keeping the last one to arrive would give 1.
    apply_message(noted, ThreadFinishedMessage{});
    EXPECT_TRUE(receive_messages(noted));
    EXPECT_EQ(noted.elapsed, std::chrono::milliseconds(3));

    // Real workers wired as the find command wires them: the wake-ups still
    // reach the GUI, and the time stops before the workers were joined
    // although the results are taken later.
    folivex::testsupport::PalmDocFile file;
    file.compression = 1;
    file.text = "une baleine, deux baleines";
    auto doc = folivex::read::doc::open_document(file.build());
    ASSERT_TRUE(doc);
    SearchState s;
    // The slots are made with the same two arguments as the job's chunks below. Messages name a
    // chunk by its index, so the two lists must match.
    s.chunks = chunk_slots(1, 1);
    s.job = std::make_shared<SearchJob>();
    s.job->document = *doc;
    s.job->text = "baleine";
    s.job->chunks = folivex::read::search::make_chunks(1, 1);
    s.wakes = std::make_shared<WakeTimes>();
    auto [sender, receiver] = folivex::channel::make_channel<SearchMessage>();
    // Atomic because the callback adds to it from the worker thread.
    std::atomic<int> gui_wakes{0};
    s.threads = spawn_search_threads(1, s.job, sender, noting_wake(s.wakes, [&] { ++gui_wakes; }));
    s.receiver.emplace(std::move(receiver));
    s.live_threads = s.thread_count = s.threads.size();
    // The count comes from the threads that really started, so this stops the test if none did.
    ASSERT_EQ(s.live_threads, 1u);
    // After the join every message is already in the channel, so the single receive_messages below
    // takes the whole search.
    for (auto& t : s.threads) t.join();
    const auto joined = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the frame that takes the results comes later
    EXPECT_TRUE(receive_messages(s));
    EXPECT_EQ(s.total_hits, 2u);
    EXPECT_TRUE(s.finished());
    ASSERT_TRUE(s.elapsed);
    // The join comes before the pause, so a time that ran up to the poll would exceed this bound
    // by at least 2 ms.
    EXPECT_LE(*s.elapsed, joined - s.started);
    EXPECT_GT(gui_wakes.load(), 0);
}

// The states are filled by hand, without workers. The text depends on the fields alone: the total,
// the flags, the first error and the progress of the chunks.
TEST(SearchStatus, ItemTexts) {
    EXPECT_EQ(search_status_text(nullptr), "Recherche : aucune");
    SearchState done = make_state({{1, 2, 3}});
    EXPECT_EQ(search_status_text(&done), "Recherche : 3 r\u00e9sultats, termin\u00e9e");
    SearchState one = make_state({{1}});
    EXPECT_EQ(search_status_text(&one), "Recherche : 1 r\u00e9sultat, termin\u00e9e");
    // The window gives the error in French; the log has its English.
    one.first_error = folivex::read::FormatError::damaged("text record 3");
    EXPECT_EQ(search_status_text(&one), "Recherche : 1 r\u00e9sultat, termin\u00e9e, erreur : fichier endommag\u00e9");
    // The detail of an unsupported feature is not shown; the text sends the reader to the log for
    // it.
    one.first_error = folivex::read::FormatError::unsupported("search text longer than 1024 bytes");
    EXPECT_EQ(search_status_text(&one),
              "Recherche : 1 r\u00e9sultat, termin\u00e9e, erreur : recherche non prise en charge (d\u00e9tails dans "
              "le journal)");
    // Cleared so that the missing thread is the only reason left for an error text.
    one.first_error.reset();
    one.no_thread = true;
    EXPECT_EQ(search_status_text(&one),
              "Recherche : 1 r\u00e9sultat, termin\u00e9e, erreur : aucun fil de recherche n\u2019a pu d\u00e9marrer");
    SearchState capped = make_state({{}});
    // Set without storing any hit: the text takes its number from the total, not from the chunks'
    // lists.
    capped.total_hits = 1'000'000;
    capped.capped = true;
    EXPECT_EQ(search_status_text(&capped), "Recherche : plus de 1\u202f000\u202f000 r\u00e9sultats, arr\u00eat\u00e9e");
    SearchState running = make_state({{}, {}}, {true, true});
    running.chunks[0].units = 8;
    running.chunks[1].units = 0;
    running.chunks[0].progress = 1;  // 12.5 %: halves go to even
    // Progress is summed over the chunks: 1 of 8 + 0 units is 12.5 %, shown as 12.
    EXPECT_EQ(search_status_text(&running), "Recherche : 0 r\u00e9sultats, en cours 12 %");
    running.chunks[0].units = 0;
    running.chunks[0].progress = 0;
    // With no units at all there is nothing to divide by, and the share is given as 100 %. The
    // search still reads as running because its chunks are not done.
    EXPECT_EQ(search_status_text(&running), "Recherche : 0 r\u00e9sultats, en cours 100 %");
    running.stop();
    EXPECT_EQ(search_status_text(&running), "Recherche : 0 r\u00e9sultats, annul\u00e9e");
}

// No anomaly gives an empty text, not a zero. The count is written without grouping its digits,
// unlike the number of results above.
TEST(SearchStatus, AnomalyTexts) {
    EXPECT_EQ(anomalies_text(0), "");
    EXPECT_EQ(anomalies_text(1), "1 anomalie dans la page");
    EXPECT_EQ(anomalies_text(1234), "1234 anomalies dans la page");
}

}  // namespace
