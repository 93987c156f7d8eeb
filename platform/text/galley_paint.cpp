// Galley → ImDrawList quads through the glyph atlas.
#include "platform/text/galley_paint.hpp"

namespace folivex::platform::text {

namespace {

// Draws quads into one draw list while keeping at most one texture of its own on the list's stack.
// The destructor pops it, so an early return from paint_galley leaves the stack balanced too.
struct Emitter {
    ImDrawList& list;
    Texture* current = nullptr;
    bool pushed = false;

    void use(Texture* t) {
        if (t == current) return;
        if (pushed) list.PopTextureID();
        list.PushTextureID(static_cast<ImTextureID>(t->id()));
        pushed = true;
        current = t;
    }
    ~Emitter() {
        if (pushed) list.PopTextureID();
    }
    // A quad whose top edge leans right by `top_shift` and bottom by `bottom_shift`.
    void quad(ImVec2 a, ImVec2 b, float top_shift, float bottom_shift, ImVec2 uv0, ImVec2 uv1, ImU32 col) {
        list.PrimReserve(6, 4);
        list.PrimQuadUV({a.x + top_shift, a.y}, {b.x + top_shift, a.y}, {b.x + bottom_shift, b.y},
                        {a.x + bottom_shift, b.y}, uv0, {uv1.x, uv0.y}, uv1, {uv0.x, uv1.y}, col);
    }
};

}  // namespace

void paint_galley(ImDrawList& list, const Galley& galley, Vec2 pos, Color32 fallback, GlyphAtlas& atlas,
                  FreeTypeFonts& fonts, GalleyLayers layers) {
    const float ppp = galley.pixels_per_point > 0 ? galley.pixels_per_point : 1.0f;
    pos = {round_to_pixel(pos.x, ppp), round_to_pixel(pos.y, ppp)};
    Emitter em{list};
    // Pass 0 draws backgrounds and pass 1 everything else, so the background of a later row cannot
    // cover the ink of an earlier one. Ink runs [1, 2), Backgrounds [0, 1) and any other value [0,
    // 2).
    const int first_pass = layers == GalleyLayers::Ink ? 1 : 0;
    const int end_pass = layers == GalleyLayers::Backgrounds ? 1 : 2;
    for (int pass = first_pass; pass < end_pass; ++pass) {
        for (const auto& row : galley.rows) {
            const float ox = pos.x + round_to_pixel(row.pos.x, ppp), oy = pos.y + round_to_pixel(row.pos.y, ppp);
            for (const auto& q : row.mesh) {
                if ((q.kind == QuadKind::Background) != (pass == 0)) continue;
                const Color32 c = q.fallback_color ? fallback : q.color;
                if (c.a == 0) continue;
                if (q.kind != QuadKind::Glyph) {
                    const AtlasEntry* w = atlas.white(em.current);
                    if (!w) return;
                    em.use(w->texture);
                    // Both UV corners are the same point, so the whole quad samples one spot and
                    // comes out as a flat colour.
                    em.quad({ox + q.rect.min.x, oy + q.rect.min.y}, {ox + q.rect.max.x, oy + q.rect.max.y}, 0, 0,
                            {w->u0, w->v0}, {w->u0, w->v0}, c.packed());
                    continue;
                }
                const AtlasEntry* e = atlas.find(fonts, q.face, q.glyph, q.pixel_size);
                if (!e || !e->texture) continue;
                em.use(e->texture);
                // left, top, width and height count physical pixels, hence the divisions: at ppp
                // 2, a top of 20 puts y0 10 points above the baseline.
                const float x0 = ox + q.origin.x + static_cast<float>(e->left) / ppp;
                const float y0 = oy + q.origin.y - static_cast<float>(e->top) / ppp;
                const float x1 = x0 + static_cast<float>(e->width) / ppp;
                const float y1 = y0 + static_cast<float>(e->height) / ppp;
                const float base = oy + q.origin.y;
                // Each edge shifts by its height above the baseline, so the baseline itself stays
                // put: with slant 0.2, a top 10 above moves right by 2 and a bottom 5 below moves
                // left by 1.
                em.quad({x0, y0}, {x1, y1}, q.slant * (base - y0), q.slant * (base - y1), {e->u0, e->v0},
                        {e->u1, e->v1}, c.packed());
            }
        }
    }
}

}  // namespace folivex::platform::text
