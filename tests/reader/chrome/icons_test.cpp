// Icon path parsing and stroking.
#include "reader/chrome/icons.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/gui_context.hpp"

namespace folivex::reader::icons {
namespace {

// scan_number moves the view past what it reads, so both the value and the rest are checked.
// Leading blanks and commas are skipped, and a second sign or a second dot starts a new number:
// "-7-7" gives -7 and leaves "-7". Exponents are not read, so "1e3" gives 1 and leaves "e3". A
// lone sign or dot is consumed although it yields no value.
TEST(Icons, ScanNumber) {
    struct Case {
        const char* text;
        std::optional<float> value;
        const char* rest;
    };
    const Case cases[] = {
        {" ,\t12.5,3", 12.5f, ",3"}, {"-7-7", -7.0f, "-7"},   {"+.5 1", 0.5f, " 1"},   {"1.2.3", 1.2f, ".3"},
        {"1e3", 1.0f, "e3"},         {"-", std::nullopt, ""}, {".", std::nullopt, ""}, {"e3", std::nullopt, "e3"},
        {"", std::nullopt, ""},      {"0-1", 0.0f, "-1"},
    };
    for (const auto& c : cases) {
        // The view is a local copy because the call changes it; c.text stays whole for the failure
        // message.
        std::string_view s = c.text;
        EXPECT_EQ(scan_number(s), c.value) << c.text;
        EXPECT_EQ(s, c.rest) << c.text;
    }
}

TEST(Icons, ParsePath) {
    struct Case {
        const char* name;
        const char* path;
        std::vector<std::pair<std::size_t, bool>> subpaths;  // point count, closed
    };
    // The counts follow from the flattening. An arc gets one piece per 15 degrees, so a quarter
    // has 6 pieces and 7 points, and a half circle has 12 pieces. Two halves give 1 + 12 + 12 = 25
    // points, and Z removes the last one because it repeats the start, leaving 24. Each cubic
    // curve is also cut into 12 pieces, hence 24 for the closed pair.
    const Case cases[] = {
        {"a line", "M19 12H5", {{2, false}}},
        {"relative move at the start is absolute", "m12 19-7-7 7-7", {{3, false}}},
        {"two half circles, closing point removed", "M4 11a7 7 0 1 0 14 0a7 7 0 1 0-14 0Z", {{24, true}}},
        {"repeated curve, closing point removed", "M12 10c-3.5 0-6-2.2-6-6 3.6 0 6 2.4 6 6Z", {{24, true}}},
        {"numbers after M repeat as a line", "M1 1 2 2", {{2, false}}},
        {"an exponent ends the string", "M1e3 4 L5 5", {}},
        {"an unknown command keeps what was built", "M1 1L2 2Q3 3 4 4", {{2, false}}},
        {"a lone move is dropped", "M1 1M2 2L3 3", {{2, false}}},
        {"several subpaths", "M4 9V4h5M1 1h1", {{3, false}, {2, false}}},
        {"an arc of radius 0 is a line", "M0 0A0 5 0 0 1 3 4", {{2, false}}},
        {"a quarter arc is 6 pieces", "M0 0a5 5 0 0 1 5 5", {{7, false}}},
    };
    for (const auto& c : cases) {
        const auto subs = parse_path(c.path);
        std::vector<std::pair<std::size_t, bool>> got;
        for (const auto& s : subs) got.emplace_back(s.points.size(), s.closed);
        EXPECT_EQ(got, c.subpaths) << c.name;
    }
    const auto arrow = parse_path("m12 19-7-7 7-7");
    // The first pair is absolute and the later pairs are relative lines: (12, 19) plus (-7, -7) is
    // (5, 12), and plus (7, -7) is (12, 5).
    EXPECT_EQ(arrow[0].points, (std::vector<Point>{{12, 19}, {5, 12}, {12, 5}}));
    // The circle of the search icon: its points are 7 from the centre (11, 11).
    const auto circle = parse_path(icon_paths(Icon::Search)[0]);
    for (const Point& p : circle[0].points) EXPECT_NEAR(std::hypot(p.x - 11, p.y - 11), 7, 1e-4);
    // The curve ends on its end point.
    EXPECT_EQ(parse_path("M12 21c0-5 0-8 0-11")[0].points.back(), (Point{12, 10}));
}

TEST(Icons, EveryIconParses) {
    for (std::size_t i = 0; i < ICON_COUNT; ++i) {
        const auto paths = icon_paths(static_cast<Icon>(i));
        ASSERT_FALSE(paths.empty()) << i;
        for (auto path : paths) {
            const auto subs = parse_path(path);
            ASSERT_FALSE(subs.empty()) << path;
            for (const auto& s : subs)
                for (const Point& p : s.points) {
                    // Icons are drawn on a 24 by 24 grid. The flattened points are checked, so a
                    // curve that bulges over the edge fails too.
                    EXPECT_GE(p.x, 0) << path;
                    EXPECT_LE(p.x, 24) << path;
                    EXPECT_GE(p.y, 0) << path;
                    EXPECT_LE(p.y, 24) << path;
                }
        }
    }
    // A value past the last icon must give an empty list. If an icon is ever added with the value
    // 11, this number has to move up.
    EXPECT_TRUE(icon_paths(static_cast<Icon>(11)).empty());
}

// The draw list borrows shared data from the ImGui context, so gui_ has to outlive it. It is
// declared first, and the list is released in TearDown while the context still exists.
class IconPaint : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::NewFrame();
        list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        // A new ImDrawList has no draw command yet; this gives it the first one, which must exist
        // before anything is drawn.
        list->_ResetForNewFrame();
        list->PushClipRectFullScreen();
    }
    void TearDown() override {
        list.reset();
        ImGui::EndFrame();
    }
    testsupport::GuiContext gui_{testsupport::GuiFont::Toolkit, {800, 600}};
    std::unique_ptr<ImDrawList> list;
};

