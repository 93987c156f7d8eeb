// Text records as written: the document text cut into records of 32 768
// bytes, each holding up to eight blocks of 4096 that share one model, and
// the piece list that builds the same record in a Store.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "format/write/deflate.hpp"
#include "format/write/store.hpp"

namespace folivex::write::text_records {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t RECORD_TEXT = 32768;
inline constexpr std::size_t BLOCK_TEXT = 4096;
inline constexpr std::size_t MAX_BLOCKS = 8;
inline constexpr std::uint32_t HEADER_SIZE = 36;
inline constexpr std::uint16_t HEADER_WORDS = 9;  // always nine, whatever the block count
inline constexpr std::uint8_t STORED = 0x04;      // block flag: kept as text

// One segment as the coder answered it, before padding, with its place.
struct Segment {
    std::vector<std::uint8_t> coded;  // the model, or the block's coded bytes
    std::array<std::uint8_t, 3> pad_bytes{};
    std::uint8_t pad = 0;
    bool stored = false;  // blocks only: the record holds the text
    std::uint32_t offset = 0;
    Bytes text;  // blocks only
};

// A framed record with the segments it was made of (what the trace replays).
struct TextRecord {
    std::vector<std::uint8_t> bytes;
    Segment model;
    std::vector<Segment> blocks;
};

// The most bytes the record of `text_size` bytes of text takes: a block is
// coded only when that is shorter than its text, so the header, the largest
// model, the text and each segment's pad bound it.
constexpr std::size_t record_room(std::size_t text_size) {
    return HEADER_SIZE + deflate::MODEL_ROOM + 3 + text_size + 3 * MAX_BLOCKS;
}

// Makes records one after another, reusing its search tables and buffers,
// which are all allocated when it is made: a writer made on one thread may
// make records on another, allocating there only each record's own bytes.
class TextRecordWriter {
public:
    TextRecordWriter();
    // One text record of at most 32 768 bytes of text. With `keep_segments`
    // the segments are kept for `text_record_trace`.
    TextRecord record(Bytes text, bool keep_segments = false);
    // The same text with every block stored as it is, under the smallest
    // model: a valid record that costs no search and no decoding, and that
    // the reader turns into exactly the same text.
    TextRecord stored_record(Bytes text, bool keep_segments = false);
    // The bytes of `record` or `stored_record` (no segments) into `out`,
    // replacing what it held. Allocates nothing when `out` already has a
    // capacity of the record's size.
    void record_into(Bytes text, std::vector<std::uint8_t>& out, bool stored = false);

private:
    void make(Bytes text, std::vector<std::uint8_t>& bytes, TextRecord* kept);
    void make_stored(Bytes text, std::vector<std::uint8_t>& bytes, TextRecord* kept);

    deflate::MatchFinder finder_;
    std::unique_ptr<deflate::Token[]> tokens_;  // BLOCK_TEXT per block
    std::unique_ptr<std::uint8_t[]> coded_;     // one coded block
    std::vector<std::uint8_t> room_;            // the record being made: record_room(RECORD_TEXT)
};

// The bytes of the record `stored_record` makes of `text_size` bytes of
// text, and of all the stored records of a text of `text_size` bytes.
std::size_t stored_record_size(std::size_t text_size);
std::size_t stored_records_size(std::size_t text_size);

// Every record of the text stored (see `stored_record`), one after another
// into `out`, which holds exactly stored_records_size(text.size()) bytes:
// the text records of a document that only lives in memory, written
// straight into its image by the helper threads (at most `threads` threads,
// the caller's included; 0 takes the machine's processors).
void write_stored_records_into(Bytes text, std::span<std::uint8_t> out, unsigned threads = 0);

// The segments of a record made without them, read back from its bytes and
// its text (stored: made by `stored_record`); false, leaving `record` as it
// was, when a block of a compressed record is stored, whose unused coded form
// the bytes do not hold.
bool read_back_segments(TextRecord& record, Bytes text, bool stored);

// How the records of one text are made. The bytes never depend on these.
struct WriteOptions {
    bool keep_segments = false;  // for `text_record_trace`
    // At most this many threads, the caller's included; 0 takes the
    // machine's processors. A short text is always made on the caller's.
    unsigned threads = 0;
    // Every block stored (see `stored_record`): for a document that only
    // lives in memory, where its size does not matter.
    bool stored = false;
};

// Every text record of the text, in order; none for an empty text. Records
// are compressed independently, so they are shared out among threads and
// each lands in its own place: the result is the same on any thread count.
std::vector<TextRecord> write_records(Bytes text, const WriteOptions& options = {});

// Starts, without waiting for them, the helper threads that `write_records`
// would use for a text of `records` records, so that a caller that expects
// such a text pays for their start while it does other work. They are made
// once per process and wait between texts.
void start_helpers(std::size_t records);

// The records of one text, made on the helper threads from the moment this
// is made, while the caller goes on with other work; `take` joins in and
// answers them as `write_records` would. The text must stay in place and
// unchanged until `take` has answered or this is destroyed (which stops the
// helpers and waits for them).
class PendingRecords {
public:
    PendingRecords(Bytes text, const WriteOptions& options);
    ~PendingRecords();
    PendingRecords(const PendingRecords&) = delete;
    PendingRecords& operator=(const PendingRecords&) = delete;

    // The text the records are made of.
    Bytes text() const;
    // True when the records are stored and their segments not kept: they
    // are then made only when taken, and a writer may instead leave them
    // to `write_stored_records_into`, straight into the document's image.
    bool stored_in_place() const;
    // Stops the helpers and waits for them; the text may then go (a later
    // `take` would make what is left on the caller).
    void stop();
    // Every record, in order, with its segments when `keep_segments` (see
    // WriteOptions: with its keep_segments set, the helpers read them back
    // as they go; otherwise the caller does it here); once.
    std::vector<TextRecord> take(bool keep_segments);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Stored text records left out of a record list, to be written straight
// into the document's image: records `first` on stand there empty, one for
// each RECORD_TEXT bytes of `text`, which the image's maker writes with
// `write_stored_records_into`.
struct PlacedText {
    std::size_t first = 0;
    std::vector<std::uint8_t> text;
};

// Every framed text record of the text; none for an empty text.
std::vector<std::vector<std::uint8_t>> text_records(Bytes text);

// The piece list (slot 0) that builds `record` in a Store: create and open
// 16 384 bytes, zero the header, the segments as coded then as stored, the
// header fields one by one, seal as kind 00 and close.
std::vector<store::RecordPiece> text_record_trace(const TextRecord& record);

}  // namespace folivex::write::text_records
