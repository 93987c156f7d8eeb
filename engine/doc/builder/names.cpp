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
#include <stdexcept>

#include "engine/doc/builder/builder.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/fault.hpp"

namespace folivex::doc::builder {

namespace {

constexpr std::size_t NAME_LIMIT = 32000;

// The key as stored: file URLs normalised by the Converter's normaliser
// into `held`, which keeps it while its view is in use. Other keys, and
// file URLs already in stored form, are stored as given, so they are
// looked up without a copy.
Status_or<ByteView> key_of(const Builder& b, ByteView key, Bytes& held) {
    if (b.normalise_url && url_scheme(key) == scheme::FILE) {
        const auto k = b.normalise_url(key, held);
        if (!k) return std::unexpected(k.error());
        if (*k) return ByteView(held);
    }
    return key;
}

// The name table's hash: 64-bit words folded by multiplication. Keys are
// URLs that mostly share a long prefix, so every byte takes part.
std::uint64_t key_hash(ByteView k) {
    constexpr std::uint64_t M = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = k.size() * M;
    std::size_t i = 0;
    for (; i + 8 <= k.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, k.data() + i, 8);
        h = (h ^ w) * M;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    for (std::size_t j = 0; i + j < k.size(); ++j) w |= std::uint64_t{k[i + j]} << (8 * j);
    h = (h ^ w) * M;
    return h ^ (h >> 32);
}

bool same(ByteView a, ByteView b) {
    // A key stored as given is its own view.
    return a.size() == b.size() &&
           (a.empty() || a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The slot of `key` in the open-addressed table: the one holding it, or the
// empty one where it would go.
std::size_t slot_of(const NameSlots& t, const NameList& names, ByteView key, std::uint64_t h) {
    const std::size_t mask = t.slots.size() - 1;
    const std::uint32_t want = static_cast<std::uint32_t>(h);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = t.slots[i];
        const auto e = static_cast<std::uint32_t>(slot);
        if (e == 0) return i;
        if (static_cast<std::uint32_t>(slot >> 32) == want && same(names[e - 1], key)) return i;
    }
}

// The entry number of a slot, plus one (0: empty).
std::uint32_t slot_entry(const NameSlots& t, std::size_t i) { return static_cast<std::uint32_t>(t.slots[i]); }

void grow(NameSlots& t) {
    const std::size_t size = t.slots.empty() ? 256 : t.slots.size() * 2;
    std::vector<std::uint64_t> slots(size, 0);
    const std::size_t mask = size - 1;
    for (const std::uint64_t slot : t.slots) {
        if (static_cast<std::uint32_t>(slot) == 0) continue;
        std::size_t j = (slot >> 32) & mask;  // the key's hash, kept: the mask is narrower
        while (slots[j] != 0) j = (j + 1) & mask;
        slots[j] = slot;
    }
    t.slots = std::move(slots);
}

// The entry of a stored key, or none.
std::optional<std::uint32_t> lookup(const Builder& b, ByteView key) {
    if (b.name_index.slots.empty()) return std::nullopt;
    const std::size_t i = slot_of(b.name_index, b.name_list, key, key_hash(key));
    if (slot_entry(b.name_index, i) == 0) return std::nullopt;
    return slot_entry(b.name_index, i) - 1;
}

// Keeps the URL a new name was given as, when its key differs from it.
void keep_as_given(Builder& b, std::uint32_t index, ByteView given, ByteView stored) {
    if (!same(given, stored)) b.names_as_given.emplace(index, Bytes(given.begin(), given.end()));
}

// Room for one more key, made before a slot is chosen for it.
void make_room(NameSlots& t) {
    if ((t.count + 1) * 4 > t.slots.size() * 3) grow(t);
}

// Enters a new key, in its stored form, at the empty slot `i` that
// slot_of chose for it (with its hash `h`).
AddedName insert_key(Builder& b, ByteView key, const NameEntry& entry, std::size_t i, std::uint64_t h) {
    NameSlots& t = b.name_index;
    const auto index = static_cast<std::uint32_t>(b.name_entries.size());
    t.slots[i] = (std::uint64_t{static_cast<std::uint32_t>(h)} << 32) | (index + 1);
    t.count += 1;
    b.name_list.push_back(key);
    b.name_entries.push_back(entry);
    b.name_count += 1;
    return AddedName{true, index};
}

// Adds a key already in its stored form.
Status_or<AddedName> add_key(Builder& b, ByteView key, const NameEntry& entry) {
    if (key.size() > NAME_LIMIT) return std::unexpected(Status::NAME_TOO_LONG);
    NameSlots& t = b.name_index;
    make_room(t);
    const std::uint64_t h = key_hash(key);
    const std::size_t i = slot_of(t, b.name_list, key, h);
    if (slot_entry(t, i) != 0) return AddedName{false, slot_entry(t, i) - 1};
    return insert_key(b, key, entry, i, h);
}

}  // namespace

ByteView NameList::at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("name list index");
    return (*this)[i];
}

NameList::Span NameList::append(ByteView key) {
    const std::uint8_t* from = key.data();
    if (!key.empty() && from >= bytes_.begin() && from < bytes_.end()) {
        // A key of the list itself: its bytes move when the buffer grows.
        const auto at = static_cast<std::size_t>(from - bytes_.begin());
        bytes_.reserve(bytes_.size() + key.size());
        from = bytes_.begin() + at;
    }
    if (key.size() >= (std::size_t{1} << 24) || bytes_.size() >= (std::uint64_t{1} << 40))
        fault("a name table key, or all of them, past what a key's span holds");
    const Span s{bytes_.size(), key.size()};
    bytes_.append(from, from + key.size());
    return s;
}

void NameList::push_back(ByteView key) { spans_.push_back(append(key)); }

void NameList::replace(std::size_t i, ByteView key) {
    const Span s = append(key);
    spans_[i] = s;
}

std::uint32_t append_name_record(Builder& b, ByteView bytes) {
    const std::size_t at = b.name_stream.size();
    const std::uint16_t len = static_cast<std::uint16_t>(bytes.size());
    b.name_stream.resize(at + 2 + bytes.size());
    std::memcpy(b.name_stream.data() + at, &len, 2);
    if (!bytes.empty()) std::memcpy(b.name_stream.data() + at + 2, bytes.data(), bytes.size());
    return static_cast<std::uint32_t>(at);
}

Status_or<std::optional<FoundName>> find_name(const Builder& b, ByteView key) {
    Bytes held;
    const auto k = key_of(b, key, held);
    if (!k) return std::unexpected(k.error());
    const auto at = lookup(b, *k);
    if (!at) return std::optional<FoundName>{};
    return std::optional<FoundName>{FoundName{*at, b.name_entries[*at]}};
}

Status_or<AddedName> add_name(Builder& b, ByteView key, const NameEntry& entry) {
    Bytes held;
    const auto k = key_of(b, key, held);
    if (!k) return std::unexpected(k.error());
    const auto added = add_key(b, *k, entry);
    if (added && added->added) keep_as_given(b, added->index, key, *k);
    return added;
}

bool match_wildcard(ByteView pattern, ByteView options, ByteView target) {
    const bool with_case =
        std::any_of(options.begin(), options.end(), [](std::uint8_t c) { return ascii::lower(c) == 'c'; });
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
                eq = pc == '?' || pc == tc || (!with_case && ascii::lower(pc) == ascii::lower(tc));
            }
            if (eq) {
                pos = q + seg.size();
                found = true;
                break;
            }
        }
        if (!found) return false;
        i = j;
    }
    return true;
}

