// The open document: the owned file bytes, the record offsets, the header
// copied from the container and record 0, and the lazily filled caches that
// the other reading modules own. Built only by `read::doc::open_document`,
// then shared read-only (std::shared_ptr<const Document>) between threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/read/document_header.hpp"
#include "format/read/format_error.hpp"
#include "format/read/palm_database.hpp"
#include "format/vocabulary.hpp"
#include "platform/base/large_memory.hpp"
#include "platform/base/once.hpp"

namespace folivex::read {

// Values of the caches that other modules define and fill. Each module
// defines its type and a getter that fills its own cell in `Document::caches()`.
struct SectionTables;
struct PropertyTables;
struct NameList;
struct LinkNames;
struct ClassTables;
struct ImageTable;
struct NamePass;
class BlockCache;

// The format's vocabulary, under the reading library's names.
using format::RECORD_MARK;
using format::RecordKind;
using format::Section;
using format::SECTION_COUNT;

// True when `record` begins with the framing of a record of this kind.
constexpr bool is_record(std::span<const std::uint8_t> record, RecordKind kind) {
    return record.size() >= 2 && record[0] == RECORD_MARK && record[1] == static_cast<std::uint8_t>(kind);
}

struct Bookmark {
    std::string name;        // UTF-8
    std::uint32_t position;  // text offset; 0xFFFFFFFF: no target
    friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

inline constexpr std::uint32_t NO_BOOKMARK_POSITION = 0xFFFFFFFF;

// The file bytes behind one interface, so a mapped file could stand in for
// an owned buffer later without touching the readers.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Bytes bytes() const = 0;
    // A hint that the bytes [offset, offset + size) are read soon: a mapped
    // file may map them at once rather than page by page as they are first
    // touched. Does nothing by default; a range past the end is cut.
    virtual void will_read(std::uint64_t offset, std::uint64_t size) const {
        (void)offset;
        (void)size;
    }
    // Copies the bytes [offset, offset + into.size()) into `into` and says
    // true, for a source that copies bytes faster than they are read in
    // place (a mapped file whose pages would each be mapped when first
    // touched, where a reader that reads each byte once does better with a
    // copy into a buffer it reuses). False by default, or when the copy
    // fails or the range is not wholly inside: the caller then reads
    // `bytes()`.
    virtual bool copy_to(std::uint64_t offset, std::span<std::uint8_t> into) const {
        (void)offset;
        (void)into;
        return false;
    }
};

// The bytes of records [first, end), copied together into a caller's buffer
// (`Document::copy_records`); empty when nothing was copied.
struct RecordWindow {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    Bytes bytes;  // from the start of record `first` to the end of record end - 1
};

// A ByteSource that owns its buffer (moved in, never copied).
std::unique_ptr<const ByteSource> own_bytes(std::vector<std::uint8_t> bytes);

// One cell per cache, each holding the value or the error met computing it.
// A cell is filled by the module that owns its type. No two cells share a
// lock, so computing one cache may use another (never itself).
struct DocumentCaches {
    OnceCell<Result<std::shared_ptr<const SectionTables>>> section_tables;
    OnceCell<Result<std::shared_ptr<const PropertyTables>>> property_tables;
    OnceCell<Result<std::vector<Bookmark>>> bookmarks;
    OnceCell<Result<std::shared_ptr<const NameList>>> name_list;
    OnceCell<Result<std::shared_ptr<const LinkNames>>> link_names;
    OnceCell<Result<std::shared_ptr<const ClassTables>>> classes;
    OnceCell<Result<std::shared_ptr<const ImageTable>>> image_table;
    OnceCell<Result<std::vector<std::uint32_t>>> page_starts;
    OnceCell<Result<std::shared_ptr<const NamePass>>> name_pass;
    // The decoded-block cache has its own mutex inside; the cell only creates
    // it on first use.
    OnceCell<std::shared_ptr<BlockCache>> block_cache;
    // Set by a search of a PalmDoc read as UTF-8 unchecked that met text
    // that is not well-formed UTF-8: opened whole, the PalmDoc would read as
    // windows-1252, and what the search found is not what the reader finds.
    std::atomic<bool> text_not_utf8{false};
};

class Document {
public:
    // Every cache starts empty. `record_offsets` are those `palm::
    // record_offsets` gives for the source's own bytes. A PalmDoc has its
    // text decoded (`palmdoc_text`) or left in its records
    // (`palmdoc_records`); an iSilo document has neither.
    Document(std::unique_ptr<const ByteSource> source, palm::RecordOffsets record_offsets, DocumentHeader header,
             std::optional<ByteBuffer> palmdoc_text, std::optional<PalmDocRecords> palmdoc_records = std::nullopt);
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const DocumentHeader& header() const { return header_; }
    // The whole file.
    Bytes file_bytes() const { return source_->bytes(); }
    // What keeps the file bytes alive: a holder may view them after the
    // document is gone (a page viewing its text where the records hold it).
    std::shared_ptr<const void> bytes_owner() const { return source_; }
    // n + 1 offsets: each record's start, then the file length.
    const palm::RecordOffsets& record_offsets() const { return record_offsets_; }
    // The number of records n.
    std::uint32_t record_count() const { return static_cast<std::uint32_t>(record_offsets_.size() - 1); }
    // True when record i exists and its byte range lies inside the file.
    bool has_record(std::uint32_t i) const;
    // Passes the byte range of records [first, end) to the source's
    // `will_read` hint; numbers past the last record are cut.
    void will_read_records(std::uint32_t first, std::uint32_t end) const;
    // The bytes of record i. Callers check i against `record_count()` and
    // report a missing record in their own words; an i that names no record
    // (or an unsound range) gives an empty span rather than a stray read.
    Bytes record(std::uint32_t i) const;
    // Copies the records from `first` on that fit whole into `buffer`, when
    // the source copies faster than it is read in place (`ByteSource::
    // copy_to`); an empty window otherwise, or when record `first` alone
    // does not fit or is not sound.
    RecordWindow copy_records(std::uint32_t first, std::span<std::uint8_t> buffer) const;
    // Record i as `record(i)` gives it, read from `window` when it holds it.
    Bytes record(std::uint32_t i, const RecordWindow& window) const;

