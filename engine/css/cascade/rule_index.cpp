// The page's rule index (see rule_index.hpp): filing the linked sheets'
// selectors by the subject's id, class word or element name, and gathering
// an element's candidates in cascade order.
#include "engine/css/cascade/rule_index.hpp"

#include <algorithm>

#include "engine/css/cascade/selectors.hpp"
#include "engine/css/lex/parser.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::css::cascade {

namespace {

// Whether matching can never answer yes: what match_selector refuses (a
// broken record, a combinator other than descendant, child or adjacent sibling)
// and compounds that can never fit (a pseudo-class or pseudo-element, a
// condition record out of range, a name out of its table).
bool never_matches(const StyleEngine& e, const rules::SelectorRecord& s) {
    if (s.compound_count == 0 || s.last_compound >= e.compounds.size() ||
        s.last_compound - s.first_compound + 1 != s.compound_count)
        return true;
    for (std::uint32_t c = s.first_compound; c <= s.last_compound; ++c) {
        const rules::CompoundRecord& cp = e.compounds[c];
        if (c > s.first_compound && cp.combinator != rules::combinator::DESCENDANT &&
            cp.combinator != rules::combinator::CHILD && cp.combinator != rules::combinator::ADJACENT)
            return true;
        for (std::uint32_t k = 0; k < cp.condition_count; ++k) {
            if (cp.first_condition + k >= e.conditions.size()) return true;
            const rules::ConditionRecord& cond = e.conditions[cp.first_condition + k];
            if (cond.type == rules::condition::ID) {
                if (cond.operand1 >= e.names.size()) return true;
            } else if (cond.type != rules::condition::ATTRIBUTE || cond.operand2 >= e.attribute_names.size()) {
                return true;
            }
        }
    }
    return false;
}

bool equal_bytes(std::string_view stored, std::string_view text, bool fold) {
    if (stored.size() != text.size()) return false;
    if (!fold) return stored == text;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (static_cast<std::uint8_t>(stored[i]) != ascii::lower(static_cast<std::uint8_t>(text[i]))) return false;
    return true;
}

}  // namespace

std::uint64_t RuleIndex::hash_of(std::uint8_t kind, std::string_view text, bool fold) {
    std::uint64_t h = (0xcbf29ce484222325ull ^ kind) * 0x100000001b3ull;
    for (const char ch : text) {
        const std::uint8_t b = static_cast<std::uint8_t>(ch);
        h = (h ^ (fold ? ascii::lower(b) : b)) * 0x100000001b3ull;
    }
    return h ^ (h >> 32);
}

std::uint32_t RuleIndex::find(std::uint8_t kind, std::string_view text, bool fold) const {
    if (slots_.empty()) return NONE;
    const std::uint64_t h = hash_of(kind, text, fold);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint32_t k = slots_[i];
        if (k == NONE) return NONE;
        const Key& key = keys_[k];
        if (key.hash == h && key.kind == kind &&
            equal_bytes(std::string_view(key_bytes_).substr(key.offset, key.length), text, fold))
            return key.bucket;
    }
}

std::uint32_t RuleIndex::add_key(std::uint8_t kind, std::string_view text, bool fold) {
    if (const std::uint32_t b = find(kind, text, fold); b != NONE) return b;
    if ((keys_.size() + 1) * 2 > slots_.size()) {
        slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), NONE);
        for (std::uint32_t k = 0; k < keys_.size(); ++k) {
            const std::size_t mask = slots_.size() - 1;
            std::size_t i = keys_[k].hash & mask;
            while (slots_[i] != NONE) i = (i + 1) & mask;
            slots_[i] = k;
        }
    }
    Key key{hash_of(kind, text, fold), static_cast<std::uint32_t>(key_bytes_.size()),
            static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(keyed_.size()), kind};
    for (const char ch : text)
        key_bytes_.push_back(fold ? static_cast<char>(ascii::lower(static_cast<std::uint8_t>(ch))) : ch);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = key.hash & mask;
    while (slots_[i] != NONE) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(key);
    keyed_.emplace_back();
    return key.bucket;
}

