// The command line and the program's entry: parsing into LaunchOptions, the
// usage text, the watchdog of screenshot runs and the exit statuses of a
// screenshot run.
#include "reader/launch.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/base/fault.hpp"
#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "reader/logsetup.hpp"
#include "reader/opening/load_thread.hpp"
#include "reader/words.hpp"

namespace folivex::reader::launch {

// Turns the raw arguments into a filled LaunchOptions, a request for the help or the version, or
// an error with its message, and turns the end of a screenshot run into an exit status. parse_args
// walks the list once and hands an option that takes a value, together with the next argument, to
// one of three readers, which write into the same LaunchOptions. combination_error compares the
// options after that walk, so their order on the command line does not affect its checks. A
// screenshot run ends through finish_screenshot_run, which empties two mutex-guarded slots, or
// through the watchdog if that fires first.
const std::string_view USAGE =
    R"(usage: folivex-reader [<file.pdb>] [--page N] [--scroll Y] [--follow-link N] [--follow <href>]
                      [--path <source>[#ancre]] [--dark] [--open-menu <menu>]
                      [--dialog <info|shortcuts|about|options|assoc>]
                      [--find <text>] [--settings <file>] [--fullscreen]
                      [--screenshot <out.png>] [--window WxH] [--content-only]
                      [--panel <sommaire|signets|recents>]
       folivex-reader --version

  <file.pdb>              an iSilo or PalmDoc document (.pdb, .prc), or a text or HTML
                          file (.txt, .htm, .log, .py…), converted when it is opened
  --screenshot <out.png> open the document, capture the 1280x800 window as PNG, quit
                          (settings: only those of --settings, read and never written)
  --window WxH            with --screenshot: size of the window (and of the capture) in
                          physical pixels, e.g. 1000x800, drawn 1 point per pixel
  --content-only          with --screenshot: show and capture the reading area only (no
                          menu, tool bar, side panel nor status bar), 1 point per pixel
  --panel <tab>           with --screenshot: show the side panel, on that tab (sommaire,
                          signets or recents)
  --settings <file>       settings file to read and write instead of the user's
  --page N                page shown (0-based; without it nor --scroll, the document
                          reopens where it was left; past the end: the last page)
  --scroll Y              start Y points down the page (default 0)
  --follow-link N         follow the N-th link (from 0) of that page first (a URL is not
                          opened during a --screenshot run; with --path, the link is looked
                          for on the page --path shows)
  --follow <href>         follow the link of the page shown (with --path, of the page it
                          shows) that leads to another document as <href>: the link's
                          target written exactly as in the document, that document's name
                          and its anchor, e.g. b/p2.htm#ancre (case matters); with
                          --follow-link N, the link is looked for on the page that link
                          reaches; exits with code 2 when the link leads nowhere (no such
                          link on the page, its document not beside it, or not opening)
  --path <source>         show the page that was made from the file <source>, at its anchor
                          when one is given (ref/43/003/016.htm#top); <source> is the file's
                          path from the folder of the document's first page, letter case
                          ignored and `\` taken as `/`; the anchor's case matters; works only
                          with a document that kept the names of its pages (made with them
                          exported), else the run exits with code 2, as it does for a page
                          or an anchor the document does not have; --follow-link and
                          --follow then look for their link on that page; not with --page
                          nor --scroll
  --dark                  start with the dark theme (iSilo's colour theme on the content)
  --open-menu <menu>      open a menu at start: fichier, edition, signets, affichage,
                          outils, fenetre or aide
  --dialog <name>         open a dialog at start: info, shortcuts, about, options
                          (Outils ▸ Options), or assoc (the proposal to open .pdb files
                          with the reader)
  --find <text>           search the document for <text>, wait for the search to end,
                          show its first hit (a --screenshot run captures it then)
  --fullscreen            start in full-screen reading (a --screenshot run keeps its
                          1280x800 window and shows the full-screen interface))";

namespace {

// The range is that of T: for std::uint32_t, "4294967295" parses and "4294967296" gives nothing.
// "007" gives 7 and "+7" gives 7, while "", "+", "-7", " 7" and "7 " give nothing.
template <typename T>
std::optional<T> parse_decimal(std::string_view s) {
    if (!utf8::is_valid(s)) return std::nullopt;
    // std::from_chars refuses a leading plus, so one is taken off first; a second one fails the
    // digit check below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // A minus sign, a space or a base prefix stops here, whatever T is; from_chars alone would
    // take a minus for a signed T and would stop quietly at trailing characters.
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // With digits alone left, what can still fail is a number too large for T, which from_chars
    // reports as an error.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The text is cut at the first x of either case: "1000x800" gives 1000 and 800. A second x stays
// in the height, so "1000x800x2" is refused by parse_decimal, and so is a missing side, as in
// "x800".
std::optional<WindowSize> parse_window_size(std::string_view s) {
    const auto x = s.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = parse_decimal<std::uint32_t>(s.substr(0, x));
    const auto h = parse_decimal<std::uint32_t>(s.substr(x + 1));
    // A zero side is refused here, so a WindowSize built from the command line has both sides at 1
    // or more.
    if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
    return WindowSize{*w, *h};
}

std::string lower_case(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// The menus' names on the command line, in bar order: plain words without
// accents; a menu's title, in any letter case, names it too.
constexpr std::array<std::string_view, MENU_COUNT> MENU_WORDS = {"fichier", "edition", "signets", "affichage",
                                                                 "outils",  "fenetre", "aide"};

// The index is the position in the menu bar, so MENU_WORDS and words::MENU_TITLES must list the
// menus in the same order. "Outils" folds to "outils" and gives 4. An unknown name gives nothing,
// never a default menu.
std::optional<std::uint8_t> menu_index(const std::string& value) {
    const std::string low = lower_case(value);
    for (std::uint8_t i = 0; i < MENU_COUNT; ++i) {
        if (low == MENU_WORDS[i] || low == lower_case(std::string(words::MENU_TITLES[i]))) return i;
    }
    return std::nullopt;
}

// The value may hold bytes that are not UTF-8, so it passes through utf8::lossy before it enters
// the message. `what` brings its own colon and space.
ArgError bad_value(std::string_view what, const std::string& v) {
    return ArgError{fmt::format("{}{}", what, utf8::lossy(v))};
}

// The options whose value is a number or a window size.
std::optional<ArgError> number_option(std::string_view arg, const std::string* v, LaunchOptions& o) {
    // In each branch the option is assigned once its value has parsed, so a failed value leaves
    // `o` as it was; an option given twice keeps the later value.
    if (arg == "--page") {
        if (!v) return ArgError{"--page needs a page number"};
        const auto n = parse_decimal<std::uint32_t>(*v);
        if (!n) return bad_value("--page: not a page number: ", *v);
        o.page = *n;
    } else if (arg == "--scroll") {
        if (!v) return ArgError{"--scroll needs a number of points"};
        const auto n = parse_decimal<std::uint32_t>(*v);
        if (!n) return bad_value("--scroll: not a number: ", *v);
        // Scroll is a plain number with default 0, not an optional, so "--scroll 0" cannot be told
        // from no --scroll at all; combination_error accordingly lets it pass beside --path.
        o.scroll = *n;
    } else if (arg == "--follow-link") {
        if (!v) return ArgError{"--follow-link needs a link number"};
        const auto n = parse_decimal<std::uint64_t>(*v);
        if (!n) return bad_value("--follow-link: not a link number: ", *v);
        o.follow_link = *n;
    } else {
        // This branch tests no name: it takes whatever value_option sends here besides the three
        // options above, which is --window alone. A new number option needs its own branch before
        // it.
        if (!v) return ArgError{"--window needs a size, e.g. 1000x800"};
        const auto size = utf8::is_valid(*v) ? parse_window_size(*v) : std::nullopt;
        if (!size) return bad_value("--window: not a size WxH: ", *v);
        o.window_size = *size;
    }
    return std::nullopt;
}

// The options whose value is a text or a file.
std::optional<ArgError> text_option(std::string_view arg, const std::string* v, LaunchOptions& o) {
    // The two file options keep the argument's bytes untouched, since a file name on disk need not
    // be valid UTF-8; the text options further down are converted.
    if (arg == "--settings" || arg == "--screenshot") {
        if (!v) return ArgError{arg == "--settings" ? "--settings needs a file" : "--screenshot needs an output file"};
        (arg == "--settings" ? o.settings : o.screenshot) = std::filesystem::path(*v);
        return std::nullopt;
    }
    // One message serves both a missing value and an empty one.
    const std::string_view message = arg == "--follow" ? "--follow needs an href, e.g. b/p2.htm#ancre"
                                     : arg == "--path" ? "--path needs a page name, e.g. ref/43/003/016.htm#ancre"
                                                       : "--find needs a text to find";
    if (!v) return ArgError{std::string(message)};
    std::string text = utf8::lossy(*v);
    // Refusing the empty text here is what keeps `follow`, `path` and `find` non-empty whenever
    // they are set.
    if (text.empty()) return ArgError{std::string(message)};
    (arg == "--follow" ? o.follow : arg == "--path" ? o.path : o.find) = std::move(text);
    return std::nullopt;
}

// The options whose value names a panel tab, a dialog or a menu.
std::optional<ArgError> name_option(std::string_view arg, const std::string* v, LaunchOptions& o) {
    if (arg == "--panel") {
        if (!v) return ArgError{"--panel needs a tab name"};
        const auto tab = config::parse_panel_tab(*v);
        // parse_panel_tab answers 255 for a name it does not know, so this test has to come before
        // the cast to PanelTab.
        if (tab == 255) return bad_value("--panel: unknown tab: ", *v);
        o.panel = static_cast<config::PanelTab>(tab);
    } else if (arg == "--dialog") {
        if (!v) return ArgError{"--dialog needs a dialog name"};
        // The three help windows share one field, so a later one replaces an earlier one; options
        // and assoc have flags of their own, so "--dialog about --dialog options" asks for both.
        if (*v == "info") {
            o.help_window = HelpWindow::Info;
        } else if (*v == "shortcuts") {
            o.help_window = HelpWindow::Shortcuts;
        } else if (*v == "about") {
            o.help_window = HelpWindow::About;
        } else if (*v == "options") {
            o.open_options = true;
        } else if (*v == "assoc") {
            o.open_assoc = true;
        } else {
            return bad_value("--dialog: unknown dialog: ", *v);
        }
    } else {
        // As in number_option, the last branch stands for the one name left, --open-menu.
        if (!v) return ArgError{"--open-menu needs a menu name"};
        const auto menu = menu_index(utf8::lossy(*v));
        if (!menu) return bad_value("--open-menu: unknown menu: ", *v);
        o.open_menu = *menu;
    }
    return std::nullopt;
}

// The step that reads an option's value, or none when the option takes no
// value.
using ValueOption = std::optional<ArgError> (*)(std::string_view, const std::string*, LaunchOptions&);
// Routes by name to the reader of the option's value; null tells parse_args to try the flags next.
// A new option with a value needs its name here and a branch in the chosen reader, or that reader
// would treat it as the option of its last branch.
ValueOption value_option(std::string_view arg) {
    if (arg == "--page" || arg == "--scroll" || arg == "--follow-link" || arg == "--window") return number_option;
    if (arg == "--follow" || arg == "--path" || arg == "--find" || arg == "--settings" || arg == "--screenshot")
        return text_option;
    if (arg == "--panel" || arg == "--dialog" || arg == "--open-menu") return name_option;
    return nullptr;
}

// The options without a value; false for any other argument.
bool flag_option(std::string_view arg, LaunchOptions& o) {
    // The pointer aims at the member of `o` to set and stays null for an unknown name, so one test
    // answers both whether to set and what to return.
    bool* flag = arg == "--dark"           ? &o.dark
                 : arg == "--fullscreen"   ? &o.fullscreen
                 : arg == "--content-only" ? &o.content_only
                                           : nullptr;
    if (flag) *flag = true;
    return flag != nullptr;
}

// Options that only make sense together, or not together.
std::optional<ArgError> combination_error(const LaunchOptions& o) {
    // The first rule broken gives the message, so the order decides what the user reads:
    // "--content-only --panel signets" without --screenshot reports --content-only. The test of
    // --panel against --content-only is reached only in a screenshot run.
    if (o.content_only && !o.screenshot) return ArgError{"--content-only needs --screenshot"};
    if (o.window_size && !o.screenshot) return ArgError{"--window needs --screenshot"};
    if (o.panel && !o.screenshot) return ArgError{"--panel needs --screenshot"};
    if (o.panel && o.content_only) return ArgError{"--panel cannot be combined with --content-only"};
    if (o.path && o.page) return ArgError{"--path cannot be combined with --page"};
    if (o.path && o.scroll != 0) return ArgError{"--path cannot be combined with --scroll"};
    if (o.path && !o.document) return ArgError{"--path needs a document to open"};
    if (o.follow && !o.document) return ArgError{"--follow needs a document to open"};
    return std::nullopt;
}

}  // namespace

// The walk stops at the first error or at the first request for help or version and drops what was
// read before: "--help --page x" shows the help, while "--page x --help" reports the bad page
// number.
ParseResult parse_args(std::span<const std::string> args) {
    LaunchOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A second document is an error rather than a replacement. The lambda stores the
        // argument's raw bytes, so it also serves arguments that are not valid UTF-8.
        const auto set_document = [&]() -> std::optional<ArgError> {
            if (o.document) return ArgError{"only one document can be opened"};
            o.document = std::filesystem::path(arg);
            return std::nullopt;
        };
        // An argument that is not valid UTF-8 cannot be an option name, so it can only be a file.
        // Testing it first also means the unknown-option message below is built from valid text.
        if (!utf8::is_valid(arg)) {
            if (auto e = set_document()) return *e;
            continue;
        }
        if (arg == "-V" || arg == "--version") return ShowVersion{};
        if (arg == "-h" || arg == "--help") return ShowHelp{};
        // Taking the value moves `i` past it, so "--find --dark" searches for the text "--dark"
        // and leaves the theme alone. An option that ends the list hands its reader a null, which
        // the reader answers with its "needs" message.
        if (const ValueOption step = value_option(arg)) {
            // An option's value is the next argument, whatever its bytes.
            const std::string* v = i + 1 < args.size() ? &args[++i] : nullptr;
            if (auto e = step(arg, v, o)) return *e;
        } else if (flag_option(arg, o)) {
            continue;
        } else if (arg.size() >= 2 && arg.starts_with("--")) {
            // "--" alone lands here too. An argument with a single dash, such as "-x", does not:
            // apart from -V and -h it is taken as the document's name.
            return ArgError{fmt::format("unknown option: {}", arg)};
        } else {
            if (auto e = set_document()) return *e;
        }
    }
    // Checked after the whole walk, because "--content-only" may come before the "--screenshot" or
    // the document it depends on.
    if (auto e = combination_error(o)) return *e;
    return o;
}

void record_start_failure(bool screenshot_run, StartFailureSlot& slot, std::string_view message) {
    if (!screenshot_run) return;
    // The test and the store happen under one lock, so two threads that fail at the same time
    // cannot both find the slot empty and overwrite each other.
    std::lock_guard lock(slot.mutex);
    if (!slot.value) slot.value = std::string(message);
}

// Blocks its thread for the whole delay and has no way to be called off, so it needs a thread of
// its own; a run that ends in time simply exits the process before the deadline.
void screenshot_watchdog() {
    // sleep_until on the steady clock resumes after interruptions by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SCREENSHOT_WATCHDOG_SECONDS);
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
    const std::string message =
        fmt::format("screenshot run still alive after {} s; exiting", SCREENSHOT_WATCHDOG_SECONDS);
    logfile::log(message);
    std::fprintf(stderr, "error: %s\n", message.c_str());
    // std::_Exit need not flush stdio buffers, so text already printed could be lost without these
    // two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // Leaves without running destructors or exit handlers, which might wait for the very thread
    // that keeps the run alive.
    std::_Exit(1);
}

// Status 0 means the image was written and nothing failed at start, 2 that it was written in spite
// of a start failure, 1 that there is no image. For example, a --follow link that leads nowhere
// still yields a picture, and 2.
int finish_screenshot_run(const std::filesystem::path& output, OutcomeSlot& outcome, StartFailureSlot& start_failure) {
    ScreenshotOutcome result;
    {
        // Each lock covers just the exchange and is released before any printing, and the two
        // mutexes are never held together, so no lock order is needed. The exchange resets the
        // slot: a second call would find NotYet.
        std::lock_guard lock(outcome.mutex);
        result = std::exchange(outcome.value, ScreenshotOutcome{});
    }
    std::optional<std::string> failure;
    {
        std::lock_guard lock(start_failure.mutex);
        failure = std::exchange(start_failure.value, std::nullopt);
    }
    // NotYet and Failed keep this 1; Written alone replaces it.
    int status = 1;
    switch (result.state) {
        case ScreenshotOutcome::State::Written:
            std::printf("screenshot written: %s\n", output.c_str());
            status = failure ? 2 : 0;
            break;
        case ScreenshotOutcome::State::NotYet:
            std::fputs("error: the window closed before the screenshot was taken\n", stderr);
            break;
        case ScreenshotOutcome::State::Failed:
            std::fprintf(stderr, "error: screenshot not written: %s\n", result.message.c_str());
            logfile::log(fmt::format("screenshot not written: {}", result.message));
            break;
    }
    // Printed after the line about the image and whatever the state, so a start failure is
    // reported even when the status is already 1.
    if (failure) std::fprintf(stderr, "error: %s\n", failure->c_str());
    return status;
}

}  // namespace folivex::reader::launch
