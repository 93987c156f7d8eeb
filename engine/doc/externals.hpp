// The tables kept for other documents that links may point into (the
// ExternalDocuments option list): matching a link URL against their URL
// prefixes, recording the pages and anchors that links name, numbering them,
// and answering the number of a (page, anchor) target.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace folivex::doc::externals {

// One ExternalDocuments option as the builder keeps it.
struct ExternalDocumentEntry {
    std::string document_name;  // an empty name never matches a URL
    std::string url_prefix;
    std::string third_text;   // copied from the option, not read here
    std::uint32_t state = 0;  // STATE_MATCHED, STATE_NUMBERED
    std::uint32_t page_table = 0xFFFFFFFF;
    // How the link names find the document's pages: 0 by name (the only mode
    // the engine writes; 1 and 2 are refused).
    std::uint16_t lookup_mode = 0;
    bool keep_prefix = false;  // the matched prefix stays in the page name
    bool whole_url = false;    // the prefix may be the whole URL
};

inline constexpr std::uint32_t STATE_MATCHED = 0x1, STATE_NUMBERED = 0x4;
inline constexpr std::uint32_t NAMED_UNNUMBERED = 1u << 31;
inline constexpr std::size_t MAX_NAME = 512;

using NameIndex = std::unordered_map<std::string, std::uint64_t>;

struct ExternalAnchor {
    std::string name;
    std::uint32_t number = NAMED_UNNUMBERED;
};

struct ExternalPage {
    std::string name;  // as first given
    std::optional<std::vector<ExternalAnchor>> anchors;
    NameIndex anchor_index;    // exact names
    std::uint32_t number = 0;  // 0 never named alone, NAMED_UNNUMBERED, else its item number
};

struct ExternalPageTable {
    std::vector<ExternalPage> pages;
    NameIndex index;  // names with A-Z folded to a-z
};

inline constexpr std::uint32_t ITEM_PAGE = 0, ITEM_ANCHOR = 1;

struct ExternalItem {
    std::uint32_t kind = 0;  // ITEM_PAGE or ITEM_ANCHOR
    std::uint64_t page_table = 0, page = 0, anchor = 0;
};

struct DocumentSummary {
    std::uint32_t document = 0, page_groups = 0, items = 0;
};

struct PageGroup {
    std::uint64_t page_table = 0, page = 0;
    std::uint32_t items = 0;
};

struct ExternalDocuments {
    std::vector<ExternalDocumentEntry> entries;
    std::vector<ExternalPageTable> page_tables;
    std::vector<DocumentSummary> summaries;
    std::vector<PageGroup> page_groups;
    std::vector<ExternalItem> items;  // item n is items[n - 1]
};

struct PrefixMatch {
    bool found = false;
    std::uint64_t position = 0;  // where the page name starts in the URL
    std::uint32_t document = 0;
};
PrefixMatch match_prefix(std::span<ExternalDocumentEntry> entries, std::string_view url);

enum class Lookup : std::uint32_t { NotFound = 0, Found = 1, Refused = 2 };
struct LookupResult {
    Lookup status = Lookup::NotFound;
    std::uint64_t position = 0;
};
LookupResult lookup_name(bool fold, const NameIndex& index, std::string_view name);

// 0 done, 1 failure (a document outside the entries, a name over 512 bytes).
std::uint32_t find_or_add_anchor(ExternalDocuments& docs, std::uint32_t document, std::string_view page,
                                 std::string_view anchor);
// 0 done, 1 failure (a document outside the entries).
std::uint32_t number_anchors(ExternalDocuments& docs, std::uint32_t document);

inline constexpr std::uint32_t TARGET_NOT_FOUND = 0, TARGET_FOUND = 1, TARGET_FAILED = 2;
struct Target {
    std::uint32_t status = TARGET_NOT_FOUND;  // TARGET_FOUND, TARGET_FAILED
    std::uint32_t value = 0;                  // the item number minus 1 when found
};
Target resolve_target(const ExternalDocuments& docs, std::uint32_t document, std::string_view page,
                      std::string_view fragment);

}  // namespace folivex::doc::externals
