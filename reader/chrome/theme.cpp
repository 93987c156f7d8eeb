// Theme colours and their mapping onto the GUI toolkit's style. The toolkit
// has one style, no shadows and no dark-mode flag; the theme sets what it has.
#include "reader/chrome/theme.hpp"

#include <imgui.h>

namespace folivex::reader {

namespace {

// Holds the light and dark colours as constant tables and writes one set into an ImGui style.
// apply_theme hands the current context's style to fill_style, which loads the toolkit's own
// scheme, replaces entries with theme_colors values turned from bytes into the 0 to 1 range, then
// sets borders and radii. UiPalette::build and clear_color return colours without touching the
// style. Several values are repeated across the tables, so changing a shared colour means changing
// it in each.
ImVec4 v4(Rgb c, float alpha = 1.0f) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, alpha}; }

}  // namespace

// The values are matched to the fields of ThemeColors by position. All are Rgb, so reordering the
// fields would swap colours without a compile error.
ThemeColors theme_colors(bool dark) {
    if (dark) {
        return {{232, 230, 225}, {27, 29, 32}, {20, 21, 23}, {31, 33, 36}, {46, 49, 54}, {92, 201, 178}, {29, 54, 49}};
    }
    return {{28, 28, 26},    {255, 255, 255}, {244, 243, 239}, {255, 255, 255},
            {226, 224, 218}, {14, 107, 92},   {226, 240, 236}};
}

// Also filled by position, in the order background, surface, surface_alt and so on. In the light
// theme surface and surface_alt are both white; in the dark one they differ.
UiPalette UiPalette::build(bool dark) {
    if (dark) {
        return {{20, 21, 23}, {27, 29, 32},   {31, 33, 36}, {232, 230, 225}, {169, 167, 161}, {107, 106, 102},
                {46, 49, 54}, {92, 201, 178}, {29, 54, 49}, {107, 85, 18},   {11, 31, 27}};
    }
    return {{244, 243, 239}, {255, 255, 255}, {255, 255, 255}, {28, 28, 26},    {92, 91, 87},   {168, 166, 159},
            {226, 224, 218}, {14, 107, 92},   {226, 240, 236}, {252, 227, 160}, {255, 255, 255}};
}

// The toolkit's scheme must be loaded first: it writes the whole colour table and would undo the
// entries set below. Entries not named below keep its colours.
void fill_style(ImGuiStyle& style, bool dark) {
    if (dark) {
        ImGui::StyleColorsDark(&style);
    } else {
        ImGui::StyleColorsLight(&style);
    }
    const ThemeColors t = theme_colors(dark);
    ImVec4* c = style.Colors;
    const ImVec4 transparent{0, 0, 0, 0};

    c[ImGuiCol_Text] = v4(t.text);
    c[ImGuiCol_WindowBg] = c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = v4(t.surface);
    c[ImGuiCol_MenuBarBg] = c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = c[ImGuiCol_TitleBgCollapsed] =
        v4(t.surface);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_TableBorderStrong] = c[ImGuiCol_TableBorderLight] =
        v4(t.border);
    c[ImGuiCol_BorderShadow] = transparent;
    // Frames are mostly text fields and combo boxes.
    c[ImGuiCol_FrameBg] = v4(t.field);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = v4(t.accent_soft);
    // Buttons have no background until hovered or pressed.
    c[ImGuiCol_Button] = transparent;
    // Hovered and pressed share one fill, so pressing a button does not change its background.
    c[ImGuiCol_ButtonHovered] = c[ImGuiCol_ButtonActive] = v4(t.accent_soft);
    // Headers: selectables, menu items and open menu buttons.
    c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = c[ImGuiCol_HeaderActive] = v4(t.accent_soft);
    c[ImGuiCol_Tab] = v4(t.surface);
    c[ImGuiCol_TabHovered] = c[ImGuiCol_TabActive] = c[ImGuiCol_TabUnfocusedActive] = v4(t.accent_soft);
    c[ImGuiCol_TabUnfocused] = v4(t.surface);
    c[ImGuiCol_TextSelectedBg] = v4(t.accent_soft);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = c[ImGuiCol_SliderGrabActive] = v4(t.accent);
    c[ImGuiCol_SeparatorHovered] = c[ImGuiCol_SeparatorActive] = v4(t.accent);
    c[ImGuiCol_NavHighlight] = c[ImGuiCol_DragDropTarget] = v4(t.accent);
    c[ImGuiCol_ScrollbarBg] = c[ImGuiCol_TableRowBgAlt] = v4(t.faint);
    c[ImGuiCol_ScrollbarGrab] = v4(t.border);
    c[ImGuiCol_ScrollbarGrabHovered] = c[ImGuiCol_ScrollbarGrabActive] = v4(t.accent);
    c[ImGuiCol_ResizeGrip] = transparent;
    c[ImGuiCol_ResizeGripHovered] = c[ImGuiCol_ResizeGripActive] = v4(t.accent_soft);
    c[ImGuiCol_TableHeaderBg] = v4(t.faint);

    style.WindowBorderSize = style.PopupBorderSize = 1.0f;
    style.ChildBorderSize = 1.0f;
    style.FrameBorderSize = 0.0f;  // inactive and hovered widgets have no border
    style.TabBorderSize = 0.0f;
    style.WindowRounding = WINDOW_ROUNDING;
    style.PopupRounding = MENU_ROUNDING;
    style.ChildRounding = STATIC_ROUNDING;
    style.FrameRounding = style.GrabRounding = style.TabRounding = style.ScrollbarRounding = WIDGET_ROUNDING;
}

// Needs a current ImGui context, since GetStyle returns that context's style.
void apply_theme(bool dark) { fill_style(ImGui::GetStyle(), dark); }

ClearColor clear_color(bool dark) {
    // The same 27, 29, 32 as the dark surface, so areas without a window match the panels.
    if (dark) return {27 / 255.0f, 29 / 255.0f, 32 / 255.0f, 1.0f};
    return {1.0f, 1.0f, 1.0f, 1.0f};
}

}  // namespace folivex::reader
