// Selector matching. A selector is matched from its subject (the last
// compound) leftwards: descendant compounds take the nearest ancestor that
// fits and never revisit that choice, child compounds the parent,
// adjacent-sibling compounds the nearest preceding element sibling. The nearest
// fitting ancestor comes from the page's AncestorIndex (see selectors.hpp)
// when the cascade keeps one, else from walking the ancestors. Every step
// (ancestors and siblings walked or tested, attribute bytes compared) counts
// towards the page's work bound, so no sheet and page can make matching run
// for ever.
#include "engine/css/cascade/selectors.hpp"

#include <algorithm>
#include <cstring>

#include "platform/base/ascii.hpp"

namespace folivex::css::cascade {

namespace {

using cascade::StyleEngine;

// Counts work; true once the page's bound is passed.
bool spend(StyleEngine& e, std::uint64_t n) {
    // The limit itself is still allowed: with a limit of 100, step 100 passes and step 101 is
    // refused. Callers must stop on true, since the work is counted either way.
    e.match_steps += n;
    return e.match_steps > e.match_work_limit;
}

html::AttrId attribute_id(StyleEngine& e, std::uint32_t name_id) {
    // attribute_ids runs parallel to attribute_names and is filled only when a query finds it
    // shorter. Names are only ever appended, so ids resolved earlier stay right. The caller must
    // have checked name_id against attribute_names.
    while (e.attribute_ids.size() < e.attribute_names.size())
        e.attribute_ids.push_back(
            html::lookup_attr(e.attribute_names.name(static_cast<std::uint32_t>(e.attribute_ids.size()))));
    return e.attribute_ids[name_id];
}

// The first attribute of that name, as html::find_attribute finds it.
const html::DomAttribute* find(const html::HtmlDocument& doc, std::uint32_t node, html::AttrId id,
                               std::string_view name) {
    // An id of 0 stands for a name the HTML table does not know; such attributes are told apart by
    // their exact name bytes, and only among attributes whose own id is 0.
    for (const html::DomAttribute& a : doc.attributes(node))
        if (id != 0 ? a.id == id : a.id == 0 && doc.bytes(a.name) == name) return &a;
    return nullptr;
}

const html::AttrId NAME_ATTRIBUTE = html::lookup_attr("name");

}  // namespace

// Turns a node's tag into the id the sheets use for that element name, through a table with one
// entry per known tag. Interning only appends, so an unchanged size of element_names proves the
// table current; a new name makes it be rebuilt once. Nodes that are not elements, and tags no
// sheet names, give NONE.
std::uint32_t element_name_id(StyleEngine& e, const html::HtmlDocument& doc, std::uint32_t node) {
    if (e.tag_element_ids_for != e.element_names.size()) {
        for (std::size_t t = 0; t < html::TAG_NAMES.size(); ++t)
            e.tag_element_ids[t] = e.element_names.lookup(html::TAG_NAMES[t].substr(0, 256));
        e.tag_element_ids_for = e.element_names.size();
    }
    const html::DomNode& n = doc.nodes[node];
    if (n.kind != html::NodeKind::Element) return cascade::NONE;
    return n.tag < html::TAG_NAMES.size() ? e.tag_element_ids[n.tag] : cascade::NONE;
}

// When an attribute is repeated the last one counts here, unlike in find, which takes the first.
// The id and the name attribute are both tried, and either may match; the bytes must be equal,
// letter case included.
bool match_id(const html::HtmlDocument& doc, std::uint32_t node, std::string_view id) {
    const html::DomAttribute *last_id = nullptr, *last_name = nullptr;
    for (const html::DomAttribute& a : doc.attributes(node)) {
        if (a.id == html::attr::ID) last_id = &a;
        if (a.id == NAME_ATTRIBUTE && NAME_ATTRIBUTE != 0) last_name = &a;
    }
    return (last_id && doc.bytes(last_id->value) == id) || (last_name && doc.bytes(last_name->value) == id);
}

// Tests whether the attribute's value begins with the text, ignoring ASCII case: 0 when it does, 1
// when the attribute is absent, 4 when the value differs. "text/css" against "TEXT" gives 0, and
// an empty text fits any value that is present.
std::uint32_t compare_attribute_value(const html::HtmlDocument& doc, std::uint32_t node, std::string_view name,
                                      std::string_view text) {
    const html::DomAttribute* a = find(doc, node, html::lookup_attr(name), name);
    if (!a) return 1;
    const std::string_view value = doc.bytes(a->value);
    return value.size() >= text.size() && ascii::equal_folded(value.substr(0, text.size()), text) ? 0 : 4;
}

// All conditions must hold, so the first that fails ends the run with an empty answer, which
// callers take as no match. A count of 0 gives Yes. Refused means the work bound was passed and
// says nothing about the match.
SimpleAnswer match_simple_selector(StyleEngine& e, std::uint32_t first, std::uint32_t count,
                                   const html::HtmlDocument& doc, std::uint32_t node) {
    for (std::uint32_t k = 0; k < count; ++k) {
        if (first + k >= e.conditions.size()) return {};
        const rules::ConditionRecord& c = e.conditions[first + k];
        if (c.type == rules::condition::ID) {
            if (c.operand1 >= e.names.size()) return {};
            const std::string_view id = e.names.name(c.operand1);
            // The work is charged before the comparison; the extra 1 makes even an empty id cost
            // something.
            if (spend(e, id.size() + 1)) return {Holds::Refused};
            if (!match_id(doc, node, id)) return {};
            continue;
        }
        // A condition that is neither an id nor an attribute test ends the match here.
        if (c.type != rules::condition::ATTRIBUTE || c.operand2 >= e.attribute_names.size()) return {};
        const std::string_view name = e.attribute_names.name(c.operand2);
        const html::DomAttribute* a = find(doc, node, attribute_id(e, c.operand2), name);
        if (!a) return {};
        // This has to come before the check of operand3: the recorder stores NONE there for a
        // presence test, which would fail the range check.
        if (c.operand1 == lex::MATCH_PRESENT) continue;
        if (c.operand3 >= e.names.size()) return {};
        const std::string_view text = e.names.name(c.operand3);
        const std::string_view value = doc.bytes(a->value);
        // The charge follows the shorter side, as a comparison need not read past the text: a
        // value of 500 bytes against a text of 4 costs 6 steps.
        if (spend(e, std::min(value.size(), text.size() + 1) + 1)) return {Holds::Refused};
        bool holds = false;
        switch (c.operand1) {
            case lex::MATCH_EQUALS:
                holds = ascii::equal_folded(value, text);
                break;
            case lex::MATCH_INCLUDES:
                if (text.empty()) break;  // no word is empty: "~=" with "" never holds
                // Looking for a word can read the whole value, which the charge above does not
                // cover when the text is short.
                if (spend(e, value.size())) return {Holds::Refused};
                for (std::size_t i = 0; i < value.size() && !holds;) {
                    while (i < value.size() && ascii::is_html_space(static_cast<std::uint8_t>(value[i]))) ++i;
                    std::size_t j = i;
                    while (j < value.size() && !ascii::is_html_space(static_cast<std::uint8_t>(value[j]))) ++j;
                    // Trailing spaces leave i and j both at the end, and j > i keeps that empty
                    // word from being compared. For "nav  main " and the text "main", the first
                    // word is bytes 0 to 3, the second starts at 5 and ends before 9, and it
                    // holds.
                    holds = j > i && ascii::equal_folded(value.substr(i, j - i), text);
                    i = j;
                }
                break;
            case lex::MATCH_DASH: {
                std::string prefix(text);
                if (text.size() < 512) prefix += '-';
                holds = value.size() >= prefix.size() && ascii::equal_folded(value.substr(0, prefix.size()), prefix);
                break;
            }
            default:
                break;
        }
        if (!holds) return {};
    }
    return {Holds::Yes};
}

// Packs three counts into 10 bits each: ids on top, then attributes and pseudo-classes, then
// element names. A selector "#menu li[title]" has one of each and gives 0x100401. The result stays
// below 0x40000000, the bit apply_declarations uses for important values.
std::uint32_t specificity(const StyleEngine& e, std::uint32_t selector) {
    const rules::SelectorRecord& s = e.selectors[selector];
    std::uint32_t a = 0, b = 0, c = 0;
    for (std::uint32_t k = 0; k < s.compound_count && s.first_compound + k < e.compounds.size(); ++k) {
        const rules::CompoundRecord& cp = e.compounds[s.first_compound + k];
        // A selector of a single compound counts one here even without an element name, so it
        // never yields 0, which apply_declarations reads as an unset slot. "#menu" alone gives
        // 0x100001.
        if (cp.element != rules::NO_ELEMENT || s.compound_count == 1) c += 1;
        for (std::uint32_t i = 0; i < cp.condition_count && cp.first_condition + i < e.conditions.size(); ++i) {
            const std::uint32_t type = e.conditions[cp.first_condition + i].type;
            if (type == rules::condition::ID) a += 1;
            if (type == rules::condition::ATTRIBUTE || type == rules::condition::PSEUDO_CLASS) b += 1;
        }
    }
    // Each count is capped so that it cannot carry into the next field: 1024 attributes must not
    // weigh as much as one id.
    return std::min(a, 1023u) << 20 | std::min(b, 1023u) << 10 | std::min(c, 1023u);
}

// Copies the selector's declarations into the style block, slot by slot, where they outrank what
// is there. Equal specificity does not replace a value, so the one applied first stays; with
// chains running from newest to oldest, that is the later rule of the sheet. The selector must be
// a valid index.
void apply_declarations(StyleEngine& e, std::uint32_t selector) {
    const rules::SelectorRecord& s = e.selectors[selector];
    if (s.declaration >= e.declarations.size()) return;
    const std::uint32_t spec = selector < e.specificities.size() ? e.specificities[selector] : specificity(e, selector);
    const rules::DeclarationRecord& d = e.declarations[s.declaration];
    const bool builtin = selector >= e.builtin_first && selector < e.builtin_end;
    for (std::uint32_t k = 0; k < d.count && d.first_entry + k < e.entries.size(); ++k) {
        const rules::DeclarationEntry& entry = e.entries[d.first_entry + k];
        if (entry.slot >= e.slot_count) continue;
        const std::uint32_t p = e.priority[entry.slot];
        const bool important = entry.flags & rules::IMPORTANT;
        // The page's rules outrank the built-in sheet's: `[hidden]` hides an
        // element only while no rule of the page gives it a display.
        if (builtin && e.set_by_page[entry.slot]) continue;
        // A slot is taken when it is unset, held at a lower priority, or the new value is
        // important. A page rule also takes a slot not yet marked as set by the page, whatever the
        // numbers: specificity 1 then replaces a built-in value held at 1025.
        if (!(p == 0 || p < spec || important || (!builtin && !e.set_by_page[entry.slot]))) continue;
        e.set_by_page[entry.slot] = !builtin;
        const std::size_t at = values::SLOT_PLACES[entry.slot].offset;
        const std::size_t n = std::min<std::size_t>(entry.value_length, values::VALUE_AREA - at);
        if (n) std::memcpy(e.block.values.data() + at, e.declaration_bytes.data() + entry.value_offset, n);
        e.block.kinds[entry.slot] = entry.kind;
        e.changed.values(at, n);
        e.changed.kind(entry.slot);
        // The important bit lies above all 30 bits of specificity, so an ordinary declaration
        // cannot pass the p < spec test against this slot.
        e.priority[entry.slot] = spec | (important ? 0x40000000u : 0u);
    }
}

void AncestorIndex::reset(const html::HtmlDocument& doc, std::uint32_t root, std::uint32_t predicates) {
    path_.clear();
    depth_.clear();
    // Clearing first makes the resize set every depth to zero; resizing alone would keep depths
    // from the previous walk.
    depth_.resize(doc.nodes.size());
    tested_.assign(predicates, Tested{});
    fits_ = 0;
    off_ = false;
    // A loop of parents: the index refuses to serve.
    const auto up = ancestors_top_first(doc, root);
    if (!up) {
        off_ = true;
        return;
    }
    // Only the ancestors of the root are entered, from the top down, so that path_ is already
    // filled above the root when the walk begins.
    for (const std::uint32_t a : *up) enter(a);
}

std::optional<std::vector<std::uint32_t>> ancestors_top_first(const html::HtmlDocument& doc, std::uint32_t root) {
    std::vector<std::uint32_t> up;
    for (std::uint32_t a = root < doc.nodes.size() ? doc.nodes[root].parent : NONE; a != NONE && a < doc.nodes.size();
         a = doc.nodes[a].parent) {
        // A chain without a loop cannot hold more nodes than the document, so a longer one must
        // repeat a node. A root out of range is not an error and gives an empty list.
        if (up.size() > doc.nodes.size()) return std::nullopt;
        up.push_back(a);
    }
    std::reverse(up.begin(), up.end());
    return up;
}

// Answers from what earlier queries learned: for each predicate, t.count is how many depths of the
// path are tested, t.last the node at the deepest of them, and t.fits the fitting nodes by growing
// depth. While a node stays on the path it is tested once per predicate. An empty answer means not
// known, and match_selector then walks the ancestors itself.
AncestorIndex::Answer AncestorIndex::nearest(StyleEngine& e, const html::HtmlDocument& doc, std::uint32_t predicate,
                                             std::uint32_t node) {
    if (off_ || predicate >= tested_.size() || predicate >= e.predicate_compounds.size() || node >= doc.nodes.size())
        return {};
    const std::uint32_t parent = doc.nodes[node].parent;
    if (parent == NONE) return {true, NONE, false};
    if (!on_path(parent)) return {};
    const std::uint32_t d = depth_[parent];
    Tested& t = tested_[predicate];
    // Forget the depths whose node the walk has left since the last query.
    while (t.count > 0 && !(t.count - 1 < path_.size() && path_[t.count - 1] == t.last)) {
        // Suppose A, B, C were tested and the path is now A, B, D: C is dropped, t.last becomes
        // its parent B, and the loop stops as B is still at depth 1. fits_ totals the kept nodes
        // of all predicates, so it must shrink with each one removed.
        if (!t.fits.empty() && t.fits.back() == t.last) t.fits.pop_back(), --fits_;
        t.last = t.last < doc.nodes.size() ? doc.nodes[t.last].parent : NONE;
        t.count -= 1;
    }
    // Test the path down to the parent.
    const rules::CompoundRecord& cp = e.compounds[e.predicate_compounds[predicate]];
    // With two depths tested and the parent at depth 4, only depths 2, 3 and 4 are tested. A
    // refusal returns before t.last and t.count move, so the node it stopped at counts as
    // untested.
    for (; t.count <= d; ++t.count) {
        const std::uint32_t n = path_[t.count];
        if (spend(e, 1)) return {true, NONE, true};
        bool fits = cp.element == rules::NO_ELEMENT || element_name_id(e, doc, n) == cp.element;
        if (fits) {
            const SimpleAnswer a = match_simple_selector(e, cp.first_condition, cp.condition_count, doc, n);
            if (a.holds == Holds::Refused) return {true, NONE, true};
            fits = a.holds == Holds::Yes;
        }
        t.last = n;
        if (fits) {
            t.fits.push_back(n);
            // The limit bounds the memory of all predicates together. Clearing tested_ leaves t
            // dangling, so the function must return at once; off_ then turns away later queries
            // until reset runs again.
            if (++fits_ > MAX_FITS) {
                off_ = true;
                tested_.clear();
                return {};
            }
        }
    }
    // The deepest fitting node at or above the parent; the parent may lie
    // above what was tested (an adjacent sibling's parent is).
    if (t.fits.empty()) return {true, NONE, false};
    if (depth_[t.fits.back()] <= d) return {true, t.fits.back(), false};
    // The search finds the first fitting node deeper than the parent, and the one before it is the
    // nearest. With fits at depths 1, 3 and 6 and the parent at 4, it lands on 6 and the answer is
    // the node at 3.
    const auto it = std::upper_bound(t.fits.begin(), t.fits.end(), d,
                                     [&](std::uint32_t depth, std::uint32_t n) { return depth < depth_[n]; });
    return {true, it == t.fits.begin() ? NONE : *(it - 1), false};
}

// The subject's element name is not tested here. Chains are kept per element name, so the caller
// must offer only selectors from the element's own chain or the universal one. An error means the
// work bound was passed, not that the selector failed.
std::expected<bool, css::Status> match_selector(StyleEngine& e, std::uint32_t selector, const html::HtmlDocument& doc,
                                                std::uint32_t element) {
    // Refused is the work bound; a compound that does not hold, no match.
    const auto answer_of = [](const SimpleAnswer& a) -> std::expected<bool, css::Status> {
        if (a.holds == Holds::Refused) return std::unexpected(WORK_BOUND);
        return a.holds == Holds::Yes;
    };
    if (selector >= e.selectors.size()) return false;
    const rules::SelectorRecord& s = e.selectors[selector];
    // The compounds must form one unbroken run inside the list; the loop below relies on this when
    // it reads c and c - 1 without further checks.
    if (s.compound_count == 0 || s.last_compound >= e.compounds.size() ||
        s.last_compound - s.first_compound + 1 != s.compound_count)
        return false;
    std::uint32_t c = s.last_compound;
    const rules::CompoundRecord& subject = e.compounds[c];
    SimpleAnswer answer{Holds::Yes};
    if (subject.condition_count != 0) {
        answer = match_simple_selector(e, subject.first_condition, subject.condition_count, doc, element);
        if (answer.holds != Holds::Yes) return answer_of(answer);
    }
    auto fits = [&](const rules::CompoundRecord& cp, std::uint32_t node) -> SimpleAnswer {
        // The name is compared first because it is a table lookup, while the conditions search
        // attributes and spend work.
        if (cp.element != rules::NO_ELEMENT && element_name_id(e, doc, node) != cp.element) return {};
        return match_simple_selector(e, cp.first_condition, cp.condition_count, doc, node);
    };
    std::uint32_t current = element;
    // Compound c is already matched at current, and its combinator tells how c - 1 relates to it.
    // For "ul > li a", c = 2 looks for an li above the a, then c = 1 checks that the parent of
    // that li is a ul.
    for (; c > s.first_compound; --c) {
        const std::uint32_t relation = e.compounds[c].combinator;
        const rules::CompoundRecord& left = e.compounds[c - 1];
        if (relation == rules::combinator::DESCENDANT) {
            if (e.ancestors && c - 1 < e.compound_predicates.size() && e.compound_predicates[c - 1] != NONE) {
                const AncestorIndex::Answer n = e.ancestors->nearest(e, doc, e.compound_predicates[c - 1], current);
                // An unknown answer falls through to the walk below, so the index may give up at
                // any time without changing the result.
                if (n.known) {
                    if (n.past_bound) return std::unexpected(WORK_BOUND);
                    if (n.node == NONE) return false;
                    current = n.node;
                    continue;
                }
            }
            std::uint32_t a = doc.nodes[current].parent;
            for (; a != NONE; a = doc.nodes[a].parent) {
                if (spend(e, 1)) return std::unexpected(WORK_BOUND);
                answer = fits(left, a);
                if (answer.holds == Holds::Refused) return std::unexpected(WORK_BOUND);
                if (answer.holds == Holds::Yes) break;
            }
            if (a == NONE) return false;
            current = a;
        } else if (relation == rules::combinator::CHILD) {
            const std::uint32_t p = doc.nodes[current].parent;
            if (p == NONE) return false;
            if (spend(e, 1)) return std::unexpected(WORK_BOUND);
            answer = fits(left, p);
            if (answer.holds != Holds::Yes) return answer_of(answer);
            current = p;
        } else if (relation == rules::combinator::ADJACENT) {
            // Text and other nodes that are not elements may lie between the two siblings. They
            // are skipped at one step each; the first element reached is the only one tested.
            std::uint32_t p = html::prev_sibling(doc, current);
            while (p != NONE && doc.nodes[p].kind != html::NodeKind::Element) {
                if (spend(e, 1)) return std::unexpected(WORK_BOUND);
                p = html::prev_sibling(doc, p);
            }
            if (p == NONE) return false;
            answer = fits(left, p);
            if (answer.holds != Holds::Yes) return answer_of(answer);
            current = p;
        } else {
            // Any other combinator, such as FIRST on a compound that is not the leftmost, gives no
            // match.
            return false;
        }
    }
    return true;
}

}  // namespace folivex::css::cascade
