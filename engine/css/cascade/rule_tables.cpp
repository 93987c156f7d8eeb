// The tables of the rule records (rules.hpp): interned names, with or
// without letter case, and the per-sheet selector chain heads.
#include "engine/css/cascade/rules.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/ascii.hpp"

namespace folivex::css::cascade::rules {

// The id is read from size() before the name is added, so it is the place the name takes in
// names_: the third distinct name gets 2, and repeats return 2 without growing either container.
std::uint32_t NameTable::intern(std::string_view name) {
    auto [it, added] = index_.try_emplace(std::string(name), size());
    if (added) names_.emplace_back(name);
    return it->second;
}

std::uint32_t NameTable::lookup(std::string_view name) const {
    const auto it = index_.find(std::string(name));
    return it == index_.end() ? NONE : it->second;
}

std::string FoldedNameTable::key(std::string_view name) const {
    std::string k(name);
    if (fold_)
        for (char& c : k) c = ascii::lower(c);
    return k;
}

// Only the index key is folded; names_ keeps the spelling seen first. When folding, interning
// "DIV" and then "div" gives one id whose name stays "DIV".
std::uint32_t FoldedNameTable::intern(std::string_view name) {
    auto [it, added] = index_.try_emplace(key(name), size());
    if (added) names_.emplace_back(name);
    return it->second;
}

std::uint32_t FoldedNameTable::lookup(std::string_view name) const {
    const auto it = index_.find(key(name));
    return it == index_.end() ? NONE : it->second;
}

std::uint32_t SelectorHeadTable::get(std::uint32_t segment, std::uint32_t element) const {
    // The segment fills the high 32 bits and the element the low 32, so no two pairs share a key:
    // segment 1 with element 5 is 0x100000005.
    const auto it = heads_.find(std::uint64_t{segment} << 32 | element);
    return it == heads_.end() ? NONE : it->second;
}

void SelectorHeadTable::set(std::uint32_t segment, std::uint32_t element, std::uint32_t head) {
    const auto [it, added] = heads_.insert_or_assign(std::uint64_t{segment} << 32 | element, head);
    // A later head for the same pair only overwrites the old one, so elements_ lists each element
    // once per segment.
    if (added) {
        if (elements_.size() <= segment) elements_.resize(std::size_t{segment} + 1);
        elements_[segment].push_back(element);
    }
}

std::span<const std::uint32_t> SelectorHeadTable::elements(std::uint32_t segment) const {
    if (segment >= elements_.size()) return {};
    return elements_[segment];
}

}  // namespace folivex::css::cascade::rules
