// The link-pattern matcher. A pattern compiles to a flat opcode string in
// one outer bracket; the search tries each start position in turn and walks
// the opcodes, recursing only at a repeat to try the rest of the pattern
// with one character fewer each time. A search counts its attempts and its
// nesting, and gives up past fixed limits, so no pattern or subject can make
// it run without bound.
#include "engine/convert/link/link_patterns.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "platform/base/ascii.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::convert::link::link_patterns {

namespace {

using engine::EngineError;

constexpr char ORIGIN[] = "convert/link/link_patterns: link pattern";

// The pattern matcher knows literal characters, '.', and greedy '*' and '?';
// each construct beyond names itself.
EngineError unsupported_anchor() {
    return EngineError::unsupported(ORIGIN, "a link pattern (RE:) with an anchor ('^' or '$') or a '+' repeat");
}
EngineError unsupported_bracket() {
    return EngineError::unsupported(ORIGIN, "a link pattern (RE:) with a group in brackets");
}
EngineError unsupported_class() {
    return EngineError::unsupported(ORIGIN, "a link pattern (RE:) with a character class ('[...]')");
}
EngineError unsupported_escape() {
    return EngineError::unsupported(ORIGIN, "a link pattern (RE:) with a backslash escape");
}
EngineError unsupported_count() {
    return EngineError::unsupported(ORIGIN, "a link pattern (RE:) with a counted repeat ('{...}')");
}
EngineError unsupported_alternative() {
    return EngineError::unsupported(ORIGIN, "a link pattern (RE:) with alternatives ('|')");
}
// Raised by emit_items, not code_length: whether a '?' is lazy depends on the character before it,
// which the first pass does not look at.
EngineError unsupported_lazy() {
    return EngineError::unsupported(ORIGIN, "a link pattern (RE:) with a lazy repeat ('*?' or '?\?')");
}
EngineError unsupported_extended() {
    return EngineError::unsupported(ORIGIN, "a link pattern (RE:) with the extended option 'x'");
}
EngineError unsupported_ungreedy() {
    return EngineError::unsupported(ORIGIN, "a link pattern (RE:) with the ungreedy option 'U'");
}
constexpr EngineError::Unsupported TOO_MANY_CALLS{
    ORIGIN, "a link pattern (RE:) whose search takes more than 10,000,000 attempts on one link"};
constexpr EngineError::Unsupported TOO_DEEP{ORIGIN, "a link pattern (RE:) whose search nests deeper than 200 levels"};
constexpr EngineError::Unsupported BAD_OPCODE{ORIGIN, "a compiled link pattern holds an unknown opcode", true};

// Counts calls of match_at over a whole search: the counter lives in Search and is not reset
// between start positions.
constexpr std::size_t MAX_CALLS = 10'000'000;
// match_from enters at depth 1 and each repeat on the way adds one, so depth follows the number of
// repeats in the pattern, not the length of the subject. A 200th repeat calls match_at at depth
// 201 and fails the search.
constexpr unsigned MAX_DEPTH = 200;
// The code is the items plus four closing bytes (OP_KET, its two offset bytes, OP_END). At 65539
// bytes the closing bracket sits at index 65535, the largest that the brackets' 16-bit offsets can
// hold.
constexpr std::size_t MAX_LENGTH = 65539;

bool is_repeat(char c) { return c == '*' || c == '?'; }

// State of one match_from call. It borrows the pattern and the subject, so both must outlive it,
// and prepare must run before the first match_at, which reads the run tables without checking
// them. `start` is the position now being tried; only the NOTEMPTY test reads it.
struct Search {
    const CompiledPattern& pattern;
    std::string_view subject;
    std::uint32_t match_options;
    std::size_t start = 0;
    std::size_t calls = 0;
    // From each position: the length of the run of equal characters (folded
    // under the caseless option) and of the run of characters ANY takes, so
    // that a repeat finds its greatest count at once instead of scanning the
    // subject on every attempt.
    std::vector<std::uint32_t> same_run, any_run;

    // Fills both tables from the right, since each entry builds on its neighbour's. The extra
    // entry at n stays 0, so a repeat reached at the end of the subject reads a count of zero. For
    // "aab\n" without DOTALL, same_run is 2,1,1,1,0 and any_run is 3,2,1,0,0.
    void prepare() {
        const std::size_t n = subject.size();
        same_run.assign(n + 1, 0);
        any_run.assign(n + 1, 0);
        for (std::size_t i = n; i-- > 0;) {
            const auto c = static_cast<std::uint8_t>(subject[i]);
            same_run[i] = 1 + (i + 1 < n && same(c, static_cast<std::uint8_t>(subject[i + 1])) ? same_run[i + 1] : 0);
            any_run[i] = any(i) ? 1 + any_run[i + 1] : 0;
        }
    }

