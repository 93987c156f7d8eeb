// The rules of a page's linked sheets sorted into buckets by what the
// subject of each selector asks of an element (an id, a class word, an
// attribute, an element name, or nothing), so that an element only tries
// the selectors that can match it, in the cascade's own order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/css/cascade/selectors.hpp"
#include "engine/css/cascade/style_engine.hpp"

namespace folivex::css::cascade {

// What a candidate's place in the index already settles: it matches
// (a lone name or '*', or a lone compound whose only condition is the key
// the element offered); or, when the path is the element's ancestry, it
// matches exactly when its ancestors may fit (a descendant compound that
// asks for one thing only, then the subject, as above).
inline constexpr std::uint32_t SURE_ALWAYS = 1, SURE_BY_PATH = 2;

// One selector of the cascade as an element tries it.
struct RuleCandidate {
    std::uint32_t order = 0;     // its place in the page's cascade order
    std::uint32_t selector = 0;  // its record
    std::uint32_t name = NONE;   // the element-name id of its chain; NONE for the universal chain
    std::uint32_t sure = 0;      // SURE_ALWAYS, SURE_BY_PATH or 0 (matching decides)
    // What its compounds left of a descendant combinator ask of the
    // element's ancestors, in the index's pool of needs.
    std::uint32_t need_first = 0, need_count = 0;
};

// The cascade visits, sheet after sheet in the page's chain, the chain of
// the element's name and then the universal chain, and applies what
// matched in that order (on equal specificity, the first applied wins). The
// index numbers every selector it meets on that walk (the order), drops
// those that can never match (a pseudo-class or pseudo-element anywhere, a
// broken record), and files the others:
// - under the subject's id when it has an id condition (an element offers
//   its last id attribute and its last name attribute, as matching does);
// - else under a class word when it has a "~=" condition on the class
//   attribute (an element offers the words of its first class attribute,
//   ASCII letters folded, as matching compares them);
// - else under an attribute name it asks for (an element offers the names
//   of its attributes), all names the page model does not know under one
//   key, which an element offers when it holds any attribute of such a name;
// - else under its chain: the element name, or the universal bucket.
// An element gathers its name's bucket, the universal bucket and the
// buckets of its keys, each already in order, merged by order: exactly the
// selectors of the old walk that could match, in the old walk's order. A
// selector filed under a key still asks for its chain's element name, which
// the caller checks.
class RuleIndex {
public:
    // Files the selectors of the sheets linked into the page; `styling`
    // marks, by attribute id, the attributes that style an element beside
    // its rules.
    void build(StyleEngine& e, std::span<const bool> styling);

    // Whether `element` holds one of the styling attributes.
    bool styled(const html::HtmlDocument& doc, std::uint32_t element) {
        if (!doc.nodes[element].has_attributes()) return false;
        if (keys_for_ != element) gather_keys(doc, element);
        return styled_;
    }

    // Whether `element` offers no key and holds no styling attribute: then
    // its candidates are those of its name alone, and the path's counts do
    // not change when the walk enters it.
    bool plain(const html::HtmlDocument& doc, std::uint32_t element) {
        if (!doc.nodes[element].has_attributes()) return true;
        if (keys_for_ != element) gather_keys(doc, element);
        return element_keys_.empty() && !styled_;
    }

    // The candidates for `element`, whose element-name id is `name`, in
    // cascade order; valid until the next call.
    std::span<const RuleCandidate> candidates(const html::HtmlDocument& doc, std::uint32_t element, std::uint32_t name);

    // The path of the cascade's walk, as for the ancestor index: the
    // ancestors of `root` first, then the walk going down into an element's
    // children and back up. The index counts, over the path, the element
    // names, ids and class words that selectors ask of ancestors.
    void start_path(StyleEngine& e, const html::HtmlDocument& doc, std::uint32_t root);
    // Entered and left once for every element with children: kept inline,
    // and an element without attributes (most of a long page) adds no key.
    void enter(StyleEngine& e, const html::HtmlDocument& doc, std::uint32_t node) {
        if (path_off_) return;
        const html::DomNode& n = doc.nodes[node];
        const bool element = n.kind == html::NodeKind::Element;
        // The name table by tag is current while styles are computed.
        const std::uint32_t name =
            element && n.tag < e.tag_element_ids.size() && e.tag_element_ids_for == e.element_names.size()
                ? e.tag_element_ids[n.tag]
                : element_name_id(e, doc, node);
        frames_.push_back(
            {node, static_cast<std::uint32_t>(path_keys_.size()), name,
             frames_.empty() ? n.parent == NONE : frames_.back().linked && n.parent == frames_.back().node});
        if (name < name_count_.size()) name_count_[name] += 1;
        // A text node or an element without attributes offers no key.
        if (n.has_attributes()) add_path_keys(doc, node);
    }
    void leave() {
        if (path_off_ || frames_.empty()) return;
        const Frame& f = frames_.back();
        if (f.first_key != path_keys_.size()) drop_path_keys(f.first_key);
        if (f.name < name_count_.size()) name_count_[f.name] -= 1;
        frames_.pop_back();
    }

