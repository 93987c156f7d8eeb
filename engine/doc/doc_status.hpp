// The document stage's status codes, each with its sentence in plain words:
// the builder's failures (`Status`) and those of the assembly that reads the
// finished builder into records (`AssemblyStatus`). What is not a failure (a
// name already held, a page converted under another name) is part of an
// operation's answer, never a status.
#pragma once

#include <cstdint>
#include <expected>

#include "engine/error.hpp"

namespace folivex::doc {

enum class Status : std::uint32_t {
    // Names and pages.
    NAME_UNKNOWN = 0x85010001,
    PAGE_CONVERTED = 0x85010002,
    NO_PAGE_OPEN = 0x85010004,
    NAME_TOO_LONG = 0x80000000,
    NAME_EXISTS = 0x80140001,
    // Tables and blocks.
    TABLES_TOO_DEEP = 0x85010006,
    NO_TABLE_OPEN = 0x85010007,
    CELLS_OVERLAP = 0x85010009,
    NO_COLUMN_GROUP = 0x8501000A,
    OTHER_COLUMN_GROUP = 0x8501000B,
    BLOCK_DEPTH_ZERO = 0x8501000F,
    HANDLE_PAST_END = 0x85010010,
    RECORD_NOT_STORED = 0x8007000B,
    // Links into other documents.
    BAD_EXTERNAL_DOCUMENT = 0x85030001,
    BAD_EXTERNAL_COUNTS = 0x85030003,
    // Link patterns.
    PATTERN_OUTSIDE_SUBSET = 0xFFFFFFFE,
    // A check of the builder's own failed.
    FAIL = 0xFFFFFFFF,
};

constexpr engine::StatusText sentence(Status s) {
    switch (s) {
        case Status::NAME_UNKNOWN:
            return {"a name the document's name table does not hold", true};
        case Status::PAGE_CONVERTED:
            return {"a page was opened after it had been converted", true};
        case Status::NO_PAGE_OPEN:
            return {"text was written while no page was open", true};
        case Status::NAME_TOO_LONG:
            return {"a name or address of 2,048 bytes or longer"};
        case Status::NAME_EXISTS:
            return {"a name was registered twice", true};
        case Status::TABLES_TOO_DEEP:
            return {"tables nested more than 32,000 deep"};
        case Status::NO_TABLE_OPEN:
            return {"a table part was met while no table was open", true};
        case Status::CELLS_OVERLAP:
            return {"a table cell was placed over another cell", true};
        case Status::NO_COLUMN_GROUP:
            return {"a table column was met outside any column group", true};
        case Status::OTHER_COLUMN_GROUP:
            return {"a table column was met in another table's column group", true};
        case Status::BLOCK_DEPTH_ZERO:
            return {"a block was closed while no block was open", true};
        case Status::HANDLE_PAST_END:
            return {"a record handle past the end of its list", true};
        case Status::RECORD_NOT_STORED:
            return {"a table record could not be stored in the document under construction", true};
        case Status::BAD_EXTERNAL_DOCUMENT:
            return {"a link into another document that the list of other documents does not hold"};
        case Status::BAD_EXTERNAL_COUNTS:
            return {"a list of other documents whose counts do not agree"};
        case Status::PATTERN_OUTSIDE_SUBSET:
            return {
                "a link pattern (RE:) beyond the regular expressions the engine supports (literals, '.', "
                "greedy '?' and '*')"};
        case Status::FAIL:
            return {"a document builder operation met a state it does not handle", true};
    }
    return {};
}

enum class AssemblyStatus : std::uint32_t {
    PROPERTY_TABLE_FULL = 0x85160001,
    GROUP_PAST_CELLS = 0x85160003,
    GROUP_PAST_ROWS = 0x85160004,
    TOO_MANY_TABLES = 0x85160006,
    CLASS_ENTRY_TOO_LONG = 0x85160007,
    TOO_MANY_MAPS = 0x8516000E,
    // Blocks nested, or values of a property kind, past 255.
    PAST_255 = 0xFFFFFFFE,
    // The assembly's own checks.
    REFUSED = 0x80000000,
    OUT_OF_RANGE = 0x8007000B,
    NOT_FOUND = 0xFFFFFFFF,
};

constexpr engine::StatusText sentence(AssemblyStatus s) {
    switch (s) {
        case AssemblyStatus::PROPERTY_TABLE_FULL:
            return {"more distinct styles of one kind than a document's property table holds"};
        case AssemblyStatus::GROUP_PAST_CELLS:
            return {"a table row group that reaches past the table's cells", true};
        case AssemblyStatus::GROUP_PAST_ROWS:
            return {"a table row group that reaches past the table's rows", true};
        case AssemblyStatus::TOO_MANY_TABLES:
            return {"more than 65,535 tables: the document is too large for the format"};
        case AssemblyStatus::CLASS_ENTRY_TOO_LONG:
            return {"a table too large for one class record of the format"};
        case AssemblyStatus::TOO_MANY_MAPS:
            return {"65,535 image maps or more: the document is too large for the format"};
        case AssemblyStatus::PAST_255:
            return {"blocks nested more than 255 deep, or more than 255 values of one property: the format's limit"};
        case AssemblyStatus::REFUSED:
            return {"a block, run or table the document assembly cannot place", true};
        case AssemblyStatus::OUT_OF_RANGE:
            return {"a table cell position outside its cell layout record", true};
        case AssemblyStatus::NOT_FOUND:
            return {"a style or record the document assembly looks for is missing", true};
    }
    return {};
}

// One step of the assembly: nothing, or the case that stops it.
using AssemblyStep = std::expected<void, AssemblyStatus>;

}  // namespace folivex::doc
