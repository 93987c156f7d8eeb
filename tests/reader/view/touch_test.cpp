// The page view under a headless toolkit context: a drag with the mouse
// selects text, the same drag with a finger scrolls the page.
#include <gtest/gtest.h>
#include <imgui.h>

#include "format/read/open_document.hpp"
#include "platform/text/text_layer.hpp"
#include "reader/view/view.hpp"
#include "tests/support/gui_context.hpp"
#include "tests/support/isilo_pages.hpp"
#include "tests/support/null_texture.hpp"

namespace folivex::reader::view {
namespace {

using testsupport::NullTexture;

// One page with the view state that outlives a frame. The toolkit context is declared first, so it
// exists before the text layer and is destroyed after it.
struct Headless {
    testsupport::GuiContext gui{testsupport::GuiFont::Toolkit, {640, 400}};
    platform::text::TextLayer text{[](int w, int h) { return std::make_shared<NullTexture>(w, h); }};
    std::shared_ptr<const read::Document> doc;
    PageCache pages;
    ImageCache images;
    std::optional<std::uint32_t> shown;
    std::optional<ImageCarrier> carrier;
    std::uint64_t pass = 0;

    Headless() {
        // Lines of 54 bytes are added until 20,000 is reached, 371 of them, so the page is far
        // taller than the 400-point window and has room to scroll.
        testsupport::PageDocSpec s;
        while (s.text.size() < 20000) s.text += "Une ligne de texte assez longue pour remplir la page.\n";
        doc = *read::doc::open_document(s.build());
    }

    // Runs one whole frame with the pointer at `mouse`. `touch` names the source of a press and is
    // given only on the frame where the button goes down; the later frames of a drag pass nothing.
    void frame(ImVec2 mouse, bool down, std::optional<bool> touch) {
        ImGuiIO& io = ImGui::GetIO();
        // A fixed step keeps click timing independent of the machine's speed.
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        text.begin_frame(1.0f);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("centre", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ReadingAreaInputs in;
        in.state = ReadingAreaInputs::Open{doc.get(), &pages, &images, 1, 0, &shown};
        in.carrier = &carrier;
        in.text = &text;
        in.pass = ++pass;
        in.touch_input = touch;
        in.repaint = [] {};
        view::reading_area(in);
        ImGui::End();
        ImGui::Render();
    }
    // Reads from the cache the frames draw with, so it shows the scroll and selection left by the
    // last frame.
    LaidOutPage& page() { return *laid_out(pages.get(*doc, 0)); }
};

TEST(PageView, MouseDragsSelectAndTouchDragsScroll) {
    for (const bool touch : {false, true}) {
        Headless h;
        for (int k = 0; k < 3; ++k) h.frame({300, 300}, false, std::nullopt);
        h.frame({300, 300}, true, touch);
        // Ten moves of 10 points, from 300 down to 200: the 100 points that a finger must scroll.
        for (float y = 290; y >= 200; y -= 10) h.frame({300, y}, true, std::nullopt);
        h.frame({300, 200}, false, std::nullopt);
        h.frame({300, 200}, false, std::nullopt);
        const auto& view = h.page().view;
        if (touch) {
            EXPECT_NEAR(view.scroll_offset, 100, 1);
            // An empty selection, with both ends equal, passes as well as none.
            EXPECT_FALSE(view.selection && view.selection->first != view.selection->second);
        } else {
            EXPECT_EQ(view.scroll_offset, 0);
            ASSERT_TRUE(view.selection);
            EXPECT_NE(view.selection->first, view.selection->second);
        }
    }
}

TEST(PageView, DoubleAndTripleClicksSelectAWordAndItsParagraph) {
    // Each line of the page is 54 bytes, its own between line breaks; the
    // pointer lies over "remplir" on line 16.
    const struct {
        const char* what;
        int clicks;
        std::pair<std::uint32_t, std::uint32_t> selection;
    } cases[] = {
        {"a double click selects the word", 2, {847, 854}},
        {"a triple click selects its line of the paragraph", 3, {810, 863}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Headless h;
        for (int k = 0; k < 3; ++k) h.frame({300, 300}, false, std::nullopt);
        // Each click is a press frame and a release frame at one spot, 1/30 s in all, well inside
        // the toolkit's double-click time.
        for (int k = 0; k < c.clicks; ++k) {
            h.frame({300, 300}, true, false);
            h.frame({300, 300}, false, std::nullopt);
        }
        // Kept after the last release.
        h.frame({300, 300}, false, std::nullopt);
        EXPECT_EQ(h.page().view.selection, c.selection);
    }
}

}  // namespace
}  // namespace folivex::reader::view