    // Before the candidates of an element are tried, given its parent:
    // whether the path is its chain of ancestors (then ancestors_may_fit
    // can tell).
    void at_element(std::uint32_t parent) {
        // An element without a parent has no ancestors, which the empty
        // counts say; one whose parent is not the path's end is not judged.
        path_is_ancestry_ =
            !path_off_ && (frames_.empty() ? parent == NONE : frames_.back().linked && parent == frames_.back().node);
    }

    // False when some compound of the candidate that must fit a proper
    // ancestor of the element asks for a name, id or class word that no
    // node of the path offers, so that matching can only fail; true
    // otherwise, and whenever the path is not the element's chain of
    // ancestors.
    bool path_is_ancestry() const { return path_is_ancestry_; }
    bool ancestors_may_fit(const RuleCandidate& c) const {
        if (c.need_count == 0 || !path_is_ancestry_) return true;
        for (std::uint32_t i = c.need_first; i < c.need_first + c.need_count; ++i) {
            const std::uint32_t need = needs_[i];
            if ((need & NEED_KEY ? key_count_[need & ~NEED_KEY] : name_count_[need]) == 0) return false;
        }
        return true;
    }

private:
    static constexpr std::uint8_t ID_KEY = 1, CLASS_KEY = 2, ATTRIBUTE_KEY = 3;
    struct Key {
        std::uint64_t hash = 0;
        std::uint32_t offset = 0, length = 0, bucket = 0;
        std::uint8_t kind = 0;
    };
    static std::uint64_t hash_of(std::uint8_t kind, std::string_view text, bool fold);
    std::uint32_t find(std::uint8_t kind, std::string_view text, bool fold) const;
    std::uint32_t add_key(std::uint8_t kind, std::string_view text, bool fold);
    void file(StyleEngine& e, std::uint32_t selector, std::uint32_t name);
    void file_under(std::uint32_t bucket, const RuleCandidate& c);
    std::uint32_t class_key(StyleEngine& e, const rules::ConditionRecord& cond);
    void walk_chain(StyleEngine& e, std::uint32_t head, std::uint32_t name);
    const std::vector<RuleCandidate>& by_name(std::uint32_t name);
    void gather_keys(const html::HtmlDocument& doc, std::uint32_t element);
    void add_needs(StyleEngine& e, const rules::SelectorRecord& r, RuleCandidate& c);
    void add_path_keys(const html::HtmlDocument& doc, std::uint32_t node);
    void drop_path_keys(std::uint32_t first);

    std::uint32_t next_order_ = 0;
    std::vector<std::vector<RuleCandidate>> named_;   // by element-name id
    std::vector<std::vector<RuleCandidate>> merged_;  // by element-name id: named_ and universal_ merged
    std::vector<std::uint8_t> merged_ready_;
    std::vector<RuleCandidate> universal_;
    std::vector<std::vector<RuleCandidate>> keyed_;  // by key bucket
    std::vector<Key> keys_;
    std::string key_bytes_;
    std::vector<std::uint32_t> slots_;  // open addressing over keys_, NONE for empty
    // Per element: the keys it offers and the buckets found, the merge's
    // buffers.
    std::vector<std::uint32_t> element_keys_;
    std::uint32_t keys_for_ = NONE;
    std::vector<std::uint32_t> key_stamps_;  // by key: the stamp of the last gathering that offered it
    std::uint32_t stamp_ = 0;
    std::vector<std::uint32_t> found_;
    std::vector<RuleCandidate> merged_out_, merge_tmp_;
    std::uint32_t class_attr_ = 0, name_attr_ = 0;
    // By attribute id: what an element's attribute of that name offers,
    // and its key as an attribute asked for.
    static constexpr std::uint8_t OFFERS_KEY = 1, OFFERS_CLASS = 2, OFFERS_ID = 4, OFFERS_NAME = 8, STYLES = 16;
    std::vector<std::uint8_t> attribute_flags_;
    std::vector<std::uint32_t> attribute_keys_;
    bool styled_ = false;
    // Needs: an element-name id, or NEED_KEY | a key.
    static constexpr std::uint32_t NEED_KEY = 1u << 31;
    std::vector<std::uint32_t> needs_;
    // The path: counts by element-name id and by key, the keys each path
    // node added, and per node where its keys start, its element-name id,
    // and whether the path up to it follows the parent links.
    struct Frame {
        std::uint32_t node = NONE, first_key = 0, name = NONE;
        bool linked = false;
    };
    std::vector<std::uint32_t> name_count_, key_count_, path_keys_;
    std::vector<Frame> frames_;
    bool path_off_ = false;
    bool path_is_ancestry_ = false;  // for the element being computed
};

}  // namespace folivex::css::cascade