void RuleIndex::file(StyleEngine& e, std::uint32_t sel, std::uint32_t name) {
    const rules::SelectorRecord& r = e.selectors[sel];
    RuleCandidate c{next_order_++, sel, name, 0};
    if (r.last_compound < e.compounds.size() && e.compounds[r.last_compound].condition_count == 0 &&
        r.compound_count == 1) {
        c.sure = SURE_ALWAYS;
        file_under(NONE, c);
        return;
    }
    if (never_matches(e, r)) return;
    const rules::CompoundRecord& subject = e.compounds[r.last_compound];
    std::uint32_t bucket = NONE;
    for (std::uint32_t k = 0; k < subject.condition_count && bucket == NONE; ++k) {
        const rules::ConditionRecord& cond = e.conditions[subject.first_condition + k];
        if (cond.type == rules::condition::ID) bucket = add_key(ID_KEY, e.names.name(cond.operand1), false);
    }
    for (std::uint32_t k = 0; k < subject.condition_count && bucket == NONE; ++k)
        bucket = class_key(e, e.conditions[subject.first_condition + k]);
    // An attribute asked for settles the condition only when only its
    // presence is asked.
    bool key_settles = bucket != NONE;
    // A name the page model does not know (id 0) is filed under the key of
    // every such name: only an element holding an attribute of a name the
    // model does not know can match it, and the name itself is still
    // compared by matching. Rules like `[hidden]` are then not tried on
    // every element of a page.
    for (std::uint32_t k = 0; k < subject.condition_count && bucket == NONE; ++k) {
        const rules::ConditionRecord& cond = e.conditions[subject.first_condition + k];
        if (cond.type != rules::condition::ATTRIBUTE) continue;
        const html::AttrId id = html::lookup_attr(e.attribute_names.name(cond.operand2));
        if (id >= attribute_keys_.size()) continue;
        if (attribute_keys_[id] == NONE) {
            const char text[4] = {static_cast<char>(id), static_cast<char>(id >> 8), static_cast<char>(id >> 16),
                                  static_cast<char>(id >> 24)};
            attribute_keys_[id] = add_key(ATTRIBUTE_KEY, std::string_view(text, 4), false);
            attribute_flags_[id] |= OFFERS_KEY;
        }
        bucket = attribute_keys_[id];
        key_settles = id != 0 && cond.operand1 == lex::MATCH_PRESENT;
    }
    add_needs(e, r, c);
    // The subject holds once the element offered the key (or a name chain
    // took it) when the key settles its only condition.
    const bool subject_settled = subject.condition_count == 0 || (subject.condition_count == 1 && key_settles);
    if (subject_settled && r.compound_count == 1) c.sure = SURE_ALWAYS;
    if (subject_settled && r.compound_count == 2 && subject.combinator == rules::combinator::DESCENDANT &&
        c.need_count == 1) {
        const rules::CompoundRecord& left = e.compounds[r.first_compound];
        if (left.condition_count + (left.element != rules::NO_ELEMENT ? 1 : 0) == 1) c.sure = SURE_BY_PATH;
    }
    file_under(bucket, c);
}

void RuleIndex::file_under(std::uint32_t bucket, const RuleCandidate& c) {
    if (bucket != NONE) {
        keyed_[bucket].push_back(c);
    } else if (c.name == NONE) {
        universal_.push_back(c);
    } else {
        if (named_.size() <= c.name) named_.resize(std::size_t{c.name} + 1);
        named_[c.name].push_back(c);
    }
}

// The key of a "~=" condition on the class attribute with a word to look
// for, else NONE.
std::uint32_t RuleIndex::class_key(StyleEngine& e, const rules::ConditionRecord& cond) {
    if (cond.type == rules::condition::ATTRIBUTE && cond.operand1 == lex::MATCH_INCLUDES && class_attr_ != 0 &&
        cond.operand3 < e.names.size() && !e.names.name(cond.operand3).empty() &&
        html::lookup_attr(e.attribute_names.name(cond.operand2)) == class_attr_)
        return add_key(CLASS_KEY, e.names.name(cond.operand3), true);
    return NONE;
}

