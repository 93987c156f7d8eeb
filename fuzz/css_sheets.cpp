// libFuzzer target: the loading of a page's style sheets through the file
// entry, on a tree held in memory. The input is cut at NUL bytes into a
// page and three sheets (/f/a.css, /f/b.css, /f/sub/c.css); the tree also
// holds a folder linked into itself (/f/loop), a link up (/f/sub/up) and a
// link to a sheet (/f/alias.css), so that the sheets' @imports and the
// page's links can name one file in many ways. The first byte sets small
// budgets of sheet bytes and selectors and whether the page is led by
// links to every spelling. Whatever the input: no sheet file is read twice,
// the sheets read stay within the byte budget, and a document written opens
// with every page decoding.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert/entry.hpp"
#include "engine/convert/files.hpp"
#include "fuzz/document_checks.hpp"

namespace {

using namespace folivex;
using namespace folivex::convert;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view LEAD =
    "<link rel=stylesheet href=a.css?1><link rel=stylesheet href=./a.css?2><link rel=stylesheet href=loop/b.css>"
    "<link rel=stylesheet href=alias.css><link rel=stylesheet href=SUB/C.CSS><link rel=stylesheet "
    "href=sub/up/loop/sub/c.css>";

// The in-memory tree, counting the sheets read and their bytes by resolved
// path. The sheet loader asks a file's size right before it reads it; the
// page and image readers do not, so an img naming a sheet is not counted.
class CountingFiles final : public convert::files::FileSystem {
public:
    explicit CountingFiles(convert::files::MemoryFileSystem& tree) : tree_(tree) {}
    convert::files::Metadata metadata(std::string_view path) override {
        sized_.assign(path);
        return tree_.metadata(path);
    }
    convert::files::ReadResult read_file(std::string_view path) override {
        convert::files::ReadResult r = tree_.read_file(path);
        const auto resolved = tree_.canonical_path(path);
        if (r.status == convert::files::ReadStatus::Ok && resolved && resolved->ends_with(".css") && path == sized_) {
            reads[*resolved] += 1;
            sheet_bytes += r.bytes.size();
        }
        sized_.clear();
        return r;
    }
    std::optional<std::vector<std::string>> list_directory(std::string_view path) override {
        return tree_.list_directory(path);
    }
    std::optional<std::string> current_directory() override { return tree_.current_directory(); }
    std::optional<std::string> canonical_path(std::string_view path) override { return tree_.canonical_path(path); }

    std::map<std::string, int> reads;
    std::uint64_t sheet_bytes = 0;

private:
    convert::files::MemoryFileSystem& tree_;
    std::string sized_;  // the path whose metadata was asked last
};

std::string_view cut(std::string_view& rest) {
    const std::size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    FileOptions options;
    options.conversion.limits.sheet_bytes = 64u << (data[0] & 0x07);
    options.conversion.limits.sheet_selectors = 4u << ((data[0] >> 3) & 0x03);
    options.pixel_budget = 1u << 16;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string page((data[0] & 0x80) != 0 ? LEAD : std::string_view{});
    page += cut(rest);

    convert::files::MemoryFileSystem tree;
    tree.add_file("/f/page.html", page);
    tree.add_file("/f/a.css", cut(rest));
    tree.add_file("/f/b.css", cut(rest));
    tree.add_file("/f/sub/c.css", cut(rest));
    tree.add_link("/f/loop", ".");
    tree.add_link("/f/sub/up", "..");
    tree.add_link("/f/alias.css", "a.css");
    CountingFiles counting(tree);
    options.conversion.file_system = &counting;
    auto converted = convert_file_with("/f/page.html", options);

    for (const auto& [path, times] : counting.reads)
        if (times > 1) __builtin_trap();
    if (counting.sheet_bytes > options.conversion.limits.sheet_bytes) __builtin_trap();
    if (!converted) return 0;
    folivex::fuzz::open_every_page(std::move(converted->bytes));
    return 0;
}
