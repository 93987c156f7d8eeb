// fxconv: the conversion engine's file entry from the command line.
//   fxconv [options] SRC OUT.pdb
// Runs the entry on SRC with the defaults, or with the options below, and
// writes OUT.pdb only on success. Each warning, or the report, goes to
// standard error followed by a line feed. Exit status 0 written, 1 failed
// (or "cannot write {}: {}"), 2 bad usage.
//
// Options of the conversion: --writer-set HEX, --writer-clear HEX,
// --max-image WxH, --writer2 HEX, --tab-width N, --plain-value N,
// --plain-flags N, --walk-options HEX (8: pre-formatted text in the
// monospace face, as the reader converts), --charset MIB, --export-flags HEX (export_all follows
// bit 0), --conversion-flags HEX, --max-offsite-depth N, --bookmark-file PATH
// (sets the bookmark file's use), --bookmarks-named-anchors, --external
// NAME,PREFIX[,WORD] (repeatable), --message N=TEXT, --messages-recoded,
// --list-option TEXT; of the document: --link-depth N, --exclude PATTERN
// (repeatable), --name NAME; and --pixel-budget N. --help prints them all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert/converter.hpp"
#include "engine/convert/entry.hpp"

namespace {

using folivex::convert::FileOptions;

constexpr int EXIT_WRITTEN = 0, EXIT_FAILED = 1, EXIT_USAGE = 2;

constexpr char HELP[] = R"(usage: fxconv [options] SRC OUT.pdb
       fxconv --help

Converts the text or HTML file SRC (and the pages, style sheets and images it
links to) into an iSilo document, as the reader does when it opens such a
file, and writes it to OUT.pdb only when the conversion succeeds. Each warning,
or the report of a failure, goes to standard error. Exit status: 0 written,
1 failed, 2 bad usage. N is decimal, HEX hexadecimal (0x optional).

The document:
  --name NAME                the document's name (default: SRC's file name
                             without its extension)
  --link-depth N             follow the links of SRC to local pages, up to N
                             links away (default 0: SRC alone)
  --exclude PATTERN          never follow a link whose target matches PATTERN:
                             WC:options:wildcard (with * and ?) or
                             RE:options:expression; option C makes letter
                             case matter (repeatable)
  --pixel-budget N           pixels the decoding of images may take in the
                             whole conversion (default 1073741824); past it
                             images are left out with a warning

Images:
  --max-image WIDTHxHEIGHT   keeps images up to WIDTHxHEIGHT pixels (default
                             144x144); larger ones are shrunk to fit

Text files:
  --tab-width N              spaces per tab stop (default 8, at most 80; 0
                             drops tabs)
  --plain-flags N            plain-text flags (default 24): 16 normalise line
                             ends, 32 paragraph mode, 64 paragraph style,
                             128 character style with --plain-value; low
                             3 bits: 1 or 2 join single line feeds of
                             preformatted text into spaces
  --plain-value N            the character style's value with flag 128
                             (default 10, at most 255)
  --charset MIB              the sources' charset as an IANA MIBenum (106
                             UTF-8, 2252 windows-1252...); default 0: read
                             from the file or guessed; HTML needs 0

Links, names and pages:
  --conversion-flags HEX     1 follow pages on other hosts, 2 keep followed
                             pages under SRC's folder, 4 add a page listing
                             the links left unresolved (default 5)
  --max-offsite-depth N      how many links away from SRC's host a followed
                             page or image may be (default 1)
  --export-flags HEX         1 export the page and anchor names (the reader's
                             --path needs them), with 8 set too (default 8)
  --external NAME,PREFIX[,WORD]
                             another document that links may reach: its NAME,
                             the PREFIX of links to it and a WORD in HEX
                             (repeatable)
  --bookmark-file PATH       an HTML page whose links become the document's
                             bookmarks, read after the pages

The document's writer:
  --writer-set HEX           bits set in the writer's option word (default
                             866): 20 shrink images, 40 compress bitmaps,
                             4 dither, 2 grey tone curve, 80/100/200/400/800
                             image depth 1/2/4/8/16 bits
  --writer-clear HEX         bits cleared from that word; the clear wins
                             (default 791)
  --writer2 HEX              the second option word of the writer (default 0)
  --message N=TEXT           text N (0 to 16) of the document's messages
                             record
  --messages-recoded         refuse message texts with characters past U+007F

Options the engine refuses (the conversion fails):
  --bookmarks-named-anchors  bookmarks from named anchors
  --list-option TEXT         a list option
)";

struct Usage {
    std::string text;
};

[[noreturn]] void usage(std::string text) { throw Usage{std::move(text)}; }

std::uint64_t number(std::string_view option, std::string_view s, int base, std::uint64_t max) {
    if (base == 16 && (s.starts_with("0x") || s.starts_with("0X"))) s.remove_prefix(2);
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > max) {
        usage(std::string(option) + ": not a number: " + std::string(s));
    }
    return v;
}

