// Screenshot runs of the real binary under a virtual X server: exit status,
// standard streams, the PNG's size and colours sampled where the window's
// parts must be, a rich page's image and list mark, the renderer fallback and
// the log. Skipped without xvfb-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/png.hpp"
#include "tests/reader/binary.hpp"
#include "tests/support/isilo_pages.hpp"
#include "tests/support/isilo_records.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using folivex::platform::png::ColorType;

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgba& c) {
    return o << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

class ScreenshotRun : public folivex::test::ScreenshotHome {
protected:
    // Decodes the capture; fails the test unless it is an 8-bit RGBA PNG.
    bool load() {
        const std::string bytes = folivex::test::slurp(out());
        auto image = folivex::platform::png::decode(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!image) {
            ADD_FAILURE() << "no PNG: " << image.error();
            return false;
        }
        EXPECT_EQ(image->color_type, ColorType::Rgba);
        EXPECT_EQ(image->bit_depth, 8);
        image_ = std::move(*image);
        return image_.color_type == ColorType::Rgba && image_.bit_depth == 8;
    }
    Rgba at(int x, int y) const {
        const std::uint8_t* p = image_.data.data() + static_cast<std::size_t>(y) * image_.row_bytes + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    folivex::platform::png::Image image_;
};

constexpr Rgba LIGHT_BACKGROUND{244, 243, 239, 255}, LIGHT_SURFACE{255, 255, 255, 255};
constexpr Rgba DARK_BACKGROUND{20, 21, 23, 255}, DARK_SURFACE{27, 29, 32, 255};

TEST_F(ScreenshotRun, EmptyWindowAt1280x800WithTheStatusBar) {
    const auto run = shoot("");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, written());
    ASSERT_TRUE(load());
    EXPECT_EQ(image_.width, 1280);
    EXPECT_EQ(image_.height, 800);
    EXPECT_EQ(at(640, 300), LIGHT_BACKGROUND);
    EXPECT_EQ(at(640, 795), LIGHT_SURFACE);  // status bar
    EXPECT_EQ(at(2, 2), LIGHT_SURFACE);      // menu bar
    // One row of the border colour separates the status bar from the page area.
    int border_rows = 0;
    for (int y = 700; y < 800; ++y) border_rows += at(640, y) == Rgba{226, 224, 218, 255};
    EXPECT_EQ(border_rows, 1);

    const std::string log = folivex::test::slurp(log_file());
    EXPECT_NE(log.find("] Folivex Reader 0.1.18 started\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] renderer: "), std::string::npos) << log;
}

TEST_F(ScreenshotRun, DarkThemeFromTheCommandLineOrTheSettingsFile) {
    const auto run = shoot("--dark");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(load());
    EXPECT_EQ(at(640, 300), DARK_BACKGROUND);
    EXPECT_EQ(at(640, 795), DARK_SURFACE);

    // A screenshot run reads only --settings, never the user's own file.
    const fs::path user = home_ / ".config/folivex-reader/folivex-reader-settings.txt";
    fs::create_directories(user.parent_path());
    std::ofstream(user) << "folivex-reader-settings 1\ntheme dark\n";
    EXPECT_EQ(shoot("").status, 0);
    ASSERT_TRUE(load());
    EXPECT_EQ(at(640, 300), LIGHT_BACKGROUND);

    EXPECT_EQ(shoot("--settings '" + user.string() + "'").status, 0);
    ASSERT_TRUE(load());
    EXPECT_EQ(at(640, 300), DARK_BACKGROUND);
    EXPECT_EQ(folivex::test::slurp(user), "folivex-reader-settings 1\ntheme dark\n");  // never written
}

TEST_F(ScreenshotRun, WindowSizeAndContentOnly) {
    auto run = shoot("--window 800x600");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(load());
    EXPECT_EQ(image_.width, 800);
    EXPECT_EQ(image_.height, 600);
    EXPECT_EQ(at(400, 595), LIGHT_SURFACE);

    run = shoot("--window 640x400 --content-only");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(load());
    EXPECT_EQ(image_.width, 640);
    EXPECT_EQ(image_.height, 400);
    EXPECT_EQ(at(320, 395), LIGHT_BACKGROUND);  // no status bar
}

// The rich test page with each image half pure red, half pure blue.
folivex::testsupport::ByteVec rich_document_with_images() {
    auto spec = folivex::testsupport::rich_page_document();
    for (auto [w, h] : spec.images) {
        folivex::testsupport::ByteVec rows;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint16_t pixel = x < w / 2 ? 0xF800 : 0x001F;
                rows.push_back(static_cast<std::uint8_t>(pixel >> 8));
                rows.push_back(static_cast<std::uint8_t>(pixel & 0xFF));
            }
        spec.image_bitmaps.push_back(
            folivex::testsupport::palm_bitmap({.width = w, .height = h, .depth = 16, .rows = rows}));
    }
    return spec.build();
}

