// The application object of the reader window: what the window shows and
// remembers, its start-up from the launch state, the hooks the framework
// calls, and the per-frame update.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app.hpp"
#include "platform/base/channel.hpp"
#include "reader/chrome/commands.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/chrome/toolbar.hpp"
#include "reader/command_input.hpp"
#include "reader/dialogs/dialogs.hpp"
#include "reader/find/results.hpp"
#include "reader/find/search_box.hpp"
#include "reader/find/session.hpp"
#include "reader/launch.hpp"
#include "reader/nav/links.hpp"
#include "reader/nav/navigator.hpp"
#include "reader/opening/load_thread.hpp"
#include "reader/opening/opening.hpp"
#include "reader/panel/side_panel.hpp"
#include "reader/screenshot.hpp"
#include "reader/settings/config.hpp"
#include "reader/settings/keeper.hpp"
#include "reader/view/view.hpp"

namespace folivex::reader {

// What the application factory owns and hands to the application.
struct LaunchState {
    std::optional<std::uint64_t> follow_link;
    std::optional<std::filesystem::path> document;
    std::optional<std::string> find, follow, path;
    std::optional<std::uint32_t> page;
    std::uint32_t scroll = 0;
    bool dark = false;
    bool fullscreen = false;
    std::optional<launch::HelpWindow> help_window;
    bool open_options = false;
    bool open_assoc = false;
    std::optional<settings::PanelTab> panel;
    std::optional<std::uint8_t> open_menu;
    // The settings file to read (and later write); none in a screenshot run
    // without --settings, or without a home folder.
    std::optional<std::filesystem::path> settings_path;
    // Where settings that could not be written are kept at exit (the log's
    // folder); none in a screenshot run.
    std::optional<std::filesystem::path> state_folder;
    bool not_screenshot_run = true;
    std::optional<ScreenshotRun> screenshot;
    // The start document's load, begun before the window (none in tests).
    std::shared_ptr<opening::EarlyLoadSlot> early_load;
};

// Builds the launch state of one window run; each run gets a fresh image slot.
LaunchState make_launch_state(const launch::LaunchOptions& options, std::shared_ptr<launch::OutcomeSlot> outcome,
                              std::shared_ptr<launch::StartFailureSlot> start_failure,
                              std::shared_ptr<opening::EarlyLoadSlot> early_load = {});

// One-line description of the renderer for the log and the status bar.
std::string renderer_description(const platform::CreationContext& context);

// The body of the window "Ouverture": the file's name, a progress bar with
// the megabytes read, and the button "Annuler"; true when it was clicked.
bool opening_progress_window(std::string_view file_name, const opening::LoadProgress& progress);

// The bottom panel's content: one row as tall as the toolkit's interaction
// height, never wider than the window: an item that does not fit is cut with
// "…" (its whole text in its hover text) and the ones after it are left out.
class ReaderApp;
void status_bar_panel(const ReaderApp& app, const chrome::UiPalette& palette);

// What Escape acts on in this frame, decided before any widget runs.
enum class EscapeTarget : std::uint8_t { Popup, GoToPage, Dialogs, Opening, FullScreen, Nothing };

class ReaderApp final : public platform::App {
public:
    ReaderApp(const platform::CreationContext& context, LaunchState launch);

    void update(platform::Frame& frame) override;
    void raw_input(std::vector<platform::InputEvent>& events) override;
    std::array<float, 4> clear_color() const override;
    void on_exit() override;

    void toggle_theme();

    // Opening and closing documents.
    void start_loading(const std::filesystem::path& path, std::uint32_t start_page, opening::PendingNavigation pending);
    void open_file(const std::filesystem::path& path, bool restore_saved);
    void finish_opening(const std::filesystem::path& path, opening::PendingNavigation pending,
                        opening::LoadResult result, std::uint64_t elapsed_ms);
    void remember_document(std::unique_ptr<opening::OpenDocument> document);
    void close_document();
    // Shows the open dialog on a worker thread; its answer is taken by the frame update.
    void show_open_dialog();
    void open_recent(std::size_t index);
    // Puts the text on the clipboard (unless it is blank) and says so; `what`
    // names the copy ("de la page"), `started` is when the copy command began.
    void copy_to_clipboard(std::string_view what, std::string text, std::chrono::steady_clock::time_point started);

    // Commands: the snapshot availability is decided on, and the executor,
    // which runs a command only when it is enabled.
    chrome::CommandState command_state() const;
    void run_command(platform::Frame& frame, chrome::Command command);
    // Enters or leaves full-screen reading; outside screenshot runs the
    // window follows.
    void toggle_full_screen(platform::Frame& frame);
    bool full_screen() const { return full_screen_.has_value(); }

