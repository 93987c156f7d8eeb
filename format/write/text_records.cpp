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
#include "format/write/text_records.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include "format/write/framing.hpp"
#include "platform/base/thread.hpp"

namespace folivex::write::text_records {

namespace {

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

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

// The header fields, then the framing over everything from offset 4.
void finish_record(std::vector<std::uint8_t>& bytes, std::uint32_t model_end, std::uint8_t model_pad,
                   const std::array<std::uint8_t, MAX_BLOCKS>& flags, const std::array<std::uint32_t, MAX_BLOCKS>& ends,
                   std::size_t blocks) {
    bytes[4] = 0x02;
    bytes[5] = 0x00;
    put16(bytes, 6, HEADER_WORDS);
    put16(bytes, 8, model_end / 4);
    const std::uint32_t last_end = blocks == 0 ? model_end : ends[blocks - 1];
    for (std::size_t k = 0; k < MAX_BLOCKS; ++k) put16(bytes, 10 + 2 * k, (k < blocks ? ends[k] : last_end) / 4);
    bytes[26] = model_pad;
    std::copy(flags.begin(), flags.end(), bytes.begin() + 27);

    const std::uint16_t check = framing::check_word(std::span(bytes).subspan(4));
    bytes[0] = 0x04;
    bytes[1] = static_cast<std::uint8_t>(framing::RecordKind::Text);
    put16(bytes, 2, check);
}

// The record's header room, then its model padded and in word order;
// answers where the model ends.
std::uint32_t start_record(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> model, std::size_t text_size,
                           bool keep_segments, Segment& model_segment) {
    bytes.reserve(HEADER_SIZE + 64 + text_size + 4 * MAX_BLOCKS);
    bytes.assign(HEADER_SIZE, 0);
    if (keep_segments) model_segment.coded.assign(model.begin(), model.end());
    model_segment.offset = HEADER_SIZE;
    const deflate::SegmentPad pad = append_segment(bytes, model, true);
    model_segment.pad = pad.count;
    model_segment.pad_bytes = pad.bytes;
    return static_cast<std::uint32_t>(bytes.size());
}

}  // namespace

TextRecord TextRecordWriter::record(Bytes text, bool keep_segments) {
    TextRecord out;
    const auto blocks = deflate::chunks(text.first(std::min(text.size(), RECORD_TEXT)), BLOCK_TEXT);
    if (tokens_.size() < blocks.size()) tokens_.resize(blocks.size());
    deflate::SymbolCounts counts;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        tokens_[b].clear();
        finder_.find_matches(blocks[b], tokens_[b], &counts);
    }
    const auto codes = deflate::record_codes(counts);

    std::vector<std::uint8_t>& bytes = out.bytes;
    Segment model_segment;
    const std::uint32_t model_end =
        start_record(bytes, deflate::build_model(codes), text.size(), keep_segments, model_segment);

    std::array<std::uint8_t, MAX_BLOCKS> flags{};
    std::array<std::uint32_t, MAX_BLOCKS> ends{};
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // Coded into a buffer kept from block to block, sized once for the
        // largest block.
        const std::size_t room = deflate::coded_room(tokens_[b].size());
        if (coded_.size() < room) coded_.resize(std::max(room, deflate::coded_room(BLOCK_TEXT)));
        const std::size_t size = deflate::code_block_into(codes, tokens_[b], coded_.data());
        const Bytes coded(coded_.data(), size);
        Segment seg;
        seg.offset = static_cast<std::uint32_t>(bytes.size());
        seg.stored = size >= blocks[b].size();
        if (keep_segments) {
            seg.coded.assign(coded.begin(), coded.end());
            seg.text = blocks[b];
        }
        const deflate::SegmentPad pad = append_segment(bytes, seg.stored ? blocks[b] : coded, !seg.stored);
        seg.pad = pad.count;
        seg.pad_bytes = pad.bytes;
        flags[b] = static_cast<std::uint8_t>(seg.pad + (seg.stored ? STORED : 0));
        ends[b] = static_cast<std::uint32_t>(bytes.size());
        if (keep_segments) out.blocks.push_back(std::move(seg));
    }

    finish_record(bytes, model_end, model_segment.pad, flags, ends, blocks.size());
    if (keep_segments) out.model = std::move(model_segment);
    return out;
}

