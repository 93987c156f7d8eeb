// Text records: header, model and blocks laid out at 4-byte boundaries.
//
// Layout (offsets from the record start, big-endian): 04 00 and the check
// word; 02 00; the header length 9; nine word offsets (the model's end, then
// each block's end, repeating the last for unused slots); the model's pad
// count; eight block flags (pad count, plus 04 when stored); a zero byte.
// Then the padded model and the padded blocks. Coded segments are reversed in
// each 4-byte group so that the reader's big-endian words hold their bits in
// order; stored blocks are padded but not reversed. A block is stored when
// its coded form is not strictly shorter than its text. A record written for
// the reader's memory alone may store every block under the smallest model.
// Records are made on helper threads kept for the whole process (see "The
// helper threads" below).
#include "format/write/text_records.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "format/write/framing.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/thread.hpp"

namespace folivex::write::text_records {

namespace {

// Appends one segment to the record and its pad bytes after it, in word
// order when it is coded; answers the pad.
deflate::SegmentPad append_segment(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> segment,
                                   bool coded) {
    const std::size_t at = bytes.size();
    const deflate::SegmentPad pad = deflate::segment_pad(segment, at);
    bytes.insert(bytes.end(), segment.begin(), segment.end());
    bytes.insert(bytes.end(), pad.bytes.begin(), pad.bytes.begin() + pad.count);
    if (coded) deflate::reverse_words(std::span(bytes).subspan(at));
    return pad;
}

// One segment written at `at` in room already made, then its pad bytes, in
// word order when it is coded; answers the pad.
deflate::SegmentPad place_segment(std::span<std::uint8_t> room, std::size_t at, std::span<const std::uint8_t> segment,
                                  bool coded) {
    const deflate::SegmentPad pad = deflate::segment_pad(segment, at);
    const std::span<std::uint8_t> out = room.subspan(at, segment.size() + pad.count);
    std::copy(segment.begin(), segment.end(), out.begin());
    std::copy(pad.bytes.begin(), pad.bytes.begin() + pad.count,
              out.begin() + static_cast<std::ptrdiff_t>(segment.size()));
    if (coded) deflate::reverse_words(out);
    return pad;
}

// The header fields, then the framing over everything from offset 4.
void finish_record(std::span<std::uint8_t> bytes, std::uint32_t model_end, std::uint8_t model_pad,
                   const std::array<std::uint8_t, MAX_BLOCKS>& flags, const std::array<std::uint32_t, MAX_BLOCKS>& ends,
                   std::size_t blocks) {
    bytes[4] = 0x02;
    bytes[5] = 0x00;
    bytes::put16(bytes, 6, HEADER_WORDS);
    bytes::put16(bytes, 8, model_end / 4);
    const std::uint32_t last_end = blocks == 0 ? model_end : ends[blocks - 1];
    for (std::size_t k = 0; k < MAX_BLOCKS; ++k) bytes::put16(bytes, 10 + 2 * k, (k < blocks ? ends[k] : last_end) / 4);
    bytes[26] = model_pad;
    std::copy(flags.begin(), flags.end(), bytes.begin() + 27);

    const std::uint16_t check = framing::check_word(std::span(bytes).subspan(4));
    bytes[0] = 0x04;
    bytes[1] = static_cast<std::uint8_t>(framing::RecordKind::Text);
    bytes::put16(bytes, 2, check);
}

// The record's header room, then its model padded and in word order;
// answers the model's pad.
deflate::SegmentPad start_record(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> model,
                                 std::size_t text_size, TextRecord* kept) {
    bytes.clear();
    bytes.reserve(record_room(text_size));
    bytes.assign(HEADER_SIZE, 0);
    const deflate::SegmentPad pad = append_segment(bytes, model, true);
    if (kept) {
        kept->model.coded.assign(model.begin(), model.end());
        kept->model.offset = HEADER_SIZE;
        kept->model.pad = pad.count;
        kept->model.pad_bytes = pad.bytes;
    }
    return pad;
}

std::size_t record_size(Bytes text) { return std::min(text.size(), RECORD_TEXT); }
std::size_t block_count(Bytes text) { return (record_size(text) + BLOCK_TEXT - 1) / BLOCK_TEXT; }
Bytes block_text(Bytes text, std::size_t b) {
    const std::size_t at = b * BLOCK_TEXT;
    return text.subspan(at, std::min(BLOCK_TEXT, record_size(text) - at));
}

// The model of a record without tokens: two one-bit codes of each alphabet.
// Stored blocks never use it; the reader only needs it whole.
struct SmallestModel {
    std::array<std::uint8_t, deflate::MODEL_ROOM> bytes{};
    std::size_t size = 0;
};
std::span<const std::uint8_t> smallest_model() {
    static const SmallestModel model = [] {
        deflate::SymbolCounts counts;
        counts.literals[256] = 1;  // the end code of the one empty block
        SmallestModel m;
        m.size = deflate::build_model_into(deflate::record_codes(counts), m.bytes.data());
        return m;
    }();
    return std::span(model.bytes).first(model.size);
}

constexpr std::size_t word_aligned(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// A stored record into room of exactly stored_record_size(text.size())
// bytes: the header, the smallest model, then every block as it is. Each
// segment ends padded to a word, so a record's size follows from its
// text's alone.
void write_stored_record(Bytes text, std::span<std::uint8_t> room) {
    if (room.size() != stored_record_size(text.size())) fault("a stored text record given room of another size");
    const std::size_t blocks = block_count(text);
    std::fill_n(room.begin(), HEADER_SIZE, std::uint8_t{0});
    const std::span<const std::uint8_t> model = smallest_model();
    const deflate::SegmentPad model_pad = place_segment(room, HEADER_SIZE, model, true);
    const auto model_end = static_cast<std::uint32_t>(word_aligned(HEADER_SIZE + model.size()));

    std::array<std::uint8_t, MAX_BLOCKS> flags{};
    std::array<std::uint32_t, MAX_BLOCKS> ends{};
    std::size_t at = model_end;
    for (std::size_t b = 0; b < blocks; ++b) {
        const Bytes block = block_text(text, b);
        const deflate::SegmentPad pad = place_segment(room, at, block, false);
        at += block.size() + pad.count;
        flags[b] = static_cast<std::uint8_t>(pad.count + STORED);
        ends[b] = static_cast<std::uint32_t>(at);
    }
    finish_record(room, model_end, model_pad.count, flags, ends, blocks);
}

}  // namespace

std::size_t stored_record_size(std::size_t text_size) {
    // Every block but the last fills BLOCK_TEXT bytes, a whole number of
    // words: only the model's end and the text's end are padded.
    return word_aligned(HEADER_SIZE + smallest_model().size()) + word_aligned(std::min(text_size, RECORD_TEXT));
}

std::size_t stored_records_size(std::size_t text_size) {
    const std::size_t whole = text_size / RECORD_TEXT, rest = text_size % RECORD_TEXT;
    return whole * stored_record_size(RECORD_TEXT) + (rest != 0 ? stored_record_size(rest) : 0);
}

TextRecordWriter::TextRecordWriter()
    : finder_(BLOCK_TEXT),
      tokens_(std::make_unique_for_overwrite<deflate::Token[]>(MAX_BLOCKS * BLOCK_TEXT)),
      coded_(std::make_unique_for_overwrite<std::uint8_t[]>(deflate::coded_room(BLOCK_TEXT))) {
    room_.reserve(record_room(RECORD_TEXT));
}

void TextRecordWriter::make(Bytes text, std::vector<std::uint8_t>& out, TextRecord* kept) {
    // Made in the writer's own room, sized for the largest record, then
    // copied out at its size: a record of text that compresses well takes a
    // fifth of its room or less, and a document of a few thousand records
    // would otherwise hold (and, on huge pages, clear) the room of each.
    std::vector<std::uint8_t>& bytes = room_;
    const std::size_t blocks = block_count(text);
    // Every block's tokens first: the record's codes count them all.
    deflate::SymbolCounts counts;
    std::array<std::size_t, MAX_BLOCKS> token_count{};
    for (std::size_t b = 0; b < blocks; ++b)
        token_count[b] = finder_.find_matches_into(block_text(text, b), tokens_.get() + b * BLOCK_TEXT, &counts);
    const auto codes = deflate::record_codes(counts);

    std::array<std::uint8_t, deflate::MODEL_ROOM> model;
    const std::size_t model_size = deflate::build_model_into(codes, model.data());
    const deflate::SegmentPad model_pad = start_record(bytes, std::span(model).first(model_size), text.size(), kept);
    const auto model_end = static_cast<std::uint32_t>(bytes.size());

    std::array<std::uint8_t, MAX_BLOCKS> flags{};
    std::array<std::uint32_t, MAX_BLOCKS> ends{};
    for (std::size_t b = 0; b < blocks; ++b) {
        // Coded into a buffer kept from block to block, sized once for the
        // largest block.
        const Bytes block = block_text(text, b);
        const std::span<const deflate::Token> tokens(tokens_.get() + b * BLOCK_TEXT, token_count[b]);
        const Bytes coded(coded_.get(), deflate::code_block_into(codes, tokens, coded_.get()));
        const auto offset = static_cast<std::uint32_t>(bytes.size());
        const bool stored = coded.size() >= block.size();
        const deflate::SegmentPad pad = append_segment(bytes, stored ? block : coded, !stored);
        flags[b] = static_cast<std::uint8_t>(pad.count + (stored ? STORED : 0));
        ends[b] = static_cast<std::uint32_t>(bytes.size());
        if (kept) {
            Segment& seg = kept->blocks.emplace_back();
            seg.offset = offset;
            seg.stored = stored;
            seg.coded.assign(coded.begin(), coded.end());
            seg.text = block;
            seg.pad = pad.count;
            seg.pad_bytes = pad.bytes;
        }
    }
    finish_record(bytes, model_end, model_pad.count, flags, ends, blocks);
    out.assign(bytes.begin(), bytes.end());
}

void TextRecordWriter::make_stored(Bytes text, std::vector<std::uint8_t>& bytes, TextRecord* kept) {
    bytes.resize(stored_record_size(text.size()));
    write_stored_record(text, bytes);
    // The kept segments follow from the bytes: the model as laid out, each
    // block its text.
    if (kept && !read_back_segments(*kept, text, true)) fault("a stored text record reads back without its segments");
}

TextRecord TextRecordWriter::record(Bytes text, bool keep_segments) {
    TextRecord out;
    make(text, out.bytes, keep_segments ? &out : nullptr);
    return out;
}

TextRecord TextRecordWriter::stored_record(Bytes text, bool keep_segments) {
    TextRecord out;
    make_stored(text, out.bytes, keep_segments ? &out : nullptr);
    return out;
}

void TextRecordWriter::record_into(Bytes text, std::vector<std::uint8_t>& out, bool stored) {
    if (stored)
        make_stored(text, out, nullptr);
    else
        make(text, out, nullptr);
}

bool read_back_segments(TextRecord& record, Bytes text, bool stored) {
    const std::vector<std::uint8_t>& bytes = record.bytes;
    const std::size_t blocks = block_count(text);
    if (bytes.size() < HEADER_SIZE) return false;
    auto word_end = [&](std::size_t k) {
        return static_cast<std::uint32_t>((bytes[8 + 2 * k] << 8 | bytes[9 + 2 * k]) * 4);
    };
    for (std::size_t b = 0; b < blocks; ++b)
        if (!stored && (bytes[27 + b] & STORED) != 0) return false;

    // A coded segment as the coder answered it: its words put back in
    // order, less its pad. Its pad bytes follow from it again.
    auto read_segment = [&](Segment& seg, std::uint32_t begin, std::uint32_t end, std::uint8_t pad) {
        seg.offset = begin;
        seg.pad = pad;
        seg.coded.assign(bytes.begin() + begin, bytes.begin() + end);
        deflate::reverse_words(seg.coded);
        seg.coded.resize(seg.coded.size() - pad);
        seg.pad_bytes = deflate::segment_pad(seg.coded, begin).bytes;
    };
    Segment model;
    read_segment(model, HEADER_SIZE, word_end(0), bytes[26]);
    std::vector<Segment> segments(blocks);
    std::uint32_t begin = word_end(0);
    for (std::size_t b = 0; b < blocks; ++b) {
        Segment& seg = segments[b];
        const std::uint32_t end = word_end(b + 1);
        const auto pad = static_cast<std::uint8_t>(bytes[27 + b] & 3);
        seg.text = block_text(text, b);
        if (stored) {
            seg.offset = begin;
            seg.stored = true;
            seg.pad = pad;
            seg.pad_bytes = deflate::segment_pad(seg.text, begin).bytes;
        } else {
            read_segment(seg, begin, end, pad);
        }
        begin = end;
    }
    record.model = std::move(model);
    record.blocks = std::move(segments);
    return true;
}

//-----------------------------------------------------------------------------
// The helper threads
//-----------------------------------------------------------------------------
//
// Starting a thread here costs far more than on bare metal: each new thread
// changes the address space (its stack, and the heap its first allocation
// makes for it) while the others run, and waits to be scheduled; a page of
// eight records would spend longer starting threads than compressing. So the
// helpers are made once per process and then wait for work: the caller
// starts one, and each helper starts the next before it serves. Every helper
// makes its writer, and so its heap, as it starts. A caller that expects a
// long text starts them early (`start_helpers`), so that their start and
// their first allocations fall while it still parses. They live until the
// process ends and touch nothing that is destroyed at exit (the pool is
// never destroyed).
//
// A job is the records of one text. The caller and every helper that wakes
// in time take records from a shared counter, each with its own writer; a
// record lands in its own place, so the bytes never depend on who made it.
// The caller then waits until no helper is inside the job any more (one that
// ended on an internal fault has left it too, its record unmarked) and makes
// whatever is unmarked itself. One job runs at a time; a caller that finds
// the pool busy makes its records alone.

namespace {

// The match finder's tables live on the heap; a helper needs little stack.
constexpr std::size_t HELPER_STACK = 256 << 10;

struct Job {
    Bytes text;
    std::size_t count = 0;
    bool stored = false;
    bool keep_segments = false;
    std::vector<TextRecord>* out = nullptr;
    // Or, for stored records written in place: the room of record i starts
    // at into + i * stride (every record but the last is as long).
    std::uint8_t* into = nullptr;
    std::size_t stride = 0;
    std::uint8_t* done = nullptr;  // per record: 1 made, 2 made with its segments
    std::size_t helpers = 0;       // at most this many helpers may join
    std::atomic<std::size_t> next{0};

