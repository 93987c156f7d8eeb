// Rule records: the interned names and the condition, compound, selector and
// declaration records that the rule recorder makes from a parsed sheet, and
// the sparse table of per-sheet selector chain heads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace folivex::css::cascade::rules {

inline constexpr std::uint32_t NONE = 0xFFFFFFFF;
inline constexpr std::uint32_t NO_ELEMENT = 0x7FFFFFFF;  // a compound without an element name

// Interned byte strings; an id is the name's position in order of first
// interning, whatever the hash index does.
class NameTable {
public:
    std::uint32_t intern(std::string_view name);
    std::uint32_t lookup(std::string_view name) const;  // NONE when absent
    std::string_view name(std::uint32_t id) const { return names_[id]; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(names_.size()); }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint32_t> index_;
};

// The same, the index keyed by the ASCII-lowered name when folding.
class FoldedNameTable {
public:
    explicit FoldedNameTable(bool fold) : fold_(fold) {}
    std::uint32_t intern(std::string_view name);
    std::uint32_t lookup(std::string_view name) const;  // NONE when absent
    std::string_view name(std::uint32_t id) const { return names_[id]; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(names_.size()); }
    bool folds() const { return fold_; }

private:
    std::string key(std::string_view name) const;
    bool fold_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint32_t> index_;
};

namespace condition {
inline constexpr std::uint32_t PSEUDO_CLASS = 0, PSEUDO_ELEMENT = 1, ATTRIBUTE = 2, ID = 3;
}
namespace combinator {
inline constexpr std::uint32_t FIRST = 1, DESCENDANT = 2, CHILD = 3, ADJACENT = 4;
}

struct ConditionRecord {
    std::uint32_t type = 0, operand1 = 0, operand2 = 0, operand3 = 0;
    friend bool operator==(const ConditionRecord&, const ConditionRecord&) = default;
};

struct CompoundRecord {
    std::uint32_t combinator = 0, element = 0, first_condition = 0, condition_count = 0;
    friend bool operator==(const CompoundRecord&, const CompoundRecord&) = default;
};

struct SelectorRecord {
    std::uint32_t next = NONE, first_compound = 0, last_compound = 0, compound_count = 0, declaration = 0;
    friend bool operator==(const SelectorRecord&, const SelectorRecord&) = default;
};

// One declaration: its value bytes (at most 112) live in the engine's
// declaration pool. Kept small: a large sheet makes many of them.
struct DeclarationEntry {
    std::uint32_t value_offset = 0;
    std::uint8_t slot = 0, kind = 0, flags = 0, value_length = 0;
};
static_assert(sizeof(DeclarationEntry) == 8);

struct DeclarationRecord {
    std::uint32_t first_entry = 0, count = 0;  // entries in the engine's entry list
};

// Chain heads per (sheet segment, element-name id). A sheet's segment is
// virtual: only the chains that hold a selector take room, so many sheets
// times many element names cost nothing.
class SelectorHeadTable {
public:
    std::uint32_t get(std::uint32_t segment, std::uint32_t element) const;
    void set(std::uint32_t segment, std::uint32_t element, std::uint32_t head);
    // The element-name ids that have a chain in the segment, in the order
    // their first selector was recorded.
    std::span<const std::uint32_t> elements(std::uint32_t segment) const;
    std::uint32_t segments = 0;  // segments opened so far

private:
    std::unordered_map<std::uint64_t, std::uint32_t> heads_;
    std::vector<std::vector<std::uint32_t>> elements_;  // by segment, grown as chains appear
};

// Flags of a declared slot.
inline constexpr std::uint32_t DECLARED = 0x08, IMPORTANT = 0x10;

}  // namespace folivex::css::cascade::rules
