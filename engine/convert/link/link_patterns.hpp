// The link-pattern matcher: a small subset of Perl-compatible regular
// expressions (literals, '.', greedy '*' and '?' of one character or of '.')
// compiled once per conversion into a cache. Anything outside the subset is a
// case the engine does not convert.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/doc/doc.hpp"
#include "engine/error.hpp"

namespace folivex::convert::link::link_patterns {

// Compile options.
inline constexpr std::uint32_t CASELESS = 1, MULTILINE = 2, DOTALL = 4, EXTENDED = 8, ANCHORED = 0x10,
                               DOLLAR_ENDONLY = 0x20, EXTRA = 0x40, UNGREEDY = 0x200, UTF8 = 0x800;
// Match options.
inline constexpr std::uint32_t NOTBOL = 0x80, NOTEOL = 0x100, NOTEMPTY = 0x400;

// Opcodes of a compiled pattern.
enum Opcode : std::uint8_t {
    OP_END = 0,
    OP_ANY = 15,
    OP_CHARS = 16,
    OP_STAR = 18,
    OP_QUERY = 22,
    OP_TYPESTAR = 36,
    OP_TYPEQUERY = 40,
    OP_KET = 57,
    OP_BRA = 71,
};

// Answers of match_pattern: a pattern the compiler refuses matches nothing
// and is not a failure of the conversion.
using doc::builder::PatternMatch;
inline constexpr PatternMatch MATCH = PatternMatch::MATCH, NO_MATCH = PatternMatch::NO_MATCH,
                              COMPILE_FAILED = PatternMatch::NOT_COMPILED;

// Mode bits of match_pattern.
inline constexpr std::uint32_t MODE_SLASHES = 1, MODE_CASE_SENSITIVE = 2;

struct CompiledPattern {
    std::vector<std::uint8_t> code;  // BRA, the items, KET, END
    std::uint32_t options = 0;
    std::uint8_t first_char = 0, required_char = 0;
    bool first_known = false, required_known = false, starts_line = false;
};

struct CompileFailure {
    std::string message;
};

using CacheEntry = std::variant<CompiledPattern, CompileFailure, folivex::engine::EngineError>;

// Every pattern compiled in one conversion, keyed by its bytes and options.
struct PatternCache {
    std::map<std::pair<std::string, std::uint32_t>, CacheEntry> entries;
};

// Compiles a pattern (already cut at its first NUL) with compile options.
CacheEntry compile(std::string_view pattern, std::uint32_t options);

// Whether the pattern matches anywhere in the subject: MATCH, NO_MATCH or
// COMPILE_FAILED; a construct outside the subset, or a search past the
// matcher's limits, is an error.
folivex::engine::EngineResult<PatternMatch> match_pattern(PatternCache& cache, std::string_view pattern,
                                                          std::uint32_t mode, std::string_view subject);

}  // namespace folivex::convert::link::link_patterns