Status_or<PatternMatch> match_link_pattern(ByteView pattern, ByteView target, RegexMatcher* regex) {
    if (pattern.empty()) return PatternMatch::NO_MATCH;
    if (target.empty()) return std::unexpected(Status::FAIL);
    const auto prefix_is = [&](char a, char b2) {
        return ascii::lower(pattern[0]) == a && ascii::lower(pattern[1]) == b2;
    };
    if (pattern.size() == 2 && (prefix_is('w', 'c') || prefix_is('r', 'e'))) return std::unexpected(Status::FAIL);
    const auto colon = std::find(pattern.begin(), pattern.end(), ':');
    if (colon - pattern.begin() != 2 || !(prefix_is('w', 'c') || prefix_is('r', 'e'))) return PatternMatch::MALFORMED;
    const bool wildcard = prefix_is('w', 'c');
    const auto second = std::find(colon + 1, pattern.end(), ':');
    if (second == pattern.end()) return PatternMatch::NO_OPTIONS;
    const ByteView options(colon + 1, second);
    const ByteView text(second + 1, pattern.end());
    if (text.empty()) return PatternMatch::NO_MATCH;
    if (wildcard) return match_wildcard(text, options, target) ? PatternMatch::MATCH : PatternMatch::NO_MATCH;
    std::uint32_t mode = 0;
    for (std::uint8_t c : options) {
        if (ascii::lower(c) == 'o') mode |= 1;
        if (ascii::lower(c) == 'c') mode |= 2;
    }
    if (!regex) return std::unexpected(Status::PATTERN_OUTSIDE_SUBSET);
    return regex->match(text, mode, target);
}

