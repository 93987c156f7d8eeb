// The check of a store trace: a piece list replayed into the writer's Store
// must create exactly the records the writer emitted, under consecutive
// numbers and with the same bytes; the checked records are then forgotten.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/error.hpp"
#include "format/write/store.hpp"

namespace folivex::doc::trace {

// An internal check: the replayed pieces and the emitted records are both ours.
inline constexpr char TRACE_MISMATCH[] =
    "the store trace of a writer does not create the records it emits, under their numbers and with their bytes";

// `origin` names the writer's module and operation for the failed check
// (any string constant).
template <std::size_t N>
engine::EngineResult<void> commit_trace(write::store::Store& store, std::span<const write::store::RecordPiece> pieces,
                                        std::uint16_t first, std::span<const std::vector<std::uint8_t>> records,
                                        const char (&origin)[N]);

namespace detail {
// The check itself; false when the answer or the bytes differ.
engine::EngineResult<bool> apply_and_compare(write::store::Store& store,
                                             std::span<const write::store::RecordPiece> pieces, std::uint16_t first,
                                             std::span<const std::vector<std::uint8_t>> records);
}  // namespace detail

template <std::size_t N>
engine::EngineResult<void> commit_trace(write::store::Store& store, std::span<const write::store::RecordPiece> pieces,
                                        std::uint16_t first, std::span<const std::vector<std::uint8_t>> records,
                                        const char (&origin)[N]) {
    auto same = detail::apply_and_compare(store, pieces, first, records);
    if (!same) return std::unexpected(same.error());
    if (!*same) return std::unexpected(engine::EngineError::internal(origin, TRACE_MISMATCH));
    return {};
}

}  // namespace folivex::doc::trace