    Bytes record_text(std::size_t index) const {
        const std::size_t at = index * RECORD_TEXT;
        return text.subspan(at, std::min(RECORD_TEXT, text.size() - at));
    }
    // Record i's bytes (not its segments); `writer` is not used in place.
    void make(TextRecordWriter* writer, std::size_t i) const {
        const Bytes t = record_text(i);
        if (into != nullptr)
            write_stored_record(t, std::span(into + i * stride, stored_record_size(t.size())));
        else if (writer != nullptr)
            writer->record_into(t, (*out)[i].bytes, stored);
        else
            fault("text records made with neither a writer nor their room");
    }
    void run(TextRecordWriter* writer) {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            make(writer, i);
            done[i] = 1;
            if (keep_segments) {
                add_segments(*writer, (*out)[i], record_text(i), stored);
                done[i] = 2;
            }
        }
    }
    // The segments read back from the bytes; a record with a stored block
    // is made again keeping them (the bytes come out the same).
    static void add_segments(TextRecordWriter& writer, TextRecord& r, Bytes text, bool stored) {
        if (!read_back_segments(r, text, stored))
            r = stored ? writer.stored_record(text, true) : writer.record(text, true);
    }
};

class Helpers {
public:
    static Helpers& get() {
        static Helpers* const pool = new Helpers;  // never destroyed: helpers outlive exit
        return *pool;
    }