// A compound followed by a descendant combinator must fit a proper ancestor
// of the subject (one left of an adjacent-sibling combinator fits a sibling,
// but the compounds left of that again are ancestors of the shared parent).
void RuleIndex::add_needs(StyleEngine& e, const rules::SelectorRecord& r, RuleCandidate& c) {
    c.need_first = static_cast<std::uint32_t>(needs_.size());
    for (std::uint32_t k = r.first_compound; k < r.last_compound; ++k) {
        if (e.compounds[k + 1].combinator != rules::combinator::DESCENDANT) continue;
        const rules::CompoundRecord& cp = e.compounds[k];
        if (cp.element != rules::NO_ELEMENT && cp.element < e.element_names.size()) needs_.push_back(cp.element);
        for (std::uint32_t i = 0; i < cp.condition_count; ++i) {
            const rules::ConditionRecord& cond = e.conditions[cp.first_condition + i];
            if (cond.type == rules::condition::ID)
                needs_.push_back(NEED_KEY | add_key(ID_KEY, e.names.name(cond.operand1), false));
            else if (const std::uint32_t key = class_key(e, cond); key != NONE)
                needs_.push_back(NEED_KEY | key);
        }
    }
    c.need_count = static_cast<std::uint32_t>(needs_.size()) - c.need_first;
}

void RuleIndex::walk_chain(StyleEngine& e, std::uint32_t head, std::uint32_t name) {
    // The same bounds as the cascade's walk had: a chain cannot be longer
    // than the selector list.
    std::uint64_t guard = 0;
    for (std::uint32_t sel = head; sel != NONE && sel < e.selectors.size() && guard <= e.selectors.size();
         sel = e.selectors[sel].next, ++guard)
        file(e, sel, name);
}

void RuleIndex::build(StyleEngine& e, std::span<const bool> styling) {
    class_attr_ = html::lookup_attr("class");
    name_attr_ = html::lookup_attr("name");
    attribute_flags_.assign(std::max(html::ATTR_NAMES.size(), styling.size()), 0);
    attribute_keys_.assign(attribute_flags_.size(), NONE);
    for (std::size_t id = 0; id < styling.size(); ++id)
        if (styling[id]) attribute_flags_[id] |= STYLES;
    if (class_attr_ != 0) attribute_flags_[class_attr_] |= OFFERS_CLASS;
    if (name_attr_ != 0) attribute_flags_[name_attr_] |= OFFERS_NAME;
    attribute_flags_[html::attr::ID] |= OFFERS_ID;
    std::uint64_t guard = 0;
    for (std::uint32_t sh = e.chain_head; sh != NONE && sh < e.sheets.size() && guard <= e.sheets.size();
         sh = e.sheets[sh].next, ++guard) {
        const StyleSheetEntry& sheet = e.sheets[sh];
        if (!(sheet.flags & SHEET_PARSED)) continue;
        for (const std::uint32_t name : e.heads.elements(sheet.head_base))
            if (name < sheet.head_size) walk_chain(e, e.heads.get(sheet.head_base, name), name);
        walk_chain(e, sheet.universal_head, NONE);
    }
    merged_.resize(named_.size());
    merged_ready_.assign(named_.size(), 0);
    name_count_.assign(e.element_names.size(), 0);
    key_count_.assign(keys_.size(), 0);
    key_stamps_.assign(keys_.size(), 0);
    stamp_ = 0;
}

const std::vector<RuleCandidate>& RuleIndex::by_name(std::uint32_t name) {
    if (name >= named_.size() || named_[name].empty()) return universal_;
    if (!merged_ready_[name]) {
        merged_ready_[name] = 1;
        std::vector<RuleCandidate>& m = merged_[name];
        m.resize(named_[name].size() + universal_.size());
        std::merge(named_[name].begin(), named_[name].end(), universal_.begin(), universal_.end(), m.begin(),
                   [](const RuleCandidate& a, const RuleCandidate& b) { return a.order < b.order; });
    }
    return merged_[name];
}