    bool is_palmdoc() const { return palmdoc_text_.has_value() || palmdoc_records_.has_value(); }
    // The whole decompressed text of a PalmDoc file; empty for an iSilo
    // document and for a PalmDoc opened with its text deferred.
    Bytes palmdoc_text() const { return palmdoc_text_ ? palmdoc_text_->bytes() : Bytes{}; }
    // Where the text of a PalmDoc opened with its text deferred lies; null
    // otherwise. Such a document is read by `doc::read_deferred_text` alone.
    const PalmDocRecords* palmdoc_records() const { return palmdoc_records_ ? &*palmdoc_records_ : nullptr; }

    // The lazily filled caches. The Document is otherwise immutable, so this
    // is the one door through which shared const holders fill them.
    DocumentCaches& caches() const { return caches_; }

    // The document's own bookmarks in record order, or the error reading
    // them raised (kept and returned on every later call).
    Result<std::span<const Bookmark>> bookmarks() const;

    // What opening put up with in a document it opened all the same, one
    // English line each, for the log; set while opening, before the
    // document is shared.
    const std::vector<std::string>& notes() const { return notes_; }
    void set_notes(std::vector<std::string> notes) { notes_ = std::move(notes); }

private:
    std::shared_ptr<const ByteSource> source_;
    palm::RecordOffsets record_offsets_;  // read in the source's bytes
    DocumentHeader header_;
    mutable DocumentCaches caches_;
    std::optional<ByteBuffer> palmdoc_text_;
    std::optional<PalmDocRecords> palmdoc_records_;
    std::vector<std::string> notes_;
};

}  // namespace folivex::read

namespace folivex::read::doc {

// What opening does with the text of a PalmDoc.
enum class PalmDocText : std::uint8_t {
    Decoded,  // decoded whole, for every reading module
    // Left in its records, for a tool that reads the text once from end to
    // end (a search): the document then has no pages, and only
    // `read_deferred_text` reads its text.
    Deferred,
    // Left in its records and read as UTF-8, which the reader takes when all
    // of the text is well-formed UTF-8 (Deferred reads it as windows-1252):
    // a search over it checks that and says when it was not so
    // (`DocumentCaches::text_not_utf8`); it must then be made again on the
    // document opened Deferred.
    DeferredUtf8,
};

// Takes ownership of the file bytes (moved, never copied); on failure they are
// dropped. Every failure is one FormatError.
Result<std::shared_ptr<const Document>> open_document(std::vector<std::uint8_t> bytes);
// The same from any source of the file bytes (a mapped file, say), kept by
// the document for its whole life.
Result<std::shared_ptr<const Document>> open_document(std::unique_ptr<const ByteSource> source,
                                                      PalmDocText text = PalmDocText::Decoded);

// Appends the text [from, to) of a PalmDoc opened with its text deferred to
// `out`, decoding the records that hold it (`to` at most the text length);
// on failure `out` is left as it was. Fails on a damaged record, and on a
// record that does not hold the text the layout gives it (one short of the
// full size before the last). Each record is checked when it is read, so a
// text read in parts is sound only when every part of it was read without
// failure; otherwise it must be read whole, as opening decodes it.
Result<void> read_deferred_text(const Document& document, std::uint64_t from, std::uint64_t to,
                                std::vector<std::uint8_t>& out);
// The same into the start of `out`, which has room for at least
// `deferred_text_room(document, from, to)` bytes: the text and one record
// more, which decoding may use as scratch. Nothing is zeroed first, so a
// reader that reuses one buffer decodes each record exactly once into it.
Result<void> read_deferred_text(const Document& document, std::uint64_t from, std::uint64_t to,
                                std::span<std::uint8_t> out);
// The same, reading the records that `copied` holds from there.
Result<void> read_deferred_text(const Document& document, std::uint64_t from, std::uint64_t to,
                                std::span<std::uint8_t> out, const RecordWindow& copied);
std::uint64_t deferred_text_room(const Document& document, std::uint64_t from, std::uint64_t to);

// Record 0 of an iSilo document: the least size that is read.
inline constexpr std::uint64_t ISILO_RECORD0_SIZE = format::record0::SIZE;
// Closing records hold at least this many bytes.
inline constexpr std::uint64_t CLOSING_RECORD_SIZE = format::CLOSING_RECORD_SIZE;

// Where record 0 of an iSilo document keeps its fields; the reader reads
// only the fields DocumentHeader keeps and the group records.
namespace record0 = format::record0;

}  // namespace folivex::read::doc