    // Asks for `wanted` helpers in all. The caller starts one; each helper
    // starts the next before it serves, so the first ones work while the
    // later ones start.
    void start(std::size_t wanted) {
        std::size_t more = 0;
        {
            const std::lock_guard lock(mutex_);
            if (wanted <= asked_) return;
            more = wanted - asked_;
            asked_ = wanted;
        }
        start_chain(more);
    }

    // Hands the job to the helpers; false when another job holds the pool.
    bool post(Job& job) {
        {
            const std::lock_guard lock(mutex_);
            if (job_ != nullptr) return false;
            job_ = &job;
            joined_ = 0;
            ++generation_;
        }
        wake_.notify_all();
        return true;
    }

    // Lets no more helpers join the posted job and waits until those that
    // did have left it.
    void end(Job& job) {
        std::unique_lock lock(mutex_);
        if (job_ == &job) job_ = nullptr;
        idle_.wait(lock, [&] { return active_ == 0; });
    }

private:
    Helpers() = default;

    void start_chain(std::size_t count) {
        std::size_t slot = 0;
        {
            const std::lock_guard lock(mutex_);
            if (!group_) {
                // Stacks cut from one mapping, and each thread started away
                // from its starter's processor (see ThreadGroup); never
                // joined, like the pool.
                try {
                    group_ = new thread::ThreadGroup(thread::available_parallelism(), HELPER_STACK);
                } catch (const std::bad_alloc&) {
                    return;
                }
                slots_ = thread::available_parallelism();
            }
            if (next_slot_ >= slots_) return;
            slot = next_slot_++;
        }
        group_->start(slot, "compress", [this, count] {
            if (count > 1) start_chain(count - 1);
            serve();
        });
    }

