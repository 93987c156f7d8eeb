// Software rasterising of draw lists for tests that look at drawn text.
#include "memory_texture.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace folivex::platform::test {

// Draws ImGui draw lists into an RGBA image on the CPU and saves such images as PNG. ImGuiFrame
// brackets a standalone list with NewFrame and EndFrame; its comma expression starts the frame
// before the list gets ImGui's shared data. An ImGui context must already exist. The rasteriser
// then takes the filled list triangle by triangle, reading texture ids as MemoryTexture pointers.
ImGuiFrame::ImGuiFrame() : list((ImGui::NewFrame(), ImGui::GetDrawListSharedData())) {
    // The reset gives the list its first draw command and empties the clip stack, so the clip
    // rectangle has to be pushed after it.
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
}

ImGuiFrame::~ImGuiFrame() {
    list._ClearFreeMemory();
    ImGui::EndFrame();
}

void rasterize_draw_list(const ImDrawList& list, Image& img) {
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        const auto* tex = static_cast<const MemoryTexture*>(cmd.TextureId);
        // Written as i + 2 < ElemCount so that an empty command or a trailing partial triangle is
        // never read.
        for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
            const ImDrawVert* v[3];
            for (int k = 0; k < 3; ++k) v[k] = &list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i + k]];
            const float x0 = std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x});
            const float x1 = std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x});
            const float y0 = std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y});
            const float y1 = std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y});
            // Twice the signed area. Dividing the weights by it cancels the sign, so both windings
            // are filled; zero is skipped to avoid the division.
            const float area = (v[1]->pos.x - v[0]->pos.x) * (v[2]->pos.y - v[0]->pos.y) -
                               (v[2]->pos.x - v[0]->pos.x) * (v[1]->pos.y - v[0]->pos.y);
            if (area == 0) continue;
            for (int y = std::max(0, int(std::floor(y0))); y < std::min(img.h, int(std::ceil(y1))); ++y) {
                for (int x = std::max(0, int(std::floor(x0))); x < std::min(img.w, int(std::ceil(x1))); ++x) {
                    const float px = x + 0.5f, py = y + 0.5f;
                    float w[3];
                    for (int k = 0; k < 3; ++k) {
                        const ImDrawVert* a = v[(k + 1) % 3];
                        const ImDrawVert* b = v[(k + 2) % 3];
                        // Weight k comes from the edge opposite vertex k: 1 at that vertex, 0 on
                        // the edge, negative outside.
                        w[k] =
                            ((b->pos.x - a->pos.x) * (py - a->pos.y) - (b->pos.y - a->pos.y) * (px - a->pos.x)) / area;
                    }
                    // The small tolerance keeps rounding from leaving holes along edges shared by
                    // two triangles.
                    if (w[0] < -1e-4f || w[1] < -1e-4f || w[2] < -1e-4f) continue;
                    // One colour for the whole triangle, taken from its first vertex without
                    // interpolation.
                    const ImU32 col = v[0]->col;
                    float alpha = float(col >> 24) / 255.0f;
                    if (tex) {
                        const float u = w[0] * v[0]->uv.x + w[1] * v[1]->uv.x + w[2] * v[2]->uv.x;
                        const float t = w[0] * v[0]->uv.y + w[1] * v[1]->uv.y + w[2] * v[2]->uv.y;
                        // Nearest texel; the clamp matters at u = 1, where a 64-wide texture would
                        // give column 64 instead of 63.
                        const int tx = std::clamp(int(u * tex->w_), 0, tex->w_ - 1);
                        const int ty = std::clamp(int(t * tex->h_), 0, tex->h_ - 1);
                        // The texture acts as a coverage mask: its alpha counts, its colour is
                        // ignored.
                        alpha *= tex->rgba[(std::size_t(ty) * tex->w_ + tx) * 4 + 3] / 255.0f;
                    }
                    std::uint8_t* d = &img.rgba[(std::size_t(y) * img.w + x) * 4];
                    for (int c = 0; c < 3; ++c) {
                        const float s = float((col >> (8 * c)) & 0xFF);
                        // Source-over blending: 255 at alpha 128/255 over 0 gives 128. The image's
                        // own alpha byte stays as it was.
                        d[c] = std::uint8_t(std::lround(s * alpha + d[c] * (1 - alpha)));
                    }
                }
            }
        }
    }
}

bool write_png(const Image& img, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler installed, libpng reports failures by jumping back here, so this must
    // precede the writing calls.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.h; ++y) png_write_row(png, const_cast<png_bytep>(img.at(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

}  // namespace folivex::platform::test