    bool same(std::uint8_t a, std::uint8_t b) const {
        return (pattern.options & CASELESS) ? ascii::lower(a) == ascii::lower(b) : a == b;
    }
    // Answers false at the end of the subject, so OP_ANY needs no bounds check of its own.
    bool any(std::size_t pos) const {
        return pos < subject.size() && (subject[pos] != '\n' || (pattern.options & DOTALL));
    }
};

// One attempt from opcode `pc` at subject position `pos`.
engine::EngineResult<bool> match_at(Search& s, std::size_t pc, std::size_t pos, unsigned depth) {
    if (++s.calls > MAX_CALLS) return std::unexpected(EngineError(TOO_MANY_CALLS));
    if (depth > MAX_DEPTH) return std::unexpected(EngineError(TOO_DEEP));
    const auto& code = s.pattern.code;
    const std::string_view subject = s.subject;
    // Every case either moves pc past its own opcode and operands or returns. pos never passes the
    // subject's end, which keeps the size differences below from wrapping.
    for (;;) {
        switch (code[pc]) {
            case OP_BRA:
            case OP_KET:
                // Steps over the opcode and its two offset bytes. The offset is not followed: with
                // no groups or alternatives there is nowhere to jump.
                pc += 3;
                break;
            case OP_END:
                // Under NOTEMPTY an empty match counts as a failure here, so the enclosing repeats
                // go on to other counts and the search to later positions. "a*" on "ba" then fails
                // at 0 and matches the "a" at 1.
                return !((s.match_options & NOTEMPTY) && pos == s.start);
            case OP_CHARS: {
                const std::size_t n = code[pc + 1];
                if (subject.size() - pos < n) return false;
                for (std::size_t i = 0; i < n; ++i)
                    if (!s.same(static_cast<std::uint8_t>(subject[pos + i]), code[pc + 2 + i])) return false;
                pc += 2 + n;
                pos += n;
                break;
            }
            case OP_ANY:
                if (!s.any(pos)) return false;
                ++pos;
                ++pc;
                break;
            case OP_STAR:
            case OP_QUERY:
            case OP_TYPESTAR:
            case OP_TYPEQUERY: {
                const std::uint8_t op = code[pc];
                // The limit matters for '?': a run of five equal characters must still give a
                // count of at most 1.
                const std::size_t most = (op == OP_QUERY || op == OP_TYPEQUERY) ? 1 : subject.size() - pos;
                const bool typed = op == OP_TYPESTAR || op == OP_TYPEQUERY;
                std::size_t count = 0;
                if (typed)
                    count = s.any_run[pos];
                else if (pos < subject.size() && s.same(static_cast<std::uint8_t>(subject[pos]), code[pc + 1]))
                    count = s.same_run[pos];
                count = std::min(count, most);
                // Longest count first, down to and including zero, which makes the repeat greedy.
                // For "a*ab" on "aaab" the count is 3: k = 3 leaves only "b" and fails, k = 2
                // leaves "ab" and matches. Writing the loop with k-- > 0 lets it try zero without
                // the unsigned k wrapping inside the body.
                for (std::size_t k = count + 1; k-- > 0;) {
                    auto r = match_at(s, pc + 2, pos + k, depth + 1);
                    // An error ends the search just as a match does. Going on to a smaller count
                    // would turn a passed limit into a plain mismatch.
                    if (!r || *r) return r;
                }
                return false;
            }
            default:
                return std::unexpected(EngineError(BAD_OPCODE));
        }
    }
}

// Attempts at successive start positions; the start data only passes over
// positions that cannot match.
engine::EngineResult<PatternMatch> match_from(const CompiledPattern& p, std::string_view subject,
                                              std::uint32_t match_options) {
    Search s{p, subject, match_options, 0, 0, {}, {}};
    s.prepare();
    // One scan of the subject rules out a link that lacks a character every match must hold,
    // before any attempt is counted.
    if (p.required_known) {
        const bool found = std::ranges::any_of(subject, [&](char c) { return s.same(c, p.required_char); });
        if (!found) return NO_MATCH;
    }
    // The end of the subject is a start position too, so a pattern that can match nothing is tried
    // there, and an empty subject still gets one attempt.
    const std::size_t last = (p.options & ANCHORED) ? 0 : subject.size();
    for (std::size_t pos = 0; pos <= last; ++pos) {
        if (p.first_known && (pos == subject.size() || !s.same(subject[pos], p.first_char))) continue;
        // A leading ".*" tried at the start of a line already reaches each later position of that
        // line, so starting in mid-line could find nothing new. For ".*x" on "ab\ncx" only
        // positions 0 and 3 are tried.
        if (p.starts_line && pos != 0 && subject[pos - 1] != '\n') continue;
        s.start = pos;
        auto r = match_at(s, 0, pos, 1);
        if (!r) return std::unexpected(r.error());
        if (*r) return MATCH;
    }
    return NO_MATCH;
}

// First pass: a construct outside the subset fails the pattern; otherwise
// answers the code's length.
std::variant<std::size_t, CacheEntry> code_length(std::string_view pattern) {
    // The 7 bytes are the opening bracket (3), the closing bracket (3) and OP_END (1). The sum is
    // an upper bound, not always exact: "ab*" gives 12 and emits 12, while "a*" gives 11 and emits
    // 9, because the emptied run is dropped.
    std::size_t length = 3 + 4, run = 0;
    for (char c : pattern) {
        switch (c) {
            case '$':
            case '+':
            case '^':
                return unsupported_anchor();
            case '(':
            case ')':
                return unsupported_bracket();
            case '[':
                return unsupported_class();
            case '\\':
                return unsupported_escape();
            case '{':
                return unsupported_count();
            case '|':
                return unsupported_alternative();
            case '.':
            case '*':
            case '?':
                run = 0;
                ++length;
                break;
            default:
                // A run's count is a single byte, so a 256th literal in a row opens a new run with
                // its own two-byte head. emit_items splits at the same place.
                if (run == 0 || run == 255) {
                    length += 2;
                    run = 0;
                }
                ++run;
                ++length;
        }
    }
    return length;
}

// Second pass: the code after the opening bracket; a repeat that cannot be
// one fails the pattern.
std::optional<CacheEntry> emit_items(std::string_view pattern, std::vector<std::uint8_t>& code) {
    std::size_t run_at = SIZE_MAX;  // the CHARS opcode of the open run
    bool repeatable = false;        // the last item is a character or ANY
    std::size_t last_item = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (is_repeat(c)) {
            // Tested before the check for something to repeat, so "*?" at the very start is
            // reported as a lazy repeat.
            if (i + 1 < pattern.size() && pattern[i + 1] == '?') return unsupported_lazy();
            if (!repeatable) return CompileFailure{"nothing to repeat"};
            const bool star = c == '*';
            // OP_ANY is a lone byte and can be turned into the repeat opcode in place, with OP_ANY
            // added behind it as the operand. Both kinds of repeat thus take two bytes, which
            // match_at and start_data count on.
            if (code[last_item] == OP_ANY) {
                code[last_item] = star ? OP_TYPESTAR : OP_TYPEQUERY;
                code.push_back(OP_ANY);
            } else {
                // A repeat binds to the last character only, so that character is taken back out
                // of its run: "abc*" becomes a run of "ab" followed by a star on 'c'. A run left
                // with no characters is removed together with its head.
                const std::uint8_t ch = code.back();
                code.pop_back();
                if (--code[run_at + 1] == 0) code.resize(run_at);
                code.push_back(star ? OP_STAR : OP_QUERY);
                code.push_back(ch);
            }
            // The code now ends in a repeat, so the next literal must open a new run. Clearing
            // `repeatable` makes a second repeat, as in "a**", a compile failure.
            run_at = SIZE_MAX;
            repeatable = false;
        } else if (c == '.') {
            last_item = code.size();
            code.push_back(OP_ANY);
            run_at = SIZE_MAX;
            repeatable = true;
        } else {
            if (run_at == SIZE_MAX || code[run_at + 1] == 255) {
                run_at = code.size();
                code.push_back(OP_CHARS);
                code.push_back(0);
            }
            last_item = run_at;
            ++code[run_at + 1];
            code.push_back(static_cast<std::uint8_t>(c));
            repeatable = true;
        }
    }
    return std::nullopt;
}

