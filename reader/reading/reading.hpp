// The reading part of the window: how the text is shown and read on. The
// theme and the text size (both stored by a save), full-screen reading with
// its bar, the scroll and page keys that read on a screen, a line or a page,
// the options window that sets the look, and the reading area drawn with the
// text layer, the reading faces and the image carrier.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/app_framework.hpp"
#include "platform/text/text_layer.hpp"
#include "reader/chrome/commands.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/chrome/toolbar.hpp"
#include "reader/layout/fonts.hpp"
#include "reader/opening/opening.hpp"
#include "reader/reading/navigation.hpp"
#include "reader/reading/places.hpp"
#include "reader/settings/config.hpp"
#include "reader/settings/keeper.hpp"
#include "reader/view/image_carrier.hpp"
#include "reader/view/view.hpp"

namespace folivex::reader::reading {

class Reading {
public:
    // In a screenshot run the window is never asked to change its state.
    Reading(settings::SettingsKeeper& settings, opening::Opening& opening, Navigation& navigation, Places& places,
            bool screenshot_run)
        : settings_(settings),
          opening_(opening),
          navigation_(navigation),
          places_(places),
          screenshot_run_(screenshot_run) {}

    // The text layer and the sixteen reading faces of the page layout.
    void set_up_text(const platform::CreationContext& context);
    // The look at start; full-screen reading asked at start is entered in
    // the first frame, which has the window to ask.
    void start(bool dark, const settings::TextScale& scale, bool full_screen);

    // The theme.
    bool dark() const { return dark_; }
    void toggle_theme();
    // What a save stores of the look.
    Look look() const { return Look{dark_, text_scale_}; }

    // Applies a text size, keeping the reading position.
    void set_text_scale(settings::TextScale scale);
    const settings::TextScale& text_scale() const { return text_scale_; }
    // Empties the open document's page cache, keeping the reading position.
    void reset_page_cache();

    // Full-screen reading: entering or leaving it (outside screenshot runs
    // the window follows), the first frame's entry, and its end when the
    // window manager took the window out of full screen.
    bool full_screen() const { return full_screen_.has_value(); }
    void toggle_full_screen(platform::Frame& frame);
    void full_screen_at_start(platform::Frame& frame);
    void follow_window(const platform::Frame& frame);
    // The full-screen bar over the reading area; the command clicked on it.
    chrome::Command full_screen_bar(chrome::Ui& ui, const chrome::UiPalette& palette,
                                    const chrome::CommandState& state);

    // Frame steps: the scroll keys, then Ctrl+Home and Ctrl+End and the
    // arrows sideways that turn pages.
    void scroll_keys(platform::Frame& frame);
    void page_keys(platform::Frame& frame);
    // Shows the top of the next page or the end of the previous one.
    void turn_page(platform::Frame& frame, bool forward);

    // The options window: opened on the family tab, and its frame step.
    bool options_open() const { return options_window_.has_value(); }
    void open_options();
    void options_step(const chrome::UiPalette& palette, bool escape);

    // Draws the reading area; `in` brings the search shown and the command
    // runner, the rest is the reading part's.
    void draw_area(platform::Frame& frame, const chrome::UiPalette& palette, view::ReadingAreaInputs in);

private:
    void show_page(platform::Frame& frame, std::uint32_t to, bool at_end, bool record);

    settings::SettingsKeeper& settings_;
    opening::Opening& opening_;
    Navigation& navigation_;
    Places& places_;
    bool screenshot_run_ = false;
    bool dark_ = false;
    settings::TextScale text_scale_;
    // Full-screen reading: absent when off, else the window's maximized state
    // to restore when leaving it.
    std::optional<bool> full_screen_;
    bool full_screen_at_start_ = false;
    bool seen_full_screen_ = false;
    chrome::FullScreenBar full_screen_bar_;
    std::optional<std::uint8_t> options_window_;
    // The page layout's text layer, reading faces and image carrier.
    std::unique_ptr<platform::text::TextLayer> text_layer_;
    layout::FontSetup font_setup_;
    std::optional<view::ImageCarrier> image_carrier_;
    float atlas_generation_ = 0;
};

}  // namespace folivex::reader::reading
