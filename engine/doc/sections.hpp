// The writers of the sections whose records are tables: the 04 03 groups
// record with its 04 02 tables, the 04 11 image-map records of section 17,
// the tables of sections 4, 5 and 6, the store-trace commits that confirm
// them, and the section directory the writer keeps for record 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/doc/keyed_tables.hpp"
#include "engine/error.hpp"
#include "format/vocabulary.hpp"
#include "format/write/store.hpp"

namespace folivex::doc {

using RecordList = std::vector<Bytes>;
using engine::EngineResult;

using format::SECTION_COUNT;
// A 04 11 record holds at most this many bytes, its header included.
inline constexpr std::uint32_t MAP_RECORD_LIMIT = 32000;
// Maps longer than this are written as an empty map.
inline constexpr std::uint32_t MAP_LENGTH_LIMIT = 0x4000;

inline constexpr char SECTIONS_ORIGIN[] = "doc/sections";
inline constexpr char MAP_TOO_LONG[] =
    "an image map too large for the format's map records (over 16 KiB in a full record)";
// An internal check: the stream is our own.
inline constexpr char MAP_PAST_STREAM[] = "a map table past the end of the writer's stream";

// Per section its first record number and its record count.
struct SectionDirectory {
    std::array<std::uint16_t, SECTION_COUNT> first{};
    std::array<std::uint16_t, SECTION_COUNT> count{};
};

// Moves `run` to the end of `records` as part of section `section`; an
// empty run changes nothing.
void append_section(SectionDirectory& directory, format::Section section, std::vector<Bytes> run, RecordList& records);

// Appends the 04 03 record of `groups` and then each group's 04 02 tables
// (variant 2, lengths and values, sub-kind 0); answers the 04 03 number.
std::uint16_t grouped_table(std::uint8_t set, std::span<const std::vector<Row>> groups, RecordList& records);

// The store trace of the paragraph groups, committed against `written`, the
// 04 03 record and its tables, numbered from `first`. Every commit does
// nothing without a store.
EngineResult<void> commit_grouped_table(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                        std::span<const std::vector<Row>> groups);

struct MapTableRecords {
    std::vector<Bytes> records;
    Trace trace;
};

// The 04 11 records of `count` maps read from `stream` at `first_position`,
// each a little-endian u32 length and its bytes.
EngineResult<MapTableRecords> map_table_record(std::span<const std::uint8_t> stream, std::uint32_t first_position,
                                               std::uint32_t count);
EngineResult<void> commit_map_tables(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                     const Trace& trace);

// The markers (section 4): variant 3, one value list, each record's end value its last key + 1.
std::vector<Bytes> marker_tables(U32s keys, U32s values);
EngineResult<void> commit_markers(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                  U32s keys, U32s values);

// The trace of the section-5 link tables (variant 2, sub-kind 1, 1024 rows
// a record), committed against the records the writer made of `rows`.
EngineResult<void> commit_link_rows(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                    std::span<const Row> rows);

// The regions (section 6): variant 2, sub-kind 2, `rows_per_record` rows a record.
std::vector<Bytes> region_tables(std::span<const Row> rows, std::size_t rows_per_record);

// The class tables arrive with their trace ready made.
EngineResult<void> commit_class_tables(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                       const Trace& trace);

}  // namespace folivex::doc
