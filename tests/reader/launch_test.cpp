// The command line: parsing results and messages, and a few runs of the real
// binary checking exit statuses and the standard streams byte for byte.
#include "reader/launch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reader/binary.hpp"

namespace {

using folivex::reader::launch::ArgError;
using folivex::reader::launch::LaunchOptions;
using folivex::reader::launch::parse_args;

// Gives a placeholder when parsing does not end in an error, so a case that wrongly succeeds fails
// its text comparison with a readable value.
std::string error_of(const std::vector<std::string>& args) {
    const auto r = parse_args(args);
    const auto* e = std::get_if<ArgError>(&r);
    return e ? e->message : std::string("(no error)");
}

// Returns a value, so it cannot use a fatal ASSERT: an ArgError is recorded with ADD_FAILURE and
// the caller goes on with default options.
LaunchOptions options_of(const std::vector<std::string>& args) {
    const auto r = parse_args(args);
    if (const auto* e = std::get_if<ArgError>(&r)) ADD_FAILURE() << "unexpected error: " << e->message;
    const auto* o = std::get_if<LaunchOptions>(&r);
    return o ? *o : LaunchOptions{};
}

// One rejected command line; what only labels the failure output, message must match in full.
struct ErrorCase {
    const char* what;
    std::vector<std::string> args;
    std::string message;
};

TEST(ParseArgs, ErrorsGiveTheirExactTexts) {
    // The byte 0xFF can never occur in UTF-8. The message must show it as U+FFFD, the bytes EF BF
    // BD, so that the error text itself stays valid UTF-8.
    const std::string bad_utf8 = "1\xff";
    // The numeric limits are tested one past the end: 4294967296 is 2^32 for the page and
    // 18446744073709551616 is 2^64 for the link. Arguments are read from left to right, so --bogus
    // is reported before --version is reached. The content-only row also passes --window, which
    // needs --screenshot too; its expected text fixes which of the two checks speaks first.
    const ErrorCase cases[] = {
        {"lone double dash", {"--"}, "unknown option: --"},
        {"unknown long option", {"--zoom"}, "unknown option: --zoom"},
        {"options match case", {"--Dark"}, "unknown option: --Dark"},
        {"two documents", {"a.pdb", "b.pdb"}, "only one document can be opened"},
        {"page missing", {"--page"}, "--page needs a page number"},
        {"page negative", {"--page", "-1"}, "--page: not a page number: -1"},
        {"page empty", {"--page", ""}, "--page: not a page number: "},
        {"page lone plus", {"--page", "+"}, "--page: not a page number: +"},
        {"page too large", {"--page", "4294967296"}, "--page: not a page number: 4294967296"},
        {"page not UTF-8", {"--page", bad_utf8}, "--page: not a page number: 1\xEF\xBF\xBD"},
        {"scroll missing", {"--scroll"}, "--scroll needs a number of points"},
        {"scroll bad", {"--scroll", "1.5"}, "--scroll: not a number: 1.5"},
        {"follow-link missing", {"--follow-link"}, "--follow-link needs a link number"},
        {"follow-link too large",
         {"--follow-link", "18446744073709551616"},
         "--follow-link: not a link number: 18446744073709551616"},
        {"window missing", {"--window"}, "--window needs a size, e.g. 1000x800"},
        {"window zero width", {"--screenshot", "o.png", "--window", "0x800"}, "--window: not a size WxH: 0x800"},
        {"window no x", {"--screenshot", "o.png", "--window", "1000"}, "--window: not a size WxH: 1000"},
        {"window no width", {"--screenshot", "o.png", "--window", "x800"}, "--window: not a size WxH: x800"},
        {"follow empty", {"a.pdb", "--follow", ""}, "--follow needs an href, e.g. b/p2.htm#ancre"},
        {"follow missing", {"a.pdb", "--follow"}, "--follow needs an href, e.g. b/p2.htm#ancre"},
        {"path missing", {"--path"}, "--path needs a page name, e.g. ref/43/003/016.htm#ancre"},
        {"find empty", {"--find", ""}, "--find needs a text to find"},
        {"settings missing", {"--settings"}, "--settings needs a file"},
        {"screenshot missing", {"--screenshot"}, "--screenshot needs an output file"},
        {"panel unknown", {"--panel", "Signets"}, "--panel: unknown tab: Signets"},
        {"panel missing", {"--panel"}, "--panel needs a tab name"},
        {"dialog unknown", {"--dialog", "help"}, "--dialog: unknown dialog: help"},
        {"dialog missing", {"--dialog"}, "--dialog needs a dialog name"},
        {"menu unknown", {"--open-menu", "fichiers"}, "--open-menu: unknown menu: fichiers"},
        {"menu missing", {"--open-menu"}, "--open-menu needs a menu name"},
        {"error before version wins", {"--bogus", "--version"}, "unknown option: --bogus"},
        // Checks after the last argument, in their order.
        {"content-only alone", {"--content-only", "--window", "8x8"}, "--content-only needs --screenshot"},
        {"window alone", {"--window", "800x600"}, "--window needs --screenshot"},
        {"panel alone", {"--panel", "recents"}, "--panel needs --screenshot"},
        {"panel with content-only",
         {"--screenshot", "o.png", "--panel", "recents", "--content-only"},
         "--panel cannot be combined with --content-only"},
        {"path with page", {"a.pdb", "--path", "x.htm", "--page", "1"}, "--path cannot be combined with --page"},
        {"path with scroll", {"a.pdb", "--path", "x.htm", "--scroll", "5"}, "--path cannot be combined with --scroll"},
        {"path without document", {"--path", "x.htm"}, "--path needs a document to open"},
        {"follow without document", {"--follow", "b.htm"}, "--follow needs a document to open"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.args), c.message) << c.what;
}

TEST(ParseArgs, ValuesAndDefaults) {
    const LaunchOptions none = options_of({});
    // These options have an empty state of their own, which tells "not given" from any value;
    // scroll below has none and simply starts at 0.
    EXPECT_FALSE(none.document || none.page || none.follow_link || none.screenshot || none.panel);
    EXPECT_EQ(none.scroll, 0u);

    // A leading plus is accepted before digits, though a plus alone is an error in the table
    // above.
    EXPECT_EQ(options_of({"--page", "+7"}).page, 7u);
    // 4294967295 is 2^32 - 1, the largest page accepted, one below the value refused in the error
    // table.
    EXPECT_EQ(options_of({"--page", "3", "--page", "4294967295"}).page, 4294967295u);  // the last one counts
    // 2^64 - 1 is likewise the largest link number accepted.
    EXPECT_EQ(options_of({"--follow-link", "18446744073709551615"}).follow_link, 18446744073709551615ull);
    // The separator may be a capital X as well. --screenshot is there because --window without it
    // is refused.
    EXPECT_EQ(options_of({"--screenshot", "o.png", "--window", "1000X800"}).window_size,
              (folivex::reader::launch::WindowSize{1000, 800}));
    // A scroll of 0 may stand beside --path, while the error table refuses a scroll of 5: the
    // conflict depends on the value, not on the option being present.
    EXPECT_EQ(options_of({"a.pdb", "--path", "a.htm", "--scroll", "0"}).path, "a.htm");
    // A lone dash is an ordinary path, whereas "--" is an unknown option.
    EXPECT_EQ(options_of({"-"}).document, std::filesystem::path("-"));
    // An unknown argument with a single dash is taken as a document too; only the known short ones
    // such as -h and -V act as options.
    EXPECT_EQ(options_of({"-x"}).document, std::filesystem::path("-x"));
    // --follow-link without a document is accepted (it has nothing to follow).
    EXPECT_EQ(options_of({"--follow-link", "3"}).follow_link, 3u);

    // A value is the next argument whatever it looks like.
    EXPECT_EQ(options_of({"--settings", "--dark"}).settings, std::filesystem::path("--dark"));
    // The word was used up as the file name above, so it must not switch the theme as well.
    EXPECT_FALSE(options_of({"--settings", "--dark"}).dark);
    // An empty file name is let through here, unlike an empty --find or --follow, which count as
    // missing values.
    EXPECT_EQ(options_of({"--settings", ""}).settings, std::filesystem::path(""));
    // Text to find is repaired the same way as text in messages: the stray byte becomes U+FFFD.
    // Paths, by contrast, keep their raw bytes, as the next test but one checks.
    EXPECT_EQ(options_of({"--find", "\xff"}).find, "\xEF\xBF\xBD");

    // Repeated --dialog options add up where they set different fields: options keeps its own flag
    // although another dialog follows it, while help_window ends with the last one, about.
    const auto dialogs = options_of({"--dialog", "info", "--dialog", "options", "--dialog", "about"});
    EXPECT_EQ(dialogs.help_window, folivex::reader::launch::HelpWindow::About);
    EXPECT_TRUE(dialogs.open_options);
    EXPECT_TRUE(options_of({"--dialog", "assoc"}).open_assoc);

    // --screenshot comes along in these three cases because --panel alone is an error. The tab
    // words are lower case; "Signets" with a capital is refused in the error table.
    EXPECT_EQ(options_of({"--screenshot", "o", "--panel", "sommaire"}).panel,
              folivex::reader::settings::PanelTab::Sommaire);
    EXPECT_EQ(options_of({"--screenshot", "o", "--panel", "signets"}).panel,
              folivex::reader::settings::PanelTab::Signets);
    EXPECT_EQ(options_of({"--screenshot", "o", "--panel", "recents"}).panel,
              folivex::reader::settings::PanelTab::Recents);
}

TEST(ParseArgs, ArgumentsThatAreNotUtf8AreTheDocument) {
    const std::string raw = "--\xff";
    // It starts with two dashes, yet it is not reported as an unknown option, because it is not
    // valid UTF-8. A file with such a name can therefore still be opened, and the path keeps the
    // byte unchanged.
    EXPECT_EQ(options_of({raw}).document, std::filesystem::path(raw));
    // It fills the one document slot like any other path, so a second name is refused.
    EXPECT_EQ(error_of({raw, "b.pdb"}), "only one document can be opened");
    // As an option's value it stays that option's value.
    EXPECT_EQ(options_of({"--screenshot", raw}).screenshot, std::filesystem::path(raw));
}

TEST(ParseArgs, MenuWordsIgnoreCaseAndAccents) {
    // Each word is paired with the index expected in open_menu, counted from 0. Literals are split
    // after \xa9 and \x89 because the next letter, d, is a hexadecimal digit and would be read as
    // part of the escape. No split is needed before t or T, which are not hexadecimal digits.
    const std::pair<const char*, int> cases[] = {
        {"fichier", 0},
        {"EDITION", 1},
        {"\xc3\xa9"
         "dition",
         1},
        {"\xc3\x89"
         "dition",
         1},
        {"Signets", 2},
        {"affichage", 3},
        {"OUTILS", 4},
        {"Fen\xc3\xaatre", 5},
        {"FENETRE", 5},
        {"FEN\xc3\x8aTRE", 5},
        {"aide", 6},
    };
    for (const auto& [word, index] : cases) EXPECT_EQ(options_of({"--open-menu", word}).open_menu, index) << word;
}

TEST(ParseArgs, HelpAndVersionStopParsing) {
    // What follows is not looked at: --bogus would otherwise be an unknown option.
    EXPECT_TRUE(std::holds_alternative<folivex::reader::launch::ShowVersion>(
        parse_args(std::vector<std::string>{"-V", "--bogus"})));
    // A document given earlier does not prevent the version from being shown.
    EXPECT_TRUE(std::holds_alternative<folivex::reader::launch::ShowVersion>(
        parse_args(std::vector<std::string>{"a", "--version"})));
    // Without the early stop, a and b would be refused as two documents.
    EXPECT_TRUE(std::holds_alternative<folivex::reader::launch::ShowHelp>(
        parse_args(std::vector<std::string>{"-h", "a", "b"})));
    EXPECT_TRUE(
        std::holds_alternative<folivex::reader::launch::ShowHelp>(parse_args(std::vector<std::string>{"--help"})));
}

TEST(Usage, DescriptionsStartInColumn27) {
    // The stream needs a string of its own, so the usage text is copied into one first.
    std::istringstream in{std::string(folivex::reader::launch::USAGE)};
    std::string line;
    int options = 0;
    while (std::getline(in, line)) {
        // Only lines that introduce an option or an argument are measured. Headings and
        // continuation lines start differently and are passed over.
        if (!line.starts_with("  -") && !line.starts_with("  <")) continue;
        ++options;
        const bool wide = line.starts_with("  --screenshot");
        const std::size_t column = wide ? 25 : 26;  // 0-based: column 27, or 26 for the wider option
        // Fatal on purpose: the next line reads line[column], which exists only when the line is
        // longer than that.
        ASSERT_GT(line.size(), column) << line;
        // A blank just before the column and a non-blank in it mean the description starts exactly
        // there, neither earlier nor later.
        EXPECT_TRUE(line[column - 1] == ' ' && line[column] != ' ') << line;
    }
    // Guards the filter above: if the indentation changed, no line would match and the loop would
    // pass without checking anything. Adding or removing an option line means changing this count.
    EXPECT_EQ(options, 16);
    // Whoever prints the text adds the final newline, as the runs of the binary below expect.
    EXPECT_FALSE(folivex::reader::launch::USAGE.ends_with('\n'));
}

TEST(Usage, SpeaksTheUsersWords) {
    const std::string_view usage = folivex::reader::launch::USAGE;
    // Names of programs and commands a reader's user never meets, and the
    // menu in the interface's own language.
    for (const char* foreign : {"Builder", "Export all", "Tools"}) EXPECT_FALSE(usage.contains(foreign)) << foreign;
    EXPECT_TRUE(usage.contains("(Outils \u25b8 Options)"));
}

// --- the real binary ----------------------------------------------------------

TEST(StartFailure, KeepsTheFirstFailureOfAScreenshotRunOnly) {
    folivex::reader::launch::StartFailureSlot slot;
    // The first argument says whether this is a screenshot run; with false the slot must stay
    // empty, or "first" below could not be stored.
    folivex::reader::launch::record_start_failure(false, slot, "ignored outside a screenshot run");
    EXPECT_FALSE(slot.value);
    folivex::reader::launch::record_start_failure(true, slot, "first");
    folivex::reader::launch::record_start_failure(true, slot, "second");
    EXPECT_EQ(slot.value, "first");
}

// Runs the end of a screenshot run on prepared slots. Status 0 needs a written image and no start
// failure, a written image with a failure gives 2, and no image gives 1 whether or not a failure
// was recorded. The failure is always printed last, on its own error line.
TEST(ScreenshotEnd, OutcomeAndStartFailureGiveStatusAndTexts) {
    using State = folivex::reader::launch::ScreenshotOutcome::State;
    struct Case {
        State state;
        const char* message;
        // Null means that no start failure was recorded, which leaves the slot empty.
        const char* failure;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {State::Written, "", nullptr, 0, "screenshot written: o.png\n", ""},
        {State::Written, "", "cannot open a.pdb: damaged", 2, "screenshot written: o.png\n",
         "error: cannot open a.pdb: damaged\n"},
        {State::NotYet, "", nullptr, 1, "", "error: the window closed before the screenshot was taken\n"},
        {State::NotYet, "", "f", 1, "", "error: the window closed before the screenshot was taken\nerror: f\n"},
        {State::Failed, "o.png: No space left on device", "f", 1, "",
         "error: screenshot not written: o.png: No space left on device\nerror: f\n"},
    };
    for (const auto& c : cases) {
        folivex::reader::launch::OutcomeSlot outcome;
        outcome.value = {c.state, c.message};
        folivex::reader::launch::StartFailureSlot failure;
        if (c.failure) failure.value = c.failure;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = folivex::reader::launch::finish_screenshot_run("o.png", outcome, failure);
        // Pushes out what stdio still holds in its buffer, so the captured text is complete when
        // it is read.
        std::fflush(stdout);
        // Both captures end before the first EXPECT, so a failure message goes to the real streams
        // and not into the captured text.
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.err;
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(outcome.value.state, State::NotYet);  // taken, NotYet left behind
        // The start failure is taken out as well, so a second call could not report it again.
        EXPECT_FALSE(failure.value);
    }
}

using Binary = folivex::test::TempHome;

TEST_F(Binary, VersionHelpAndErrors) {
    const std::string usage(folivex::reader::launch::USAGE);
    // The version wins over the bad option after it, here as in parse_args, and the run counts as
    // a success.
    const auto version = run_reader("--version --bogus");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Folivex Reader 0.1.18\n\xc2\xa9 2026 the Folivex Reader authors\n");
    EXPECT_EQ(version.err, "");

    const auto help = run_reader("-h");
    EXPECT_EQ(help.status, 0);
    // Help that was asked for goes to standard output; after an error the same text goes to
    // standard error, as checked below.
    EXPECT_EQ(help.out, usage + "\n");
    EXPECT_EQ(help.err, "");

    // A bad command line ends with status 2 and leaves standard output empty, so a script reading
    // that output gets nothing by mistake.
    const auto bad = run_reader("--page -1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "error: --page: not a page number: -1\n" + usage + "\n");

    // The usage text follows this error too, though it comes from the count of documents and not
    // from an option's value.
    const auto two = run_reader("a.pdb b.pdb");
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.err, "error: only one document can be opened\n" + usage + "\n");

    // None of these starts the log.
    EXPECT_FALSE(std::filesystem::exists(home_ / ".local"));
}

TEST_F(Binary, NoDisplaySaysSoOnce) {
    // Both display variables are removed, and so is SDL_VIDEODRIVER, since an inherited driver
    // choice could let SDL start without a display.
    const auto run = run_reader("", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string lead = "error: cannot open the window: ";
    // Searched for rather than expected at the start, so other output may come before it.
    const std::size_t at = run.err.find(lead);
    // Fatal, because the substr below would be computed from npos.
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string reason = run.err.substr(at + lead.size());
    // The lead already says that the window cannot be opened; the reason after it must not say so
    // again.
    EXPECT_FALSE(reason.contains("cannot open")) << reason;
    EXPECT_TRUE(reason.ends_with("\n")) << reason;
}

}  // namespace