    void serve() {
        // The writer's tables come from this thread's own heap, made now,
        // while the caller is still busy elsewhere.
        TextRecordWriter writer;
        std::uint64_t seen = 0;
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                if (job_ == nullptr || joined_ >= job_->helpers) continue;
                job = job_;
                ++joined_;
                ++active_;
            }
            // Leaves the job also when a record ends on an internal fault.
            struct Leave {
                Helpers& h;
                ~Leave() {
                    const std::lock_guard lock(h.mutex_);
                    if (--h.active_ == 0) h.idle_.notify_all();
                }
            } leave{*this};
            job->run(&writer);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    Job* job_ = nullptr;
    std::uint64_t generation_ = 0;
    std::size_t joined_ = 0, active_ = 0, asked_ = 0;
    thread::ThreadGroup* group_ = nullptr;
    std::size_t slots_ = 0, next_slot_ = 0;
};

// The helpers that may join a job of `count` records on at most `threads`
// threads (0: the machine's processors), the caller being one.
std::size_t helpers_for(std::size_t count, unsigned threads) {
    const unsigned machine = threads != 0 ? threads : thread::available_parallelism();
    return std::min<std::size_t>(machine, count) - std::min<std::size_t>(count, 1);
}

}  // namespace

void write_stored_records_into(Bytes text, std::span<std::uint8_t> out, unsigned threads) {
    if (out.size() != stored_records_size(text.size())) fault("stored text records given room of another size");
    Job job;
    job.text = text;
    job.count = (text.size() + RECORD_TEXT - 1) / RECORD_TEXT;
    job.stored = true;
    job.into = out.data();
    job.stride = stored_record_size(RECORD_TEXT);
    std::vector<std::uint8_t> done(job.count, 0);
    job.done = done.data();
    job.helpers = helpers_for(job.count, threads);
    // The helpers leave the job before it goes, also when the caller's
    // share ends on an internal fault.
    struct Posted {
        Job& job;
        bool posted = false;
        ~Posted() {
            if (posted) Helpers::get().end(job);
        }
    } posted{job};
    if (job.helpers != 0) {
        Helpers::get().start(job.helpers);
        posted.posted = Helpers::get().post(job);
    }
    job.run(nullptr);
    if (posted.posted) {
        Helpers::get().end(job);
        posted.posted = false;
    }
    for (std::size_t i = 0; i < job.count; ++i)
        if (!done[i]) job.make(nullptr, i);
}

void start_helpers(std::size_t records) {
    const std::size_t threads = std::min<std::size_t>(thread::available_parallelism(), records);
    if (threads >= 2) Helpers::get().start(threads - 1);
}

struct PendingRecords::State {
    Job job;
    bool launched = false, posted = false;
    std::vector<TextRecord> out;
    std::vector<std::uint8_t> done;

