// The name table: page keys relative to the first source page, each page's
// anchors, both sorted for lookup by name hash.
//
// Pages are collected in the order of the Builder's page records and sorted
// once at the end (stable): a key equal to an earlier one under A-Z folding,
// or longer than 1024 bytes, leaves its page out before its anchors are read,
// so the anchor ranges follow the page records and the earlier page keeps
// the key. A page's anchors are sorted the same way; the first anchor of a
// name is kept (the page start shadows an anchor with an empty name).
#include "engine/convert/names/name_records.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "engine/convert/link/link.hpp"
#include "format/write/name_record_writer.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::convert::names {

using engine::EngineError;
using engine::EngineResult;
using link::ByteView;
using link::UrlParts;

namespace {

bool equal_folded(ByteView a, ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](std::uint8_t x, std::uint8_t y) {
               return ascii::lower(x) == ascii::lower(y);
           });
}

Bytes folded(ByteView b) {
    Bytes out(b.begin(), b.end());
    for (std::uint8_t& c : out) c = ascii::lower(c);
    return out;
}

std::size_t count_slashes(ByteView b) { return static_cast<std::size_t>(std::count(b.begin(), b.end(), '/')); }

void append_up(Bytes& out, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), {'.', '.', '/'});
}

// The path up to and including its last '/' (empty without one).
ByteView directory_of(ByteView path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (path[i - 1] == '/') return path.first(i);
    return {};
}

std::size_t segment_end(ByteView dir, std::size_t from) {
    while (from < dir.size() && dir[from] != '/') ++from;
    return from;
}

const EngineError INTERNAL_CHECK = EngineError(engine::Status::INTERNAL_CHECK);

}  // namespace

EngineResult<Bytes> page_key(ByteView base, ByteView page) {
    const auto bp = link::split_url(base);
    const auto pp = link::split_url(page);
    if (!bp || !pp)
        // Names are added to the table below 32,000 bytes.
        return std::unexpected(EngineError::internal("convert/names/name_records: export names",
                                                     "a page name of 64 KiB or more in the name table"));
    const auto same = [&](link::Component c) {
        return equal_folded(link::part(*bp, c, base), link::part(*pp, c, page));
    };
    if (!same(link::SCHEME) || !same(link::HOST)) return Bytes(page.begin(), page.end());

    const ByteView base_dir = directory_of(link::part(*bp, link::PATH, base));
    const ByteView page_path = link::part(*pp, link::PATH, page);
    const ByteView page_dir = directory_of(page_path);
    Bytes key;
    if (page_dir.empty()) {
        append_up(key, count_slashes(base_dir));
        link::append_bytes(key, page_path);
    } else if (base_dir.empty()) {
        link::append_bytes(key, page_path);
    } else {
        // Walk both directories while their segments agree (ASCII case
        // ignored); what is left of the base climbs up, what is left of the
        // page path follows.
        std::size_t bi = 0, pi = 0, be = 0, ps = 0;
        for (;;) {
            if (bi < base_dir.size() && base_dir[bi] == '/') ++bi;
            if (pi < page_dir.size() && page_dir[pi] == '/') ++pi;
            be = segment_end(base_dir, bi);
            ps = pi;
            const std::size_t pe = segment_end(page_dir, pi);
            const bool equal = equal_folded(base_dir.subspan(bi, be - bi), page_dir.subspan(pi, pe - pi));
            if (!equal || be >= base_dir.size() || pe >= page_dir.size()) break;
            bi = be;
            pi = pe;
        }
        append_up(key, count_slashes(base_dir.subspan(be)));
        link::append_bytes(key, page_path.subspan(ps));
    }
    if (pp->has(link::QUERY)) {
        key.push_back('?');
        link::append_bytes(key, link::part(*pp, link::QUERY, page));
    }
    return key;
}

EngineResult<ExportTable> write_name_table(const doc::builder::Builder& b) {
    if (b.name_count == 0)
        return std::unexpected(
            EngineError::internal("convert/names/name_records: export names", "a name table without its first source"));
    if (b.name_list.empty() || b.name_entries.empty() || b.name_list[0].size() > link::MAX_URL)
        return std::unexpected(EngineError::internal("convert/names/name_records: export names",
                                                     "a first source missing or whose URL is longer than 2048 bytes"));
    const ByteView base = b.name_list[0];
    const std::size_t names = std::min(b.name_list.size(), b.name_entries.size());

    ExportTable t;
    struct Order {
        Bytes folded_key;
        std::uint32_t page;  // index into t.pages
    };
    std::vector<Order> order;
    std::unordered_set<std::string> keys_seen;
    for (const doc::builder::PageRecord& rec : b.pages) {
        if (rec.name_entry >= names) return std::unexpected(INTERNAL_CHECK);
        const ByteView url = b.name_list[rec.name_entry];
        if (url.size() > link::MAX_URL || (rec.id_count != 0 && rec.id_table == 0))
            return std::unexpected(INTERNAL_CHECK);
        auto key = page_key(base, url);
        if (!key) return std::unexpected(key.error());
        if (key->size() > MAX_KEY) continue;
        Bytes fk = folded(*key);
        if (!keys_seen.emplace(fk.begin(), fk.end()).second) continue;

        ExportedPage page;
        page.first_anchor = static_cast<std::uint32_t>(t.anchors.size());
        page.hash = write::names::name_hash(fk);
        if (rec.text_start != doc::builder::NONE) t.anchors.push_back({{}, rec.text_start, 0xFFFF});
        if (rec.id_count != 0) {
            if (rec.id_table - 1 >= b.anchor_tables.size()) return std::unexpected(INTERNAL_CHECK);
            const auto& table = b.anchor_tables[rec.id_table - 1];
            if (rec.id_count > table.size()) return std::unexpected(INTERNAL_CHECK);
            std::unordered_set<std::string> seen;
            if (rec.text_start != doc::builder::NONE) seen.emplace();
            for (std::uint32_t i = 0; i < rec.id_count; ++i) {
                const doc::builder::AnchorEntry& e = table[i];
                if (e.name.size() > link::MAX_URL) return std::unexpected(INTERNAL_CHECK);
                if (e.value == doc::builder::NONE || url.empty()) continue;
                if (!seen.emplace(e.name.begin(), e.name.end()).second) continue;
                t.anchors.push_back({e.name, e.value, write::names::name_hash(e.name)});
            }
        }
        page.anchor_count = static_cast<std::uint32_t>(t.anchors.size()) - page.first_anchor;
        const auto first = t.anchors.begin() + page.first_anchor;
        std::stable_sort(first, t.anchors.end(), [](const ExportedAnchor& x, const ExportedAnchor& y) {
            if (x.hash != y.hash) return x.hash < y.hash;
            return x.name < y.name;
        });
        page.key = std::move(*key);
        order.push_back({std::move(fk), static_cast<std::uint32_t>(t.pages.size())});
        t.pages.push_back(std::move(page));
    }
    std::stable_sort(order.begin(), order.end(), [&](const Order& x, const Order& y) {
        const std::uint16_t hx = t.pages[x.page].hash, hy = t.pages[y.page].hash;
        if (hx != hy) return hx < hy;
        return x.folded_key < y.folded_key;
    });
    std::vector<ExportedPage> sorted;
    sorted.reserve(t.pages.size());
    for (const Order& o : order) sorted.push_back(std::move(t.pages[o.page]));
    t.pages = std::move(sorted);
    return t;
}

}  // namespace folivex::convert::names