TextRecord TextRecordWriter::stored_record(Bytes text, bool keep_segments) {
    // The model of a record without tokens: two one-bit codes of each
    // alphabet. Stored blocks never use it; the reader only needs it whole.
    static const std::vector<std::uint8_t> SMALLEST_MODEL = [] {
        const std::vector<std::vector<deflate::Token>> none(1);
        return deflate::build_model(deflate::count_symbols(none));
    }();
    TextRecord out;
    const auto blocks = deflate::chunks(text.first(std::min(text.size(), RECORD_TEXT)), BLOCK_TEXT);
    std::vector<std::uint8_t>& bytes = out.bytes;
    Segment model_segment;
    const std::uint32_t model_end = start_record(bytes, SMALLEST_MODEL, text.size(), keep_segments, model_segment);

    std::array<std::uint8_t, MAX_BLOCKS> flags{};
    std::array<std::uint32_t, MAX_BLOCKS> ends{};
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        Segment seg;
        seg.offset = static_cast<std::uint32_t>(bytes.size());
        seg.stored = true;
        const deflate::SegmentPad pad = append_segment(bytes, blocks[b], false);
        seg.pad = pad.count;
        seg.pad_bytes = pad.bytes;
        flags[b] = static_cast<std::uint8_t>(seg.pad + STORED);
        ends[b] = static_cast<std::uint32_t>(bytes.size());
        if (keep_segments) {
            seg.text = blocks[b];
            out.blocks.push_back(std::move(seg));
        }
    }
    finish_record(bytes, model_end, model_segment.pad, flags, ends, blocks.size());
    if (keep_segments) out.model = std::move(model_segment);
    return out;
}

namespace {

// Below this many records the threads would cost more than they save.
constexpr std::size_t MIN_RECORDS_PER_THREAD = 4;
// The match finder's tables live on the heap; a worker needs little stack.
constexpr std::size_t WORKER_STACK = 256 << 10;

Bytes record_text(Bytes text, std::size_t index) {
    const std::size_t at = index * RECORD_TEXT;
    return text.subspan(at, std::min(RECORD_TEXT, text.size() - at));
}

}  // namespace

std::vector<TextRecord> write_records(Bytes text, const WriteOptions& options) {
    const std::size_t count = (text.size() + RECORD_TEXT - 1) / RECORD_TEXT;
    std::vector<TextRecord> out(count);
    const unsigned machine = options.threads != 0 ? options.threads : thread::available_parallelism();
    const std::size_t threads = std::min<std::size_t>(machine, count / MIN_RECORDS_PER_THREAD);

    // Records are handed out one at a time from a shared counter, so a slow
    // record does not hold back a whole share. Each thread marks the records
    // it finished; joining makes the marks and the records visible here.
    auto make = [&](TextRecordWriter& writer, std::size_t i) {
        return options.stored ? writer.stored_record(record_text(text, i), options.keep_segments)
                              : writer.record(record_text(text, i), options.keep_segments);
    };
    std::atomic<std::size_t> next{0};
    std::vector<std::uint8_t> done(count, 0);
    auto work = [&] {
        TextRecordWriter writer;
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            out[i] = make(writer, i);
            done[i] = 1;
        }
    };
    if (threads >= 2) {
        std::optional<thread::ThreadGroup> group;
        try {
            group.emplace(threads - 1, WORKER_STACK);
        } catch (const std::bad_alloc&) {
            // No stacks for the helpers: the caller makes every record.
        }
        if (group) {
            for (std::size_t slot = 0; slot + 1 < threads; ++slot)
                if (!group->start(slot, "compress", work)) break;
            work();
            group->join();
        }
    }
    // Whatever no helper finished (none started, or one ended on an internal
    // fault, which it reported) is made here, where a fault reaches the caller.
    TextRecordWriter writer;
    for (std::size_t i = 0; i < count; ++i)
        if (!done[i]) out[i] = make(writer, i);
    return out;
}

namespace {
thread_local bool stored_text = false;
}

StoredTextScope::StoredTextScope() : previous_(stored_text) { stored_text = true; }
StoredTextScope::~StoredTextScope() { stored_text = previous_; }
bool stored_text_requested() { return stored_text; }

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
