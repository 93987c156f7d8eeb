// URL handling on (base, reference) pairs: split, write, resolve, merge,
// normalise, clean, rewrite, file URLs to paths and the linked-file reader
// (over an in-memory tree, so nothing reaches the disk). Every component a
// split answers lies inside its URL, and every resolved or normalised URL
// is at most 2048 bytes and splits again into the parts answered with it.
//
// Input: three bytes give the base's length (modulo what is there), then the
// base, then the reference.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/convert/files.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/link/path_lookup.hpp"

using namespace folivex;
using namespace folivex::convert;
using convert::link::ByteView;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_parts(ByteView url, const convert::link::UrlParts& p) {
    check(p.start[convert::link::SCHEME] == 0);
    for (int c = 0; c < 8; ++c) check(std::size_t{p.start[c]} + p.length[c] <= url.size());
    if (p.has(convert::link::FRAGMENT)) check(url[p.start[convert::link::FRAGMENT] - 1u] == '#');
    if (p.has(convert::link::QUERY)) check(url[p.start[convert::link::QUERY] - 1u] == '?');
    if (p.has(convert::link::SCHEME)) check(url[p.length[convert::link::SCHEME]] == ':');
}

void split_and_write(ByteView url) {
    const auto p = convert::link::split_url(url);
    check(p.has_value() == (url.size() <= convert::link::MAX_SPLIT));
    if (!p) return;
    check_parts(url, *p);
    convert::link::Bytes out;
    convert::link::write_url(out, url, *p, convert::link::SCHEME, convert::link::FRAGMENT);
    for (int first = 0; first < 8; ++first) convert::link::write_url(out, url, *p, first, 7);
}

void resolve(ByteView base, ByteView ref) {
    const auto r = convert::link::resolve_url(base, ref);
    if (!r) return;
    check(r->url.size() <= convert::link::MAX_URL);
    const auto again = convert::link::split_url(r->url);
    check(again && *again == r->parts);
    check_parts(r->url, r->parts);
}

void rewrite(ByteView base, ByteView ref, std::span<folivex::doc::externals::ExternalDocumentEntry> externals) {
    const auto r = convert::link::rewrite_href(ref, base, base, externals);
    if (!r) return;
    check(r->document_length <= r->text.size());
    if (r->kind == 1) check(r->fragment_start + r->fragment_length <= r->text.size());
    // A resolved href is at most 2048 bytes; a bare fragment or an external
    // remainder is at most as long as the href (callers refuse longer hrefs).
    const bool resolved = r->external < 0 && !(r->kind == 1 && r->fragment_start == 1);
    if (resolved || ref.size() <= convert::link::MAX_URL) check(r->text.size() <= convert::link::MAX_URL);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t rest = size - 3;
    const std::size_t base_length = (data[0] | data[1] << 8 | data[2] << 16) % (rest + 1);
    const ByteView base(data + 3, base_length);
    const ByteView ref(data + 3 + base_length, rest - base_length);

    split_and_write(base);
    split_and_write(ref);
    resolve(base, ref);

    if (const auto m = convert::link::merge_paths(ref.first(std::min<std::size_t>(ref.size(), 4096)),
                                                  base.first(std::min<std::size_t>(base.size(), 4096))))
        check(m->size() <= 4097 + 3 * 4096);

    for (const ByteView u : {base, ref}) {
        if (const auto n = convert::link::normalise_url(u)) {
            check(n->size() <= convert::link::MAX_URL);
            for (std::size_t i = 0; i < n->size(); ++i) {
                check(!((*n)[i] >= 'A' && (*n)[i] <= 'Z'));
                if (i >= 7) check((*n)[i] < 0x80);
            }
        }
        if (const auto path = convert::link::file_url_to_path(u)) check(path->size() <= convert::link::MAX_PATH_CHARS);
        if (const auto path = convert::link::linked_file_path(u)) check(!path->empty() && (*path)[0] == '/');
    }

    convert::link::Bytes href(ref.begin(), ref.end());
    check(convert::link::clean_href(href.data(), href.size()) <= href.size());

    std::vector<folivex::doc::externals::ExternalDocumentEntry> externals{
        {"Doc",
         std::string(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(base.size(), 64))),
         "", 0, 0xFFFFFFFF, 0, (data[0] & 3u) != 0}};
    rewrite(base, ref, externals);
    rewrite(base, ref, {});

    // The reader of linked files, on an in-memory tree with one page.
    static convert::files::MemoryFileSystem tree = [] {
        convert::files::MemoryFileSystem m;
        m.add_file("/d/Page.HTM", std::string_view("page"));
        return m;
    }();
    convert::link::path_lookup::Lookups lookups(tree);
    engine::Warnings warnings;
    if (const auto r = convert::link::read_linked_file(lookups, ref, warnings))
        check(!*r || std::string_view(reinterpret_cast<const char*>((*r)->data()), (*r)->size()) == "page");
    return 0;
}
