// The navigation history's moves: planned without a change, committed once
// when they land.
#include "reader/nav/navigator.hpp"

#include "reader/settings/config.hpp"

namespace folivex::reader::nav {

namespace {

bool is_step(NavKind kind) { return kind == NavKind::Back || kind == NavKind::Forward; }

}  // namespace

std::optional<PlannedStep> Navigator::plan_step(NavKind kind, const Position& from) const {
    if (!is_step(kind)) return std::nullopt;
    const auto& take = kind == NavKind::Back ? history_.back : history_.forward;
    if (take.empty()) return std::nullopt;
    const NavEntry& e = take.back();
    return PlannedStep{{e.path, e.position}, Move{from, false, Move::Step{kind, e}}};
}

bool Navigator::can_step(NavKind kind, const Move* in_flight) const {
    const auto& list = kind == NavKind::Back ? history_.back : history_.forward;
    if (!in_flight || !in_flight->step) return !list.empty();
    // A step in flight has taken one entry from its own list and given one
    // to the other.
    if (in_flight->step->kind != kind) return true;
    return list.size() > 1;
}

void Navigator::landed(const Move& move, const std::filesystem::path& shown) {
    if (move.step) {
        auto& take = move.step->kind == NavKind::Back ? history_.back : history_.forward;
        auto& give = move.step->kind == NavKind::Back ? history_.forward : history_.back;
        // The entry leaves its list unless a jump that landed meanwhile
        // already rewrote the list.
        if (!take.empty() && take.back() == move.step->entry) take.pop_back();
        if (move.from)
            NavHistory::push(give, make_entry(*move.from, move.step->entry.cross_document), history_.per_document_limit,
                             history_.cross_document_limit);
        return;
    }
    if (move.record && move.from) record_position(history_, *move.from, !config::same_path(move.from->path, shown));
}

}  // namespace folivex::reader::nav
