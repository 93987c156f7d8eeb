// Rule recording: names, conditions, compounds, selector chains and
// declaration records made from parsed sheets.
#include "engine/css/cascade/rules.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string_view>

#include "engine/css/cascade/style_engine.hpp"
#include "tests/support/system_sample.hpp"

namespace folivex::css::cascade {
namespace {

using cascade::rules::CompoundRecord;
using cascade::rules::ConditionRecord;
using cascade::rules::NO_ELEMENT;

// Feeds small style sheets to a StyleEngine and checks the flat arrays it fills: compounds,
// conditions, selectors, declarations, entries, pending imports and sheets. Most tests start a new
// engine, parse one or two sheets and then compare records by index, so the order in which rules
// are written decides the expected numbers. Records point at each other by index as well, with
// NONE ending a chain, and the chain helpers turn such links into vectors that can be compared in
// one step. The registry tests add imports and page resets, where the order of the calls is itself
// under test.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Registration comes first because it yields the index that tells parse_sheet which sheet the
// rules belong to. The false marks a sheet known by its name; inline sheets pass true and hand
// over their text instead.
std::uint32_t parse(StyleEngine& e, std::string_view name, std::string_view text) {
    const std::uint32_t index = register_sheet(e, bytes(name), false);
    cascade::parse_sheet(e, index, bytes(text));
    return index;
}

// The selectors of a chain, newest first.
std::vector<std::uint32_t> chain(const StyleEngine& e, std::uint32_t head) {
    std::vector<std::uint32_t> out;
    // The limit of 100 ends the walk if the links ever form a loop. The vector then holds 100
    // entries and the comparison fails, where the test would otherwise hang.
    for (std::uint32_t s = head; s != NONE && out.size() < 100; s = e.selectors[s].next) out.push_back(s);
    return out;
}

std::uint32_t element_chain_head(const StyleEngine& e, std::uint32_t sheet, std::string_view element) {
    const std::uint32_t id = e.element_names.lookup(element);
    const StyleSheetEntry& s = e.sheets[sheet];
    // The heads of all sheets sit in one store, each sheet owning head_size places from head_base
    // on. An id outside that range has no head in this sheet, so the bound is checked before the
    // read and the answer is an empty chain.
    return id < s.head_size ? e.heads.get(s.head_base, id) : NONE;
}

TEST(RuleRecording, ClassAndIdSelectorsShareOneDeclarationRecord) {
    StyleEngine e;
    const std::uint32_t sheet = parse(e, "a.css", "p.note, #x { }");
    const std::uint32_t p = e.element_names.lookup("p");
    const std::uint32_t cls = e.attribute_names.lookup("class");
    ASSERT_NE(p, NONE);
    ASSERT_NE(cls, NONE);
    ASSERT_EQ(e.compounds.size(), 2u);
    // The third field moves from 0 to 1 because each compound has one condition of its own in the
    // shared array, at index 0 for p.note and index 1 for #x. A compound without an element name
    // holds NO_ELEMENT.
    EXPECT_EQ(e.compounds[0], (CompoundRecord{1, p, 0, 1}));
    // A class selector becomes a condition on the class attribute, so it carries both the interned
    // attribute name and the word looked for. The id condition below carries just the interned x.
    EXPECT_EQ(e.conditions[0], (ConditionRecord{2, 3, cls, e.names.lookup("note")}));
    EXPECT_EQ(e.compounds[1], (CompoundRecord{1, NO_ELEMENT, 1, 1}));
    EXPECT_EQ(e.conditions[1], (ConditionRecord{3, e.names.lookup("x"), 0, 0}));
    ASSERT_EQ(e.selectors.size(), 2u);
    EXPECT_EQ(e.selectors[0].declaration, 0u);
    EXPECT_EQ(e.selectors[1].declaration, 0u);
    ASSERT_EQ(e.declarations.size(), 1u);
    EXPECT_EQ(e.declarations[0].count, 0u);  // an empty ruleset still has its record
    // Selector 0 is filed under its element name p. Selector 1 has none to be filed under, so it
    // goes to the sheet's universal chain.
    EXPECT_EQ(chain(e, element_chain_head(e, sheet, "p")), std::vector<std::uint32_t>{0});
    EXPECT_EQ(chain(e, e.sheets[sheet].universal_head), std::vector<std::uint32_t>{1});
    // Compared as a whole, so a further flag set by mistake would fail here too.
    EXPECT_EQ(e.sheets[sheet].flags, SHEET_LINKED | SHEET_PARSED);
    EXPECT_EQ(e.sheets[sheet].selector_count, 2u);
}

// Each name is written in capitals and in small letters. The two div forms share one entry while
// ALIGN and align stay two, which leaves the case of attribute names to be settled when matching.
TEST(RuleRecording, ElementNamesFoldAndAttributeNamesDoNot) {
    StyleEngine e;
    parse(e, "a.css", "DIV { } div { } [ALIGN] { } [align] { }");
    EXPECT_EQ(e.element_names.size(), 1u);
    EXPECT_EQ(e.element_names.name(0), "DIV");  // the form first interned
    EXPECT_EQ(e.attribute_names.size(), 2u);
    EXPECT_NE(e.attribute_names.lookup("ALIGN"), e.attribute_names.lookup("align"));
}

TEST(RuleRecording, CombinatorsAndTheSubject) {
    StyleEngine e;
    const std::uint32_t sheet = parse(e, "a.css", "ul > li + li { }");
    ASSERT_EQ(e.compounds.size(), 3u);
    // The combinator is kept on the compound to its right and says how that one joins its left
    // neighbour: 1 for ul, which has none, 3 for the li after '>' and 4 for the li after '+'.
    EXPECT_EQ(e.compounds[0].combinator, 1u);
    EXPECT_EQ(e.compounds[1].combinator, 3u);
    EXPECT_EQ(e.compounds[2].combinator, 4u);
    ASSERT_EQ(e.selectors.size(), 1u);
    EXPECT_EQ(e.selectors[0].first_compound, 0u);
    // last_compound is inclusive: compounds 0 to 2 make a count of 3.
    EXPECT_EQ(e.selectors[0].last_compound, 2u);
    EXPECT_EQ(e.selectors[0].compound_count, 3u);
    // The chain is chosen by the last compound, the subject, since that is the element a style is
    // computed for.
    EXPECT_EQ(chain(e, element_chain_head(e, sheet, "li")), std::vector<std::uint32_t>{0});
}

TEST(RuleRecording, ChainsListNewestFirst) {
    StyleEngine e;
    const std::uint32_t sheet = parse(e, "a.css", "p { } div { } p { } * { } .a { }");
    // The rules are numbered 0 to 4 as written. Both p rules, 0 and 2, share a chain whose head is
    // the newer one; '*' is 3 and '.a', having no element name, joins it as 4.
    EXPECT_EQ(chain(e, element_chain_head(e, sheet, "p")), (std::vector<std::uint32_t>{2, 0}));
    EXPECT_EQ(chain(e, e.sheets[sheet].universal_head), (std::vector<std::uint32_t>{4, 3}));
}

TEST(RuleRecording, MediaOtherThanScreenSkipTheirRules) {
    struct Case {
        std::string_view sheet;
        std::size_t selectors, declarations;
    };
    // A media list applies if one of its entries does. The width rows need a page at least 800px
    // wide, so that min-width: 800px holds and max-width: 700px fails. Rules skipped this way
    // leave neither a selector nor a declaration record.
    const Case cases[] = {
        {"@media print { p { color: red } }", 0, 0},
        {"@media screen, print { p { } }", 1, 1},
        // A desktop screen is no handheld.
        {"@media handheld { p { } } @media aural { a { } } div { }", 1, 1},
        {"@media screen and (min-width: 800px) { p { } } @media (max-width: 700px) { a { } }", 1, 1},
        // A sheet cut inside a block of another medium leaves later sheets alone.
        {"@media print { p { color: red }", 0, 0},
    };
    for (const Case& c : cases) {
        StyleEngine e;
        parse(e, "a.css", c.sheet);
        EXPECT_EQ(e.selectors.size(), c.selectors) << c.sheet;
        EXPECT_EQ(e.declarations.size(), c.declarations) << c.sheet;
    }
    // Both sheets share one engine here. A count of 0 would mean that the skipping went on into
    // b.css, and a count of 2 that the print rule was recorded.
    StyleEngine e;
    parse(e, "a.css", "@media print { p { color: red }");
    parse(e, "b.css", "p { color: red }");
    EXPECT_EQ(e.selectors.size(), 1u);
    EXPECT_EQ(e.declarations.size(), 1u);
}

TEST(RuleRecording, ImportsWaitForTheirSheetsUrl) {
    struct Case {
        std::string_view sheet;
        std::vector<std::string_view> urls;
    };
    // The medium decides whether an import waits at all: print alone leaves nothing, while a list
    // naming screen keeps it, as does a min-width the page reaches. The URL is kept as written, so
    // '../b.css' still has its dots.
    const Case cases[] = {
        {"@import url(a.css) print;", {}},
        {"@import \"a.css\";", {"a.css"}},
        {"@import url(a.css) all;", {"a.css"}},
        {"@import url(a.css) print, screen;", {"a.css"}},
        {"@import url(a.css) screen and (max-width: 600px);", {}},
        {"@import url(a.css) screen and (min-width: 600px);", {"a.css"}},
        {"@import 'a.css'; @import url(../b.css);", {"a.css", "../b.css"}},
    };
    for (const Case& c : cases) {
        StyleEngine e;
        // A sheet registered ahead makes main.css the second one, so a pending import whose sheet
        // index was left at zero would be noticed.
        parse(e, "html40.css", "");
        const std::uint32_t main = parse(e, "main.css", c.sheet);
        // Nothing is registered before the URL is resolved.
        EXPECT_EQ(e.sheets.size(), 2u) << c.sheet;
        // Asserted, not just expected, because the loop below indexes pending_imports up to this
        // size.
        ASSERT_EQ(e.pending_imports.size(), c.urls.size()) << c.sheet;
        for (std::size_t i = 0; i < c.urls.size(); ++i) {
            EXPECT_EQ(e.pending_imports[i].sheet, main) << c.sheet;
            EXPECT_EQ(e.pending_imports[i].url, c.urls[i]) << c.sheet;
        }
    }
}

// The page's chain, highest precedence first, by name.
std::vector<std::string> chain(const StyleEngine& e) {
    std::vector<std::string> names;
    // A chain without a loop has at most as many names as there are sheets. Allowing one more ends
    // the walk on a loop with a list too long to match: with five sheets it stops after six names.
    for (std::uint32_t s = e.chain_head; s != NONE && names.size() <= e.sheets.size(); s = e.sheets[s].next)
        names.push_back(e.sheet_names[s]);
    return names;
}

TEST(SheetRegistry, ImportsFollowTheSheetImportingThem) {
    StyleEngine e;
    parse(e, "html40.css", "");
    const std::uint32_t main = parse(e, "main.css", "");
    const std::uint32_t a = add_import(e, main, bytes("a.css"));
    add_import(e, main, bytes("b.css"));
    const std::uint32_t c = add_import(e, a, bytes("c.css"));
    EXPECT_EQ(add_import(e, c, bytes("main.css")), main);  // a cycle
    EXPECT_EQ(add_import(e, main, bytes("a.css")), a);     // twice
    add_import(e, c, bytes("c.css"));                      // itself
    // The five are html40, main, a, b and c. Importing a known name gives back its index and adds
    // no entry, and imported_sheets leaves out main.css, which was registered before anything
    // imported it.
    EXPECT_EQ(e.sheets.size(), 5u);
    EXPECT_EQ(e.imported_sheets, 3u);
    // Called once all imports are added, as this step puts them in the page's chain. main.css
    // imports a.css and then b.css, so b.css ranks above a.css; c.css follows a.css, its importer,
    // and html40.css stays lowest.
    link_imports(e);
    // Imported later ranks higher; a sheet's own imports rank right below it.
    EXPECT_EQ(chain(e), (std::vector<std::string>{"main.css", "b.css", "a.css", "c.css", "html40.css"}));

    // Another page links a.css alone, parsed already: what it imports comes
    // along, and what that imports (main.css through c.css, then b.css).
    reset_page(e);
    // The reset empties the page's chain but keeps the sheets with their recorded imports. The
    // base sheet is registered first again because a sheet registered later ranks higher.
    register_sheet(e, bytes("html40.css"), false);
    register_sheet(e, bytes("a.css"), false);
    link_imports(e);
    EXPECT_EQ(chain(e), (std::vector<std::string>{"a.css", "c.css", "main.css", "b.css", "html40.css"}));
}

TEST(RuleRecording, PseudoConditions) {
    StyleEngine e;
    parse(e, "a.css", "a:first-child { } a:hover { } p:lang(fr) { } p:after { } :root { } p::before { }");
    ASSERT_EQ(e.compounds.size(), 6u);
    // a:first-child leaves no condition, so six compounds have five conditions between them, and
    // conditions[i] belongs to compounds[i + 1].
    EXPECT_EQ(e.compounds[0].condition_count, 0u);
    ASSERT_EQ(e.conditions.size(), 5u);
    EXPECT_EQ(e.conditions[0], (ConditionRecord{0, 4, NONE, 0}));
    // The argument of :lang is interned like any other name and takes the place that holds NONE in
    // the other pseudo records.
    EXPECT_EQ(e.conditions[1], (ConditionRecord{0, 7, e.names.lookup("fr"), 0}));
    // p:after with one colon and p::before with two are recorded alike: both have 1 as their first
    // field, where the pseudo-classes have 0.
    EXPECT_EQ(e.conditions[2], (ConditionRecord{1, 104, NONE, 0}));
    EXPECT_EQ(e.conditions[3], (ConditionRecord{0, 8, NONE, 0}));
    EXPECT_EQ(e.conditions[4], (ConditionRecord{1, 103, NONE, 0}));
}

// A selector with a pseudo-class (or pseudo-element) the engine does not
// know is one it cannot read: its whole rule is dropped, the rules after
// it are recorded.
TEST(RuleRecording, UnknownPseudoNamesDropTheirRule) {
    StyleEngine e;
    parse(e, "a.css", "p, li:nth-child(2) { color: red } ::selection { color: red } q { color: blue }");
    ASSERT_EQ(e.selectors.size(), 2u);  // p and q
    // p was recorded before its list failed, so it remains, but with an empty record, and the red
    // never reaches it. The one entry of q shows that reading resumed after two dropped rules.
    ASSERT_LT(e.selectors[0].declaration, e.declarations.size());
    EXPECT_EQ(e.declarations[e.selectors[0].declaration].count, 0u);
    ASSERT_LT(e.selectors[1].declaration, e.declarations.size());
    EXPECT_EQ(e.declarations[e.selectors[1].declaration].count, 1u);
}

TEST(RuleRecording, IgnoredPropertiesLeaveNoEntry) {
    StyleEngine e;
    parse(e, "a.css", "p { cursor: pointer; color: red; widows: 2 }");
    ASSERT_EQ(e.declarations.size(), 1u);
    ASSERT_EQ(e.declarations[0].count, 1u);
    const cascade::rules::DeclarationEntry& d = e.entries[e.declarations[0].first_entry];
    EXPECT_EQ(d.slot, values::slot::COLOR);
    EXPECT_EQ(d.kind, values::kind::COLOUR);
    EXPECT_EQ(d.flags, cascade::rules::DECLARED);
    // The value lies in the shared declaration_bytes from value_offset on. A colour takes three
    // bytes there, one each for red, green and blue, so red is 0xFF, 0, 0.
    ASSERT_EQ(d.value_length, 3u);
    EXPECT_EQ(e.declaration_bytes[d.value_offset], 0xFF);
    EXPECT_EQ(e.declaration_bytes[d.value_offset + 1], 0);
}

// A ruleset that fails after recording a selector must not lend that
// selector the next sheet's first declarations.
TEST(RuleRecording, AFailedRulesetKeepsItsSelectorsApart) {
    StyleEngine e;
    // The '~' is not read as a combinator, so the ruleset fails at a point where p is already
    // recorded.
    parse(e, "a.css", "p, a ~ b { color: red }");
    parse(e, "b.css", "div { color: blue }");
    ASSERT_EQ(e.selectors.size(), 2u);
    // If p pointed at the next free record without claiming it, b.css would take that same index
    // for div, and p would turn blue.
    const std::uint32_t p_record = e.selectors[0].declaration;
    const std::uint32_t div_record = e.selectors[1].declaration;
    EXPECT_NE(p_record, div_record);
    ASSERT_LT(p_record, e.declarations.size());
    EXPECT_EQ(e.declarations[p_record].count, 0u);
    EXPECT_EQ(e.declarations[div_record].count, 1u);
}

// The style elements of one page go into one inline sheet, each continuing it.
TEST(RuleRecording, StyleElementsContinueTheInlineSheet) {
    StyleEngine e;
    const std::uint32_t sheet = register_sheet(e, bytes("p { color: red }"), true);
    cascade::parse_sheet(e, sheet, bytes("p { color: red } * { }"));
    cascade::parse_sheet(e, sheet, bytes("div { color: blue } p { } .x { }"));
    const StyleSheetEntry& s = e.sheets[sheet];
    EXPECT_EQ(s.selector_count, 5u);
    // The second call must not move the start of the sheet: its selectors 2 to 4 follow 0 and 1 of
    // the first call, and the range still begins at 0.
    EXPECT_EQ(s.first_selector, 0u);
    EXPECT_EQ(chain(e, element_chain_head(e, sheet, "p")), (std::vector<std::uint32_t>{3, 0}));
    // div is first seen in the second call, so the sheet's heads have to take in a new name
    // without losing the head already kept for p.
    EXPECT_EQ(chain(e, element_chain_head(e, sheet, "div")), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(chain(e, s.universal_head), (std::vector<std::uint32_t>{4, 1}));
}

// Sheets installed by Debian packages: those in CSS 2 record one
// declaration record per '{' (as `grep -o '{' | wc -l` counts them); those
// with later syntax stop at its first selector, keeping what came before.
TEST(RuleRecording, DebianSheets) {
    struct Sheet {
        const char* path;
        std::size_t blocks;  // 0: only parsed
    };
    // nature.css holds 45 blocks; 'div.viewcode-block:target' names a
    // pseudo-class the engine does not know, and its rule is dropped.
    const Sheet sheets[] = {{"/usr/share/doc/python3/_static/nature.css", 44},
                            {"/usr/share/doc/python3/_static/pygments.css", 83},
                            {"/usr/share/gitweb/static/gitweb.css", 138},
                            {"/usr/share/doc/python3/_static/basic.css", 0},
                            {"/usr/share/doc/nodejs/api/assets/style.css", 0}};
    for (const Sheet& sh : sheets) {
        std::ifstream f(sh.path, std::ios::binary);
        // A missing file fails the test and names the package to install, but the remaining sheets
        // are still read.
        if (!f) {
            ADD_FAILURE() << sh.path << " is missing: install the package " << testsupport::package_of(sh.path);
            continue;
        }
        const std::string text{std::istreambuf_iterator<char>(f), {}};
        StyleEngine e;
        const std::uint32_t sheet = parse(e, sh.path, text);
        EXPECT_EQ(e.sheets[sheet].flags & SHEET_PARSED, SHEET_PARSED) << sh.path;
        // How many records an early stop leaves is not pinned down. For those sheets it is enough
        // that parsing comes to an end and sets the flag.
        if (sh.blocks) {
            EXPECT_EQ(e.declarations.size(), sh.blocks) << sh.path;
        }
    }
}

TEST(SheetRegistry, InlineSheetsAreNamedByCounterAndNamedSheetsOnce) {
    StyleEngine e;
    const std::uint32_t base = register_sheet(e, bytes("html40.css"), false);
    const std::uint32_t a = register_sheet(e, bytes("file:///a.css"), false);
    EXPECT_EQ(register_sheet(e, bytes("file:///a.css"), false), a);
    const std::uint32_t i1 = register_sheet(e, bytes("p{}"), true);
    // After the reset no sheet is on the page, yet the entries stay: html40.css gets its old index
    // back below.
    reset_page(e);
    EXPECT_EQ(e.chain_head, NONE);
    EXPECT_EQ(register_sheet(e, bytes("html40.css"), false), base);
    const std::uint32_t i2 = register_sheet(e, bytes("p{}"), true);
    EXPECT_NE(i1, i2);
    // The name of an inline sheet is an eight-digit counter followed by its text. The counter runs
    // on across the reset, so the same text on the next page makes a second sheet.
    EXPECT_EQ(e.sheet_names[i1], "00000000p{}");
    EXPECT_EQ(e.sheet_names[i2], "00000001p{}");
    EXPECT_EQ(e.chain_head, i2);
    EXPECT_EQ(e.sheets[i2].next, base);
    // a.css was not registered again after the reset, so it is known but not linked.
    EXPECT_EQ(e.sheets[a].flags & SHEET_LINKED, 0u);
    const std::string long_text(3000, 'x');
    const std::uint32_t i3 = register_sheet(e, bytes(long_text), true);
    // Counter and text would make 3008 characters; the name is cut to 2048.
    EXPECT_EQ(e.sheet_names[i3].size(), 2048u);
}

}  // namespace
}  // namespace folivex::css::cascade
