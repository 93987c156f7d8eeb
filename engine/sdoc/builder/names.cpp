// The name table (keys, entries, the name map) that doubles as the queue of
// pages to convert, the link patterns that exclude targets, and interning a
// link's target name.
//
// The wildcard matcher searches each segment at its leftmost place without
// ever going back: a segment absent after the leftmost place of the one before
// it is absent after any later place too, so the answer equals a backtracking
// search's while staying linear in the segments.
#include <algorithm>
#include <cstdio>

#include "engine/sdoc/builder/builder.hpp"

namespace folivex::sdoc::builder {

namespace {

// Gives link targets their entries in the name table and leaves in link_build what the link being
// built needs. intern_name drives it: it makes a key, looks it up with find_name and, for a new
// name, may ask filter_link before add_name stores it. name_index maps a key to a position that
// name_list and name_entries share, so the three must grow together; name_stream holds key records
// and fragments.
constexpr std::size_t NAME_LIMIT = 32000;
constexpr std::uint32_t FILE_SCHEME = 5;

std::uint8_t lower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c; }

// The key as stored: file URLs normalised by the Converter's normaliser.
std::expected<Bytes, std::uint32_t> key_of(const Builder& b, ByteView key) {
    if (b.normalise_url && url_scheme(key) == FILE_SCHEME) return b.normalise_url(key);
    return Bytes(key.begin(), key.end());
}

// Bit 0 marks a failure and the high 32 bits carry the status; the exclusion answer 0x100 leaves
// bit 0 clear, so intern_name can tell them apart.
std::uint64_t filter_failure(std::uint32_t status) { return (std::uint64_t{status} << 32) | 1; }

}  // namespace

// A record is a two-byte length and then the bytes, known by its offset: three bytes put on an
// empty stream get offset 0, and the next record starts at 5. The length is cut to 16 bits, so
// callers check NAME_LIMIT first.
std::uint32_t append_name_record(Builder& b, ByteView bytes) {
    const std::size_t at = b.name_stream.size();
    const std::uint16_t len = static_cast<std::uint16_t>(bytes.size());
    b.name_stream.resize(at + 2 + bytes.size());
    std::memcpy(b.name_stream.data() + at, &len, 2);
    if (!bytes.empty()) std::memcpy(b.name_stream.data() + at + 2, bytes.data(), bytes.size());
    b.last_record = static_cast<std::uint32_t>(at);
    return b.last_record;
}

// An error means the key could not be normalised; an empty optional means the key is fine but not
// in the table.
std::expected<std::optional<FoundName>, std::uint32_t> find_name(const Builder& b, ByteView key) {
    auto k = key_of(b, key);
    if (!k) return std::unexpected(k.error());
    const auto it = b.name_index.find(*k);
    if (it == b.name_index.end()) return std::optional<FoundName>{};
    return std::optional<FoundName>{FoundName{it->second, b.name_entries[it->second]}};
}

AddedName add_name(Builder& b, ByteView key, const NameEntry& entry) {
    auto k = key_of(b, key);
    if (!k) return {k.error(), false, 0};
    if (k->size() > NAME_LIMIT) return {NAME_TOO_LONG, false, 0};
    const std::uint32_t at = append_name_record(b, *k);
    // The map copies the key here, because the original is moved into name_list below; a duplicate
    // takes its record back off the stream.
    const auto [it, inserted] = b.name_index.try_emplace(*k, static_cast<std::uint32_t>(b.name_entries.size()));
    if (!inserted) {
        b.name_stream.resize(at);
        return {NAME_EXISTS, false, it->second};
    }
    b.name_list.push_back(std::move(*k));
    b.name_entries.push_back(entry);
    b.name_count += 1;
    return {0, true, it->second};
}

// Returns 0 for a match, 1 for none. Neither end is anchored: a*b on xayb finds a at 1, goes on
// from 2 and finds b at 3. A ? takes any one byte.
std::uint32_t match_wildcard(ByteView pattern, ByteView options, ByteView target) {
    const bool with_case = std::any_of(options.begin(), options.end(), [](std::uint8_t c) { return lower(c) == 'c'; });
    std::size_t pos = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == '*') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < pattern.size() && pattern[j] != '*') ++j;
        const ByteView seg = pattern.subspan(i, j - i);
        bool found = false;
        for (std::size_t q = pos; q + seg.size() <= target.size(); ++q) {
            bool eq = true;
            for (std::size_t k = 0; k < seg.size() && eq; ++k) {
                const std::uint8_t pc = seg[k], tc = target[q + k];
                eq = pc == '?' || pc == tc || (!with_case && lower(pc) == lower(tc));
            }
            if (eq) {
                pos = q + seg.size();
                found = true;
                break;
            }
        }
        if (!found) return 1;
        i = j;
    }
    return 0;
}

