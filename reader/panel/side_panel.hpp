// The side panel's part of the reader: what the panel keeps from frame to
// frame (the row cache, the rename in progress, the width rules) and the
// probes of the recent files, which tell the Récents rows whether each file
// is still there and how big it is. A pass probes every listed file on a
// "recent-probe" thread of its own while the tab is shown, again every 5 s
// or when the list changes; the answers are taken in the frame that follows.
// It owns no settings and no document: the application hands it the tab,
// the rows and the recent list, and carries out the action the panel reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/base/channel.hpp"
#include "reader/panel/geometry.hpp"
#include "reader/panel/panel.hpp"

namespace folivex::reader::panel {

class SidePanel {
public:
    using FileProbe = std::function<ProbeAnswer(const std::filesystem::path&)>;

    // Probes recent files with the loader's regular-file test.
    SidePanel();

    // The panel's contents inside an open toolkit window: the tab's rows of
    // `list`, the rename field, the button that adds a bookmark when
    // `can_add`; `document` is the open document's identity, if known.
    PanelAction draw(const chrome::UiPalette& palette, settings::PanelTab tab, const PanelList& list, bool can_add,
                     const settings::FileIdentity* document);

    // The width rules between frames.
    PanelGeometry& geometry() { return geometry_; }
    const PanelGeometry& geometry() const { return geometry_; }
    // The bookmark rename in progress.
    const std::optional<RenameState>& rename() const { return rename_; }

    // Once a frame: takes the probes' answers for the paths still in
    // `recent`, and while the Récents tab is `shown` starts a pass when
    // one is due at `now`. The seconds until the next pass is due while the
    // tab is shown (the window draws again then), else none.
    std::optional<double> probe_recents(std::span<const std::filesystem::path> recent, bool shown,
                                        std::chrono::steady_clock::time_point now);
    // Some probe has not answered yet.
    bool probes_busy() const { return !probes_in_flight_.empty(); }
    // The answers by path, which the Récents rows show.
    const std::map<std::filesystem::path, ProbeAnswer>& probe_answers() const { return probe_answers_; }
    // What the probe threads call on a recent path (tests set their own).
    void set_file_probe(FileProbe probe) { file_probe_ = std::move(probe); }

private:
    using ProbeMessage = std::pair<std::filesystem::path, ProbeAnswer>;

    RowCache panel_rows_;
    std::optional<RenameState> rename_;
    PanelGeometry geometry_;
    std::map<std::filesystem::path, ProbeAnswer> probe_answers_;
    std::vector<std::filesystem::path> probes_in_flight_, probe_snapshot_;
    std::optional<std::chrono::steady_clock::time_point> last_probe_pass_;
    bool probe_tab_was_shown_ = false;
    std::pair<channel::Sender<ProbeMessage>, channel::Receiver<ProbeMessage>> probe_channel_ =
        channel::make_channel<ProbeMessage>();
    FileProbe file_probe_;
};

}  // namespace folivex::reader::panel
