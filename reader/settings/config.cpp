// Reading, writing and comparing: the settings file's grammar (header line,
// tokens with quoting and escapes, keyed lines), its limits, and the
// component-wise path comparisons.
//
// Index of this file:
// [SECTION] Characters, numbers and the tokens of a line
// [SECTION] Path keys, legacy text-size steps and paths the file cannot hold
// [SECTION] Document records, marks and keyword values
// [SECTION] Reading: the file's place, its limits and its grammar
// [SECTION] Writing: escaped values and the settings text
// [SECTION] Path comparison
#include "reader/settings/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/base/ascii.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/log.hpp"
#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::reader::settings {

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Characters, numbers and the tokens of a line
//-----------------------------------------------------------------------------

// The character at `i` and its length (a malformed byte alone; the reader
// decodes the file lossily first, so the text is valid anyway).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    std::size_t next = i;
    const char32_t c = utf8::next_char(s, next);
    len = next - i;
    return c;
}

using unicode::is_white_space;

template <typename T>
std::optional<T> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<float> parse_float(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    float value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Words separated by white space, no quoting (the header line).
std::vector<std::string_view> split_space(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0, len = 0;
    while (i < line.size()) {
        while (i < line.size() && is_white_space(decode_at(line, i, len))) i += len;
        if (i >= line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !is_white_space(decode_at(line, i, len))) i += len;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// --- tokens -----------------------------------------------------------------

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The tokens of one line, or none when the line is malformed as a whole.
std::optional<std::vector<std::string>> tokenize(std::string_view line) {
    std::vector<std::string> out;
    const std::size_t n = line.size();
    std::size_t i = 0, len = 0;
    while (true) {
        while (i < n && is_white_space(decode_at(line, i, len))) i += len;
        if (i >= n) break;
        if (line[i] != '"') {
            const std::size_t start = i;
            while (i < n) {
                const char32_t c = decode_at(line, i, len);
                if (is_white_space(c)) break;
                if (c == '"') return std::nullopt;
                i += len;
            }
            out.emplace_back(line.substr(start, i - start));
            continue;
        }
        std::string token;
        bool closed = false;
        ++i;
        while (i < n) {
            const char c = line[i];
            if (c == '"') {
                ++i;
                closed = true;
                break;
            }
            if (c != '\\') {
                token += c;
                ++i;
                continue;
            }
            if (i + 1 >= n) return std::nullopt;
            switch (line[i + 1]) {
                case '"':
                    token += '"';
                    break;
                case '\\':
                    token += '\\';
                    break;
                case 'n':
                    token += '\n';
                    break;
                case 'r':
                    token += '\r';
                    break;
                case 't':
                    token += '\t';
                    break;
                case 'u': {
                    std::size_t j = i + 2;
                    if (j >= n || line[j] != '{') return std::nullopt;
                    ++j;
                    const std::size_t digits_start = j;
                    while (j < n && is_hex(line[j]) && j - digits_start < 7) ++j;
                    const std::size_t digits = j - digits_start;
                    if (digits < 1 || digits > 6 || j >= n || line[j] != '}') return std::nullopt;
                    std::uint32_t cp = 0;
                    std::from_chars(line.data() + digits_start, line.data() + j, cp, 16);
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
                    utf8::append(token, static_cast<char32_t>(cp));
                    i = j + 1;
                    continue;
                }
                default:
                    return std::nullopt;
            }
            i += 2;
        }
        if (!closed) return std::nullopt;
        if (i < n && !is_white_space(decode_at(line, i, len))) return std::nullopt;
        out.push_back(std::move(token));
    }
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Path keys, legacy text-size steps and paths the file cannot hold
//-----------------------------------------------------------------------------

// --- paths ------------------------------------------------------------------

std::vector<std::string_view> path_components(std::string_view p) {
    std::vector<std::string_view> out;
    const bool rooted = !p.empty() && p.front() == '/';
    if (rooted) out.emplace_back("/");
    std::size_t i = 0;
    bool first = true;
    while (i <= p.size()) {
        const std::size_t slash = std::min(p.find('/', i), p.size());
        const std::string_view part = p.substr(i, slash - i);
        if (!part.empty()) {
            // Only a leading "." of a relative path is a component of its own.
            if (part != "." || (first && !rooted)) out.push_back(part);
        }
        first = false;
        i = slash + 1;
    }
    return out;
}

// A hashable text that is equal for two paths exactly when their components are.
std::string component_key(const std::filesystem::path& p) {
    std::string key;
    for (const auto part : path_components(p.native())) key += fmt::format("{}:{}", part.size(), part);
    return key;
}

// --- legacy text size --------------------------------------------------------

constexpr std::array<float, 8> STEP_FACTORS = {1.44f,      1.2f,       1.0f,       0.8333333f,
                                               0.6944444f, 0.5787037f, 0.4822531f, 0.4018776f};

std::uint8_t step_for_text_size(float v) {
    if (v <= 0) return 7;
    const float r = v / 18.0f;
    std::uint8_t best = 0;
    float best_distance = std::numeric_limits<float>::infinity();
    for (std::uint8_t k = 0; k < STEP_FACTORS.size(); ++k) {
        const float d = std::fabs(STEP_FACTORS[k] - r);
        if (d < best_distance) {
            best_distance = d;
            best = k;
        }
    }
    return best;
}

// --- writing ----------------------------------------------------------------

std::mutex& reported_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<std::string>& reported_paths() {
    static auto* s = new std::set<std::string>;
    return *s;
}

// A path the file cannot hold is left out, and said so once per process.
bool writable_path(const std::filesystem::path& p) {
    if (utf8::is_valid(p.native())) return true;
    bool fresh;
    {
        std::lock_guard lock(reported_mutex());
        fresh = reported_paths().insert(p.native()).second;
    }
    if (fresh) logfile::log(fmt::format("settings: {} not kept, its path is not UTF-8", utf8::lossy(p.native())));
    return false;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Document records, marks and keyword values
//-----------------------------------------------------------------------------

DocRecord& Settings::document_record(const FileIdentity& identity) {
    const auto it = std::find_if(documents.begin(), documents.end(), [&](const DocRecord& r) {
        return r.size == identity.size && r.mtime == identity.mtime && components_equal(r.path, identity.path);
    });
    if (it != documents.end()) {
        std::rotate(documents.begin(), it, it + 1);
    } else {
        documents.insert(documents.begin(), DocRecord{identity.path, identity.size, identity.mtime, std::nullopt, {}});
    }
    trim_documents();
    return documents.front();
}

void Settings::trim_documents() {
    if (documents.size() <= KEPT_DOCUMENTS) return;
    std::vector<DocRecord> kept;
    kept.reserve(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (i < KEPT_DOCUMENTS || !documents[i].marks.empty()) kept.push_back(std::move(documents[i]));
    }
    documents = std::move(kept);
}

void insert_mark(std::vector<MarkRecord>& marks, MarkRecord mark) {
    const auto at = std::upper_bound(marks.begin(), marks.end(), mark.offset,
                                     [](std::uint32_t offset, const MarkRecord& m) { return offset < m.offset; });
    marks.insert(at, std::move(mark));
}

std::uint8_t parse_assoc(std::string_view word) {
    if (word == "ask") return 0;
    if (word == "never") return 1;
    return 2;
}

std::uint8_t parse_panel_tab(std::string_view word) {
    if (word == "signets") return 0;
    if (word == "sommaire") return 1;
    if (word == "recents") return 2;
    return 255;
}

std::string_view panel_tab_word(PanelTab tab) {
    switch (tab) {
        case PanelTab::Sommaire:
            return "sommaire";
        case PanelTab::Recents:
            return "recents";
        case PanelTab::Signets:
            break;
    }
    return "signets";
}

//-----------------------------------------------------------------------------
// [SECTION] Reading: the file's place, its limits and its grammar
//-----------------------------------------------------------------------------

std::optional<std::filesystem::path> settings_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path folder;
    if (xdg != nullptr && xdg[0] == '/') {
        folder = std::filesystem::path(xdg) / "folivex-reader";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = std::filesystem::path(home) / ".config" / "folivex-reader";
    } else {
        return std::nullopt;
    }
    return folder / "folivex-reader-settings.txt";
}

// --- reading ----------------------------------------------------------------

namespace {

// The file's lines, without a byte-order mark and with the CR of a CRLF
// line end dropped.
std::vector<std::string_view> settings_lines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> lines;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t lf = text.find('\n', i);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(i, end - i);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        i = end + 1;
    }
    return lines;
}

// The version a header line of this format names, whatever it is; none for
// another first line.
std::optional<std::uint32_t> header_version(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string_view first = text.substr(0, text.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    const auto header = split_space(first);
    if (header.size() != 2 || header[0] != SETTINGS_HEADER) return std::nullopt;
    return parse_unsigned<std::uint32_t>(header[1]);
}

class SettingsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "settings"; }
    std::string message(int value) const override {
        switch (static_cast<LeftAsIs>(value)) {
            case LeftAsIs::LaterVersion:
                return "a settings file of a later version, left as it is";
            case LeftAsIs::NotSettings:
                return "not a settings file of this version, left as it is";
            case LeftAsIs::TooLarge:
                return "settings file too large, left as it is";
        }
        return "settings file left as it is";
    }
};

}  // namespace

const std::error_category& settings_category() {
    // Never destroyed: a save may run while the process ends.
    static const auto* category = new SettingsCategory;
    return *category;
}

std::error_code make_error_code(LeftAsIs why) { return {static_cast<int>(why), settings_category()}; }

std::string ReadError::message() const {
    switch (kind) {
        case Kind::TooLarge:
            return "settings file too large";
        case Kind::WrongVersion:
            return "not a settings file of this version";
        case Kind::Io:
            break;
    }
    return io.message();
}

std::expected<std::optional<Settings>, ReadError> read_settings(const std::filesystem::path& path) {
    if (!atomic_file::is_system_path(path)) {
        return std::unexpected(ReadError{ReadError::Kind::Io, std::make_error_code(std::errc::invalid_argument)});
    }
    // Non-blocking, so that a named pipe in place of the file cannot hang the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Settings>{};
        return std::unexpected(ReadError{ReadError::Kind::Io, {errno, std::generic_category()}});
    }
    // One byte past the limit tells a file that is too large, without reading it all.
    std::string bytes(MAX_SETTINGS_BYTES + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(ReadError{ReadError::Kind::Io, {err, std::generic_category()}});
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > MAX_SETTINGS_BYTES) return std::unexpected(ReadError{ReadError::Kind::TooLarge, {}});
    bytes.resize(got);
    // Decoded line by line: an unread record keeps its bytes as they are.
    auto settings = parse_settings(bytes);
    if (!settings) {
        const auto version = header_version(bytes);
        return std::unexpected(
            ReadError{ReadError::Kind::WrongVersion, {}, version && *version > SETTINGS_VERSION ? *version : 0});
    }
    return std::optional<Settings>(std::move(*settings));
}