    // Navigation: the history commands, jumps inside the open document or
    // into another one, links of the page shown and the addresses they offer.
    void navigate(nav::NavKind kind);
    // Shows `offset` of the open document (of `opened` first, when a load
    // brought it): the move lands, and only then changes the history.
    void jump_to(nav::Move move, std::unique_ptr<opening::OpenDocument> opened, std::uint32_t offset);
    // Goes to `target`, in the open document at once or by loading another;
    // `record` keeps the place left in the history, as a jump does.
    void open_target(const nav::Position& target, bool record);
    void open_move(const nav::Position& target, nav::Move move);
    bool follow_link(std::uint64_t n);
    void offer_address(std::string_view text);
    const nav::NavHistory& history() const { return navigator_.history(); }
    struct PendingAddress {
        std::string text;
        nav::LinkKind kind;
    };
    const std::optional<PendingAddress>& pending_address() const { return pending_address_; }
    // The go-to-page window's state while it is open.
    const std::optional<dialogs::GoToState>& go_to_page() const { return go_to_page_; }

    // Reading positions and bookmarks. The position is (the document's path,
    // the text offset at the top of the view); none without pages.
    std::optional<std::pair<std::filesystem::path, std::uint32_t>> current_position();
    void add_bookmark(std::uint32_t offset, std::optional<std::string> label);
    // Stores the reading position as the document record's `last`; true
    // when that changed something.
    bool note_position();
    // Stores the theme, the text size and the reading position, and saves
    // the settings (a failure is retried later with a growing delay).
    void save_settings();
    // The open document's marks in their stored order.
    std::vector<settings::MarkRecord> current_bookmarks() const;
    // Removes mark `index` (below the record's mark count) from a record.
    static settings::MarkRecord remove_bookmark(settings::DocRecord& record, std::size_t index);
    void add_bookmark_here();

    // Applies a text size, keeping the reading position.
    void set_text_scale(settings::TextScale scale);
    const settings::TextScale& text_scale() const { return text_scale_; }
    // Empties the open document's page cache, keeping the reading position.
    void reset_page_cache();

    find::SearchBox& search_box() { return search_box_; }

    // The side panel: its action carried out after it was drawn, and the
    // panel part (the rename in progress, the width rules, the recent
    // files' probes).
    void apply_panel_action(const panel::PanelAction& action);
    const panel::SidePanel& side_panel() const { return side_panel_; }

    // The monotonic clock of the settings deadlines and the recent-file
    // probe passes (tests set their own).
    using MonotonicClock = settings::SettingsKeeper::Clock;
    void set_clock(MonotonicClock clock) { settings_.set_clock(std::move(clock)); }
    // What the "recent-probe" threads call on a recent path (tests set their own).
    void set_file_probe(panel::SidePanel::FileProbe probe) { side_panel_.set_file_probe(std::move(probe)); }

    // Search: a new search or a step from the reading position (direction 0
    // forward, 1 backward), and the intake of results once per frame.
    void start_search(std::uint8_t direction);
    void poll_results();
    // Forgets the search, its step and its current hit.
    void reset_search();
    const find::SearchState* search() const { return search_session_.state(); }
    std::optional<find::SearchHit> current_hit() const { return search_session_.current_hit(); }
    std::uint64_t search_generation() const { return search_session_.generation(); }
    bool search_busy() const;

    const opening::DocumentState& document() const { return opening_.document(); }
    const std::optional<opening::LoadJob>& load_job() const { return opening_.job(); }

    bool dark() const { return dark_; }
    const std::optional<std::string>& status_text() const { return status_text_; }
    const std::string& renderer_text() const { return renderer_text_; }
    const settings::Settings& settings() const { return settings_.values(); }
    // The settings part: its save schedule, the warning the status bar shows
    // when no other status text stands, the offer of unsaved settings.
    const settings::SettingsKeeper& settings_keeper() const { return settings_; }
    const std::optional<ScreenshotRun>& screenshot() const { return screenshot_; }

