// Font discovery, validation, face metrics and the face registry.
#include "reader/layout/fonts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "platform/base/ascii.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/log.hpp"
#include "platform/base/numeric.hpp"
#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::reader::layout {

namespace {

using bytes::be16_at;
using bytes::be32_at;
using bytes::Bytes;

// Reinterprets the 16 bits as two's complement, so 0xFF38 becomes -200; font fields such as the
// hhea descender are signed.
std::int16_t i16(std::uint16_t v) { return static_cast<std::int16_t>(v); }

// The whole file, or none when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    bool ok = true;
    for (;;) {
        // A short read means either the end of the file or an error, and only ferror tells them
        // apart. A file of exactly 65536 bytes takes a second read that returns 0; an empty file
        // gives an empty vector, not none.
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        out.insert(out.end(), buf, buf + n);
        if (n < sizeof buf) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    if (!ok) return std::nullopt;
    return out;
}

// False when the four bytes do not all lie inside the file, so callers need no bounds check of
// their own. The cast matters because char may be signed.
bool tag_is(Bytes file, std::uint64_t at, std::string_view tag) {
    auto s = bytes::slice(file, at, 4);
    return s && std::equal(s->begin(), s->end(), tag.begin(), tag.end(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// Clamps to the nearest limit where a plain cast would wrap.
std::int32_t sat_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Candidates stand in order of preference, with a free substitute last. The four faces run
// regular, bold, italic, bold italic: find_system_fonts numbers its faces by this order and falls
// back to face 0, so the regular face must stay first.
const std::array<SystemFamily, 3>& system_families() {
    static const std::array<SystemFamily, 3> families = {{
        {"Verdana",
         {{{"verdana.ttf", {"Verdana.ttf", "verdana.ttf", "DejaVuSans.ttf"}},
           {"verdanab.ttf", {"Verdana_Bold.ttf", "Verdana Bold.ttf", "verdanab.ttf", "DejaVuSans-Bold.ttf"}},
           {"verdanai.ttf", {"Verdana_Italic.ttf", "Verdana Italic.ttf", "verdanai.ttf", "DejaVuSans-Oblique.ttf"}},
           {"verdanaz.ttf",
            {"Verdana_Bold_Italic.ttf", "Verdana Bold Italic.ttf", "verdanaz.ttf", "DejaVuSans-BoldOblique.ttf"}}}}},
        {"Times New Roman",
         {{{"times.ttf", {"Times_New_Roman.ttf", "Times New Roman.ttf", "times.ttf", "LiberationSerif-Regular.ttf"}},
           {"timesbd.ttf",
            {"Times_New_Roman_Bold.ttf", "Times New Roman Bold.ttf", "timesbd.ttf", "LiberationSerif-Bold.ttf"}},
           {"timesi.ttf",
            {"Times_New_Roman_Italic.ttf", "Times New Roman Italic.ttf", "timesi.ttf", "LiberationSerif-Italic.ttf"}},
           {"timesbi.ttf",
            {"Times_New_Roman_Bold_Italic.ttf", "Times New Roman Bold Italic.ttf", "timesbi.ttf",
             "LiberationSerif-BoldItalic.ttf"}}}}},
        {"Courier New",
         {{{"cour.ttf", {"Courier_New.ttf", "Courier New.ttf", "cour.ttf", "LiberationMono-Regular.ttf"}},
           {"courbd.ttf", {"Courier_New_Bold.ttf", "Courier New Bold.ttf", "courbd.ttf", "LiberationMono-Bold.ttf"}},
           {"couri.ttf",
            {"Courier_New_Italic.ttf", "Courier New Italic.ttf", "couri.ttf", "LiberationMono-Italic.ttf"}},
           {"courbi.ttf",
            {"Courier_New_Bold_Italic.ttf", "Courier New Bold Italic.ttf", "courbi.ttf",
             "LiberationMono-BoldItalic.ttf"}}}}},
    }};
    return families;
}

FontRegistry& FontRegistry::instance() {
    // Never destroyed: a detached worker may still ask at exit.
    static FontRegistry* registry = new FontRegistry;
    return *registry;
}

// The swap under the exclusive lock shows readers either the old set of 16 or the new one, never a
// mix. The old metrics end up in the parameter and are freed after the guard has released the
// lock.
void FontRegistry::replace(std::array<FaceMetrics, 16> metrics) {
    std::unique_lock guard(lock_);
    entries_.swap(metrics);
}

// Returns a copy, so the caller holds no lock and a later replace does not affect it. The mask
// keeps the index in range: 17 reads entry 1.
FaceMetrics FontRegistry::entry(FaceSlot face) const {
    std::shared_lock guard(lock_);
    return entries_.at(face & 15);
}

// An absolute name ignores the folder; otherwise exactly one slash is added when the folder lacks
// it.
std::string font_path(std::string_view folder, std::string_view name) {
    if (name.starts_with('/')) return std::string(name);
    std::string p(folder);
    if (!p.ends_with('/')) p += '/';
    p += name;
    return p;
}

// Scans the table directory at `start`, whose 16-byte records begin 12 bytes in. The result has at
// least min_len bytes, which is what lets callers read fixed offsets below that length without
// checking.
std::optional<std::span<const std::uint8_t>> find_font_table(Bytes file, std::uint64_t start, std::string_view tag,
                                                             std::uint64_t min_len) {
    // Bounding start first also keeps the sums below from wrapping.
    if (start > file.size()) return std::nullopt;
    const auto count = be16_at(file, start + 4);
    if (!count) return std::nullopt;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::uint64_t rec = start + 12 + 16 * i;
        // Later records lie further on, so the first one outside the file ends the search. Past
        // this test the two reads of offset and length cannot fail.
        if (!bytes::in_bounds(file.size(), rec, 16)) break;
        if (!tag_is(file, rec, tag)) continue;
        const std::uint64_t off = *be32_at(file, rec + 8), len = *be32_at(file, rec + 12);
        // A table that is too short or runs past the file is passed over, and a later record with
        // the same tag may still serve.
        if (len < min_len) continue;
        // Table offsets count from the beginning of the file, not from `start`; in a collection
        // the two differ.
        if (auto t = bytes::slice(file, off, len)) return *t;
    }
    return std::nullopt;
}

// Picks the first aspect ratio entry that covers square pixels, follows its offset to a group, and
// reads that group's height records. None means no usable ratio or group; a group without usable
// records gives an empty list.
std::optional<std::vector<VdmxRecord>> parse_vdmx(Bytes t) {
    const std::uint64_t n = t.size();
    if (n < 6) return std::nullopt;
    const std::uint64_t ratios = *be16_at(t, 4);
    std::optional<std::uint64_t> chosen;
    for (std::uint64_t i = 0; i < ratios && !chosen; ++i) {
        const std::uint64_t at = 6 + 4 * i;
        if (!bytes::in_bounds(n, at, 4)) continue;
        const std::uint8_t x = t[at + 1], y0 = t[at + 2], y1 = t[at + 3];
        // An x of 0 matches every ratio; otherwise x must lie within y0 to y1. So 1 with 1..1 is
        // taken, and 2 with 1..1 is not.
        if (x == 0 || (y0 <= x && x <= y1)) chosen = i;
    }
    if (!chosen) return std::nullopt;
    // The group offsets follow the whole ratio list, two bytes each: with two ratios and the
    // second chosen, the offset is read at 6 + 8 + 2 = 16.
    const auto group = be16_at(t, 6 + 4 * ratios + 2 * *chosen);
    if (!group) return std::nullopt;
    const auto count = be16_at(t, *group);
    if (!count) return std::nullopt;
    std::vector<VdmxRecord> out;
    for (std::uint64_t i = 0; i < *count; ++i) {
        // The group's header takes four bytes, of which only the count is used.
        const std::uint64_t at = *group + 4 + 6 * i;
        // A truncated group keeps the records read so far.
        if (!bytes::in_bounds(n, at, 6)) break;
        VdmxRecord r{*be16_at(t, at), i16(*be16_at(t, at + 2)), i16(*be16_at(t, at + 4))};
        // A record without positive height is dropped, so line_metrics scales the face's own
        // values for that size instead.
        if (r.y_max > r.y_min) out.push_back(r);
    }
    return out;
}

// Returns where the font's table directory starts: 0 for a plain file, the first font's offset for
// a collection. Callers pass it to find_font_table as `start`.
std::optional<std::uint64_t> validate_font(Bytes file) {
    const std::uint64_t n = file.size();
    if (n < 4) return std::nullopt;
    std::uint64_t f = 0;
    if (tag_is(file, 0, "ttcf")) {
        if (n < 12) return std::nullopt;
        const std::uint64_t count = *be32_at(file, 8);
        if (count == 0 || !bytes::in_bounds(n, 12, 4 * count)) return std::nullopt;
        // Every offset in the collection must point into the file, although only the first font is
        // used.
        for (std::uint64_t i = 0; i < count; ++i)
            if (*be32_at(file, 12 + 4 * i) >= n) return std::nullopt;
        if (n < 16) return std::nullopt;
        f = *be32_at(file, 12);
        if (!bytes::in_bounds(n, f, 4)) return std::nullopt;
    }
    // A signature that cannot be read compares unequal to the number and is rejected too.
    if (!tag_is(file, f, "true") && !tag_is(file, f, "OTTO") && be32_at(file, f) != 0x00010000u) return std::nullopt;
    const auto tables = be16_at(file, f + 4);
    // Requires the whole directory to fit, which is why the loop below can dereference its reads
    // unchecked.
    if (!tables || *tables == 0 || !bytes::in_bounds(n, f + 12, 16 * std::uint64_t{*tables})) return std::nullopt;
    bool cmap = false, head = false, hhea = false, hmtx = false, maxp = false, outlines = false;
    for (std::uint64_t i = 0; i < *tables; ++i) {
        const std::uint64_t rec = f + 12 + 16 * i;
        // One table reaching outside the file rejects the font, even a table this reader has no
        // use for.
        if (!bytes::in_bounds(n, *be32_at(file, rec + 8), *be32_at(file, rec + 12))) return std::nullopt;
        cmap |= tag_is(file, rec, "cmap");
        head |= tag_is(file, rec, "head");
        hhea |= tag_is(file, rec, "hhea");
        hmtx |= tag_is(file, rec, "hmtx");
        maxp |= tag_is(file, rec, "maxp");
        // Either outline format will do. The tag "CFF " needs its trailing space to make four
        // bytes.
        outlines |= tag_is(file, rec, "glyf") || tag_is(file, rec, "CFF ");
    }
    if (!(cmap && head && hhea && hmtx && maxp && outlines)) return std::nullopt;
    return f;
}

// Returns default metrics when the file is invalid or one of the three required tables is absent
// or too short; VDMX is optional.
FaceMetrics face_file_metrics(Bytes file) {
    FaceMetrics m;
    const auto f = validate_font(file);
    if (!f) return m;
    // Each minimum length is the end of the last field read below: 18 + 2 for head, 8 + 2 for
    // hhea, 76 + 2 for OS/2.
    const auto head = find_font_table(file, *f, "head", 20);
    const auto hhea = find_font_table(file, *f, "hhea", 10);
    const auto os2 = find_font_table(file, *f, "OS/2", 78);
    if (!head || !hhea || !os2) return m;
    const std::uint16_t upem = *be16_at(*head, 18);
    // line_metrics divides by this value, so it must not be 0.
    m.units_per_em = upem < 2 ? 1 : upem;
    const std::int32_t asc = i16(*be16_at(*hhea, 4)), desc = i16(*be16_at(*hhea, 6)), gap = i16(*be16_at(*hhea, 8));
    m.win_ascent = *be16_at(*os2, 74);
    m.win_descent = *be16_at(*os2, 76);
    // What the hhea line height has beyond the win height, at least 0. With ascent 1900, descent
    // -500, gap 100 and win values 1900 and 480, it is 2500 - 2380 = 120.
    m.external_leading = static_cast<std::uint32_t>(std::max(0, asc + gap - desc - m.win_ascent - m.win_descent));
    std::vector<VdmxRecord> records;
    if (auto vdmx = find_font_table(file, *f, "VDMX", 6))
        if (auto r = parse_vdmx(*vdmx)) records = std::move(*r);
    // Set even when the list is empty: line_metrics uses the face's own figures only if records is
    // present.
    m.records = std::move(records);
    return m;
}

// Searches the folders and builds the font definitions, the metrics and the report of found faces
// together, without touching the registry; install_fonts puts the result into effect.
SystemFonts find_system_fonts(const FontFolders& folders) {
    using platform::text::FontData;
    using platform::text::FontDefinitions;
    SystemFonts out;
    out.definitions = FontDefinitions::defaults();
    const FontDefinitions defaults = FontDefinitions::defaults();
    auto default_list = [&](std::string_view family) {
        auto it = defaults.families.find(family);
        return it == defaults.families.end() ? std::vector<std::string>{} : it->second;
    };
    const auto proportional = default_list(platform::text::PROPORTIONAL);
    const auto monospace = default_list(platform::text::MONOSPACE);

    struct Found {
        std::string data_name;  // empty: not found
        FaceMetrics metrics;
    };
    // `faces` below keeps pointers to these values. They survive later insertions because std::map
    // never moves its nodes; a container that relocates its elements would leave them dangling.
    std::map<std::string_view, Found> by_key;  // one search per key file in a set-up
    // Slots 0 and 2 share the first family, so slot 2 finds all its faces already in by_key.
    static constexpr std::array<std::size_t, 4> FAMILY_OF_SLOT = {0, 1, 0, 2};

    for (std::uint8_t slot = 0; slot < 4; ++slot) {
        out.setup.slot_names[slot] = std::string(SLOT_FONT_NAMES[slot]);
        const SystemFamily& family = system_families()[FAMILY_OF_SLOT[slot]];
        std::array<const Found*, 4> faces{};
        for (std::size_t face = 0; face < 4; ++face) {
            const FaceFiles& files = family.faces[face];
            auto it = by_key.find(files.key);
            if (it == by_key.end()) {
                Found found;
                // Names are the outer loop and folders the inner one: a preferred name in the last
                // folder wins over the next name in the core folder.
                for (std::string_view name : files.candidates) {
                    std::vector<std::string> paths{font_path(folders.core, name)};
                    for (const auto& dir : folders.others) paths.push_back(font_path(dir, name));
                    for (const auto& path : paths) {
                        auto data = read_file(path);
                        if (!data) continue;
                        if (!validate_font(*data)) {
                            logfile::log(fmt::format("fonts: {} is not a valid TrueType/OpenType file, skipped", path));
                            continue;
                        }
                        // The metrics must be read before the bytes are moved into the font data
                        // below.
                        found.metrics = face_file_metrics(*data);
                        found.data_name = "system:" + path;
                        auto fd = std::make_shared<FontData>();
                        fd->bytes = std::move(*data);
                        out.definitions.font_data[found.data_name] = std::move(fd);
                        break;
                    }
                    if (!found.data_name.empty()) break;
                }
                // A failed search is stored as well, with an empty data_name, so it is not
                // repeated for another slot.
                it = by_key.emplace(files.key, std::move(found)).first;
            }
            faces[face] = &it->second;
        }
        // A missing face stands in with the slot's regular face, then the text layer's own faces.
        for (std::size_t face = 0; face < 4; ++face) {
            // Four faces to a slot: slot 3 with face 1 is index 13.
            const FaceSlot index = static_cast<FaceSlot>(slot * 4 + face);
            const Found* own = faces[face];
            const Found* regular = faces[0];
            const Found* used = !own->data_name.empty() ? own : !regular->data_name.empty() ? regular : nullptr;
            out.setup.found[index] = !own->data_name.empty();
            out.metrics[index] = used ? used->metrics : FaceMetrics{};
            std::vector<std::string> list;
            if (used) list.push_back(used->data_name);
            const auto& tail = slot == 3 ? monospace : proportional;
            list.insert(list.end(), tail.begin(), tail.end());
            out.definitions.families[std::string(FACE_FAMILY_NAMES[index])] = std::move(list);
        }
    }
    return out;
}

// Gives only the wording for the log line; the setting is reported as off either way. Case and
// surrounding white space do not matter, so " OFF " counts as off, and a value that is not valid
// UTF-8 is treated like an unset one.
std::string cleartype_reason() {
    const char* v = std::getenv("FOLIVEX_CLEARTYPE");
    if (v && utf8::is_valid(v)) {
        const std::string_view raw = v;
        std::u32string text;
        for (std::size_t i = 0; i < raw.size();) text.push_back(utf8::next_char(raw, i));
        std::u32string_view s = text;
        while (!s.empty() && unicode::is_white_space(s.front())) s.remove_prefix(1);
        while (!s.empty() && unicode::is_white_space(s.back())) s.remove_suffix(1);
        using ascii::lower;
        if (s.size() == 3 && lower(s[0]) == U'o' && lower(s[1]) == U'f' && lower(s[2]) == U'f')
            return "FOLIVEX_CLEARTYPE=off";
    }
    return "not Windows";
}

FontSetup install_fonts(platform::text::FreeTypeFonts& fonts, const FontFolders& folders) {
    SystemFonts found = find_system_fonts(folders);
    // Only the definitions are moved out; the metrics and the set-up in `found` are still needed
    // below.
    fonts.set_definitions(std::move(found.definitions));
    FontRegistry::instance().replace(found.metrics);
    logfile::log(fmt::format("cleartype: off ({})", cleartype_reason()));
    logfile::log(fmt::format("fonts: {}", fmt::join(found.setup.slot_names, ", ")));
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < 16; ++i)
        if (!found.setup.found[i]) missing.push_back(FACE_FAMILY_NAMES[i]);
    if (missing.empty())
        logfile::log("fonts: all 16 faces found");
    else
        logfile::log(
            fmt::format("fonts: missing {} (fallback: the slot's regular face or {}'s, bold and italic simulated)",
                        fmt::join(missing, ", "), platform::text::TEXT_LAYER_NAME));
    return found.setup;
}

// Line height, ascent and external leading in pixels at pixel size n. A VDMX record for exactly
// that size gives ascent and descent; otherwise they are scaled from font units.
LineMetrics line_metrics(const FaceMetrics& e, std::uint32_t n) {
    // These figures serve a face without records. At n = 16 they give ascent 16 (16.09 rounded)
    // and descent 3 (3.36 rounded), so a height of 19.
    std::int64_t units = 2048, win_asc = 2059, win_desc = 430, leading = 0;
    const std::vector<VdmxRecord>* records = nullptr;
    if (e.records) {
        units = std::max<std::int64_t>(e.units_per_em, 1);
        win_asc = e.win_ascent;
        win_desc = e.win_descent;
        leading = e.external_leading;
        records = &*e.records;
    }
    std::int64_t a = 0, d = 0;
    const VdmxRecord* hit = nullptr;
    if (records)
        for (const auto& r : *records)
            if (r.pixel_height == n) {
                hit = &r;
                break;
            }
    // A record replaces ascent and descent only; the leading is scaled in both cases. y_min is
    // negated because it lies below the baseline: y_max 15 and y_min -4 give 15 and 4.
    if (hit) {
        a = hit->y_max;
        d = -std::int64_t{hit->y_min};
    } else {
        // Rounds n × win_asc / units to the nearest integer, halves up, without floating point:
        // adding half the divisor before the division does the rounding.
        a = (2 * std::int64_t{n} * win_asc + units) / (2 * units);
        d = (2 * std::int64_t{n} * win_desc + units) / (2 * units);
    }
    // 2 × n × leading stays below 2^65 only when leading is small, which
    // hhea values guarantee; compute in 128 bits all the same.
    const auto g =
        static_cast<std::int64_t>((2 * static_cast<unsigned __int128>(n) * static_cast<std::uint64_t>(leading) +
                                   static_cast<std::uint64_t>(units)) /
                                  (2 * static_cast<std::uint64_t>(units)));
    // Saturates because n can be any 32-bit value, and the scaled results may exceed the signed
    // range.
    return {sat_i32(a + d), sat_i32(a), sat_i32(g)};
}

// Looks up the registry's current entry, so results can change after install_fonts. The slot is
// taken modulo 4: 5 reads as slot 1.
LineMetrics face_metrics(std::uint8_t slot, bool bold, bool italic, std::uint32_t pixel_size) {
    return FontRegistry::instance().with_entry(face_slot(slot & 3, bold, italic),
                                               [&](const FaceMetrics& e) { return line_metrics(e, pixel_size); });
}

std::uint32_t pixel_size_u32(float px) { return sat_cast<std::uint32_t>(px); }

}  // namespace folivex::reader::layout
