// The settings file: the user's settings and what the reader remembers of
// each document (where it was left, the user's bookmarks), read from and
// written to one text file per user, and the path comparisons that decide
// whether two paths name the same document.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "reader/layout/style.hpp"

namespace folivex::reader::config {

// The side panel's tab; the numbers are those of the file and the command line.
enum class PanelTab : std::uint8_t { Signets = 0, Sommaire = 1, Recents = 2 };

// The text-size setting of the layout.
using layout::TextScale;

inline constexpr std::string_view SETTINGS_HEADER = "folivex-reader-settings";
inline constexpr std::uint32_t SETTINGS_VERSION = 1;
inline constexpr std::size_t MAX_SETTINGS_BYTES = 8 * 1024 * 1024;
inline constexpr std::size_t MAX_RECENT = 10;
inline constexpr std::size_t MAX_MARKS = 1000;
inline constexpr std::size_t KEPT_DOCUMENTS = 500;
inline constexpr std::uint16_t MIN_PANEL_WIDTH = 200, MAX_PANEL_WIDTH = 520;

inline constexpr std::array<std::string_view, 16> FONT_NAMES = {
    "Verdana",      "Times New Roman", "Courier New", "Palatino Linotype", "Arial",    "Consolas", "Corbel",
    "Trebuchet MS", "Comic Sans MS",   "Constantia",  "Lucida Console",    "Segoe UI", "Tahoma",   "Georgia",
    "Calibri",      "Candara"};
inline constexpr std::array<std::string_view, 4> FONT_SLOTS = {"default", "serif", "sans-serif", "monospace"};

struct MarkRecord {
    std::string label;
    std::uint64_t created = 0;
    std::uint32_t offset = 0;
    bool operator==(const MarkRecord&) const = default;
};

struct DocRecord {
    std::filesystem::path path;  // canonical
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::optional<std::uint32_t> last;
    std::vector<MarkRecord> marks;  // sorted by offset, ties in insertion order
    bool operator==(const DocRecord&) const = default;
};

// A document record whose doc line cannot be read (a damaged number, a
// lost token or quote): its lines exactly as the file holds them, the doc
// line and the last and mark lines after it, each ended by a line feed.
// They are written back untouched, so that mending the line by hand brings
// the record's marks back; its number says where it was read.
struct UnreadRecord {
    std::size_t line = 0;  // the doc line's number in the file read, from 1
    std::string text;
    // Where it was read is no part of what it holds.
    bool operator==(const UnreadRecord& other) const { return text == other.text; }
};

// What identifies a document file across runs (canonical path, size,
// modification time); the loader fills it.
struct FileIdentity {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
};

struct Settings {
    std::uint8_t theme = 0;  // 0 light, 1 dark
    TextScale text_scale;
    std::array<std::string, 4> fonts = {"Verdana", "Times New Roman", "Verdana", "Courier New"};
    bool panel_shown = true;
    std::uint16_t panel_width = 280;
    PanelTab panel_tab = PanelTab::Signets;
    std::uint8_t assoc = 0;                     // 0 ask, 1 never
    std::vector<std::filesystem::path> recent;  // most recent first
    std::vector<DocRecord> documents;           // most recently used first
    std::vector<UnreadRecord> unread;           // in the file's order, written before `documents`

    // The record of that identity, moved (or created) at the front.
    DocRecord& document_record(const FileIdentity& identity);
    // Keeps the first KEPT_DOCUMENTS records and, after them, those with marks.
    void trim_documents();

    bool operator==(const Settings&) const = default;
};

// The default place of the file, from XDG_CONFIG_HOME or HOME; none without either.
std::optional<std::filesystem::path> settings_path();

struct ReadError {
    enum class Kind : std::uint8_t { Io, TooLarge, WrongVersion };
    Kind kind = Kind::Io;
    std::error_code io;
    // WrongVersion: the version a header of this format names when it is a
    // later one than this version reads, else 0.
    std::uint32_t later_version = 0;
    std::string message() const;
};

// Why a save leaves the settings file as it is: the file holds something
// this version could not read whole, which a write of its own would lose.
enum class LeftAsIs : int { LaterVersion = 1, NotSettings, TooLarge };
const std::error_category& settings_category();
std::error_code make_error_code(LeftAsIs why);

// Absent when there is no file.
std::expected<std::optional<Settings>, ReadError> read_settings(const std::filesystem::path& path);
// None when the header line is wrong. Lines that are not UTF-8 are read as
// decoded lossily; an unread record keeps their bytes.
std::optional<Settings> parse_settings(std::string_view text);
// Writes the file `path` names: through a symbolic link, the file it points
// to (the link stays), keeping that file's permission bits; a new file is
// private to its owner (0600), and so are the folders made for it (0700).
std::expected<void, std::error_code> write_settings(const std::filesystem::path& path, const Settings& settings);
// The file a path stands for: the path itself, or the end of the chain of
// symbolic links it starts (relative targets taken from the link's folder).
// A target need not exist; a loop, or more than 40 links, is an error.
std::expected<std::filesystem::path, std::error_code> link_target(const std::filesystem::path& path);
// Makes the missing folders of `folder`, each private to its owner (0700);
// the folders there already are left as they are.
std::expected<void, std::error_code> make_private_folders(const std::filesystem::path& folder);
// The whole file text as `write_settings` stores it (paths that are not UTF-8
// and documents past the size limit left out, with a log line).
std::string settings_text(const Settings& settings);
// Sets each unread record's line to where `settings_text` puts it.
void number_unread(Settings& settings);

std::string escape_value(std::string_view text);
std::uint8_t parse_assoc(std::string_view word);      // 0 ask, 1 never, 2 other
std::uint8_t parse_panel_tab(std::string_view word);  // 0, 1, 2, or 255
std::string_view panel_tab_word(PanelTab tab);
void insert_mark(std::vector<MarkRecord>& marks, MarkRecord mark);

// Paths equal component by component (repeated and trailing separators, and
// "." components other than a leading one, do not count).
bool components_equal(const std::filesystem::path& a, const std::filesystem::path& b);
// The absolute form's components as texts, ".." kept (symbolic links are not resolved).
std::vector<std::string> normalize_path(const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The path as the recent list holds it: made absolute against the working
// folder without resolving links; "." and empty components drop out, ".."
// stays.
std::filesystem::path recent_entry(const std::filesystem::path& path);

}  // namespace folivex::reader::config

template <>
struct std::is_error_code_enum<folivex::reader::config::LeftAsIs> : std::true_type {};