namespace {

// The settings read so far, with what later lines refer to: whether a
// font-size line was taken (it wins over an older text-size line), and the
// document record that last and mark lines belong to.
struct SettingsReading {
    static constexpr std::size_t NO_RECORD = static_cast<std::size_t>(-1);
    Settings s;
    bool font_size_taken = false;
    std::optional<float> text_size;
    std::size_t current = NO_RECORD;
    std::unordered_map<std::string, std::size_t> by_identity;
    // The last unread record takes the last and mark lines that follow.
    bool unread_open = false;
};

using Tokens = std::vector<std::string>;

// A font line's face name, matched without regard to ASCII case.
bool same_font_name(std::string_view f, std::string_view name) { return ascii::equal_folded(f, name); }

// The lines of the look: theme, text size and faces. False for another key.
bool look_line(const Tokens& t, SettingsReading& r) {
    Settings& s = r.s;
    const std::string_view key = t[0];
    const std::size_t n = t.size();
    if (key == "theme" && n == 2) {
        if (t[1] == "light") s.theme = 0;
        if (t[1] == "dark") s.theme = 1;
    } else if (key == "font-size" && n == 4) {
        const auto step = parse_unsigned<std::uint8_t>(t[1]);
        const auto mag = parse_unsigned<std::uint8_t>(t[3]);
        const bool mode_ok = t[2] == "relative" || t[2] == "absolute";
        if (step && *step < 8 && mode_ok && mag && *mag >= 1 && *mag <= 4) {
            s.text_scale = TextScale{t[2] == "absolute", *step, *mag};
            r.font_size_taken = true;
        }
    } else if (key == "text-size" && n == 2) {
        if (const auto v = parse_float(t[1]); v && std::isfinite(*v)) r.text_size = *v;
    } else if (key == "font" && n == 3) {
        const auto slot = std::find(FONT_SLOTS.begin(), FONT_SLOTS.end(), t[1]);
        const auto name = std::find_if(FONT_NAMES.begin(), FONT_NAMES.end(),
                                       [&](std::string_view f) { return same_font_name(f, t[2]); });
        if (slot != FONT_SLOTS.end() && name != FONT_NAMES.end()) {
            s.fonts[static_cast<std::size_t>(slot - FONT_SLOTS.begin())] = std::string(*name);
        }
    } else {
        return false;
    }
    return true;
}

// The lines of the window: the side panel, its tab, the association and
// the recent files. False for another key.
bool window_line(const Tokens& t, Settings& s) {
    const std::string_view key = t[0];
    const std::size_t n = t.size();
    if (key == "panel" && (n == 2 || n == 3)) {
        if (t[1] == "1") s.panel_shown = true;
        if (t[1] == "0") s.panel_shown = false;
        if (n == 3) {
            const auto w = parse_unsigned<std::uint16_t>(t[2]);
            if (w && *w >= MIN_PANEL_WIDTH && *w <= MAX_PANEL_WIDTH) s.panel_width = *w;
        }
    } else if (key == "panel-width" && n == 2) {
        const auto w = parse_unsigned<std::uint16_t>(t[1]);
        if (w && *w >= MIN_PANEL_WIDTH && *w <= MAX_PANEL_WIDTH) s.panel_width = *w;
    } else if (key == "tab" && n == 2) {
        const auto tab = parse_panel_tab(t[1]);
        if (tab != 255) s.panel_tab = static_cast<PanelTab>(tab);
    } else if (key == "assoc" && n == 2) {
        const auto a = parse_assoc(t[1]);
        if (a != 2) s.assoc = a;
    } else if (key == "recent" && n == 2) {
        const std::filesystem::path p(t[1]);
        if (!t[1].empty() && s.recent.size() < MAX_RECENT &&
            std::none_of(s.recent.begin(), s.recent.end(), [&](const auto& r) { return components_equal(r, p); })) {
            s.recent.push_back(p);
        }
    } else {
        return false;
    }
    return true;
}

// The lines of the documents: a doc line opens (or finds again) a record,
// a broken one leaves none open; last and mark lines fill the open one.
void document_line(const Tokens& t, SettingsReading& r) {
    Settings& s = r.s;
    const std::string_view key = t[0];
    const std::size_t n = t.size();
    if (key == "doc" && n == 4) {
        const auto size = parse_unsigned<std::uint64_t>(t[2]);
        const auto mtime = parse_unsigned<std::uint64_t>(t[3]);
        if (t[1].empty() || !size || !mtime) {
            r.current = SettingsReading::NO_RECORD;
            return;
        }
        std::filesystem::path p(t[1]);
        std::string id = fmt::format("{}:{}:{}", *size, *mtime, component_key(p));
        const auto [it, fresh] = r.by_identity.try_emplace(std::move(id), s.documents.size());
        if (fresh) s.documents.push_back(DocRecord{std::move(p), *size, *mtime, std::nullopt, {}});
        r.current = it->second;
    } else if (key == "last" && n == 2) {
        const auto off = parse_unsigned<std::uint32_t>(t[1]);
        if (off && r.current != SettingsReading::NO_RECORD) s.documents[r.current].last = *off;
    } else if (key == "mark" && n == 4) {
        const auto off = parse_unsigned<std::uint32_t>(t[1]);
        const auto created = parse_unsigned<std::uint64_t>(t[2]);
        if (off && created && r.current != SettingsReading::NO_RECORD &&
            s.documents[r.current].marks.size() < MAX_MARKS) {
            insert_mark(s.documents[r.current].marks, MarkRecord{t[3], *created, *off});
        }
    }
}

bool readable_doc_line(const std::optional<Tokens>& t) {
    return t && t->size() == 4 && (*t)[0] == "doc" && !(*t)[1].empty() && parse_unsigned<std::uint64_t>((*t)[2]) &&
           parse_unsigned<std::uint64_t>((*t)[3]);
}

// A doc line that cannot be read opens an unread record, kept as the file
// holds it (`raw`), and the last and mark lines after it join that record
// (their marks would otherwise be lost at the next save, or be taken for
// the marks of the record before). Any other line with words closes it.
// True when the line went to an unread record.
bool unread_line(std::string_view raw, std::string_view line, const std::optional<Tokens>& toks, std::size_t number,
                 SettingsReading& r) {
    const auto words = split_space(line);
    if (words.empty()) return false;
    // A last line's lone CR is a line end too (it would read as one when
    // written back with a line feed after it).
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view key = words.front();
    if (key == "doc" && !readable_doc_line(toks)) {
        r.s.unread.push_back(UnreadRecord{number, fmt::format("{}\n", raw)});
        r.current = SettingsReading::NO_RECORD;
        r.unread_open = true;
        return true;
    }
    if (r.unread_open && (key == "last" || key == "mark")) {
        r.s.unread.back().text += fmt::format("{}\n", raw);
        return true;
    }
    r.unread_open = false;
    return false;
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) {
    const std::vector<std::string_view> lines = settings_lines(text);
    if (lines.empty() || header_version(text) != SETTINGS_VERSION) return std::nullopt;
    SettingsReading r;
    std::string decoded;
    for (std::size_t li = 1; li < lines.size(); ++li) {
        std::string_view line = lines[li];
        if (!utf8::is_valid(line)) line = decoded = utf8::lossy(line);
        const auto toks = tokenize(line);
        if (unread_line(lines[li], line, toks, li + 1, r) || !toks || toks->empty()) continue;
        if (!look_line(*toks, r) && !window_line(*toks, r.s)) document_line(*toks, r);
    }
    if (!r.font_size_taken && r.text_size) r.s.text_scale = TextScale{false, step_for_text_size(*r.text_size), 1};
    r.s.trim_documents();
    return std::move(r.s);
}

//-----------------------------------------------------------------------------
// [SECTION] Writing: escaped values and the settings text
//-----------------------------------------------------------------------------

std::string escape_value(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0, len = 0;
    while (i < text.size()) {
        const char32_t c = decode_at(text, i, len);
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

namespace {

// The lines before the document records: header, single values, recent files.
std::string head_text(const Settings& s) {
    std::string text = fmt::format("{} {}\n", SETTINGS_HEADER, SETTINGS_VERSION);
    text += s.theme != 0 ? "theme dark\n" : "theme light\n";
    text += fmt::format("font-size {} {} {}\n", s.text_scale.step, s.text_scale.absolute ? "absolute" : "relative",
                        s.text_scale.magnification);
    for (std::size_t k = 0; k < FONT_SLOTS.size(); ++k) {
        text += fmt::format("font {} {}\n", FONT_SLOTS[k], escape_value(s.fonts[k]));
    }
    text += s.panel_shown ? "panel 1\n" : "panel 0\n";
    text += fmt::format("panel-width {}\n", s.panel_width);
    text += fmt::format("tab {}\n", panel_tab_word(s.panel_tab));
    text += s.assoc != 0 ? "assoc never\n" : "assoc ask\n";
    for (const auto& p : s.recent) {
        if (writable_path(p)) text += fmt::format("recent {}\n", escape_value(p.native()));
    }
    return text;
}

bool unread_fits(const std::string& text, const UnreadRecord& u) {
    return text.size() + u.text.size() <= MAX_SETTINGS_BYTES;
}

}  // namespace

void number_unread(Settings& s) {
    if (s.unread.empty()) return;
    std::string text = head_text(s);
    std::size_t line = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (UnreadRecord& u : s.unread) {
        if (!unread_fits(text, u)) continue;
        text += u.text;
        u.line = line;
        line += static_cast<std::size_t>(std::count(u.text.begin(), u.text.end(), '\n'));
    }
}

std::string settings_text(const Settings& s) {
    std::string text = head_text(s);
    // Records that could not be read come first: no one could make them
    // again, while the limit leaves out the records used least lately.
    for (const UnreadRecord& u : s.unread) {
        if (!unread_fits(text, u)) {
            logfile::log(fmt::format("settings: the unread record of line {} left out, the file would pass {} bytes",
                                     u.line, MAX_SETTINGS_BYTES));
            continue;
        }
        text += u.text;
    }
    const auto left_out = [&](std::size_t from) {
        logfile::log(fmt::format("settings: {} document(s) left out, the file would pass {} bytes",
                                 s.documents.size() - from, MAX_SETTINGS_BYTES));
    };
    for (std::size_t i = 0; i < s.documents.size(); ++i) {
        const DocRecord& r = s.documents[i];
        if (!writable_path(r.path)) continue;
        std::string block = fmt::format("doc {} {} {}\n", escape_value(r.path.native()), r.size, r.mtime);
        if (r.last) block += fmt::format("last {}\n", *r.last);
        if (text.size() + block.size() > MAX_SETTINGS_BYTES) {
            left_out(i);
            return text;
        }
        text += block;
        for (const auto& m : r.marks) {
            const std::string line = fmt::format("mark {} {} {}\n", m.offset, m.created, escape_value(m.label));
            if (text.size() + line.size() > MAX_SETTINGS_BYTES) {
                left_out(i);
                return text;
            }
            text += line;
        }
    }
    return text;
}

std::expected<void, std::error_code> write_settings(const std::filesystem::path& path, const Settings& settings) {
    if (!atomic_file::is_system_path(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Through a link the temporary file goes beside the file it names, so
    // the rename replaces that file and leaves the link in place.
    const auto target = link_target(path);
    if (!target) return std::unexpected(target.error());
    if (const auto parent = target->parent_path(); !parent.empty()) {
        if (auto made = make_private_folders(parent); !made) return std::unexpected(made.error());
    }
    // The file lists the documents read and the marks' labels: a file kept
    // private stays so, and a new one is.
    unsigned mode = 0600;
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    return atomic_file::write_file_atomically(*target, settings_text(settings), mode);
}

std::expected<std::filesystem::path, std::error_code> link_target(const std::filesystem::path& path) {
    constexpr int MAX_LINKS = 40;
    std::filesystem::path at = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        // A missing file is made where the chain ends; another failure shows at the write.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        if (links == MAX_LINKS) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        std::error_code ec;
        const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
        if (ec) return std::unexpected(ec);
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
}

std::expected<void, std::error_code> make_private_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty();) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
            break;
        }
        if (errno != ENOENT) return std::unexpected(std::error_code(errno, std::generic_category()));
        missing.push_back(at);
        const std::filesystem::path parent = at.parent_path();
        if (parent == at) break;
        at = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;  // made meanwhile by another window
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        // The file-creation mask may have taken some of the owner's bits.
        ::chmod(it->c_str(), 0700);
    }
    return {};
}

//-----------------------------------------------------------------------------
// [SECTION] Path comparison
//-----------------------------------------------------------------------------

bool components_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_components(a.native()) == path_components(b.native());
}

std::vector<std::string> normalize_path(const std::filesystem::path& path) {
    std::string absolute = path.native();
    if (!path.empty() && !path.native().starts_with('/')) {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        if (!ec) absolute = (cwd / path).native();
    }
    std::vector<std::string> out;
    for (const auto part : path_components(absolute)) {
        if (part == "/") {
            out.emplace_back("/");
        } else if (part == ".") {
            continue;
        } else if (part == "..") {
            const bool only_root = out.empty() || (out.size() == 1 && out.front() == "/");
            if (!only_root) out.emplace_back("..");
        } else {
            out.push_back(utf8::lossy(part));
        }
    }
    return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components_equal(a, b) || normalize_path(a) == normalize_path(b);
}

std::filesystem::path recent_entry(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    std::filesystem::path out = absolute.root_path();
    for (const auto& part : absolute.relative_path()) {
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

}  // namespace folivex::reader::settings