Status_or<LinkFilter> filter_link(Builder& b, ByteView target) {
    if (b.exclude_patterns.empty()) return LinkFilter::FOLLOW;
    bool matched = false;
    for (const Bytes& p : b.exclude_patterns) {
        const auto a = match_link_pattern(p, target, b.regex);
        if (!a) return std::unexpected(a.error());
        if (*a == PatternMatch::MATCH) {
            matched = true;
            break;
        }
    }
    if (!matched) return LinkFilter::FOLLOW;
    for (const Bytes& p : b.keep_patterns) {
        const auto a = match_link_pattern(p, target, b.regex);
        if (!a) return std::unexpected(a.error());
        if (*a == PatternMatch::MATCH) return LinkFilter::FOLLOW;
    }
    return LinkFilter::EXCLUDE;
}

namespace {

// A numbered document's name is keyed as "X<number>:" and the name without
// its fragment; the fragment is the part after the last '#'.
ByteView numbered_key(ByteView name, std::uint32_t number, Bytes& numbered, ByteView& frag) {
    auto hash = std::find(name.rbegin(), name.rend(), '#');
    std::size_t cut = name.size();
    frag = ByteView{};
    if (hash != name.rend()) {
        cut = static_cast<std::size_t>(name.rend() - hash) - 1;
        frag = name.subspan(cut + 1);
    }
    char head[12];
    std::snprintf(head, sizeof head, "X%08X:", number);
    numbered.assign(head, head + 10);
    numbered.insert(numbered.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(cut));
    return numbered;
}

// The open link joins the chain of links to an entry.
void chain_link(Builder& b, NameEntry& e) {
    b.link_build.previous = e.last_link;
    e.last_link = b.link_stream_size;
    e.link_count += 1;
}

// A name seen for the first time, its stored key `stored` not in the table:
// its entry, marked numbered or, for a link to follow, excluded when the
// patterns say so, entered at the empty slot `slot` (the stored key's hash
// `h`). Answers the entry's index, or the status that stops the link.
Status_or<std::uint32_t> add_new_name(Builder& b, ByteView key, ByteView stored, std::uint32_t follow,
                                      std::uint32_t number, std::size_t slot, std::uint64_t h) {
    b.link_build.previous = NONE;
    NameEntry e;
    e.depth = follow != 0 ? b.page_depth + 1 : 0;
    if (number != NONE) {
        e.flags = NAME_NUMBERED;
    } else if (follow != 0) {
        const auto f = filter_link(b, key);
        if (!f) return std::unexpected(f.error());
        if (*f == LinkFilter::EXCLUDE) e.flags = NAME_EXCLUDED;
    }
    e.referrer = b.referrer;
    e.last_link = b.link_stream_size;
    e.link_count = 1;
    e.target = number;
    if (stored.size() > NAME_LIMIT) return std::unexpected(Status::NAME_TOO_LONG);
    const std::uint32_t index = insert_key(b, stored, e, slot, h).index;
    keep_as_given(b, index, key, stored);
    return index;
}

// The entry a key names, entered when new; or the status that stops the link.
Status_or<std::uint32_t> key_target(Builder& b, ByteView key, std::uint32_t follow, std::uint32_t number) {
    // A name once entered stays at its index, and a key's stored form
    // depends on the key alone: a key linked to again (the links of an
    // index into one page, fragments apart) finds its entry without
    // being normalised and looked up once more.
    if (b.known_keys.empty()) b.known_keys.resize(std::size_t{1} << KNOWN_KEY_BITS);
    const std::uint64_t h = key_hash(key);
    // A key mostly keeps its hash as stored: its slot in the name index, a
    // table of megabytes read at random, is asked for now and arrives while
    // the key is looked for among the recent ones and normalised.
    if (!b.name_index.slots.empty()) __builtin_prefetch(&b.name_index.slots[h & (b.name_index.slots.size() - 1)]);
    KnownKey& known = b.known_keys[static_cast<std::size_t>(h >> (64 - KNOWN_KEY_BITS))];
    std::uint32_t target;
    if (known.hash == h && known.index < b.name_entries.size() && same(known.key, key)) {
        target = known.index;
        chain_link(b, b.name_entries[target]);
        return target;
    }
    const auto k = key_of(b, key, b.key_scratch);
    if (!k) return std::unexpected(k.error());
    const ByteView stored = *k;
    // The stored key is looked for and, when new, entered at the slot the
    // one search found: room is made first, so that slot stays where the key
    // goes. A key stored as given keeps the hash already taken.
    NameSlots& t = b.name_index;
    make_room(t);
    const std::uint64_t hs = same(stored, key) ? h : key_hash(stored);
    const std::size_t slot = slot_of(t, b.name_list, stored, hs);
    if (slot_entry(t, slot) != 0) {
        target = slot_entry(t, slot) - 1;
        chain_link(b, b.name_entries[target]);
    } else {
        const auto added = add_new_name(b, key, stored, follow, number, slot, hs);
        if (!added) return added;
        target = *added;
    }
    known.key.assign(key.begin(), key.end());
    known.hash = h;
    known.index = target;
    return target;
}

}  // namespace

Status_or<void> intern_name(Builder& b, ByteView name, std::uint32_t follow, std::optional<ByteView> fragment,
                            std::uint32_t number) {
    // The name is the key as it is, unless a document number heads it.
    Bytes numbered;
    ByteView key = name;
    ByteView frag = fragment.value_or(ByteView{});
    if (number != NONE && !name.empty()) key = numbered_key(name, number, numbered, frag);

    std::uint32_t target;
    if (key.empty()) {
        const std::uint32_t alias = b.page_state.alias_entry;
        if (b.open_page == NONE || alias >= b.name_entries.size()) return std::unexpected(Status::FAIL);
        chain_link(b, b.name_entries[alias]);
        target = alias;
    } else {
        const auto t = key_target(b, key, follow, number);
        if (!t) return std::unexpected(t.error());
        target = *t;
    }
    b.link_build.target = target;
    b.link_build.fragment = NONE;
    if (!frag.empty()) {
        if (frag.size() > NAME_LIMIT) return std::unexpected(Status::NAME_TOO_LONG);
        b.link_build.fragment = append_name_record(b, frag);
    }
    b.open_link = b.link_stream_size;
    return {};
}

}  // namespace folivex::doc::builder
