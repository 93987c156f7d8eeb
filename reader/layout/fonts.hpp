// The sixteen reading faces: finding their files among the system's fonts,
// registering them with the text layer under fixed family names, and the
// process-wide registry of their vertical metrics that answers line metrics
// at a pixel size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/freetype_fonts.hpp"
#include "platform/text/measurer.hpp"

namespace folivex::reader::layout {

// Faces are numbered slot × 4 + face: slots default, serif, sans-serif,
// monospace; faces regular, bold, italic, bold italic (= italic × 2 + bold).
using FaceSlot = std::uint8_t;
inline constexpr FaceSlot face_slot(std::uint8_t slot, bool bold, bool italic) {
    return static_cast<FaceSlot>(slot * 4 + (italic ? 2 : 0) + (bold ? 1 : 0));
}

inline constexpr std::array<std::string_view, 16> FACE_FAMILY_NAMES = {
    "folivex-default", "folivex-default-bold", "folivex-default-italic", "folivex-default-bold-italic",
    "folivex-serif",   "folivex-serif-bold",   "folivex-serif-italic",   "folivex-serif-bold-italic",
    "folivex-sans",    "folivex-sans-bold",    "folivex-sans-italic",    "folivex-sans-bold-italic",
    "folivex-mono",    "folivex-mono-bold",    "folivex-mono-italic",    "folivex-mono-bold-italic",
};

inline constexpr std::array<std::string_view, 4> SLOT_FONT_NAMES = {"Verdana", "Times New Roman", "Verdana",
                                                                    "Courier New"};

inline constexpr std::string_view CORE_FONTS_FOLDER = "/usr/share/fonts/truetype/msttcorefonts";
inline constexpr std::array<std::string_view, 10> FONT_FOLDERS = {
    "/usr/share/fonts/msttcore",
    "/usr/share/fonts/truetype/liberation",
    "/usr/share/fonts/truetype/liberation2",
    "/usr/share/fonts/liberation-serif",
    "/usr/share/fonts/liberation-mono",
    "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/dejavu-sans-fonts",
    "/usr/share/fonts/TTF",
    "/Library/Fonts",
    "/System/Library/Fonts/Supplemental",
};

// The key file (the family's Windows file name for the face) and the file
// names tried for it, in order.
struct FaceFiles {
    std::string_view key;
    std::vector<std::string_view> candidates;
};

struct SystemFamily {
    std::string_view name;
    std::array<FaceFiles, 4> faces;  // regular, bold, italic, bold italic
};

// Verdana, Times New Roman and Courier New, with their free stand-ins last.
const std::array<SystemFamily, 3>& system_families();

// Where the search looks: the core-fonts folder first, then the others in
// order. Tests point these at folders of their own.
struct FontFolders {
    std::string core{CORE_FONTS_FOLDER};
    std::vector<std::string> others{FONT_FOLDERS.begin(), FONT_FOLDERS.end()};
};

struct VdmxRecord {
    std::uint16_t pixel_height = 0;
    std::int16_t y_max = 0, y_min = 0;
    friend bool operator==(const VdmxRecord&, const VdmxRecord&) = default;
};

struct FaceMetrics {
    // None: no usable metrics (the other fields then mean nothing).
    std::optional<std::vector<VdmxRecord>> records;
    std::uint32_t external_leading = 0;  // font units
    std::uint16_t units_per_em = 1;
    std::uint16_t win_ascent = 0, win_descent = 0;
    friend bool operator==(const FaceMetrics&, const FaceMetrics&) = default;
};

// Whole pixels.
struct LineMetrics {
    std::int32_t height = 0, ascent = 0, gap = 0;
    friend bool operator==(const LineMetrics&, const LineMetrics&) = default;
};

struct FontSetup {
    std::array<bool, 16> found{};  // the face's own file was found and registered
    std::array<std::string, 4> slot_names;
    friend bool operator==(const FontSetup&, const FontSetup&) = default;
};

// The vertical metrics of the sixteen faces, replaced whole by each set-up.
class FontRegistry {
public:
    static FontRegistry& instance();
    void replace(std::array<FaceMetrics, 16> metrics);
    // A copy of one entry, taken under the read lock.
    FaceMetrics entry(FaceSlot face) const;
    // The line metrics of one entry, computed under the read lock (no copy).
    template <class F>
    auto with_entry(FaceSlot face, F&& f) const {
        std::shared_lock guard(lock_);
        return f(entries_[face & 15]);
    }

private:
    mutable std::shared_mutex lock_;
    std::array<FaceMetrics, 16> entries_;
};

struct SystemFonts {
    platform::text::FontDefinitions definitions;
    FontSetup setup;
    std::array<FaceMetrics, 16> metrics;
};

// The folder joined with the file name by one "/"; a name starting with "/"
// replaces the folder.
std::string font_path(std::string_view folder, std::string_view name);

// The bytes of the first table record of the font at `font_start` with
// `tag`, at least `min_len` long and inside the file.
std::optional<std::span<const std::uint8_t>> find_font_table(std::span<const std::uint8_t> file,
                                                             std::uint64_t font_start, std::string_view tag,
                                                             std::uint64_t min_len);
std::optional<std::vector<VdmxRecord>> parse_vdmx(std::span<const std::uint8_t> table);

// Whether the bytes are a TrueType/OpenType font (or a collection whose
// first font is one) with the tables text needs; gives the first font's start.
std::optional<std::uint64_t> validate_font(std::span<const std::uint8_t> file);
// The metrics of a valid font file.
FaceMetrics face_file_metrics(std::span<const std::uint8_t> file);

// The search; never fails.
SystemFonts find_system_fonts(const FontFolders& folders = {});
// The whole set-up: search, hand the definitions to the text layer (from its
// next frame on), replace the registry, log the outcome.
FontSetup install_fonts(platform::text::FreeTypeFonts& fonts, const FontFolders& folders = {});
// The reason the "cleartype: off" line gives, from FOLIVEX_CLEARTYPE.
std::string cleartype_reason();

// Line metrics of a face at a pixel size from the registry; never fails.
LineMetrics face_metrics(std::uint8_t slot, bool bold, bool italic, std::uint32_t pixel_size);
// Pure form of the same computation on one registry entry.
LineMetrics line_metrics(const FaceMetrics& entry, std::uint32_t pixel_size);
// A float pixel size as the metric queries take it: truncated, negative to
// 0, beyond 4294967040 to 4294967295.
std::uint32_t pixel_size_u32(float px);

}  // namespace folivex::reader::layout
