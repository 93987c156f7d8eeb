// The navigation part of the window: every move between reading positions
// and the openings that carry them. The history commands, jumps inside the
// open document or into another one, links of the page shown and the
// addresses they offer, the command line's start-up navigation, and what a
// finished opening does: installing the document where it was left, its
// failure, or landing the move it carried (the one place the history
// changes). Also the plain openings (the open dialog, recent files, dropped
// files), closing, and the two small windows of navigation: go to page and
// the offered address.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_framework.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/dialogs/dialogs.hpp"
#include "reader/launch.hpp"
#include "reader/nav/links.hpp"
#include "reader/nav/navigator.hpp"
#include "reader/opening/opening.hpp"
#include "reader/reading/places.hpp"
#include "reader/settings/keeper.hpp"
#include "reader/status_line.hpp"

namespace folivex::reader::reading {

// The body of the window "Ouverture": the file's name, a progress bar with
// the megabytes read, and the button "Annuler"; true when it was clicked.
bool opening_progress_window(std::string_view file_name, const opening::LoadProgress& progress);

class Navigation {
public:
    // `forget_search` is called whenever the document shown is about to
    // change; `start_failure`, in a screenshot run, records why the start
    // failed.
    Navigation(opening::Opening& opening, settings::SettingsKeeper& settings, Places& places, StatusLine& status,
               std::function<void()> forget_search, std::shared_ptr<launch::StartFailureSlot> start_failure = {})
        : opening_(opening),
          settings_(settings),
          places_(places),
          status_(status),
          forget_search_(std::move(forget_search)),
          start_failure_(std::move(start_failure)) {}

    // The history commands: Back, Forward, the home page, the pages around,
    // and the go-to-page window.
    void navigate(nav::NavKind kind);
    const nav::NavHistory& history() const { return navigator_.history(); }
    // Whether Back (or Forward) has somewhere to go, counting the step an
    // opening in flight carries as landed.
    bool can_step(nav::NavKind kind) const { return navigator_.can_step(kind, opening_.move_in_flight()); }

    // Shows `offset` of the open document (of `opened` first, when a load
    // brought it): the move lands, and only then changes the history.
    void jump_to(nav::Move move, std::unique_ptr<opening::OpenDocument> opened, std::uint32_t offset);
    // Goes to `target`, in the open document at once or by loading another;
    // `record` keeps the place left in the history, as a jump does.
    void open_target(const nav::Position& target, bool record);
    void open_move(const nav::Position& target, nav::Move move);
    // Shows `offset` of the open document, recorded as a jump.
    void jump_to_offset(std::uint32_t offset);
    // Shows a search hit whole below a line of context; Back returns to
    // where the search started.
    void show_hit(std::uint32_t start);
    // Shows page `to` at its top or at its end.
    void show_page(std::uint32_t to, bool at_end, bool record);

    // Follows link `n` of the page shown; false when it leads nowhere.
    bool follow_link(std::uint64_t n);
    void offer_address(std::string_view text);
    struct PendingAddress {
        std::string text;
        nav::LinkKind kind;
    };
    const std::optional<PendingAddress>& pending_address() const { return pending_address_; }
    // The go-to-page window's state while it is open.
    const std::optional<dialogs::GoToState>& go_to_page() const { return go_to_page_; }

    // The start-up navigation of the command line.
    void start_at_path(const std::string& path);
    void start_following(const std::string& follow);

    // Plain openings, and closing.
    void open_file(const std::filesystem::path& path, bool restore_saved);
    void close_document();
    // Shows the open dialog on a worker thread; its answer is taken by the frame.
    void show_open_dialog();
    void open_recent(std::size_t index);

    // Frame steps: dropped files, the open dialog's answer, the load poll
    // with its progress window, and the two small windows.
    void open_dropped_file(platform::Frame& frame);
    void poll_open_dialog();
    void poll_loading(platform::Frame& frame, bool escape);
    void go_to_page_step(const chrome::UiPalette& palette, bool escape);
    void address_step(const chrome::UiPalette& palette, bool escape, bool links_allowed);

private:
    void start_loading(const std::filesystem::path& path, std::uint32_t start_page, opening::PendingNavigation pending);
    void finish_opening(const std::filesystem::path& path, opening::PendingNavigation pending,
                        opening::LoadResult result, std::uint64_t elapsed_ms);
    void finish_jump(const std::filesystem::path& path, opening::PendingNavigation pending, opening::LoadResult result,
                     std::uint64_t elapsed_ms);
    void remember_document(std::unique_ptr<opening::OpenDocument> document);
    void cancel_opening();
    void apply_go_to(const dialogs::GoToAnswer& answer);
    std::optional<nav::Position> position_left() const;

    opening::Opening& opening_;
    settings::SettingsKeeper& settings_;
    Places& places_;
    StatusLine& status_;
    std::function<void()> forget_search_;
    std::shared_ptr<launch::StartFailureSlot> start_failure_;
    nav::Navigator navigator_;
    std::optional<PendingAddress> pending_address_;
    std::optional<dialogs::GoToState> go_to_page_;
};

}  // namespace folivex::reader::reading
