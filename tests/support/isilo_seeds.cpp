// Seeds: each a small document or record exercising one reader's main paths.

#include "tests/support/isilo_seeds.hpp"

#include "tests/support/isilo_doc.hpp"
#include "tests/support/isilo_names.hpp"
#include "tests/support/isilo_text.hpp"

namespace folivex::testsupport {
namespace {

// Repeats one sentence with a changing number until there are at least n bytes, then cuts to
// exactly n, perhaps in mid-sentence. The numbers run 0, 919, 838 and so on, so the text is
// repetitive but not periodic over a few lines, and the same n gives the same bytes.
ByteVec sample_text(std::size_t n) {
    std::string t;
    for (int i = 0; t.size() < n; ++i) t += "Il \xe9tait une fois " + std::to_string(i * 7919 % 1000) + ". ";
    t.resize(n);
    return to_bytes(t);
}

// Each value is three times its key, so key 300 maps to 900; one code serves for both the key and
// the value column.
ByteVec table(std::vector<std::uint32_t> keys, std::uint8_t code = 3) {
    TableSpec t;
    t.keys = keys;
    for (auto k : keys) t.values.push_back(k * 3);
    t.key_code = t.value_code = code;
    return t.build();
}

}  // namespace

NamedSeeds text_record_seeds() {
    // Blocks hold 4096 bytes, so "full" has the eight blocks a record may hold. "mixed" has five,
    // and mask 0x05 stores blocks 0 and 2. "empty" has the three-word header, which has room for
    // no block.
    return {
        {"short", text_record(sample_text(300))},         {"full", text_record(sample_text(32768))},
        {"mixed", text_record(sample_text(20000), 0x05)}, {"stored", text_record(sample_text(5000), 0xFF)},
        {"empty", text_record_bytes({}, {}, 3)},
    };
}

NamedSeeds section_table_seeds() {
    ISiloBuilder b;
    b.text(sample_text(1000));
    b.section(read::Section::Links, {table({1, 2, 300}), table({400, 70000}, 1)});
    TableSpec two;
    two.keys = {10, 20};
    two.values = {1, 2};
    two.second_values = std::vector<std::uint32_t>{5, 0x40000001};
    two.variant = 2;
    TableSpec bytes = two;
    bytes.column_code = 3;
    bytes.byte_column = {1, 2, 3, 4};
    b.section(read::Section::Preformatted, {two.build(), bytes.build()});
    b.section(read::Section::Unused9, {table({5}, 0), table({6, 9}, 2)});
    // Section Unused9 must be added before this line, because the pair takes that section's first
    // record number from record 0.
    const std::pair<std::uint16_t, std::uint16_t> pairs[] = {{b.record0.section(read::Section::Unused9).first, 2}};
    b.record0.groups_record = b.add(groups_record(1, pairs));
    return {{"tables", b.build()}};
}

NamedSeeds name_record_seeds() {
    NamedSeeds seeds;
    // The two documents differ in the coded flag alone, which goes to both the page names and the
    // link names.
    for (bool coded : {false, true}) {
        ISiloBuilder b;
        b.text(sample_text(2000));
        TableSpec links;
        links.keys = {3, 40, 900};
        links.values = {0, 0, 0};
        links.second_values = std::vector<std::uint32_t>{100, 0x4000000A, 1500};
        links.variant = 2;
        b.section(read::Section::Links, {links.build()});
        ExportedNames names;
        names.pages = {{"Intro", {{"", 0}, {"top", 10}}}, {"Chapitre", {{"", 500}, {"fin", 1900}}}};
        names.coded = coded;
        LinkNamesSpec link_names{10, {{"autre.pdb", 2}}, {{"p1", 1}, {"p2", 1}}, {"a1", ""}, coded};
        b.section(read::Section::Names, {names.build(), link_names.build()});
        seeds.emplace_back(coded ? "names-coded" : "names-stored", b.build());
    }
    return seeds;
}

}  // namespace folivex::testsupport
