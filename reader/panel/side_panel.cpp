// The side panel's state between frames and the recent files' probes.
#include "reader/panel/side_panel.hpp"

#include <algorithm>

#include "platform/app_framework.hpp"
#include "platform/base/thread.hpp"
#include "reader/opening/load_thread.hpp"

namespace folivex::reader::panel {

namespace {

namespace fs = std::filesystem;
// Recent files are probed again this often while their tab is shown.
constexpr auto PROBE_PERIOD = std::chrono::seconds(5);

bool same_list(std::span<const fs::path> a, std::span<const fs::path> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const fs::path& x, const fs::path& y) { return settings::same_path(x, y); });
}

}  // namespace

SidePanel::SidePanel() : file_probe_(opening::is_regular_file) {}

PanelAction SidePanel::draw(const chrome::UiPalette& palette, settings::PanelTab tab, const PanelList& list,
                            bool can_add, const settings::FileIdentity* document) {
    return side_panel(palette, tab, list, can_add, rename_, document, panel_rows_);
}

std::optional<double> SidePanel::probe_recents(std::span<const fs::path> recent, bool recents_shown,
                                               std::chrono::steady_clock::time_point now) {
    const auto listed = [&](const fs::path& path) {
        return std::any_of(recent.begin(), recent.end(),
                           [&](const fs::path& p) { return settings::same_path(p, path); });
    };
    while (auto m = probe_channel_.second.try_recv()) {
        auto& [path, answer] = *m;
        std::erase_if(probes_in_flight_, [&](const fs::path& p) { return settings::components_equal(p, path); });
        if (listed(path)) probe_answers_[path] = answer;
    }
    if (!recents_shown) {
        probe_tab_was_shown_ = false;
        return std::nullopt;
    }
    const bool was_shown = std::exchange(probe_tab_was_shown_, true);
    // A clock that went backwards counts as a recent pass.
    const bool recent_pass = last_probe_pass_ && now - *last_probe_pass_ < PROBE_PERIOD;
    if (!(recent_pass && was_shown && same_list(recent, probe_snapshot_))) {
        std::erase_if(probe_answers_, [&](const auto& answer) { return !listed(answer.first); });
        last_probe_pass_ = now;
        probe_snapshot_.assign(recent.begin(), recent.end());
        for (const auto& path : recent) {
            if (std::any_of(probes_in_flight_.begin(), probes_in_flight_.end(),
                            [&](const fs::path& p) { return settings::components_equal(p, path); }))
                continue;
            auto probe = file_probe_;
            if (thread::spawn_detached("recent-probe", [sender = probe_channel_.first, path, probe] {
                    if (sender.send({path, probe(path)})) platform::request_repaint();
                }))
                probes_in_flight_.push_back(path);
        }
    }
    // The next pass is due 5 s after this one, whether or not the window
    // has anything else to draw by then.
    const double remaining = std::chrono::duration<double>(PROBE_PERIOD - (now - *last_probe_pass_)).count();
    return std::max(0.0, remaining);
}

}  // namespace folivex::reader::panel