TEST_F(ScreenshotRun, RichPageShowsItsImageInColourAndItsWholeListMark) {
    const auto bytes = rich_document_with_images();
    const fs::path doc = home_ / "rich.pdb";
    folivex::test::write_file(doc, bytes);
    for (const char* theme : {"", "--dark"}) {
        const auto run = shoot(std::string("--window 800x600 --content-only ") + theme + " '" + doc.string() + "'");
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(load());

        // The inline 32 x 24 image on the third line: a red left half beside a
        // blue right half.
        struct Box {
            int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
            void add(int x, int y) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        } red, blue;
        // Rows above the table: the red underlined run further down is left out.
        for (int y = 0; y < 74; ++y)
            for (int x = 0; x < 780; ++x) {
                const Rgba c = at(x, y);
                if (c == Rgba{255, 0, 0, 255}) red.add(x, y);
                if (c == Rgba{0, 0, 255, 255}) blue.add(x, y);
            }
        EXPECT_EQ(red.x1 - red.x0 + 1, 16) << theme;
        EXPECT_EQ(blue.x1 - blue.x0 + 1, 16) << theme;
        EXPECT_EQ(red.x1 + 1, blue.x0) << theme;
        EXPECT_EQ(red.y1 - red.y0 + 1, 24) << theme;
        EXPECT_EQ(red.y0, blue.y0) << theme;

        // The number mark "12." of the list item, which has no left margin,
        // is drawn whole: nothing is cut off at the area's left edge.
        const Rgba background = *theme ? DARK_BACKGROUND : LIGHT_BACKGROUND;
        int edge_ink = 0, mark_ink = 0;
        for (int y = 0; y < red.y0; ++y) {
            for (int x = 0; x < 12; ++x) edge_ink += at(x, y) != background;
            for (int x = 12; x < 40; ++x) mark_ink += at(x, y) != background;
        }
        EXPECT_EQ(edge_ink, 0) << theme;
        EXPECT_GT(mark_ink, 0) << theme;
    }
}

// A PalmDoc of a few pages to show behind the bars.
fs::path plain_document(const fs::path& home) {
    folivex::testsupport::PalmDocFile f;
    f.compression = 1;
    for (int i = 0; i < 3000; ++i) f.text += "Une ligne de texte pour remplir les pages du document.\n";
    const fs::path doc = home / "doc.pdb";
    folivex::test::write_file(doc, f.build());
    return doc;
}

