// A toolkit context set up as the reader's window sets up its own, for the
// tests and benchmarks that draw widgets or run the reader's frames without
// a screen.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "platform/input.hpp"
#include "platform/ui_fonts.hpp"

namespace folivex::testsupport {

// The window's size in points.
inline constexpr float WINDOW_WIDTH = 1280, WINDOW_HEIGHT = 800;

// The font atlas of a context: the toolkit's own (what the tests measure
// against) or the interface font the window builds.
enum class GuiFont : std::uint8_t { Toolkit, Interface };

// A toolkit context as the window sets it up, current while it lives: the
// window's size unless told another, no settings file, the platform's key
// map, and draw lists that may pass 65,536 vertices, as the window's
// renderers allow.
class GuiContext {
public:
    explicit GuiContext(GuiFont font = GuiFont::Toolkit, ImVec2 size = {WINDOW_WIDTH, WINDOW_HEIGHT})
        : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = size;
        io.IniFilename = nullptr;
        io.DeltaTime = 1.0f / 60;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        if (font == GuiFont::Interface) {
            platform::ui_fonts::build_atlas(1.0f);
        } else {
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        }
        platform::input::ImGuiFeeder{}.install_key_map();
    }
    ~GuiContext() { ImGui::DestroyContext(context_); }
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;

private:
    ImGuiContext* context_;
};

// The context of a process that keeps its applications to its end, as the
// benchmarks do: made at the first call, with the window's interface font.
inline void process_gui() { static GuiContext context(GuiFont::Interface); }

}  // namespace folivex::testsupport