// One pass over the element's attributes: the keys it offers (its last id
// and name attributes, the words of its first class attribute, the names of
// its attributes that rules ask for) and whether it has a styling one.
void RuleIndex::gather_keys(const html::HtmlDocument& doc, std::uint32_t element) {
    keys_for_ = element;
    element_keys_.clear();
    styled_ = false;
    const html::DomAttribute *classes = nullptr, *id = nullptr, *name_attribute = nullptr;
    // Each key once, however often the element offers it (a stamp per key
    // rather than a search, as a class attribute may hold many words).
    if (++stamp_ == 0) {
        std::fill(key_stamps_.begin(), key_stamps_.end(), 0);
        stamp_ = 1;
    }
    auto add = [&](std::uint32_t key) {
        if (key == NONE || key_stamps_[key] == stamp_) return;
        key_stamps_[key] = stamp_;
        element_keys_.push_back(key);
    };
    for (const html::DomAttribute& a : doc.attributes(element)) {
        if (a.id >= attribute_flags_.size()) continue;
        const std::uint8_t f = attribute_flags_[a.id];
        if (f == 0) continue;
        if (f & STYLES) styled_ = true;
        if ((f & OFFERS_CLASS) && !classes) classes = &a;
        if (f & OFFERS_ID) id = &a;
        if (f & OFFERS_NAME) name_attribute = &a;
        if (f & OFFERS_KEY) add(attribute_keys_[a.id]);
    }
    if (keys_.empty()) return;
    if (id) add(find(ID_KEY, doc.bytes(id->value), false));
    if (name_attribute) add(find(ID_KEY, doc.bytes(name_attribute->value), false));
    if (classes) {
        const std::string_view value = doc.bytes(classes->value);
        for (std::size_t i = 0; i < value.size();) {
            while (i < value.size() && ascii::is_html_space(static_cast<std::uint8_t>(value[i]))) ++i;
            std::size_t j = i;
            while (j < value.size() && !ascii::is_html_space(static_cast<std::uint8_t>(value[j]))) ++j;
            if (j > i) add(find(CLASS_KEY, value.substr(i, j - i), true));
            i = j;
        }
    }
}

std::span<const RuleCandidate> RuleIndex::candidates(const html::HtmlDocument& doc, std::uint32_t element,
                                                     std::uint32_t name) {
    const std::vector<RuleCandidate>& base = by_name(name);
    if (keys_for_ != element) gather_keys(doc, element);
    found_.clear();
    for (const std::uint32_t key : element_keys_)
        if (!keyed_[key].empty()) found_.push_back(key);
    if (found_.empty()) return base;
    // Each bucket is in order and no candidate is in two of them: a few are
    // merged one by one, many are sorted at once.
    const auto by_order = [](const RuleCandidate& a, const RuleCandidate& b) { return a.order < b.order; };
    merged_out_.assign(base.begin(), base.end());
    if (found_.size() > 4) {
        for (const std::uint32_t bucket : found_)
            merged_out_.insert(merged_out_.end(), keyed_[bucket].begin(), keyed_[bucket].end());
        std::sort(merged_out_.begin(), merged_out_.end(), by_order);
        return merged_out_;
    }
    for (const std::uint32_t bucket : found_) {
        const std::vector<RuleCandidate>& more = keyed_[bucket];
        merge_tmp_.resize(merged_out_.size() + more.size());
        std::merge(merged_out_.begin(), merged_out_.end(), more.begin(), more.end(), merge_tmp_.begin(), by_order);
        merged_out_.swap(merge_tmp_);
    }
    return merged_out_;
}

void RuleIndex::start_path(StyleEngine& e, const html::HtmlDocument& doc, std::uint32_t root) {
    frames_.clear();
    path_keys_.clear();
    path_off_ = false;
    // A loop of parents: the path is never trusted.
    const auto up = cascade::ancestors_top_first(doc, root);
    if (!up) {
        path_off_ = true;
        return;
    }
    for (const std::uint32_t a : *up) enter(e, doc, a);
}

// The keys the node offers, counted on the path.
void RuleIndex::add_path_keys(const html::HtmlDocument& doc, std::uint32_t node) {
    if (keys_for_ != node) gather_keys(doc, node);
    for (const std::uint32_t key : element_keys_) {
        key_count_[key] += 1;
        path_keys_.push_back(key);
    }
}

void RuleIndex::drop_path_keys(std::uint32_t first) {
    for (std::size_t i = first; i < path_keys_.size(); ++i) key_count_[path_keys_[i]] -= 1;
    path_keys_.resize(first);
}

}  // namespace folivex::css::cascade