TEST_F(ScreenshotRun, MenuBarAndToolBarAboveThePage) {
    const fs::path doc = plain_document(home_);
    // The tool bar ends 87 points down: the page area starts below it.
    ASSERT_EQ(shoot("'" + doc.string() + "'").status, 0);
    ASSERT_TRUE(load());
    EXPECT_EQ(at(4, 20), LIGHT_SURFACE);       // menu bar
    EXPECT_EQ(at(4, 60), LIGHT_SURFACE);       // tool bar
    EXPECT_EQ(at(4, 95), LIGHT_SURFACE);       // side panel
    EXPECT_EQ(at(850, 95), LIGHT_BACKGROUND);  // page area, right of the text

    // An open menu covers the page below the bars.
    ASSERT_EQ(shoot("--open-menu edition '" + doc.string() + "'").status, 0);
    ASSERT_TRUE(load());
    EXPECT_EQ(at(60, 120), LIGHT_SURFACE);

    // A narrow window puts the right-hand section on a second row.
    ASSERT_EQ(shoot("--window 900x700 '" + doc.string() + "'").status, 0);
    ASSERT_TRUE(load());
    EXPECT_EQ(at(4, 120), LIGHT_SURFACE);
    EXPECT_EQ(at(850, 145), LIGHT_BACKGROUND);
}

TEST_F(ScreenshotRun, FullScreenReadingShowsOnlyThePageAndItsBar) {
    const fs::path doc = plain_document(home_);
    ASSERT_EQ(shoot("--fullscreen '" + doc.string() + "'").status, 0);
    ASSERT_TRUE(load());
    EXPECT_EQ(at(4, 20), LIGHT_BACKGROUND);     // no menu bar
    EXPECT_EQ(at(640, 795), LIGHT_BACKGROUND);  // no status bar
    // The full-screen bar at the top centre, 10 points down.
    EXPECT_EQ(at(640, 12), LIGHT_SURFACE);
    EXPECT_NE(at(640, 5), LIGHT_SURFACE);

    ASSERT_EQ(shoot("--fullscreen --content-only --window 1280x800 '" + doc.string() + "'").status, 0);
    ASSERT_TRUE(load());
    EXPECT_NE(at(640, 12), LIGHT_SURFACE);
}

