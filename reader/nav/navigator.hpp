// The navigation part of the reader: the Back and Forward history and the
// moves that change it. A move is planned when it is asked for and the
// history changes only when it lands (the target page is shown), so a move
// whose document never opens, or whose opening is cancelled or replaced,
// leaves the history as it was without anything to put back.
#pragma once

#include <filesystem>
#include <optional>

#include "reader/nav/history.hpp"

namespace folivex::reader::nav {

// A Back or Forward step, planned: where it goes and the move that takes it.
struct PlannedStep {
    Position target;
    Move move;
};

class Navigator {
public:
    const NavHistory& history() const { return history_; }

    // The step Back or Forward (any other kind gives nothing) from `from`:
    // nothing when its list is empty. The history is not changed.
    std::optional<PlannedStep> plan_step(NavKind kind, const Position& from) const;

    // Whether Back (or Forward) has somewhere to go, the step an opening in
    // flight carries (`in_flight`) counted as landed.
    bool can_step(NavKind kind, const Move* in_flight) const;

    // The move landed on a page of `shown`: the one place the history
    // changes for a move.
    void landed(const Move& move, const std::filesystem::path& shown);

    // A move inside the page (no page change to wait for): `from` goes to Back.
    void record(const Position& from) { record_position(history_, from, false); }

private:
    NavHistory history_;
};

}  // namespace folivex::reader::nav