// Start data: the first character a match must begin with, one it must
// hold, and whether it can only start a line.
void start_data(CompiledPattern& out, std::size_t ket) {
    // The first item starts at index 3, after the opening bracket. For an empty pattern that byte
    // is OP_KET, so nothing is recorded.
    const auto& code = out.code;
    if (code[3] == OP_CHARS) {
        out.first_known = true;
        out.first_char = code[5];
    }
    // Later runs overwrite earlier ones, leaving the last character of the last run. Repeats are
    // passed over because they may match nothing. "ab*c" gives first character 'a' and required
    // character 'c'.
    for (std::size_t pc = 3; pc < ket;) {
        const std::uint8_t op = code[pc];
        if (op == OP_CHARS) {
            out.required_known = true;
            out.required_char = code[pc + 1 + code[pc + 1]];
            pc += 2 + code[pc + 1];
        } else {
            pc += op == OP_ANY ? 1 : 2;
        }
    }
    out.starts_line = code[3] == OP_TYPESTAR && !(out.options & DOTALL);
}

}  // namespace

// Option bits are judged before the pattern's text, and code_length before emit_items, so a
// pattern with several problems reports the one met first in that order: "*(" fails for its
// bracket, not for the repeat. A CompileFailure and an EngineError are different outcomes for
// match_pattern.
CacheEntry compile(std::string_view pattern, std::uint32_t options) {
    if (options & UTF8) return CompileFailure{"this version of PCRE is not compiled with PCRE_UTF8 support"};
    if (options & EXTENDED) return unsupported_extended();
    if (options & UNGREEDY) return unsupported_ungreedy();

    auto length = code_length(pattern);
    if (auto* failed = std::get_if<CacheEntry>(&length)) return std::move(*failed);
    if (std::get<std::size_t>(length) > MAX_LENGTH) return CompileFailure{"regular expression too large"};

    CompiledPattern out;
    out.options = options;
    auto& code = out.code;
    // The two zeros hold the place of the offset, known only after the items are emitted.
    code = {OP_BRA, 0, 0};
    if (auto failed = emit_items(pattern, code)) return std::move(*failed);
    const std::size_t ket = code.size();
    code.insert(code.end(), {OP_KET, 0, 0, OP_END});
    // Both brackets get the same number, the closing bracket's index, which is also its distance
    // from the opening one at 0.
    bytes::put16(std::span<std::uint8_t>(code), 1, static_cast<std::uint32_t>(ket));
    bytes::put16(std::span<std::uint8_t>(code), ket + 1, static_cast<std::uint32_t>(ket));

    if (!(options & ANCHORED)) start_data(out, ket);
    return out;
}

