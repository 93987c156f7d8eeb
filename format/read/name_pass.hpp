// The document-wide pass over names and links: every named anchor of the
// 04 0f records and every in-document text offset that a section-5 link
// points at, collected once per document on up to 16 scoped threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "format/read/format_error.hpp"

namespace folivex::read {

class Document;

namespace names {

struct PassAnchor {
    std::uint32_t offset = 0;
    std::uint32_t start = 0;  // of its name within the pass's name bytes
    std::uint32_t end = 0;
    friend bool operator==(const PassAnchor&, const PassAnchor&) = default;
};

struct NamePassJob {
    enum class Kind : std::uint8_t { NameRecord, TextSlice };
    Kind kind = Kind::NameRecord;
    std::uint32_t record = 0;  // name record
    std::uint32_t start = 0;   // text slice [start, end)
    std::uint32_t end = 0;
};

// Shared by all workers of one pass.
struct SharedBudget {
    std::uint64_t budget = 0;  // the file's length
    std::atomic<std::uint64_t> charged{0};
    std::atomic<bool> over{false};
};

struct NoRecord {};
struct OverBudget {};
struct RecordNames {
    std::vector<PassAnchor> anchors;
    std::vector<std::uint8_t> name_bytes;
};
struct SliceTargets {
    std::vector<std::uint32_t> targets;  // sorted, without duplicates
};
using NameJobResult = std::variant<NoRecord, OverBudget, FormatError, RecordNames, SliceTargets>;

// The jobs of a document: its section-16 records, then its 1 MiB text slices.
std::vector<NamePassJob> pass_jobs(const Document& document);

NameJobResult scan_job(const Document& document, SharedBudget& budget, const NamePassJob& job);

std::vector<std::pair<std::size_t, NameJobResult>> scan_worker(const Document& document, SharedBudget& budget,
                                                               std::span<const NamePassJob> jobs,
                                                               std::atomic<std::size_t>& next_job);

}  // namespace names

// The result of the pass, immutable once built (a Document cache).
struct NamePass {
    std::vector<names::PassAnchor> anchors;  // by text offset, stable
    std::vector<std::uint8_t> name_bytes;
    std::vector<std::uint32_t> link_targets;  // ascending, unique
    std::optional<FormatError> error;         // the first one met

    std::string_view name(const names::PassAnchor& a) const {
        return {reinterpret_cast<const char*>(name_bytes.data()) + a.start, a.end - a.start};
    }
    // The anchors and the link targets with offsets in [start, end).
    std::span<const names::PassAnchor> anchors_in(std::uint32_t start, std::uint32_t end) const;
    std::span<const std::uint32_t> targets_in(std::uint32_t start, std::uint32_t end) const;
};

namespace names {

// Runs the pass with the given number of threads (1 to 16).
NamePass scan_document(const Document& document, std::size_t threads);
// The document's pass, computed on first use with the processors available
// (at most 16) and then shared.
const NamePass& name_pass(const Document& document);

}  // namespace names
}  // namespace folivex::read
