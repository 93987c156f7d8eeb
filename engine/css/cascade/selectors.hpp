// Selector matching: whether a recorded selector applies to an element of a
// page and, when it does, the application of its declarations to the style
// block being computed, with the selector's specificity as priority.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/css/cascade/style_engine.hpp"
#include "engine/css/css_status.hpp"
#include "engine/html/html.hpp"

namespace folivex::css::cascade {

// The page's matching work passed its bound (never leaves the engine).
inline constexpr auto WORK_BOUND = css::Status::MATCHING_WORK_BOUND;

// The nearest ancestor that fits a compound, for the descendant combinator,
// answered in time proportional to the page rather than to its depth.
//
// Matching takes, for a descendant compound, the nearest proper ancestor
// that fits it, and never revisits that choice; so the answer depends only
// on the compound and on the node's parent, and all those parents lie on the
// path from the top of the tree to the element being styled. For each
// compound (compounds of equal content share one entry) the index keeps how
// far down that path it has tested the compound and the fitting nodes found
// there, in depth order. A query tests only the path nodes below what was
// tested before, and first drops what the walk has left since (stepping up
// from the last node tested until it meets the current path again), so each
// node is tested at most once per compound while it stays on the path: a
// list nested 100,000 deep costs a few tests per element, where walking the
// ancestors for every element cost 5·10^9.
//
// The fitting nodes kept are bounded; past that bound the index turns
// itself off and matching walks the ancestors again, counting its steps
// against the page's work bound as before.
class AncestorIndex {
public:
    // A fresh page: the path holds the ancestors of `root`, top first.
    void reset(const html::HtmlDocument& doc, std::uint32_t root, std::uint32_t predicates);
    // The walk goes down into `node`'s children, or back up out of them.
    // Inline: the walk enters and leaves every element with children.
    void enter(std::uint32_t node) {
        if (node < depth_.size()) depth_[node] = static_cast<std::uint32_t>(path_.size());
        path_.push_back(node);
    }
    void leave() {
        if (!path_.empty()) path_.pop_back();
    }

    // The nearest proper ancestor of `node` that fits the compound of
    // `predicate` (NONE when there is none), or `past_bound` past the work
    // bound; nothing when the index cannot answer (turned off, or `node`
    // hangs off the path), so the caller walks.
    struct Answer {
        bool known = false;
        std::uint32_t node = 0xFFFFFFFF;
        bool past_bound = false;
    };
    Answer nearest(cascade::StyleEngine& e, const html::HtmlDocument& doc, std::uint32_t predicate, std::uint32_t node);

    static constexpr std::size_t MAX_FITS = std::size_t{1} << 24;

private:
    struct Tested {
        std::vector<std::uint32_t> fits;  // fitting path nodes, top first
        std::uint32_t count = 0;          // path depths 0..count-1 tested
        std::uint32_t last = 0xFFFFFFFF;  // the node tested at depth count-1
    };
    bool on_path(std::uint32_t node) const {
        return node < depth_.size() && depth_[node] < path_.size() && path_[depth_[node]] == node;
    }
    std::vector<std::uint32_t> path_;
    // By node, valid while it is on the path; any other value is harmless,
    // as on_path checks it against the path, so the table starts as the
    // allocator's zero pages rather than being filled (it has an entry for
    // every node of a long page, and only elements entered are written).
    std::vector<std::uint32_t, ZeroedAllocator<std::uint32_t>> depth_;
    std::vector<Tested> tested_;
    std::size_t fits_ = 0;
    bool off_ = false;
};

// The ancestors of `root`, top first, for a walk's path below it; nothing
// when the parent chain is longer than the node list, which only a loop
// makes.
std::optional<std::vector<std::uint32_t>> ancestors_top_first(const html::HtmlDocument& doc, std::uint32_t root);

// a << 20 | b << 10 | c over the selector's compounds, each part capped at
// 1023: ids, attribute conditions (classes too), compounds with an element
// name (a lone compound always counts).
std::uint32_t specificity(const cascade::StyleEngine& e, std::uint32_t selector);

// Whether the selector matches the element; WORK_BOUND past the work bound.
// The caller applies the declarations of what matched.
std::expected<bool, css::Status> match_selector(cascade::StyleEngine& e, std::uint32_t selector,
                                                const html::HtmlDocument& doc, std::uint32_t element);

// Applies the declarations of a matched selector: a declaration replaces a
// value of lower priority, or any value when it is !important.
void apply_declarations(cascade::StyleEngine& e, std::uint32_t selector);

// Refused: past the work bound (WORK_BOUND).
enum class Holds : std::uint8_t { No, Yes, Refused };
struct SimpleAnswer {
    Holds holds = Holds::No;
};
SimpleAnswer match_simple_selector(cascade::StyleEngine& e, std::uint32_t first_condition, std::uint32_t count,
                                   const html::HtmlDocument& doc, std::uint32_t node);

// The node's last id attribute, else its last name attribute, equals the
// text byte for byte.
bool match_id(const html::HtmlDocument& doc, std::uint32_t node, std::string_view id);

// 0 when the attribute's value begins with the text (ASCII letters without
// case), 1 when the node has no such attribute, 4 otherwise.
std::uint32_t compare_attribute_value(const html::HtmlDocument& doc, std::uint32_t node, std::string_view name,
                                      std::string_view text);

// The element-name id of a node (NONE when its name is not in the table).
std::uint32_t element_name_id(cascade::StyleEngine& e, const html::HtmlDocument& doc, std::uint32_t node);

}  // namespace folivex::css::cascade
