// The menus' content and labels, the page counter, and the colours of the
// tool bar's buttons in their states.
#include <gtest/gtest.h>
#include <imgui.h>

#include "reader/chrome/menus.hpp"
#include "reader/chrome/toolbar.hpp"
#include "tests/support/gui_context.hpp"

namespace folivex::reader {
namespace {

using commands::Command;
using commands::CommandState;

// The menus and the tool bar are checked as plain data and functions of a CommandState filled in
// by hand, without an application or a document. The state goes in, and labels, counter text,
// colours or widths come out to be compared. Menu items are also tallied by command number, so the
// order of the Command values matters here. Only the width test needs a GUI context and an open
// frame, because it measures text with the current font.
TEST(Menus, TitlesAndItems) {
    // One length for each of the seven menus, in menu order. The loop runs to MENU_COUNT, so a new
    // menu needs its length here as well.
    const std::array<std::size_t, 7> lengths = {7, 8, 7, 9, 6, 8, 4};
    for (std::size_t i = 0; i < menus::MENU_COUNT; ++i) EXPECT_EQ(menus::MENU_TITLES[i].size(), lengths[i]);
    // Every command but three is in exactly one menu.
    std::array<int, commands::COMMAND_COUNT> seen{};
    std::size_t separators = 0;
    for (std::size_t m = 0; m < menus::MENU_COUNT; ++m)
        for (const auto& item : menus::menu_list(m)) {
            if (item.kind == menus::MenuItem::Kind::Command) ++seen[static_cast<std::size_t>(item.command)];
            if (item.kind == menus::MenuItem::Kind::Separator) ++separators;
        }
    for (std::size_t c = 0; c < commands::COMMAND_COUNT; ++c) {
        // The numbers are positions in the Command enumeration. A command inserted before one of
        // them shifts it, and this line has to follow.
        const bool absent = c == 8 || c == 26 || c == 27;  // FindPrevious and the two association commands
        EXPECT_EQ(seen[c], absent ? 0 : 1) << commands::COMMAND_NAMES[c];
    }
    EXPECT_EQ(separators, 9u);
    EXPECT_EQ(menus::menu_list(5)[1].text, "Documents ouverts");
    // The recent files are a single item of a special kind in the list, not a command, so they do
    // not enter the tally above.
    EXPECT_EQ(menus::menu_list(0)[1].kind, menus::MenuItem::Kind::RecentFiles);
}

TEST(Menus, LabelsAndReasons) {
    CommandState s;
    EXPECT_EQ(menus::item_label(Command::CopyScreen, s), "Copier l'\u00e9cran");
    EXPECT_EQ(menus::item_label(Command::ToggleTheme, s), "Th\u00e8me sombre");
    s.has_selection = true;
    s.dark = true;
    EXPECT_EQ(menus::item_label(Command::CopyScreen, s), "Copier la s\u00e9lection");
    // The label names the theme the command would switch to, not the current one: with dark set it
    // offers the light theme.
    EXPECT_EQ(menus::item_label(Command::ToggleTheme, s), "Th\u00e8me clair");
    EXPECT_EQ(menus::item_label(Command::GoTo, s), "Aller \u00e0\u2026");

    EXPECT_EQ(menus::disabled_reason(Command::PrintPage), "Impression disponible sous Windows seulement");
    EXPECT_EQ(menus::disabled_reason(Command::NewWindow), "Bient\u00f4t disponible");
    EXPECT_EQ(menus::disabled_reason(Command::Guide), "Bient\u00f4t disponible");
    // An empty result means there is no reason of this kind to show for the command.
    EXPECT_EQ(menus::disabled_reason(Command::Close), std::nullopt);

    // Only the last part of the path is used, so two books of the same name in different folders
    // get the same label.
    EXPECT_EQ(menus::recent_label("/a/b/livre.pdb"), "livre.pdb");
    EXPECT_EQ(menus::recent_label("/autre/livre.pdb"), "livre.pdb");
    EXPECT_EQ(menus::recent_label("/"), "/");
    // A path that does not end in a real file name is shown whole. Taking the last part here would
    // give just "..".
    EXPECT_EQ(menus::recent_label("/a/.."), "/a/..");
    // The byte 0xff cannot occur in UTF-8, so it is replaced by U+FFFD and the label stays valid
    // text.
    EXPECT_EQ(menus::recent_label(std::string("/a/\xff.pdb")), "\ufffd.pdb");
}

TEST(Toolbar, PageCounter) {
    // The page counts from 0 and is shown from 1: page 1 of 7 reads "2 / 7". No document, or one
    // with no pages yet, gives dashes. The percentage goes to the nearest whole number with halves
    // to the even one, so 0.5 gives 0 and 1.5 gives 2. Thousands are set apart by a narrow
    // no-break space.
    const struct {
        bool open;
        std::uint32_t page, count;
        float percent;
        const char* text;
    } cases[] = {
        {false, 0, 0, 0, "Page \u2014 / \u2014"},
        {true, 0, 0, 0, "Page \u2014 / \u2014"},
        {true, 1, 7, 0, "Page 2 / 7 \u00b7 0 %"},
        {true, 0, 3, 0.5f, "Page 1 / 3 \u00b7 0 %"},
        {true, 0, 3, 1.5f, "Page 1 / 3 \u00b7 2 %"},
        {true, 0, 3, 99.6f, "Page 1 / 3 \u00b7 100 %"},
        {true, 1233, 12345, 50, "Page 1\u202f234 / 12\u202f345 \u00b7 50 %"},
    };
    for (const auto& c : cases) {
        CommandState s;
        s.open = c.open;
        s.page = c.page;
        s.page_count = c.count;
        s.percent = c.percent;
        EXPECT_EQ(toolbar::page_counter_text(s), c.text);
    }
}

TEST(Toolbar, ButtonColoursInTheirStates) {
    const UiPalette p = UiPalette::build(false);
    const auto rgba = [](Rgb c, int a = 255) { return IM_COL32(c.r, c.g, c.b, a); };
    using toolbar::ButtonKind;
    // After the kind come enabled, then selected, then the button's height. A plain enabled button
    // has no fill, which is the colour value 0.
    auto c = toolbar::button_colours(p, ButtonKind::Plain, true, false, 34);
    EXPECT_FALSE(c.fill);
    EXPECT_EQ(c.content, rgba(p.text));
    c = toolbar::button_colours(p, ButtonKind::Plain, true, true, 34);
    EXPECT_EQ(c.fill, rgba(p.accent_soft));
    EXPECT_EQ(c.content, rgba(p.accent));
    EXPECT_EQ(toolbar::button_colours(p, ButtonKind::Plain, false, false, 34).content, rgba(p.text_disabled));
    c = toolbar::button_colours(p, ButtonKind::Bordered, false, false, 36);
    // A disabled bordered button keeps its full fill and border, and only its content changes
    // colour. The accent button below fades as a whole instead, to an alpha of 128.
    EXPECT_EQ(c.fill, rgba(p.surface));
    EXPECT_EQ(c.border, rgba(p.border));
    EXPECT_EQ(c.content, rgba(p.text_disabled));
    c = toolbar::button_colours(p, ButtonKind::Accent, false, false, 36);
    EXPECT_EQ(c.fill, rgba(p.accent, 128));
    EXPECT_EQ(c.content, rgba(p.on_accent, 128));
    // A pill is rounded by half its height, so 32 gives 16. A height of 33 also gives 16, not
    // 16.5, while the plain soft button has a radius of 8.
    EXPECT_EQ(toolbar::button_colours(p, ButtonKind::SoftPill, true, false, 32).rounding, 16.0f);
    EXPECT_EQ(toolbar::button_colours(p, ButtonKind::PlainPill, true, false, 33).rounding, 16.0f);
    EXPECT_EQ(toolbar::button_colours(p, ButtonKind::Soft, true, false, 32).rounding, 8.0f);
}

TEST(Toolbar, TextWidthsAndTheSecondRow) {
    const testsupport::GuiContext gui;
    // The font can only be measured once a frame has begun, so the frame stays open until the
    // EndFrame at the end of the test.
    ImGui::NewFrame();
    using toolbar::ButtonKind;
    const float g = ImGui::GetFont()->CalcTextSizeA(14, FLT_MAX, 0, "Plein").x;
    EXPECT_FLOAT_EQ(toolbar::text_width(std::nullopt, "Plein", 14, ButtonKind::Soft, 0, 0), 12 + g + 12);
    EXPECT_FLOAT_EQ(toolbar::text_width(std::nullopt, "Plein", 14, ButtonKind::SoftPill, 0, 0), 14 + g + 14);
    EXPECT_FLOAT_EQ(toolbar::text_width(std::nullopt, "Plein", 14, ButtonKind::Bordered, 0, 0), g);
    // Between the paddings of 12, the 22 is the icon's 16 and a gap of 6. Without an icon the
    // bordered button above is just its text, with no padding.
    EXPECT_FLOAT_EQ(toolbar::text_width(icons::Icon::Fullscreen, "Plein", 14, ButtonKind::Bordered, 16, 0),
                    12 + 22 + g + 12);
    // With no text the two paddings would give 24, so the least width of 36, the last argument,
    // decides.
    EXPECT_FLOAT_EQ(toolbar::text_width(std::nullopt, "", 14, ButtonKind::Plain, 0, 36), 36);

    CommandState s;
    s.open = true;
    s.page_count = 9;
    // For this state the change to two rows falls somewhere between the widths 868 and 1248. The
    // test does not fix the exact point.
    EXPECT_FALSE(toolbar::needs_second_row(1248, s));
    EXPECT_TRUE(toolbar::needs_second_row(868, s));
    ImGui::EndFrame();
}

}  // namespace
}  // namespace folivex::reader