// How far a colour stands from another: the largest difference of a channel.
int contrast(const Rgba& a, const Rgba& b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

TEST_F(ScreenshotRun, OptionsWindowFramesItsWidgetsAndCentresItsTitle) {
    const struct {
        const char* args;
        Rgba surface, border, accent;
        bool dark;
    } themes[] = {
        {"", LIGHT_SURFACE, {226, 224, 218, 255}, {14, 107, 92, 255}, false},
        {"--dark", DARK_SURFACE, {46, 49, 54, 255}, {92, 201, 178, 255}, true},
    };
    for (const auto& t : themes) {
        const auto run = shoot(std::string("--dialog options ") + t.args);
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(load());
        // An outline stands out from the window's fill; text stands out more.
        auto outline = [&](int x, int y) { return contrast(at(x, y), t.surface) >= 40; };
        auto ink = [&](int x, int y) { return contrast(at(x, y), t.surface) >= 100; };

        // The selected radio buttons, filled with the accent: "Relative" in
        // the row "Taille", and the theme's own in "Couleurs".
        struct Dot {
            int x0, x1, y0, y1;
        };
        std::vector<Dot> dots;  // top to bottom
        for (int y = 0; y < image_.height; ++y) {
            int x0 = image_.width, x1 = -1;
            for (int x = 400; x < 880; ++x)
                if (at(x, y) == t.accent) x0 = std::min(x0, x), x1 = std::max(x1, x);
            if (x1 < 0) continue;
            if (!dots.empty() && dots.back().y1 == y - 1)
                dots.back() = {std::min(dots.back().x0, x0), std::max(dots.back().x1, x1), dots.back().y0, y};
            else
                dots.push_back({x0, x1, y, y});
        }
        ASSERT_EQ(dots.size(), 2u) << t.args;
        for (const Dot& d : dots) EXPECT_LE(d.x1 - d.x0, 16) << t.args;
        const int row_y = (dots[0].y0 + dots[0].y1) / 2;
        const int colour_x = (dots[1].x0 + dots[1].x1) / 2, colour_y = (dots[1].y0 + dots[1].y1) / 2;

        // The other radio of "Couleurs", below the selected one in the light
        // theme and above it in the dark one, shows its circle: its outline
        // crosses the column through its centre twice, with the fill between.
        const int step = t.dark ? -1 : 1;
        std::vector<int> crossings;
        for (int d = 12; d <= 44; ++d) {
            const int y = colour_y + step * d;
            if (outline(colour_x, y) && (crossings.empty() || std::abs(y - crossings.back()) > 2))
                crossings.push_back(y);
        }
        ASSERT_EQ(crossings.size(), 2u) << t.args;
        EXPECT_FALSE(outline(colour_x, (crossings[0] + crossings[1]) / 2)) << t.args;

        // "Absolue", the last item of the row "Taille", ends inside the
        // section: the section's edge and then the window's lie to its right,
        // the first with room to spare.
        int last_ink = -1;
        for (int x = 0; x < image_.width; ++x)
            if (ink(x, row_y)) last_ink = x;
        std::vector<int> edges;
        for (int x = last_ink + 1; x < image_.width; ++x)
            if (at(x, row_y) == t.border && at(x - 1, row_y) != t.border) edges.push_back(x);
        ASSERT_GE(edges.size(), 2u) << t.args;
        EXPECT_GE(edges[0] - last_ink, 8) << t.args;

        // Framed widgets: the combo boxes of the row "Taille" and
        // "Grossissement" and the two buttons at the bottom each have a top
        // and a bottom edge, long runs of outline across a row.
        auto runs_of_outline = [&](int y0, int y1, int length) {
            int rows = 0;
            for (int y = y0; y < y1; ++y) {
                int run = 0, longest = 0;
                for (int x = 400; x < 880; ++x) {
                    run = outline(x, y) && !ink(x, y) ? run + 1 : 0;
                    longest = std::max(longest, run);
                }
                rows += longest >= length;
            }
            return rows;
        };
        EXPECT_GE(runs_of_outline(row_y - 14, row_y + 14, 80), 2) << t.args;
        EXPECT_GE(runs_of_outline(std::max(row_y, colour_y) + 40, image_.height - 40, 40), 2) << t.args;

        // The title, "Options", is centred over the window, which is centred
        // on the screen.
        int title_x0 = image_.width, title_x1 = -1;
        for (int y = row_y - 100; y < row_y - 60; ++y)
            for (int x = 400; x < 880; ++x)
                if (ink(x, y)) title_x0 = std::min(title_x0, x), title_x1 = std::max(title_x1, x);
        ASSERT_GE(title_x1, title_x0) << t.args;
        EXPECT_NEAR((title_x0 + title_x1) / 2.0, image_.width / 2.0, 4) << t.args;
    }
}

TEST_F(ScreenshotRun, FallsBackToOpenGlWithoutVulkan) {
    const auto run = shoot("", "VK_ICD_FILENAMES=/nonexistent");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, written());
    // System libraries may add their own lines to standard error; ours is the first.
    const std::string first_line = run.err.substr(0, run.err.find('\n') + 1);
    EXPECT_TRUE(first_line.starts_with("warning: GPU renderer unavailable (")) << run.err;
    EXPECT_TRUE(first_line.ends_with("); trying the OpenGL renderer\n")) << run.err;
    const std::string log = folivex::test::slurp(log_file());
    EXPECT_NE(log.find("] GPU renderer unavailable ("), std::string::npos) << log;
    EXPECT_NE(log.find("] renderer: OpenGL"), std::string::npos) << log;
}

TEST_F(ScreenshotRun, AnOutputThatCannotBeCreatedEndsWithStatus1) {
    const fs::path missing = home_ / "no" / "out.png";
    const auto run = run_on_display("--screenshot '" + missing.string() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string error = "error: screenshot not written: " + missing.string() + ": No such file or directory\n";
    EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
    const std::string log = folivex::test::slurp(log_file());
    EXPECT_NE(log.find("] screenshot not written: " + missing.string() + ": No such file or directory\n"),
              std::string::npos)
        << log;
}

}  // namespace

