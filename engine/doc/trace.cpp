// Store trace commit.
#include "engine/doc/trace.hpp"

namespace folivex::doc::trace::detail {

// False means another count, numbering or bytes; an error means the Store turned the pieces down.
// With first 5 and three records, apply must answer 5, 6, 7. A mismatch returns before forget, so
// the Store keeps those records.
engine::EngineResult<bool> apply_and_compare(write::store::Store& store,
                                             std::span<const write::store::RecordPiece> pieces, std::uint16_t first,
                                             std::span<const std::vector<std::uint8_t>> records) {
    auto numbers = store.apply(pieces);
    if (!numbers) return std::unexpected(engine::EngineError(engine::store_status(numbers.error())));
    if (numbers->size() != records.size()) return false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if ((*numbers)[i] != first + i) return false;
        if (!store.record_equals((*numbers)[i], records[i])) return false;
    }
    store.forget(*numbers);
    return true;
}

}  // namespace folivex::doc::trace::detail