TEST_F(IconPaint, ScaledIntoTheRectangle) {
    // 16 points wide: scale 2/3, a stroke of 1.2 with discs of radius 0.6.
    paint_icon(*list, {100, 50}, {116, 66}, Icon::ArrowLeft, IM_COL32(10, 20, 30, 255));
    ASSERT_GT(list->VtxBuffer.Size, 0);
    // The bounds start inverted, so the first opaque vertex replaces all four.
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    // The opaque core of the strokes: the points scaled by 2/3, within the
    // small reach of ImGui's joins (its anti-aliasing fringe is left out).
    for (const auto& v : list->VtxBuffer) {
        if ((v.col & IM_COL32_A_MASK) == 0) continue;
        x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
        y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
    }
    // The arrow spans 5 to 19 on the grid in both directions, so x runs from 100 + 3.33 to 100 +
    // 12.67 and y from 50 + 3.33 to 50 + 12.67.
    EXPECT_NEAR(x0, 100 + 5 * 2.0f / 3, 0.2f);
    EXPECT_NEAR(x1, 100 + 19 * 2.0f / 3, 0.2f);
    EXPECT_NEAR(y0, 50 + 5 * 2.0f / 3, 0.2f);
    EXPECT_NEAR(y1, 50 + 19 * 2.0f / 3, 0.2f);
}

TEST_F(IconPaint, NothingForATransparentColourOrNoWidth) {
    paint_icon(*list, {0, 0}, {24, 24}, Icon::Moon, IM_COL32(255, 255, 255, 0));
    paint_icon(*list, {0, 0}, {0, 24}, Icon::Moon, IM_COL32(255, 255, 255, 255));
    // Both calls draw into the same list, so one check covers the zero alpha and the zero width.
    EXPECT_EQ(list->VtxBuffer.Size, 0);
}

}  // namespace
}  // namespace folivex::reader::icons