namespace {

// Three occurrences of "baleine", the first at the top of the first page.
fs::path whale_document(const fs::path& home) {
    folivex::testsupport::PalmDocFile f;
    f.compression = 1;
    for (int i = 0; i < 400; ++i)
        f.text += i == 0 || i == 200 || i == 399 ? "baleine et mer.\n" : "Une ligne de texte sur la mer.\n";
    const fs::path doc = home / "whale.pdb";
    folivex::test::write_file(doc, f.build());
    return doc;
}

}  // namespace

TEST_F(ScreenshotRun, FindWaitsForTheSearchAndFillsTheFirstHit) {
    const fs::path doc = whale_document(home_);
    ASSERT_EQ(shoot("--find baleine '" + doc.string() + "'").status, 0);
    ASSERT_TRUE(load());
    // The first hit's fill, just inside its top-left corner (within the
    // accent outline), in the hit colour; the side panel takes the first 280
    // points.
    EXPECT_EQ(at(296, 97), (Rgba{252, 227, 160, 255}));
    const std::string log = folivex::test::slurp(log_file());
    EXPECT_NE(log.find("find \u00abbaleine\u00bb: 3 hits in "), std::string::npos) << log;
    EXPECT_NE(log.find("find: hit 1 (of those found so far) at 0\n"), std::string::npos) << log;
}

namespace {

// A manual page as many are made: a white column inside a dark green one,
// inline code with a background of its own holding the word searched for.
fs::path boxed_page(const fs::path& home) {
    const fs::path page = home / "manual.html";
    folivex::test::write_file(
        page, folivex::testsupport::to_bytes(
                  "<html><body><p>Haut de page</p>"
                  "<div style=\"background:#0c4b33;padding:24px\"><div style=\"background:white;padding:24px\">"
                  "<p>Lancez <code style=\"background:#e8efec;color:#0c4b33\">baleine</code> puis lisez.</p>"
                  "<p>Une ligne.</p><p>Une autre ligne.</p><p>Et une derni\xc3\xa8re.</p>"
                  "</div></div></body></html>"));
    return page;
}

}  // namespace

TEST_F(ScreenshotRun, NestedBackgroundsAndHitsOnTextWithItsOwnBackground) {
    const fs::path page = boxed_page(home_);
    constexpr Rgba GREEN{12, 75, 51, 255}, WHITE{255, 255, 255, 255};
    struct Case {
        const char* theme;
        Rgba hit;
        bool boxes_shown;  // the dark theme leaves the document's backgrounds out
    } cases[] = {
        {"", {252, 227, 160, 255}, true},
        {"--dark", {84, 64, 0, 255}, false},
    };
    for (const auto& c : cases) {
        const auto run = shoot(std::string("--window 800x400 --content-only --find baleine ") + c.theme + " '" +
                               page.string() + "'");
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(load());
        int x0 = image_.width, y0 = image_.height, x1 = -1, y1 = -1, hit = 0;
        for (int y = 0; y < image_.height; ++y)
            for (int x = 0; x < image_.width; ++x) {
                const Rgba p = at(x, y);
                if (p == GREEN) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                hit += p == c.hit;
            }
        // The hit fills the word's box (7 letters), not only a frame round the
        // code's background.
        EXPECT_GT(hit, 300) << c.theme;
        if (!c.boxes_shown) {
            EXPECT_EQ(x1, -1) << c.theme;
            continue;
        }
        // The white column covers most of the green box it lies in.
        ASSERT_GT(x1, x0) << c.theme;
        int white = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) white += at(x, y) == WHITE;
        EXPECT_GT(white, (x1 - x0 + 1) * (y1 - y0 + 1) / 2) << c.theme;
    }
}