    // The sending end lent to worker threads whose answers become the status text.
    const channel::Sender<std::string>& status_sender() const { return status_channel_.first; }
    // Takes every waiting status text; the last one replaces the status text.
    void drain_status_texts();

private:
    // What the panels show of the application's state, compared before they
    // are drawn and at the end of the frame: a change made after them (a
    // save that failed at its deadline, an opening that finished) asks for
    // another frame, as no input may come to draw one.
    struct ScreenMark {
        std::optional<std::string> status_text;
        std::size_t document_kind = 0;
        const void* document = nullptr;
        bool loading = false;
        bool dark = false;
        std::uint64_t search_generation = 0;
        std::optional<std::uint32_t> current_hit;
        bool operator==(const ScreenMark&) const = default;
    };
    ScreenMark screen_mark() const;
    EscapeTarget escape_target() const;
    // The current page's cache entry when it is there and decodable; nothing
    // is decoded.
    view::LaidOutPage* cached_current_page() const;
    // The reading position a laid-out page shows.
    static std::uint32_t position_in(const view::LaidOutPage& page);
    // The copy commands.
    bool copy_selection(std::chrono::steady_clock::time_point started);
    void copy_blocks(bool screen, std::chrono::steady_clock::time_point started);
    // The frame's phases: the input taken before any panel (Escape, dropped
    // files, shortcuts, gestures, keys) and the workers' answers, returning
    // where an Escape pressed goes; full-screen reading following the
    // window; the panels; the frame's choice and panel action; the small
    // windows, loading, the position, the settings and the screenshot run.
    std::optional<EscapeTarget> frame_input(platform::Frame& frame);
    void follow_window_full_screen(const platform::Frame& frame);
    void draw_panels(platform::Frame& frame, const chrome::UiPalette& palette, const chrome::CommandState& state,
                     chrome::MenuChoice& choice, panel::PanelAction& panel_action);
    void apply_choices(platform::Frame& frame, const chrome::MenuChoice& choice,
                       const panel::PanelAction& panel_action);
    void closing_steps(platform::Frame& frame, const chrome::UiPalette& palette, std::optional<EscapeTarget> escape);
    // Frame step: the scroll keys.
    void scroll_keys(platform::Frame& frame);
    // Ctrl+Home and Ctrl+End, and the arrows sideways that turn pages.
    void page_keys(platform::Frame& frame);
    // Shows the top of the next page or the end of the previous one.
    void turn_page(platform::Frame& frame, bool forward);
    // Shows page `to` at its top or at its end; `record` keeps the place
    // left in the history, as a jump does.
    void show_page(platform::Frame& frame, std::uint32_t to, bool at_end, bool record);
    // The frame steps of opening: dropped files, the open dialog's answer,
    // and the load poll with its progress window.
    void open_dropped_file(platform::Frame& frame);
    void poll_open_dialog();
    void poll_loading(platform::Frame& frame, bool escape);
    void finish_jump(const std::filesystem::path& path, opening::PendingNavigation pending, opening::LoadResult result,
                     std::uint64_t elapsed_ms);
    std::optional<nav::Position> position_left();
    // The start-up navigation of the command line.
    void start_at_path(const std::string& path);
    void start_following(const std::string& follow);
    // Frame steps of the small windows and what their answers do.
    void go_to_page_step(const chrome::UiPalette& palette, bool escape);
    void apply_go_to(const dialogs::GoToAnswer& answer);
    void dialog_steps(const chrome::UiPalette& palette, bool escape);
    void options_step(const chrome::UiPalette& palette, bool escape);
    void cancel_opening();

    // messages
    std::pair<channel::Sender<std::string>, channel::Receiver<std::string>> status_channel_ =
        channel::make_channel<std::string>();
    std::optional<std::string> status_text_;
    // settings
    settings::SettingsKeeper settings_;
    // Hands the reading position the frame shows to the settings part.
    void track_position();
    void settings_deadline(platform::Frame& frame);
    // The offer of the kept settings and what its answer does.
    void unsaved_step(const chrome::UiPalette& palette, bool escape);
    // view
    bool dark_ = false;
    settings::TextScale text_scale_;
    std::string renderer_text_;
    // Full-screen reading: absent when off, else the window's maximized state
    // to restore when leaving it.
    std::optional<bool> full_screen_;
    bool full_screen_at_start_ = false;
    bool seen_full_screen_ = false;
    chrome::FullScreenBar full_screen_bar_;
    // The shortcuts and zoom gestures of the frame's input.
    CommandInput command_input_;
    find::SearchBox search_box_;
    find::SearchSession search_session_;
    // Words how a search step ended and shows the hit it found.
    void apply_search_answer(const find::PollAnswer& answer);
    // Frame steps of the search: the pending --find, the box's requests and
    // the frame statistics.
    void pending_find_step(platform::Frame& frame);
    void search_box_requests();
    void count_search_frame(std::chrono::steady_clock::time_point frame_start);
    bool page_unsettled() const;
    void jump_to_hit(find::SearchHit hit);
    // document: the slot, the opening in flight, the open dialog
    opening::Opening opening_;
    std::optional<std::string> pending_find_;
    // navigation
    nav::Navigator navigator_;
    std::optional<PendingAddress> pending_address_;
    std::optional<dialogs::GoToState> go_to_page_;
    // dialogs
    std::optional<launch::HelpWindow> help_window_;
    std::optional<std::uint8_t> options_window_;
    bool assoc_window_ = false;
    // side panel: its rows, rename and width rules, the recent files' probes
    panel::SidePanel side_panel_;
    panel::PanelList panel_list();
    // The width rules after the panel was shown `shown` wide.
    void panel_width_step(platform::Frame& frame, float content_width, float shown);
    void jump_to_offset(std::uint32_t offset);
    std::optional<std::uint8_t> menu_to_open_;
    // page layout: the text layer, the reading faces and the image carrier
    std::unique_ptr<platform::text::TextLayer> text_layer_;
    layout::FontSetup font_setup_;
    std::optional<view::ImageCarrier> image_carrier_;
    float atlas_generation_ = 0;
    void reading_area(platform::Frame& frame, const chrome::UiPalette& palette);
    // screenshot
    std::optional<ScreenshotRun> screenshot_;
    bool links_allowed_ = true;
};

}  // namespace folivex::reader
