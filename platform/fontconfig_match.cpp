// One fontconfig match, with every object it creates released.
#include "platform/fontconfig_match.hpp"

#include <fontconfig/fontconfig.h>

namespace folivex::platform {

// Builds a pattern from the name and the wanted character, lets fontconfig complete it, then takes
// the single best match. Every failure, such as an unparsable name or a match lacking the
// character, gives an empty result.
std::optional<FontFile> match_font(const std::string& name_pattern, char32_t needs, bool scalable_only) {
    if (!FcInit()) return std::nullopt;
    FcPattern* pat = name_pattern.empty() ? FcPatternCreate()
                                          : FcNameParse(reinterpret_cast<const FcChar8*>(name_pattern.c_str()));
    if (!pat) return std::nullopt;
    if (needs != 0) {
        FcCharSet* cs = FcCharSetCreate();
        FcCharSetAddChar(cs, static_cast<FcChar32>(needs));
        FcPatternAddCharSet(pat, FC_CHARSET, cs);
        FcCharSetDestroy(cs);  // the pattern holds its own reference
    }
    if (scalable_only) FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    // Both substitutions must come before the match: FcFontMatch expects a pattern they have
    // already filled in.
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return std::nullopt;
    std::optional<FontFile> out;
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    // The best match is only the closest face and may lack `needs`, so its own character set is
    // checked.
    const bool covers = needs == 0 || (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch &&
                                       FcCharSetHasChar(has, static_cast<FcChar32>(needs)));
    if (covers && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        int index = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // `file` points into `match`, so the path is copied before the pattern is destroyed.
        out = FontFile{reinterpret_cast<const char*>(file), index < 0 ? 0 : index};
    }
    FcPatternDestroy(match);
    return out;
}

}  // namespace folivex::platform