// Cuts the pattern at its first two colons: wc:c:*.htm has kind wc, options c and text *.htm. Code
// 0 is a match; filter_link gives up when error is set, but a malformed pattern comes back without
// it.
PatternAnswer match_link_pattern(ByteView pattern, ByteView target, RegexMatcher* regex) {
    if (pattern.empty()) return {false, 1};
    if (target.empty()) return {true, FAIL};
    const auto prefix_is = [&](char a, char b2) { return lower(pattern[0]) == a && lower(pattern[1]) == b2; };
    // prefix_is reads two bytes unchecked, so the length test here and the colon test below must
    // come before it.
    if (pattern.size() == 2 && (prefix_is('w', 'c') || prefix_is('r', 'e'))) return {true, FAIL};
    const auto colon = std::find(pattern.begin(), pattern.end(), ':');
    if (colon - pattern.begin() != 2 || !(prefix_is('w', 'c') || prefix_is('r', 'e')))
        return {false, PATTERN_MALFORMED};
    const bool wildcard = prefix_is('w', 'c');
    const auto second = std::find(colon + 1, pattern.end(), ':');
    if (second == pattern.end()) return {false, PATTERN_NO_OPTIONS};
    const ByteView options(colon + 1, second);
    const ByteView text(second + 1, pattern.end());
    if (text.empty()) return {false, 1};
    if (wildcard) return {false, match_wildcard(text, options, target)};
    std::uint32_t mode = 0;
    for (std::uint8_t c : options) {
        if (lower(c) == 'o') mode |= 1;
        if (lower(c) == 'c') mode |= 2;
    }
    // Without a matcher a regular expression ends as an error, not as a mismatch.
    const std::uint32_t code = regex ? regex->match(text, mode, target) : PATTERN_OUTSIDE_SUBSET;
    if (code == PATTERN_OUTSIDE_SUBSET) return {true, PATTERN_OUTSIDE_SUBSET};
    return {false, code};
}

// Answers 0 to keep the link, 0x100 to exclude it, or a failure word. Keep patterns are tried only
// after an exclude pattern matches, and one match there overrides it.
std::uint64_t filter_link(Builder& b, ByteView target) {
    if (b.exclude_patterns.empty()) return 0;
    bool matched = false;
    for (const Bytes& p : b.exclude_patterns) {
        const PatternAnswer a = match_link_pattern(p, target, b.regex);
        if (a.error) return filter_failure(a.code);
        if (a.code == 0) {
            matched = true;
            break;
        }
    }
    if (!matched) return 0;
    for (const Bytes& p : b.keep_patterns) {
        const PatternAnswer a = match_link_pattern(p, target, b.regex);
        if (a.error) return filter_failure(a.code);
        if (a.code == 0) return 0;
    }
    return 0x100;
}

// A numbered name is cut at its last # and prefixed, so equal names under different numbers stay
// apart: a.htm#x with number 26 gives key X0000001A:a.htm and fragment x, and the fragment
// argument is ignored.
std::uint32_t intern_name(Builder& b, ByteView name, std::uint32_t follow, std::optional<ByteView> fragment,
                          std::uint32_t number) {
    Bytes key;
    ByteView frag = fragment.value_or(ByteView{});
    if (number != NONE && !name.empty()) {
        auto hash = std::find(name.rbegin(), name.rend(), '#');
        std::size_t cut = name.size();
        frag = ByteView{};
        if (hash != name.rend()) {
            cut = static_cast<std::size_t>(name.rend() - hash) - 1;
            frag = name.subspan(cut + 1);
        }
        char head[12];
        std::snprintf(head, sizeof head, "X%08X:", number);
        key.assign(head, head + 10);
        key.insert(key.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(cut));
    } else {
        key.assign(name.begin(), name.end());
    }

    std::uint32_t target;
    // An empty key means the open page itself; the link is counted on its alias entry.
    if (key.empty()) {
        const std::uint32_t alias = b.page_state.alias_entry;
        if (b.open_page == NONE || alias >= b.name_entries.size()) return FAIL;
        NameEntry& e = b.name_entries[alias];
        // Links to one entry chain backwards: the former last link must be saved before it is
        // overwritten.
        b.link_build.previous = e.last_link;
        e.last_link = b.link_stream_size;
        e.link_count += 1;
        target = alias;
    } else {
        const auto found = find_name(b, key);
        if (!found) return found.error();
        if (*found) {
            target = (*found)->index;
            NameEntry& e = b.name_entries[target];
            b.link_build.previous = e.last_link;
            e.last_link = b.link_stream_size;
            e.link_count += 1;
        } else {
            b.link_build.previous = NONE;
            NameEntry e;
            e.depth = follow != 0 ? b.page_depth + 1 : 0;
            if (number != NONE) {
                e.flags = NAME_NUMBERED;
            } else if (follow != 0) {
                // An entry already in the table never gets here and keeps its flags. The patterns
                // see the key before add_name normalises it.
                const std::uint64_t f = filter_link(b, key);
                if (f & 1) return static_cast<std::uint32_t>(f >> 32);
                if (f & 0x100) e.flags = NAME_EXCLUDED;
            }
            e.referrer = b.referrer;
            e.last_link = b.link_stream_size;
            e.link_count = 1;
            e.target = number;
            const AddedName added = add_name(b, key, e);
            if (failed(added.status)) return added.status;
            if (!added.added) return FAIL;
            target = added.index;
        }
    }
    b.link_build.target = target;
    b.link_build.fragment = NONE;
    if (!frag.empty()) {
        if (frag.size() > NAME_LIMIT) return NAME_TOO_LONG;
        b.link_build.fragment = append_name_record(b, frag);
    }
    // Set last, so a failed call leaves open_link as it was.
    b.open_link = b.link_stream_size;
    return 0;
}

}  // namespace folivex::sdoc::builder
