// The node model: name tables, attribute lookup, linking and wrapping.
#include "engine/html/model.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/base/ascii.hpp"
#include "platform/base/fault.hpp"
#include "tests/engine/html/dump.hpp"

namespace folivex::html {
namespace {

TEST(Names, Lookup) {
    EXPECT_EQ(lookup_tag("BODY"), 15u);
    EXPECT_EQ(lookup_tag("Body"), 15u);
    EXPECT_EQ(lookup_tag("body"), 15u);
    EXPECT_EQ(lookup_tag("_saved_from_url"), 0u);
    EXPECT_EQ(lookup_tag(""), 0u);
    EXPECT_EQ(lookup_tag("a"), 1u);
    EXPECT_EQ(lookup_tag("xmp"), 112u);
    EXPECT_EQ(lookup_tag("bod"), 0u);
    EXPECT_EQ(lookup_attr("HTTP-EQUIV"), 49u);
    EXPECT_EQ(lookup_attr("abbr"), 1u);
    EXPECT_EQ(lookup_attr("width"), 120u);
}

// The lookup folds A-Z a word at a time: the bytes around the letters ('@',
// '[', '`', '{') and bytes past ASCII whose low seven bits are letters must
// stay as they are, a name differing from a row only past its eighth byte,
// or by a NUL at its end, is not that row, and what follows a name in its
// buffer is no part of it.
TEST(Names, LookupAgreesWithAFoldedComparisonOfEveryRow) {
    const auto oracle = [](std::span<const std::string_view> rows, std::string_view name) -> std::uint32_t {
        for (std::uint32_t i = 1; i < rows.size(); ++i)
            if (i != tag::SAVED_FROM_URL || rows.size() != TAG_NAMES.size())
                if (ascii::equal_folded(rows[i], name)) return i;
        return 0;
    };
    // Also from a buffer whose bytes past the name are letters of a row.
    const auto check = [&](std::string_view name) {
        const std::uint32_t tag = oracle(TAG_NAMES, name), attr = oracle(ATTR_NAMES, name);
        EXPECT_EQ(lookup_tag(name), tag) << name;
        EXPECT_EQ(lookup_attr(name), attr) << name;
        std::array<std::uint8_t, 128> buffer;
        buffer.fill('S');
        if (name.size() > buffer.size()) return;
        std::memcpy(buffer.data(), name.data(), name.size());
        EXPECT_EQ(lookup_tag(buffer.data(), name.size()), tag) << name;
        EXPECT_EQ(lookup_attr(buffer.data(), name.size()), attr) << name;
    };
    std::vector<std::string_view> rows(TAG_NAMES.begin() + 1, TAG_NAMES.end());
    rows.insert(rows.end(), ATTR_NAMES.begin() + 1, ATTR_NAMES.end());
    const std::string odd = std::string("@[`{") + "\xC1\xE1\xDA\xFA\x80" + '\0';
    for (const std::string_view row : rows) {
        std::string name(row);
        check(name);
        for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        check(name);
        check(name + '\0');
        check(name.substr(0, name.size() - 1));
        check(name + "s");
        for (std::size_t i = 0; i < name.size(); ++i)
            for (const char c : odd) {
                std::string changed = name;
                changed[i] = c;
                check(changed);
                changed[i] = static_cast<char>(name[i] ^ 0x80);
                check(changed);
            }
    }
    check("abcdefghijklmnop");
    check("abcdefghijklmnopq");
    check(std::string(300, 'a'));
}

TEST(Names, TablesAreInByteOrder) {
    for (std::size_t i = 2; i < 113; ++i) EXPECT_LT(TAG_NAMES[i - 1], TAG_NAMES[i]) << i;
    EXPECT_EQ(TAG_NAMES[113], "_saved_from_url");
    for (std::size_t i = 2; i < ATTR_NAMES.size(); ++i) EXPECT_LT(ATTR_NAMES[i - 1], ATTR_NAMES[i]) << i;
    for (std::uint32_t i = 1; i < 113; ++i) EXPECT_EQ(lookup_tag(TAG_NAMES[i]), i);
    for (std::uint32_t i = 1; i < ATTR_NAMES.size(); ++i) EXPECT_EQ(lookup_attr(ATTR_NAMES[i]), i);
}

TEST(Attributes, UnknownNamesMatchExactly) {
    HtmlDocument doc;
    const auto e = append_child(doc, BODY, ElementData{html::tag::P, {{"x-foo", "1", 0}, {"X-FOO", "2", 0}}});
    ASSERT_EQ(doc.attributes(e).size(), 2u);
    EXPECT_EQ(find_attribute(doc, e, "x-foo"), 0u);
    EXPECT_EQ(find_attribute(doc, e, "X-FOO"), 1u);
    EXPECT_EQ(find_attribute(doc, e, "X-Foo"), std::nullopt);
    EXPECT_EQ(attribute_value(doc, e, "x-foo"), "1");
}

TEST(Attributes, KnownNamesFoldCase) {
    HtmlDocument doc;
    const auto e =
        append_child(doc, BODY, ElementData{html::tag::P, {{"", "a", html::attr::ID}, {"", "b", html::attr::ID}}});
    EXPECT_EQ(doc.attributes(e)[0].id, 50u);
    EXPECT_EQ(doc.attributes(e)[0].name.length, 0u);
    EXPECT_EQ(doc.attributes(e)[1].extra, 0u);
    EXPECT_EQ(attribute_value(doc, e, "Id"), "a");
    const auto t = append_child(doc, BODY, Text8Data{{'x'}});
    EXPECT_EQ(find_attribute(doc, t, "id"), std::nullopt);
}

std::span<const std::uint8_t> span_of(std::string_view v) {
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()};
}

// An attribute added with its whole value lands in the element's own run of
// records, whether that run ends the pool (a tag being read) or not (an
// element given an attribute after another element got one).
TEST(Attributes, WholeValuesKeepEachElementsRecordsTogether) {
    HtmlDocument doc;
    const auto a = append_element(doc, BODY, html::tag::P);
    const auto b = append_element(doc, BODY, html::tag::SPAN);
    EXPECT_EQ(add_attribute(doc, a, html::attr::ID, "", span_of("a1")), 0u);
    EXPECT_EQ(add_attribute(doc, b, lookup_attr("class"), "", span_of("b1")), 0u);
    EXPECT_EQ(add_attribute(doc, a, lookup_attr("title"), "", span_of("a2")), 1u);
    EXPECT_EQ(add_attribute(doc, a, 0, "x-data", span_of("a3")), 2u);
    EXPECT_EQ(add_attribute(doc, a, lookup_attr("lang"), "", span_of("")), 3u);
    EXPECT_EQ(add_attribute(doc, b, lookup_attr("style"), "", span_of("b2")), 1u);
    const auto t = append_text8_node(doc, BODY, span_of("x"));
    EXPECT_EQ(add_attribute(doc, t, html::attr::ID, "", span_of("t")), NONE);

    ASSERT_EQ(doc.attributes(a).size(), 4u);
    EXPECT_EQ(attribute_value(doc, a, "id"), "a1");
    EXPECT_EQ(attribute_value(doc, a, "title"), "a2");
    EXPECT_EQ(attribute_value(doc, a, "x-data"), "a3");
    EXPECT_EQ(attribute_value(doc, a, "lang"), "");
    ASSERT_EQ(doc.attributes(b).size(), 2u);
    EXPECT_EQ(attribute_value(doc, b, "class"), "b1");
    EXPECT_EQ(attribute_value(doc, b, "style"), "b2");
    EXPECT_EQ(attribute_value(doc, b, "id"), std::nullopt);
}

TEST(Tree, WrapOnlyChild) {
    HtmlDocument doc;
    const auto b = append_child(doc, BODY, ElementData{html::tag::B, {{"", "c", 21}}});
    const auto t = append_child(doc, BODY, Text8Data{{'x'}});
    const auto w = wrap_node(doc, t, b);
    EXPECT_EQ(test::body(doc), R"(b[class=c]() b[class=c]("x"))");
    EXPECT_EQ(prev_sibling(doc, w), b);
    EXPECT_EQ(last_child(doc, BODY), w);
    EXPECT_EQ(child_count(doc, BODY), 2u);

    HtmlDocument one;
    const auto p = append_child(one, BODY, ElementData{html::tag::P, {}});
    const auto x = append_child(one, p, Text8Data{{'x'}});
    const auto i = append_child(one, BODY, ElementData{html::tag::I, {}});
    wrap_node(one, x, i);
    EXPECT_EQ(child_count(one, p), 1u);
    EXPECT_EQ(test::dump(one, p), R"(p(i("x")))");
}

// A child list read both ways: forward by next_sibling, backward from
// last_child by prev_sibling, each child naming `parent`.
std::vector<std::uint32_t> checked_children(const HtmlDocument& doc, std::uint32_t parent) {
    const std::vector<std::uint32_t> forward = child_indices(doc, parent);
    std::vector<std::uint32_t> backward;
    for (std::uint32_t c = last_child(doc, parent); c != NONE && backward.size() <= forward.size();
         c = prev_sibling(doc, c))
        backward.insert(backward.begin(), c);
    EXPECT_EQ(backward, forward) << "parent " << parent;
    for (const std::uint32_t c : forward) EXPECT_EQ(doc.nodes[c].parent, parent);
    return forward;
}

// Every place in a list of one, two and three children, taken out or
// wrapped: the list stays whole both ways, and the moved node stands alone
// or as its wrapper's only child.
TEST(Tree, UnlinkAndWrapKeepBothDirections) {
    for (std::uint32_t size = 1; size <= 3; ++size) {
        for (std::uint32_t at = 0; at < size; ++at) {
            for (const bool wrap : {false, true}) {
                SCOPED_TRACE(testing::Message() << size << " children, at " << at << (wrap ? ", wrap" : ", unlink"));
                HtmlDocument doc;
                const auto list = append_element(doc, BODY, html::tag::UL);
                std::vector<std::uint32_t> kids;
                for (std::uint32_t k = 0; k < size; ++k) kids.push_back(append_element(doc, list, html::tag::LI));
                const auto b = append_element(doc, NONE, html::tag::B);
                const std::uint32_t node = kids[at];
                if (wrap) {
                    const std::uint32_t w = wrap_node(doc, node, b);
                    kids[at] = w;
                    EXPECT_EQ(checked_children(doc, w), std::vector<std::uint32_t>{node});
                } else {
                    unlink(doc, node);
                    kids.erase(kids.begin() + at);
                    EXPECT_EQ(doc.nodes[node].parent, NONE);
                    EXPECT_EQ(prev_sibling(doc, node), NONE);
                    EXPECT_EQ(doc.nodes[node].next_sibling, NONE);
                }
                EXPECT_EQ(checked_children(doc, list), kids);
                // The list takes a new last child and an unlinked node back.
                kids.push_back(append_element(doc, list, html::tag::LI));
                if (!wrap) {
                    link_last(doc, list, node);
                    kids.push_back(node);
                }
                EXPECT_EQ(checked_children(doc, list), kids);
            }
        }
    }
}

// An element's attribute count past the node's own 16-bit field is kept
// aside: the records stay found on either side of that bound, for the
// element and for a copy sharing them, and a text node has none.
TEST(Attributes, CountsPastSixteenBits) {
    for (const std::uint32_t count : {65534u, 65535u, 65536u, 70000u}) {
        SCOPED_TRACE(count);
        HtmlDocument doc;
        const auto e = append_element(doc, BODY, html::tag::P);
        const auto other = append_element(doc, BODY, html::tag::P);
        for (std::uint32_t k = 0; k < count; ++k) {
            ASSERT_EQ(
                add_attribute(doc, e, k % 2 ? lookup_attr("title") : 0, "x-a", span_of(k + 1 == count ? "z" : "")), k);
        }
        EXPECT_EQ(add_attribute(doc, other, html::attr::ID, "", span_of("o")), 0u);
        // A value appended to the last record after another element took one.
        append_attribute_value(doc, e, count - 1, span_of("!"));
        const auto t = append_text8_node(doc, e, span_of("x"));
        const auto w = wrap_node(doc, t, e);
        for (const std::uint32_t n : {e, w}) {
            ASSERT_EQ(doc.attributes(n).size(), count);
            EXPECT_EQ(doc.bytes(doc.attributes(n).back().value), "z!");
            EXPECT_EQ(doc.bytes(doc.attributes(n).front().name), "x-a");
        }
        EXPECT_EQ(attribute_value(doc, other, "id"), "o");
        EXPECT_EQ(doc.attributes(t).size(), 0u);
        EXPECT_EQ(doc.text_length(t), 1u);
    }
}

TEST(Tree, AppendTextOnlyToSameForm) {
    HtmlDocument doc;
    const auto t = append_child(doc, BODY, Text8Data{{'a'}});
    const std::uint8_t more[] = {'b'};
    const std::uint32_t wide[] = {0x100};
    append_text(doc, t, more);
    append_text(doc, t, wide);
    append_text(doc, BODY, more);
    EXPECT_EQ(test::body(doc), R"("ab")");
}

TEST(Tree, TableContextStack) {
    HtmlDocument doc;
    pop_table_context(doc);
    EXPECT_EQ(doc.table.mode, TableMode::None);
    push_table_context(doc);
    EXPECT_TRUE(doc.table_stack.empty());
    doc.table.mode = TableMode::Cell;
    doc.table.table_node = 9;
    push_table_context(doc);
    doc.table = TableContext{};
    pop_table_context(doc);
    EXPECT_EQ(doc.table.mode, TableMode::Cell);
    EXPECT_EQ(doc.table.table_node, 9u);
}

TEST(Tree, IndexOutsideTheArenaIsAFault) {
    HtmlDocument doc;
    EXPECT_THROW((void)doc.nodes[8], InternalFault);
    EXPECT_THROW(append_child(doc, 99, Text8Data{}), InternalFault);
}

}  // namespace
}  // namespace folivex::html
