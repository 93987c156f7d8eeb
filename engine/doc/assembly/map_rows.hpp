// Image maps and link rows: the Builder's used image maps become the bytes of
// the map table (the input of the 04 11 records of section 17), and its link
// records become the rows of section 5. Both rest on one decoding of a link
// record into a link value, which also refuses the link kinds not converted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/doc/builder/builder.hpp"
#include "engine/doc/doc_status.hpp"
#include "engine/doc/keyed_tables.hpp"
#include "engine/error.hpp"

namespace folivex::doc::assembly {

using engine::EngineResult;

// Internal checks of the link rows: none of them is the input's fault.
inline constexpr char LINKS_ORIGIN[] = "doc/assembly/map_rows: link rows";
inline constexpr char LINK_KIND_REFUSED[] = "a link record of a kind the link rows do not write";
inline constexpr char LINK_STARTS_DO_NOT_GROW[] = "links whose starts do not grow";

// 0xFFFF image maps or more.
inline constexpr auto TOO_MANY_MAPS = doc::AssemblyStatus::TOO_MANY_MAPS;

// Link kinds: the upper half of the kind word.
inline constexpr std::uint32_t KIND_MASK = 0x7FFF0000;
inline constexpr std::uint32_t KIND_EXTERNAL = 0x50000;
inline constexpr std::uint32_t KIND_MAP_FRAGMENT = 0x70000;
// The value of a link that names the n-th used image map.
inline constexpr std::uint32_t MAP_VALUE_BASE = 0x7FF10000;

struct CollectedArea {
    std::vector<std::uint32_t> coordinates;  // bit 31 set: negative (a percentage)
    bool has_link = false;
    std::uint32_t value = 0;  // the link value's value, when it has a link
    std::uint32_t shape = 0;
};

// One image map of the Builder: its areas when used, nothing when unused.
struct CollectedMap {
    std::uint32_t identifier = 0;
    std::optional<std::vector<CollectedArea>> areas;
};

struct MapAreas {
    std::vector<CollectedMap> maps;          // every map, in map order
    std::vector<std::uint32_t> identifiers;  // of the used maps, in map order
};

struct MapTables {
    Bytes bytes;                   // identifiers (LE u32), then per map LE u32 length and its areas
    std::uint32_t index_size = 0;  // where the first map's length word lies
    std::uint32_t count = 0;       // used maps
};

struct LinkValue {
    std::uint32_t kind = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t value = 0;
    friend bool operator==(const LinkValue&, const LinkValue&) = default;
};

EngineResult<MapAreas> map_areas(const builder::Builder& b);
EngineResult<MapTables> map_table(const MapAreas& areas);
// The link value of link record `index`; `identifiers` ascending.
EngineResult<LinkValue> link_value(const builder::Builder& b, std::span<const std::uint32_t> identifiers,
                                   std::uint32_t index);
// Section-5 rows, their starts strictly growing.
EngineResult<std::vector<Row>> link_rows(const builder::Builder& b, const MapTables& maps);

}  // namespace folivex::doc::assembly