engine::EngineResult<PatternMatch> match_pattern(PatternCache& cache, std::string_view pattern, std::uint32_t mode,
                                                 std::string_view subject) {
    // Letters after the closing slash can only add options, so 'i' makes a search caseless even
    // when the mode asks for case to count.
    std::uint32_t options = (mode & MODE_CASE_SENSITIVE) ? 0 : CASELESS, match_options = 0;
    if ((mode & MODE_SLASHES) && pattern.size() >= 2 && pattern[0] == '/') {
        const std::size_t close = pattern.rfind('/');
        // When the opening slash is the only one, the pattern is used whole, slash included.
        // Otherwise the last slash closes it, so "/a/b/i" is the pattern "a/b" with the letter
        // 'i'.
        if (close > 0) {
            for (char letter : pattern.substr(close + 1)) {
                switch (letter) {
                    case 'i':
                        options |= CASELESS;
                        break;
                    case 'm':
                        options |= MULTILINE;
                        break;
                    case 's':
                        options |= DOTALL;
                        break;
                    case 'x':
                        options |= EXTENDED;
                        break;
                    case 'A':
                        options |= ANCHORED;
                        break;
                    case 'E':
                        options |= DOLLAR_ENDONLY;
                        break;
                    case 'X':
                        options |= EXTRA;
                        break;
                    case 'U':
                        options |= UNGREEDY;
                        break;
                    case '8':
                        options |= UTF8;
                        break;
                    case 'B':
                        match_options |= NOTBOL;
                        break;
                    case 'Z':
                        match_options |= NOTEOL;
                        break;
                    case 'N':
                        match_options |= NOTEMPTY;
                        break;
                    default:
                        break;
                }
            }
            pattern = pattern.substr(1, close - 1);
        }
    }
    // Cut after the option letters are read, so letters behind the closing slash count even if the
    // pattern holds a NUL.
    pattern = pattern.substr(0, pattern.find('\0'));

    // The key takes the compile options but not match_options, which affect only the search; one
    // compiled entry serves both settings.
    auto key = std::make_pair(std::string(pattern), options);
    auto it = cache.entries.find(key);
    // Failures are stored as well, so a pattern that cannot be compiled is not compiled again for
    // the next link.
    if (it == cache.entries.end()) it = cache.entries.emplace(std::move(key), compile(pattern, options)).first;
    const CacheEntry& entry = it->second;
    // A malformed pattern is an ordinary answer, while one outside the supported subset is
    // returned as an error.
    if (std::holds_alternative<CompileFailure>(entry)) return COMPILE_FAILED;
    if (const auto* e = std::get_if<EngineError>(&entry)) return std::unexpected(*e);
    return match_from(std::get<CompiledPattern>(entry), subject, match_options);
}

}  // namespace folivex::convert::link::link_patterns
