// Search of a document's whole text, one chunk of units at a time: the search
// text encoded and case-folded into the document's own encoding, and a scan
// over the text decoded one 32 KiB unit at a time that reports hits and
// progress to a sink. The threads that run chunks, their messages and when
// they wake the GUI belong to the reader's find command (reader/find).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "format/charset/mbcs.hpp"
#include "format/read/format_error.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::read::search {

// Longest search text after encoding, and before it (as UTF-8).
inline constexpr std::size_t MAX_PATTERN = 1024;
inline constexpr std::size_t MAX_QUERY_UTF8 = 4096;
// The bound on the walk back for a multibyte lead-in (see search.cpp).
inline constexpr std::uint64_t MAX_LEAD_IN_WALK = 1u << 20;

struct SearchOptions {
    bool match_case = false;
    bool whole_word = false;
    friend bool operator==(const SearchOptions&, const SearchOptions&) = default;
};

// A chunk of search units (text records, or 32 KiB slices of in-memory text),
// the end excluded.
struct ChunkRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    friend bool operator==(const ChunkRange&, const ChunkRange&) = default;
};

// What the chunk search reports: a hit, or how many units of the chunk are done.
struct HitEvent {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};
struct ProgressEvent {
    std::uint32_t done = 0;
    std::uint32_t units = 0;
};
using SearchEvent = std::variant<HitEvent, ProgressEvent>;

class SearchSink {
public:
    virtual ~SearchSink() = default;
    virtual void event(const SearchEvent& e) = 0;
    // Several hits at once, in text order, all before the progress of the
    // unit they lie in. The scan reports hits this way: one call per few
    // hundred hits rather than one per hit. By default each goes to `event`.
    virtual void hits(std::span<const HitEvent> found) {
        for (const HitEvent& h : found) event(h);
    }
};

// ---- The chunk search ------------------------------------------------------

// The search text in the charset's own bytes; none when a character has no
// encoding there. Invalid UTF-8 in `text` reads as U+FFFD.
std::optional<std::vector<std::uint8_t>> encode_pattern(std::string_view text, charset::Charset charset);

// Per-chunk pattern and the tables its scan and tests use.
struct SearchPattern {
    std::vector<std::uint8_t> bytes;  // encoded, folded when case is ignored
    charset::Charset charset;
    bool fold = false;
    bool whole_word = false;
    std::array<std::uint8_t, 256> fold_table{};  // single-byte charsets, when folding
    std::array<bool, 256> word_table{};          // single-byte charsets, for whole words
    std::array<std::uint64_t, 256> shift{};
};

// Sets up the tables of a pattern for a charset (no bytes yet): those its
// options use (the fold table is the identity when case is kept).
SearchPattern make_pattern_context(charset::Charset charset, bool fold, bool whole_word);

// Folds `buffer` from `start` to its end in place (nothing when not folding).
void fold_case(const SearchPattern& pattern, std::span<std::uint8_t> buffer, std::size_t start);

// Decodes multibyte characters of `buffer` [start, end): marks each start in
// `flags` (when given), folds where the lower case re-encodes to the same
// length, and returns where the first incomplete character begins.
std::size_t mark_multibyte_chars(bool fold, std::uint8_t code_page, std::span<std::uint8_t> buffer, std::size_t end,
                                 std::size_t start, std::span<std::uint8_t> flags);

// Lower case of U+0080..U+07FF as used for two-byte UTF-8 (0: unchanged).
const std::array<std::uint16_t, 2048>& fold_table();

// The lower case of a character when it is one single character; none otherwise.
std::optional<std::uint32_t> single_lower(std::uint32_t code_point);

namespace detail {
struct PreparedPattern;
}

// The search text made ready once for every chunk of a search: encoded and
// folded into the document's charset, with the tables of its scan. Building
// them asks ICU about every byte of a single-byte charset, which takes longer
// than scanning a chunk of a few units; a search of many chunks prepares once.
// Shared read-only between threads.
class PreparedSearch {
public:
    PreparedSearch() = default;
    explicit PreparedSearch(std::shared_ptr<const detail::PreparedPattern> prepared) : prepared_(std::move(prepared)) {}
    const detail::PreparedPattern* get() const { return prepared_.get(); }

private:
    std::shared_ptr<const detail::PreparedPattern> prepared_;
};

// Prepares `text` for a search of `document` (its charset). A search text
// that cannot be searched for keeps its error, which every chunk searched
// with it then reports, as `search_records` does.
PreparedSearch prepare_search(const Document& document, std::string_view text, SearchOptions options);

// Searches one chunk: hits and progress go to the sink; ends with no error or
// with the error that stopped the chunk (hits found before it stay reported).
// `stop` is tested before each unit. `search` was prepared for `document`.
Result<void> search_records(const Document& document, const PreparedSearch& search, ChunkRange chunk,
                            const std::atomic<bool>& stop, SearchSink& sink);
// The same, preparing the search text for this chunk alone.
Result<void> search_records(const Document& document, std::string_view text, SearchOptions options, ChunkRange chunk,
                            const std::atomic<bool>& stop, SearchSink& sink);

// The number of search units of a document.
std::uint32_t unit_count(const Document& document);

// The chunks of a document for `workers` threads: min(4 x workers, units) of
// them, the first (units mod count) one unit larger.
std::vector<ChunkRange> make_chunks(std::uint32_t units, std::uint32_t workers);

}  // namespace folivex::read::search
