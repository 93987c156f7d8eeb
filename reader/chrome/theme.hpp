// The two interface themes, light and dark, as data (the colour roles, the
// per-frame palette of panels and dialogs, the interface text sizes) and
// their installation into the GUI toolkit's style.
#pragma once

#include <cstdint>

struct ImGuiStyle;

namespace folivex::reader {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The colour roles of a theme.
struct ThemeColors {
    Rgb text;
    Rgb surface;  // windows, panels, widget backgrounds
    Rgb faint;    // faint background
    Rgb field;    // text-field background
    Rgb border;
    Rgb accent;
    Rgb accent_soft;  // hover, press and selection fills
};
ThemeColors theme_colors(bool dark);

// The eleven colours that panels, bars and dialogs pick by name, built every frame.
struct UiPalette {
    Rgb background, surface, surface_alt, text, text_secondary, text_disabled, border, accent, accent_soft, highlight,
        on_accent;
    static UiPalette build(bool dark);
};

// Interface text sizes in points, the same in both themes.
struct UiTextSizes {
    float body = 14, button = 14, small = 12, heading = 18;
};
inline constexpr UiTextSizes UI_TEXT_SIZES{};

// Corner radii and strokes shared by both themes.
inline constexpr float WIDGET_ROUNDING = 6, STATIC_ROUNDING = 4, WINDOW_ROUNDING = 12, MENU_ROUNDING = 10;

// Sets a style's colours, strokes and corner radii to the theme's: the
// toolkit's own light or dark colours, overridden by the theme's. Sizes and
// spacings are left as they are.
void fill_style(ImGuiStyle& style, bool dark);

// Installs the theme in the current GUI context's style.
void apply_theme(bool dark);

// The window's clear colour under the theme.
struct ClearColor {
    float r, g, b, a;
};
ClearColor clear_color(bool dark);

}  // namespace folivex::reader