    // Each record's bytes, and its segments when kept, are allocated at
    // their size by the thread that makes them, from the heap it made when
    // it started.
    void launch() {
        launched = true;
        out.resize(job.count);
        done.assign(job.count, 0);
        job.out = &out;
        job.done = done.data();
        if (job.helpers != 0) {
            Helpers::get().start(job.helpers);
            posted = Helpers::get().post(job);
        }
    }
};

PendingRecords::PendingRecords(Bytes text, const WriteOptions& options) : state_(std::make_unique<State>()) {
    Job& job = state_->job;
    job.text = text;
    job.count = (text.size() + RECORD_TEXT - 1) / RECORD_TEXT;
    job.stored = options.stored;
    job.keep_segments = options.keep_segments;
    job.helpers = helpers_for(job.count, options.threads);
    // Stored records cost a copy of the text: rather than made here into
    // records of their own, they wait to be taken or written in place.
    if (!stored_in_place()) state_->launch();
}

bool PendingRecords::stored_in_place() const { return state_->job.stored && !state_->job.keep_segments; }

PendingRecords::~PendingRecords() { stop(); }

void PendingRecords::stop() {
    if (!state_ || !state_->posted) return;
    // Not taken: the records left are not needed, only the helpers' exit.
    state_->job.next.store(state_->job.count, std::memory_order_relaxed);
    Helpers::get().end(state_->job);
    state_->posted = false;
}

Bytes PendingRecords::text() const { return state_->job.text; }

std::vector<TextRecord> PendingRecords::take(bool keep_segments) {
    State& st = *state_;
    Job& job = st.job;
    if (!st.launched) st.launch();
    TextRecordWriter writer;
    job.run(&writer);
    if (st.posted) {
        Helpers::get().end(job);
        st.posted = false;
    }
    // Whatever no helper finished (the pool was busy, or a helper ended on
    // an internal fault, which it reported) is made here, where a fault
    // reaches the caller.
    for (std::size_t i = 0; i < job.count; ++i)
        if (!st.done[i]) job.make(&writer, i);
    if (keep_segments)
        for (std::size_t i = 0; i < job.count; ++i)
            if (st.done[i] != 2) Job::add_segments(writer, st.out[i], job.record_text(i), job.stored);
    return std::move(st.out);
}

std::vector<TextRecord> write_records(Bytes text, const WriteOptions& options) {
    return PendingRecords(text, options).take(options.keep_segments);
}

std::vector<std::vector<std::uint8_t>> text_records(Bytes text) {
    std::vector<std::vector<std::uint8_t>> out;
    for (TextRecord& r : write_records(text, {.keep_segments = false, .threads = 1})) out.push_back(std::move(r.bytes));
    return out;
}

std::vector<store::RecordPiece> text_record_trace(const TextRecord& record) {
    using store::RecordPiece;
    std::vector<RecordPiece> pieces;
    const Bytes bytes = record.bytes;
    auto write_in_pieces = [&](std::uint32_t at, Bytes data) {
        for (std::size_t k = 0; k < data.size(); k += store::ZERO_PIECE)
            store::push_write_piece(pieces, static_cast<std::uint32_t>(at + k),
                                    data.subspan(k, std::min<std::size_t>(store::ZERO_PIECE, data.size() - k)));
    };
    auto padded_length = [](const Segment& s) { return (s.stored ? s.text.size() : s.coded.size()) + s.pad; };

    pieces.emplace_back(RecordPiece::CreateOpen{0x4000, 0});
    pieces.emplace_back(RecordPiece::Fill{0, HEADER_SIZE, 0});

    const Segment& m = record.model;
    write_in_pieces(m.offset, m.coded);
    if (m.pad != 0)
        store::push_write_piece(pieces, static_cast<std::uint32_t>(m.offset + m.coded.size()),
                                std::span(m.pad_bytes).first(m.pad));
    store::push_write_piece(pieces, m.offset, bytes.subspan(m.offset, padded_length(m)));

    for (const Segment& s : record.blocks) {
        write_in_pieces(s.offset, s.coded);
        if (s.stored) {
            store::push_write_piece(pieces, s.offset, s.text);
            if (s.pad != 0)
                store::push_write_piece(pieces, static_cast<std::uint32_t>(s.offset + s.text.size()),
                                        std::span(s.pad_bytes).first(s.pad));
        } else {
            if (s.pad != 0)
                store::push_write_piece(pieces, static_cast<std::uint32_t>(s.offset + s.coded.size()),
                                        std::span(s.pad_bytes).first(s.pad));
            store::push_write_piece(pieces, s.offset, bytes.subspan(s.offset, padded_length(s)));
        }
    }

    store::push_write_piece(pieces, 4, bytes.subspan(4, 2));
    store::push_write_piece(pieces, 6, bytes.subspan(6, 2));
    for (std::uint32_t k = 0; k < 9; ++k) store::push_write_piece(pieces, 8 + 2 * k, bytes.subspan(8 + 2 * k, 2));
    for (std::uint32_t k = 26; k < 35; ++k) store::push_write_piece(pieces, k, bytes.subspan(k, 1));
    pieces.emplace_back(RecordPiece::Seal{static_cast<std::uint32_t>(bytes.size()), 0, 0x00});
    pieces.emplace_back(RecordPiece::Close{0});
    return pieces;
}

}  // namespace folivex::write::text_records
