// Text export: the decoded blocks of a page as plain UTF-8 text for the
// clipboard — whole blocks (the page, the blocks on screen) or the exact
// stretch between two text offsets (a selection). Pure functions that never
// fail; tables of any nesting depth are walked with explicit stacks, since
// how deep they nest is the document's to decide.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "format/charset/mbcs.hpp"
#include "format/read/page/page.hpp"

namespace folivex::reader::export_ {

using read::page::PageBlock;
// How far the text offset advances per decoded character: Bytes (UTF-8),
// Chars (Latin-1 and the single-byte code pages), Utf16, Multibyte (with the
// code page passed beside it), or PerRun when the charset is unknown.
using OffsetUnit = charset::OffsetUnit;

// The text a copy takes, and the word its messages use.
enum class ExportKind : std::uint8_t { Selection, Screen, Page };
std::string_view kind_word(ExportKind kind);

// [start, end] of a block's text offsets.
using Range = std::pair<std::uint32_t, std::uint32_t>;

// Appends the block's whole text: a bullet item starts with "• ", runs keep
// their characters but the control characters (tab excepted), an image is
// "[image]", a line break "\n", and the block ends with "\n". A table gives
// its caption blocks, then its cells, "\t" between cells of a row and "\n"
// between rows, each cell on one line.
void append_block_text(std::string& out, const PageBlock& block);
// Appends a cell's gathered text on one line: cut at tabs and line feeds,
// pieces trimmed of white space, empty ones dropped, the rest joined by spaces.
void append_cell_text(std::string& out, std::string_view text);
void push_newline(std::string& out);

// The text between offsets `start` and `end` (start ≤ end) over a page's
// blocks; possibly empty.
std::string range_text(std::span<const PageBlock> blocks, std::uint32_t start, std::uint32_t end, OffsetUnit unit,
                       std::uint8_t code_page);
// Appends the part of one block that lies in [start, end).
void append_range_text(std::string& out, const PageBlock& block, std::uint32_t start, std::uint32_t end,
                       OffsetUnit unit, std::uint8_t code_page);

// A text block's range is always there; a table's is the fold of every
// block inside it, absent when none has text.
std::optional<Range> block_range(const PageBlock& block);
// Folds: absent ranges are skipped, two ranges give the smaller start and the larger end.
std::optional<Range> covered_range(std::optional<Range> acc, const PageBlock& block);
std::optional<Range> fold_ranges(std::optional<Range> acc, std::span<const PageBlock> leading);
std::optional<Range> blocks_range(std::span<const PageBlock> cell);
std::optional<Range> cells_range(const read::page::PageTable& table);

}  // namespace folivex::reader::export_