std::uint32_t u32(std::string_view option, std::string_view s, int base) {
    return static_cast<std::uint32_t>(number(option, s, base, UINT32_MAX));
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Writes `bytes` as the whole content of the file at `path`, created when
// missing; answers 0 or the errno of the step that failed. An existing file
// is written over and then cut to the new length rather than opened with
// O_TRUNC: truncating frees its blocks only for the write to allocate them
// again, which costs more than a small conversion (a tenth of a millisecond
// and more on ext4), and converting again to the same output is the common
// case.
int write_whole(const char* path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n == 0) {
            error = EIO;
        }
    }
    // Only a regular file has a length to cut (O_TRUNC leaves others alone too).
    struct stat st {};
    if (error == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) != bytes.size() &&
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

int run(int argc, char** argv) {
    FileOptions o;
    // The option words the flags give, from the defaults' words; they become
    // the named options once every flag is read.
    folivex::convert::OptionWords words = folivex::convert::pack_option_words(o.conversion);
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (!a.starts_with("--")) {
            positional.push_back(a);
            continue;
        }
        if (a == "--help") {
            std::fputs(HELP, stdout);
            return EXIT_WRITTEN;
        }
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) usage(std::string(a) + " needs a value");
            return argv[++i];
        };
        auto& c = o.conversion;
        if (a == "--writer-set") {
            words.writer_set = u32(a, value(), 16);
        } else if (a == "--writer-clear") {
            words.writer_clear = u32(a, value(), 16);
        } else if (a == "--max-image") {
            const std::string_view v = value();
            const std::size_t x = v.find('x');
            if (x == std::string_view::npos) usage("--max-image: WIDTHxHEIGHT expected");
            c.max_image_width = u32(a, v.substr(0, x), 10);
            c.max_image_height = u32(a, v.substr(x + 1), 10);
        } else if (a == "--writer2") {
            words.writer2[0] = u32(a, value(), 16);
        } else if (a == "--tab-width") {
            c.tab_width = u32(a, value(), 10);
        } else if (a == "--plain-value") {
            c.plain_text_value = u32(a, value(), 10);
        } else if (a == "--walk-options") {
            c.walk_options = static_cast<std::uint8_t>(number(a, value(), 16, 255));
        } else if (a == "--plain-flags") {
            words.plain_text = static_cast<std::uint8_t>(number(a, value(), 10, 255));
        } else if (a == "--charset") {
            c.charset = u32(a, value(), 10);
        } else if (a == "--export-flags") {
            words.export_flags = u32(a, value(), 16);
        } else if (a == "--conversion-flags") {
            words.conversion_flags = u32(a, value(), 16);
        } else if (a == "--max-offsite-depth") {
            c.max_offsite_depth = u32(a, value(), 10);
        } else if (a == "--bookmark-file") {
            c.bookmark_file = std::string(value());
            c.bookmarks_use_file = true;
        } else if (a == "--bookmarks-named-anchors") {
            c.bookmarks_named_anchors = true;
        } else if (a == "--external") {
            const std::string_view v = value();
            const std::size_t comma = v.find(',');
            if (comma == std::string_view::npos) usage("--external: NAME,PREFIX[,WORD] expected");
            const std::string_view rest = v.substr(comma + 1);
            const std::size_t second = rest.find(',');
            folivex::convert::ExternalDocumentSpec e;
            e.first = bytes(v.substr(0, comma));
            e.second = bytes(rest.substr(0, second));
            if (second != std::string_view::npos)
                folivex::convert::set_external_word(e, u32(a, rest.substr(second + 1), 16));
            c.external_documents.push_back(std::move(e));
        } else if (a == "--message") {
            const std::string_view v = value();
            const std::size_t eq = v.find('=');
            if (eq == std::string_view::npos) usage("--message: N=TEXT expected");
            const auto slot = number(a, v.substr(0, eq), 10, folivex::convert::MESSAGE_SLOTS - 1);
            c.messages[slot] = std::string(v.substr(eq + 1));
        } else if (a == "--messages-recoded") {
            c.messages_recoded = true;
        } else if (a == "--list-option") {
            c.list_option.emplace_back(value());
        } else if (a == "--link-depth") {
            o.max_link_depth = u32(a, value(), 10);
        } else if (a == "--exclude") {
            o.excludes.emplace_back(value());
        } else if (a == "--name") {
            o.name = std::string(value());
        } else if (a == "--pixel-budget") {
            o.pixel_budget = number(a, value(), 10, UINT64_MAX);
        } else {
            usage("unknown option " + std::string(a));
        }
    }
    if (positional.size() != 2) usage("usage: fxconv [options] SRC OUT.pdb");
    folivex::convert::set_writer_words(o.conversion, words.writer_set, words.writer_clear);
    folivex::convert::set_table_words(o.conversion, words.writer2);
    folivex::convert::set_plain_text_word(o.conversion, words.plain_text);
    folivex::convert::set_export_word(o.conversion, words.export_flags);
    folivex::convert::set_conversion_word(o.conversion, words.conversion_flags);

    const std::string out(positional[1]);
    folivex::convert::prepare_heap_for_one_file(positional[0]);
    auto r = folivex::convert::convert_file_with(positional[0], o);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return EXIT_FAILED;
    }
    for (const std::string& w : r->warnings) std::fprintf(stderr, "%s\n", w.c_str());
    if (const int error = write_whole(out.c_str(), r->bytes); error != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", out.c_str(), std::strerror(error));
        return EXIT_FAILED;
    }
    return EXIT_WRITTEN;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Usage& u) {
        std::fprintf(stderr, "%s\n", u.text.c_str());
        return EXIT_USAGE;
    }
}
