// libFuzzer target: names and anchors from the input become 0x10 name-index
// records and 0x0F exported-name records; the reader's name parsers must
// give every link and every page's anchors back, encoded as the writer
// encodes them.
//
// Input: byte 0 picks the name encoding (mod 3); then fields, each a length
// byte (255: a be16 length follows) and that many bytes. Consecutive field
// triples are external names (the first byte of the document field picks a
// number, a text or none); every field is also a page whose anchors are the
// fields after it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "format/read/name_lookup.hpp"
#include "format/write/name_record_writer.hpp"

using namespace folivex;
using write::names::Bytes;

namespace {

constexpr std::size_t FIELD_LIMIT = 4000;

std::vector<Bytes> fields_of(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> fields;
    std::size_t at = 0;
    while (at < size) {
        std::size_t n = data[at++];
        if (n == 255 && at + 2 <= size) {
            n = std::size_t{data[at]} << 8 | data[at + 1];
            at += 2;
        }
        n = std::min({n, size - at, FIELD_LIMIT});
        fields.emplace_back(data + at, data + at + n);
        at += n;
    }
    return fields;
}

void check_index(const std::vector<Bytes>& fields, std::uint8_t code) {
    std::vector<write::names::ExternalName> names;
    for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
        const Bytes& d = fields[i];
        write::names::DocumentRef doc = write::names::NoDocument{};
        if (!d.empty() && d[0] % 3 == 0) doc = std::uint64_t{d.size() > 1 ? d[1] % 4u : 0u};
        if (!d.empty() && d[0] % 3 == 1) doc = Bytes(d.begin() + 1, d.end());
        names.push_back({doc, fields[i + 1], fields[i + 2]});
    }
    std::vector<Bytes> documents(fields.begin(), fields.begin() + std::min<std::size_t>(2, fields.size()));
    const auto index = write::names::write_name_index(documents, names, code);

    std::map<std::uint32_t, std::vector<Bytes>> expected;
    for (const auto& [name, number] : index.links) {
        Bytes doc;
        if (const auto* n = std::get_if<std::uint64_t>(&name.document))
            doc = *n < documents.size() ? documents[*n] : Bytes{};
        else if (const auto* t = std::get_if<Bytes>(&name.document))
            doc = *t;
        else
            doc = {'f', 'i', 'l', 'e', ':', '/', '/', '/'};
        expected[number] = {write::names::encode_name(code, doc), write::names::encode_name(code, name.page),
                            write::names::encode_name(code, name.anchor)};
    }
    // Link numbers run from 0 without gaps, one per distinct name.
    if (index.links.size() > names.size() || expected.size() != index.links.size()) __builtin_trap();
    if (!index.links.empty() && expected.rbegin()->first != index.links.size() - 1) __builtin_trap();

    std::map<std::uint32_t, std::vector<Bytes>> got;
    for (const Bytes& r : index.records) {
        auto parsed = read::names::parse_link_name_record(r);
        if (!parsed) __builtin_trap();
        for (std::size_t i = 0; i < parsed->links.size(); ++i) {
            const auto& l = parsed->links[i];
            const std::uint32_t number = parsed->first_link + static_cast<std::uint32_t>(i);
            if (!got.emplace(number, std::vector<Bytes>{parsed->documents[l.document], parsed->pages[l.page], l.anchor})
                     .second)
                __builtin_trap();
        }
    }
    if (got != expected) __builtin_trap();
}

void check_exports(const std::vector<Bytes>& fields, std::uint8_t code) {
    std::vector<write::names::ExportPage> pages;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        write::names::ExportPage page{fields[i], static_cast<std::uint32_t>(i * 7), {}};
        const std::size_t k = fields[i].size() % 4;
        for (std::size_t j = i + 1; j < fields.size() && j <= i + k; ++j)
            page.anchors.push_back({fields[j], static_cast<std::uint32_t>(i * 100 + j)});
        pages.push_back(std::move(page));
    }
    const auto records = write::names::write_name_chunks(pages, code);

    std::map<Bytes, std::map<Bytes, std::uint32_t>> expected;
    for (const auto& page : pages) {
        auto [it, fresh] = expected.try_emplace(write::names::page_key(page.name));
        if (!fresh) continue;
        for (const auto& a : page.anchors) {
            Bytes e = write::names::encode_name(code, a.name);
            if (!e.empty()) it->second.try_emplace(std::move(e), a.value);
        }
        it->second.try_emplace(Bytes{}, page.start);
    }

    std::map<Bytes, std::map<Bytes, std::uint32_t>> got;
    for (const Bytes& r : records) {
        auto index = read::names::parse_name_index(r);
        if (!index) __builtin_trap();
        for (const auto& p : index->pages)
            for (const auto& a : p.anchors)
                if (!got[p.name].emplace(a.name, a.offset).second) __builtin_trap();
    }
    if (got != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto code = static_cast<std::uint8_t>(data[0] % 3);
    const std::vector<Bytes> fields = fields_of(data + 1, size - 1);
    for (const Bytes& f : fields) (void)write::names::split_external_name(f);
    check_index(fields, code);
    check_exports(fields, code);
    return 0;
}
