// Text search: hits against a plain substring scan over the decoded text in
// several charsets and chunkings, the edge rules of matching (alignment,
// boundaries, whole words, case folding, limits).
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "format/charset/mbcs.hpp"
#include "format/read/open_document.hpp"
#include "format/read/search_detail.hpp"
#include "format/read/text_search.hpp"
#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"
#include "tests/format/read/support.hpp"
#include "tests/support/isilo_doc.hpp"

using namespace folivex;
using namespace folivex::read;
using namespace folivex::read::search;
using testsupport::ByteVec;

namespace {

struct Collect final : SearchSink {
    std::vector<std::uint32_t> starts;
    std::vector<ProgressEvent> progress;
    void event(const SearchEvent& e) override {
        if (const auto* h = std::get_if<HitEvent>(&e))
            starts.push_back(h->start);
        else
            progress.push_back(std::get<ProgressEvent>(e));
    }
};

struct Found {
    std::vector<std::uint32_t> starts;
    std::string error;  // "" when every chunk ended well
};

Found find(const Document& d, std::string_view query, SearchOptions o, const std::vector<ChunkRange>& chunks) {
    Found f;
    const std::atomic<bool> stop{false};
    for (const auto& c : chunks) {
        Collect sink;
        const auto r = search_records(d, query, o, c, stop, sink);
        f.starts.insert(f.starts.end(), sink.starts.begin(), sink.starts.end());
        if (!r && f.error.empty()) f.error = r.error().message();
    }
    return f;
}

Found find_all(const Document& d, std::string_view query, SearchOptions o = {}) {
    return find(d, query, o, {{0, unit_count(d)}});
}

std::shared_ptr<const Document> open(const ByteVec& file) {
    auto d = doc::open_document(file);
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : nullptr;
}

std::vector<std::uint32_t> code_points(std::string_view s) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) c = c << 6 | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// One character in a charset, the way a converter writes it.
ByteVec encode_char(charset::Charset cs, std::uint32_t c) {
    using K = charset::Charset::Kind;
    switch (cs.kind) {
        case K::Latin1:
            return {*charset::windows_1252_byte(c)};
        case K::SingleByte:
            for (unsigned b = 1; b < 256; ++b)
                if (charset::single_byte_char(cs.index, static_cast<std::uint8_t>(b)) == c)
                    return {static_cast<std::uint8_t>(b)};
            ADD_FAILURE() << "no byte for U+" << std::hex << c;
            return {};
        case K::Utf8: {
            std::string s;
            if (c < 0x80) {
                s += static_cast<char>(c);
            } else if (c < 0x800) {
                s += static_cast<char>(0xC0 | c >> 6), s += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                s += static_cast<char>(0xE0 | c >> 12), s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                s += static_cast<char>(0x80 | (c & 0x3F));
            }
            return ByteVec(s.begin(), s.end());
        }
        case K::Utf16Be:
            return {static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
        case K::Utf16Le:
            return {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)};
        case K::Multibyte: {
            const auto e = charset::encode_multibyte_char(cs.index, c);
            if (!e) ADD_FAILURE() << "no encoding for U+" << std::hex << c;
            return e ? ByteVec(e->bytes, e->bytes + e->length) : ByteVec{};
        }
    }
    return {};
}

// A text in a charset with the code point and byte offset of each character.
struct Encoded {
    ByteVec bytes;
    std::vector<std::uint32_t> chars, offsets;
};

Encoded encode(charset::Charset cs, std::string_view utf8) {
    Encoded e;
    for (const std::uint32_t c : code_points(utf8)) {
        e.chars.push_back(c);
        e.offsets.push_back(static_cast<std::uint32_t>(e.bytes.size()));
        const ByteVec b = encode_char(cs, c);
        e.bytes.insert(e.bytes.end(), b.begin(), b.end());
    }
    return e;
}

// The oracle: a plain scan over the characters of the text, case folded
// character by character, whole words judged on the neighbouring characters.
std::vector<std::uint32_t> oracle(const Encoded& text, std::string_view query, SearchOptions o) {
    const auto fold = [&](std::uint32_t c) { return o.match_case ? c : static_cast<std::uint32_t>(u_tolower(c)); };
    const auto word = [](std::uint32_t c) { return c == '_' || u_isUAlphabetic(c) || u_isdigit(c); };
    const auto q = code_points(query);
    std::vector<std::uint32_t> hits;
    for (std::size_t i = 0; i + q.size() <= text.chars.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < q.size() && same; ++k) same = fold(text.chars[i + k]) == fold(q[k]);
        if (!same) continue;
        if (o.whole_word && ((i > 0 && word(text.chars[i - 1])) ||
                             (i + q.size() < text.chars.size() && word(text.chars[i + q.size()]))))
            continue;
        hits.push_back(text.offsets[i]);
    }
    return hits;
}

ByteVec isilo(const ByteVec& text, std::uint16_t flags, std::uint16_t mib) {
    testsupport::ISiloBuilder b;
    b.record0.encoding_flags = flags;
    b.record0.charset_number = mib;
    b.text(text);
    return b.build();
}

// Words picked at random (fixed seed) with separators until `n` bytes.
std::string corpus(const std::vector<std::string>& words, const std::vector<std::string>& seps, charset::Charset cs,
                   std::size_t n) {
    std::string s;
    std::size_t bytes = 0;
    std::uint32_t x = 2024;
    while (bytes < n) {
        x = x * 1103515245 + 12345;
        const std::string piece = words[(x >> 8) % words.size()] + seps[(x >> 20) % seps.size()];
        bytes += encode(cs, piece).bytes.size();
        s += piece;
    }
    return s;
}

}  // namespace

// Every hit of the scan, over texts of 3+ units in each kind of charset,
// searched as one chunk, one chunk per unit and uneven chunks, must be the
// oracle's, in order: borders of units, blocks and chunks lose or double nothing.
// A PalmDoc is searched with its text decoded at opening and with its text
// decoded record by record as the scan goes (records that cut units unevenly
// too, and stored records).
TEST(Search, MatchesAPlainScanInEveryCharset) {
    const std::vector<std::string> latin{"été", "Été", "ÉTÉ", "cafe", "Café", "naïve", "NAÏVE", "aba", "_", "42", "x"};
    const std::vector<std::string> cyrillic{"жук", "Жук", "ЖУК", "дом", "Дом", "aba", "ABA", "_", "7"};
    const std::vector<std::string> cjk{"日本", "жук", "Жук", "ABA", "aba", "ｶﾀ", "語"};
    const std::vector<std::string> jp{"丂日", "丂", "жук", "Жук", "ABA", "ｶﾀ"};
    const std::vector<std::string> spaced{" ", ". ", "\n", "", "-"};
    struct Case {
        const char* name;
        std::uint16_t flags, mib;
        const std::vector<std::string>* words;
        std::vector<std::string> seps;
        std::vector<std::string> queries;
        bool palmdoc = false;
        std::uint16_t record_size = 4096;
        std::uint16_t compression = 2;
    };
    const Case cases[] = {
        {"windows-1252", 0, 2252, &latin, spaced, {"été", "ÉTÉ", "aba", "a"}},
        {"windows-1252 PalmDoc", 0, 2252, &latin, spaced, {"été", "NAÏVE x", "aba"}, true},
        {"windows-1252 PalmDoc, records of 3000", 0, 2252, &latin, spaced, {"été", "NAÏVE x", "aba"}, true, 3000},
        {"windows-1252 PalmDoc, stored", 0, 2252, &latin, spaced, {"Café", "aba"}, true, 4096, 1},
        {"UTF-8", 0x0008, 106, &cyrillic, spaced, {"жук", "ЖУК", "aba", "к д"}},
        {"UTF-16BE", 0x0010, 0, &cyrillic, spaced, {"Жук", "aba", "м"}},
        {"UTF-16LE", 0, 1014, &cjk, spaced, {"日本", "жук", "aba"}},
        {"windows-1251", 0, 2251, &cyrillic, spaced, {"жук", "Дом", "aba"}},
        {"Shift_JIS", 0, 17, &cjk, spaced, {"日本", "Жук", "ｶﾀ", "本語"}},
        // No byte below 0x30 anywhere: the lead-in walks back to the start.
        {"Shift_JIS without ASCII", 0, 17, &cjk, {"。", "、"}, {"日本", "жук", "本。"}},
        // GB18030's four-byte forms (their second and fourth bytes are
        // digits) and EUC-JP's three-byte forms.
        {"GB18030", 0, 113, &cjk, spaced, {"日本", "Жук", "ｶﾀ", "ﾀ ｶ"}},
        {"EUC-JP", 0, 18, &jp, spaced, {"丂日", "Жук", "ｶﾀ", "丂"}},
    };
    for (const auto& c : cases) {
        const auto cs = charset::document_charset(c.flags, c.mib);
        const Encoded text = encode(cs, corpus(*c.words, c.seps, cs, 3 * 32768 + 5000));
        testsupport::PalmDocFile pd;
        pd.text.assign(text.bytes.begin(), text.bytes.end());
        pd.record_size = c.record_size;
        pd.compression = c.compression;
        const auto d = open(c.palmdoc ? pd.build() : isilo(text.bytes, c.flags, c.mib));
        ASSERT_TRUE(d) << c.name;
        std::vector<std::shared_ptr<const Document>> documents;
        documents.push_back(d);
        if (c.palmdoc) {
            // Records read in place, and copied a few at a time first.
            for (const bool copying : {false, true}) {
                auto deferred = doc::open_document(
                    copying ? std::make_unique<readtest::CopyingSource>(pd.build()) : own_bytes(pd.build()),
                    doc::PalmDocText::Deferred);
                ASSERT_TRUE(deferred) << c.name;
                ASSERT_NE((*deferred)->palmdoc_records(), nullptr);
                documents.push_back(*deferred);
            }
        }
        const std::uint32_t units = unit_count(*d);
        ASSERT_EQ(units, 4u) << c.name;
        const std::vector<std::vector<ChunkRange>> chunkings = {
            {{0, units}}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, {{0, 1}, {1, 3}, {3, 4}}};
        for (const auto& q : c.queries) {
            for (const SearchOptions o : {SearchOptions{true, false}, SearchOptions{false, false},
                                          SearchOptions{true, true}, SearchOptions{false, true}}) {
                const auto want = oracle(text, q, o);
                if (o.match_case && !o.whole_word) {
                    EXPECT_FALSE(want.empty()) << c.name << " " << q;
                }
                for (const auto& chunks : chunkings) {
                    for (const auto& document : documents) {
                        const Found got = find(*document, q, o, chunks);
                        EXPECT_EQ(got.error, "") << c.name;
                        EXPECT_EQ(got.starts, want)
                            << c.name << (document->palmdoc_records() ? " (deferred)" : "") << ": «" << q << "» case "
                            << o.match_case << " word " << o.whole_word << " in " << chunks.size() << " chunks";
                    }
                }
            }
        }
    }
}

// A chunk of a multibyte text that starts inside a character decodes from
// that character's start: here the trail byte of the character cut by the
// unit border (0xEA) would read as a lead byte and hide the hit after it.
// And with no byte below 0x30 for over a megabyte, chunks deep in the text
// stop their walk back at the bound and still find what one scan finds.
TEST(Search, MultibyteLeadIn) {
    const auto cs = charset::document_charset(0, 17);
    const Encoded cut = encode(cs, std::string(32767, 'a') + "語日本");
    ASSERT_EQ(cut.bytes[32768], 0xEA);
    const auto small = open(isilo(cut.bytes, 0, 17));
    ASSERT_TRUE(small);
    EXPECT_EQ(find(*small, "日本", {true, false}, {{1, 2}}).starts, std::vector<std::uint32_t>{32769});

    std::string text;
    while (text.size() < (MAX_LEAD_IN_WALK + 6 * 32768) / 2 * 3) text += "日本語";
    const Encoded e = encode(cs, text);
    const auto d = open(isilo(e.bytes, 0, 17));
    ASSERT_TRUE(d);
    std::vector<ChunkRange> per_unit;
    for (std::uint32_t u = 0; u < unit_count(*d); ++u) per_unit.push_back({u, u + 1});
    ASSERT_GT(per_unit.size() * 32768, MAX_LEAD_IN_WALK + 4 * 32768);
    const auto want = oracle(e, "語日", {true, false});
    const Found got = find(*d, "語日", {true, false}, per_unit);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.starts, want);
}

TEST(Search, EdgeRules) {
    const auto utf8 = [](std::string_view s) { return isilo(ByteVec(s.begin(), s.end()), 0x0008, 106); };
    const auto u16 = [](std::u16string_view s) {
        ByteVec b;
        for (char16_t u : s) b.push_back(static_cast<std::uint8_t>(u >> 8)), b.push_back(static_cast<std::uint8_t>(u));
        return isilo(b, 0x0010, 0);
    };
    const auto palmdoc = [](std::string_view s) {
        testsupport::PalmDocFile pd;
        pd.text = s;
        return pd.build();
    };
    const std::string a1024(1024, 'a');
    struct Case {
        const char* name;
        ByteVec file;
        std::string query;
        SearchOptions options;
        std::vector<std::uint32_t> starts;
        std::string error = "";
    };
    const Case cases[] = {
        {"overlapping occurrences", utf8("aaaa"), "aa", {true, false}, {0, 1, 2}},
        {"whole words: start, full stop, not inside words",
         utf8("cat concat cat_ cat. 1cat _cat cat"),
         "cat",
         {true, true},
         {0, 16, 31}},
        {"whole words: a letter of two bytes before", utf8("écat cat é"), "cat", {true, true}, {6}},
        {"two-byte letters folded", utf8("Été ÉTÉ été"), "été", {false, false}, {0, 6, 12}},
        {"three-byte letters not folded", utf8("ＡＢ ａｂ"), "ａｂ", {false, false}, {7}},
        {"empty search text", utf8("abc"), "", {}, {}},
        {"character without encoding", isilo(testsupport::to_bytes("abc"), 0, 2252), "日", {}, {}},
        {"1024 encoded bytes", utf8(a1024 + "b"), a1024, {true, false}, {0}},
        {"1025 encoded bytes",
         utf8(a1024 + "b"),
         a1024 + "a",
         {},
         {},
         "unsupported document format: search text longer than 1024 bytes"},
        {"4097 UTF-8 bytes",
         utf8("abc"),
         std::string(4097, 'a'),
         {},
         {},
         "unsupported document format: search text longer than 1024 bytes"},
        {"UTF-16: odd offsets are no hits", u16(u"A\u4200\u4142"), "\u4142", {true, false}, {4}},
        {"UTF-16: case folded", u16(u"\u0416\u0436"), "\u0436", {false, false}, {0, 2}},
        // windows-1252 0xFF and 0x9F differ in two bits: compared through
        // the fold table, not as a letter and its ASCII capital.
        {"windows-1252 in memory: ÿ and Ÿ, whole words to the text's end",
         palmdoc("\xFF \x9Fx \x9F"),
         "ÿ",
         {false, true},
         {0, 5}},
        {"ASCII pattern in UTF-8 text: letters folded, others not",
         utf8("Kelvin \u212Aelvin kELVIN"),
         "kelvin",
         {false, false},
         {0, 16}},
    };
    for (const auto& c : cases) {
        const auto d = open(c.file);
        ASSERT_TRUE(d) << c.name;
        const Found f = find_all(*d, c.query, c.options);
        EXPECT_EQ(f.starts, c.starts) << c.name;
        EXPECT_EQ(f.error, c.error) << c.name;
    }
}

// The UTF-8 scan of an ASCII search text reads the text unfolded; it finds
// what the folded text holds because lower-casing a two-byte character never
// gives an ASCII one nor changes whether it is a word character.
TEST(Search, TwoByteFoldingKeepsAsciiApartAndWordClass) {
    const auto& table = fold_table();
    int folded = 0;
    for (std::uint32_t c = 0x80; c < 0x800; ++c) {
        if (table[c] == 0) continue;
        ++folded;
        EXPECT_GE(table[c], 0x80) << std::hex << c;
        EXPECT_EQ(unicode::is_word_char(c), unicode::is_word_char(table[c])) << std::hex << c;
    }
    EXPECT_GT(folded, 300);  // Latin, Greek, Cyrillic, Armenian capitals
}

// Case ignored, search texts of other characters than ASCII: found where
// a scan of the folded text finds them (A-Z and the two-byte characters of
// UTF-8 folded through their single lower case; longer ones kept), with the
// text read unfolded. Each runs on an iSilo document (the buffered scan) and,
// for UTF-8 text that is well-formed, on a PalmDoc searched in place. A
// well-formed UTF-8 search text gets the raw scan; a broken one is left to
// the folding scan, which finds its broken bytes in folded characters.
TEST(Search, FoldedSearchTextsBeyondAscii) {
    struct Case {
        const char* name;
        std::string text;  // UTF-8; encoded into the code page for other charsets
        std::string query;
        bool whole_word;
        std::vector<std::uint32_t> starts;
        bool raw = true;
        std::uint16_t mib = 106;
    };
    const Case cases[] = {
        {"accented capital among ASCII letters",
         "Américo AMÉRICO amérICO americo Amérique",
         "AMÉRICO",
         false,
         {0, 9, 18}},
        {"whole words around two-byte letters", "écran écrans Écran_ ÉCRAN.", "écran", true, {0, 23}},
        {"a two-byte letter before is a word character", "écranÉcran ÉCRAN", "ÉCRAN", true, {13}},
        {"three characters fold to theta, each lead byte its own", "Θ θ ϴ ϑ", "θ", false, {0, 3, 6}},
        {"a search text folded first", "Θ θ ϴ ϑ", "ϴ", false, {0, 3, 6}},
        {"Greek word, accented letter apart", "Αθήνα ΑΘΗΝΑ αθηνα", "ΑΘΗΝΑ", false, {11, 22}},
        // Ѐ (D0 80) and ѡ (D1 A0) mix the bytes of Р (D0 A0) and р (D1 80).
        {"Cyrillic er: lead and continuation bytes both differ", "р Р Ѐ ѡ ѐ", "Р", false, {0, 3}},
        {"Cyrillic word", "Москва МОСКВА москва", "москва", false, {0, 13, 26}},
        {"capital sigma lowers to sigma, not to final sigma", "Σ σ ς", "Σ", false, {0, 3}},
        {"final sigma is its own lower case", "Σ σ ς", "ς", false, {6}},
        {"capital I with dot above lowers to two characters: kept", "İ i I ı", "i", false, {3, 5}},
        {"capital I with dot above matches itself", "İ i I ı", "İ", false, {0}},
        {"dotless i", "İ i I ı", "ı", false, {7}},
        {"sharp s: no expansion, capital sharp s of three bytes kept", "ß ẞ ss SS", "ß", false, {0}},
        {"capital sharp s matches itself", "ß ẞ ss SS", "ẞ", false, {3}},
        {"mu: the micro sign is a character of its own", "µ μ Μ", "μ", false, {3, 6}},
        {"micro sign", "µ μ Μ", "µ", false, {0}},
        {"two-byte and three-byte characters", "ω€ Ω€ Ω€x", "Ω€", false, {0, 6, 12}},
        {"Armenian", "Ա ա", "ա", false, {0, 3}},
        {"longer than eight bytes", "éléphant ÉLÉPHANT Éléphant ÉLÉPHANTS", "ÉLÉPHANT", false, {0, 11, 22, 33}},
        {"broken text: a lead byte alone before", "\xC3\xC3\x89t\xC3", "ét", false, {1}},
        {"broken text: a continuation byte alone before", "\x89\xC3\x89t", "ét", false, {1}},
        {"broken search text: a continuation byte alone", "É©", "\xA9", false, {1, 3}, false},
        {"broken search text: a lead byte alone", "Éa", "\xC3", false, {0}, false},
        {"windows-1252", "Été ÉTÉ été", "ÉTÉ", false, {0, 4, 8}, true, 2252},
        {"windows-1252: ligature in 0x80..0x9F", "Œuvre œuvre", "ŒUVRE", false, {0, 6}, true, 2252},
        {"windows-1251", "Москва МОСКВА москва", "москва", false, {0, 7, 14}, true, 2251},
        {"windows-1253", "Αθήνα ΑΘΗΝΑ αθηνα", "ΑΘΗΝΑ", false, {6, 12}, true, 2253},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cs = charset::document_charset(0, c.mib);
        const ByteVec bytes = c.mib == 106 ? ByteVec(c.text.begin(), c.text.end()) : encode(cs, c.text).bytes;
        std::vector<std::shared_ptr<const Document>> documents;
        documents.push_back(open(isilo(bytes, 0, c.mib)));
        if (c.mib == 106 && utf8::is_valid(c.text)) {
            testsupport::PalmDocFile pd;
            pd.text = c.text;
            documents.push_back(open(pd.build()));
            ASSERT_EQ(documents.back()->header().charset_number, 106);
        }
        for (const auto& d : documents) {
            ASSERT_TRUE(d);
            const SearchOptions o{false, c.whole_word};
            EXPECT_EQ(find_all(*d, c.query, o).starts, c.starts) << (d->is_palmdoc() ? "PalmDoc" : "iSilo");
            EXPECT_EQ(prepare_search(*d, c.query, o).get()->raw.has_value(), c.raw);
        }
    }
}

// Folding takes a character's lower case when it is one character, as ICU's
// full lower-casing of that character alone gives it; U+0130 lowers to two.
TEST(Search, SingleLowerIsIcuFullLowerOfOneCharacter) {
    EXPECT_EQ(single_lower(U'A'), U'a');
    EXPECT_EQ(single_lower(0x3A3), 0x3C3u);  // a lone capital sigma: not final
    EXPECT_EQ(single_lower(0x130), std::nullopt);
    EXPECT_EQ(single_lower(0x10400), 0x10428u);  // Deseret
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        UChar src[2], dst[8];
        std::int32_t n = 0;
        U16_APPEND_UNSAFE(src, n, c);
        UErrorCode err = U_ZERO_ERROR;
        const std::int32_t len = u_strToLower(dst, 8, src, n, "", &err);
        ASSERT_TRUE(U_SUCCESS(err));
        std::int32_t i = 0;
        UChar32 first = 0;
        U16_NEXT(dst, i, len, first);
        const auto expected = i == len ? std::optional(static_cast<std::uint32_t>(first)) : std::nullopt;
        ASSERT_EQ(single_lower(static_cast<std::uint32_t>(c)), expected) << std::hex << c;
    }
}

TEST(Search, ChunkPastTheUnitsAndProgress) {
    const auto d = open(isilo(ByteVec(70000, 'a'), 0x0008, 106));
    ASSERT_TRUE(d);
    const std::atomic<bool> stop{false};
    Collect sink;
    auto r = search_records(*d, "a", {}, {1, 4}, stop, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "damaged file: search range past the text records");
    EXPECT_TRUE(sink.starts.empty());

    // One progress event per unit; an unencodable text is done at once.
    sink = {};
    ASSERT_TRUE(search_records(*d, "b", {}, {0, 3}, stop, sink));
    ASSERT_EQ(sink.progress.size(), 3u);
    EXPECT_EQ(sink.progress.back().done, 3u);
    EXPECT_EQ(sink.progress.back().units, 3u);
    sink = {};
    ASSERT_TRUE(search_records(*d, "\xE2\x82\xAC", {}, {0, 3}, stop, sink));  // fine in UTF-8, found nowhere
    EXPECT_EQ(sink.progress.size(), 3u);

    const std::atomic<bool> stopped{true};
    sink = {};
    ASSERT_TRUE(search_records(*d, "a", {}, {0, 3}, stopped, sink));
    EXPECT_TRUE(sink.starts.empty());
    EXPECT_TRUE(sink.progress.empty());
}

// Positions that page decoding does not show as text: markers of section 4
// and the first and last code unit of each table cell (second groups).
TEST(Search, BoundariesSplitOccurrencesAndBorderWords) {
    const std::string text = "Xabc abcY abcd abc";
    testsupport::ISiloBuilder b;
    b.record0.encoding_flags = 0x0008;
    b.text(testsupport::to_bytes(text));
    testsupport::TableSpec markers;
    markers.keys = {0, 8, 11};
    markers.values = {1, 1, 1};
    b.section(read::Section::Markers, {markers.build()});
    testsupport::TableSpec cell{{15}, {3}, std::vector<std::uint32_t>{1}, {}, 2, 0};
    const std::uint16_t run = b.add(cell.build());
    const std::pair<std::uint16_t, std::uint16_t> pairs[] = {{run, 1}};
    b.record0.second_groups_record = b.add(testsupport::groups_record(1, pairs));
    const auto d = open(b.build());
    ASSERT_TRUE(d);

    EXPECT_EQ(find_all(*d, "abc", {true, false}).starts, (std::vector<std::uint32_t>{1, 5}));
    EXPECT_EQ(find_all(*d, "abc", {true, true}).starts, (std::vector<std::uint32_t>{1, 5}));
    EXPECT_EQ(find_all(*d, "b", {true, false}).starts, (std::vector<std::uint32_t>{2, 6, 16}));
    EXPECT_EQ(find_all(*d, "ab", {true, false}).starts, (std::vector<std::uint32_t>{1, 5}));
    EXPECT_EQ(find_all(*d, "bc", {true, false}).starts, (std::vector<std::uint32_t>{2, 6}));
}

TEST(Search, MakeChunks) {
    EXPECT_EQ(make_chunks(10, 2),
              (std::vector<ChunkRange>{{0, 2}, {2, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}));
    EXPECT_EQ(make_chunks(3, 8), (std::vector<ChunkRange>{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_TRUE(make_chunks(0, 8).empty());
}

namespace {

// ASCII prose of `n` bytes with `words` written over it at the given offsets.
std::string ascii_with(std::size_t n, const std::vector<std::pair<std::size_t, std::string>>& words) {
    std::string text;
    for (std::uint32_t x = 7; text.size() < n;) {
        x = x * 1103515245 + 12345;
        static const char* const filler[] = {"the ", "records ", "of a ", "text\n", "American ", "merit. "};
        text += filler[(x >> 16) % std::size(filler)];
    }
    text.resize(n);
    for (const auto& [at, word] : words) text.replace(at, word.size(), word);
    return text;
}

}  // namespace

// A PalmDoc left in its records with a search text holding a letter beyond
// ASCII: most records hold no byte of that letter and are passed over, and
// the hits are still every one the text holds, in order, whatever the
// chunking: a hit across a record border on either side of the letter, at
// the text's first and last bytes, and words whose neighbouring letter lies
// in the record next to them (offsets of UTF-8; in windows-1252 each letter
// before takes a byte less). A word that ends a record and runs into the
// next is written twice in that record, so that its second é is copied by a
// back-reference, not written raw: only decoding the record shows that it
// lies at the end, next to a record without one (and at a unit's end, next
// to the chunk's look-ahead). Records holding other letters beyond ASCII
// before such words are read as the check needs them, yet the words are
// found. Read as UTF-8 unchecked and as windows-1252.
TEST(Search, DeferredPalmDocPassesOverRecordsWithoutTheLetter) {
    constexpr std::size_t R = 4096;
    const std::size_t n = 3 * 32768 + 777;
    const std::vector<std::pair<std::size_t, std::string>> words = {
        {0, "Américo "},
        {3 * R - 3, "AMÉRICO"},        // the É cut by the border
        {5 * R - 1, " américo "},      // the border before the é
        {7 * R - 8, " Américo"},       // ends the record
        {9 * R - 1, "xAmérico"},       // a letter before it, in the record before
        {11 * R - 7, "Américoy"},      // a letter after it, in the record after
        {16 * R + 100, "Müller"},      // beyond ASCII, far from any é
        {14 * R - 1500, " Américo "},  // copied to the end of the record
        {14 * R - 5, " Américo "},
        {8 * R - 1200, " Américo "},  // the same at the end of a unit
        {8 * R - 6, " Américo "},
        {n - 7, "Américo"},
        // Other letters beyond ASCII in records that hold a word's start or
        // end, or the letter: a record read for the UTF-8 check alone is
        // decoded from such a letter on, but not these. The start of a word
        // ending a record is copied from earlier in it, before the ü.
        {6 * R + 20, "Müller"},
        {8 * R + 1000, "Müller"},
        {10 * R + 10, "Müller"},
        {11 * R + 1000, "Müller"},
        {13 * R - 1513, "Qwertyuiop Am"},
        {13 * R - 1000, "Müller"},
        {13 * R - 13, "Qwertyuiop Américo"},
    };
    const std::string utf8 = ascii_with(n, words);
    const auto latin1 = charset::document_charset(0, 2252);
    const auto unicode = charset::document_charset(0x0008, 106);
    for (const bool as_utf8 : {true, false}) {
        const Encoded text = encode(as_utf8 ? unicode : latin1, utf8);
        testsupport::PalmDocFile pd;
        pd.text.assign(text.bytes.begin(), text.bytes.end());
        const auto whole = open(pd.build());
        ASSERT_TRUE(whole);
        std::vector<std::shared_ptr<const Document>> documents;
        for (const auto how : {doc::PalmDocText::Deferred, doc::PalmDocText::DeferredUtf8})
            for (const bool copying : {false, true}) {
                if (how == doc::PalmDocText::DeferredUtf8 && !as_utf8) continue;
                if (how == doc::PalmDocText::Deferred && as_utf8) continue;
                auto d = doc::open_document(
                    copying ? std::make_unique<readtest::CopyingSource>(pd.build()) : own_bytes(pd.build()), how);
                ASSERT_TRUE(d);
                documents.push_back(*d);
            }
        const std::uint32_t units = unit_count(*whole);
        const std::vector<std::vector<ChunkRange>> chunkings = {
            {{0, units}}, {{0, 1}, {1, 2}, {2, 3}, {3, units}}, {{0, 2}, {2, units}}};
        for (const std::string_view q : {"américo", "Américo", "é", "RICO", "Müller"}) {
            for (const SearchOptions o :
                 {SearchOptions{true, false}, SearchOptions{false, false}, SearchOptions{false, true}}) {
                const auto want = oracle(text, q, o);
                EXPECT_EQ(find_all(*whole, q, o).starts, want) << q;
                for (const auto& chunks : chunkings)
                    for (const auto& d : documents) {
                        const Found got = find(*d, q, o, chunks);
                        EXPECT_EQ(got.error, "");
                        EXPECT_EQ(got.starts, want)
                            << (as_utf8 ? "UTF-8 " : "windows-1252 ") << q << " case " << o.match_case << " word "
                            << o.whole_word << " in " << chunks.size() << " chunks";
                    }
            }
        }
        for (const auto& d : documents) EXPECT_FALSE(d->caches().text_not_utf8.load());
    }
}

// A PalmDoc whose records nearly all hold letters beyond ASCII is decoded
// record after record without walking each first; where the text turns to
// ASCII alone, records are passed over again, and back. The hits are every
// one the text holds whatever the chunking, a flaw in the UTF-8 is found in
// a stretch decoded unwalked as beside it, and none is found where there
// is none.
TEST(Search, DeferredPalmDocDenseInLettersBeyondAscii) {
    constexpr std::size_t R = 4096;
    const std::size_t n = 5 * 32768 + 333;
    // Accents in records 0 to 24 and from 34 on; ASCII alone between.
    std::string text;
    for (std::uint32_t x = 11; text.size() < n;) {
        x = x * 1103515245 + 12345;
        static const char* const ascii[] = {"the ", "records ", "of a ", "text\n", "American ", "merit. "};
        static const char* const french[] = {"caf\xC3\xA9 ",
                                             "na\xC3\xAF"
                                             "f ",
                                             "\xC3\xA0 ",
                                             "\xC3\xA9t\xC3\xA9 ",
                                             "fen\xC3\xAAtre\n",
                                             "le "};
        const bool plain = text.size() >= 25 * R && text.size() < 34 * R;
        text += plain ? ascii[(x >> 16) % std::size(ascii)] : french[(x >> 16) % std::size(french)];
    }
    text.resize(n);
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(text.back()) >= 0xC0)
        text.pop_back();
    const std::vector<std::pair<std::size_t, std::string>> words = {
        {5 * R - 3, "Am\xC3\xA9rico"},      // across a border, in the dense part
        {25 * R - 4, " AM\xC3\x89RICO "},   // where the text turns to ASCII
        {29 * R + 10, " am\xC3\xA9rico "},  // alone in the ASCII stretch
        {34 * R - 2, "Am\xC3\xA9rico "},    // where the accents come back
        {37 * R + 100, " M\xC3\xBCller "},
    };
    // Each word in place, the characters it cuts on either side made ASCII.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (const auto& [at, word] : words) {
        std::size_t lead = at;
        while (lead > 0 && (byte(lead - 1) & 0xC0) == 0x80) --lead;
        if (lead > 0 && byte(lead - 1) >= 0xC0) --lead;
        for (std::size_t i = lead; i < at; ++i) text[i] = 'x';
        text.replace(at, word.size(), word);
        for (std::size_t i = at + word.size(); i < text.size() && (byte(i) & 0xC0) == 0x80; ++i) text[i] = 'x';
    }
    ASSERT_TRUE(utf8::is_valid(text));
    const auto unicode = charset::document_charset(0x0008, 106);
    const auto open_unchecked = [](const std::string& t) {
        testsupport::PalmDocFile pd;
        pd.text = t;
        auto d = doc::open_document(own_bytes(pd.build()), doc::PalmDocText::DeferredUtf8);
        EXPECT_TRUE(d);
        return d ? *d : nullptr;
    };
    const auto d = open_unchecked(text);
    ASSERT_TRUE(d);
    const Encoded encoded = encode(unicode, text);
    const std::uint32_t units = unit_count(*d);
    const std::vector<std::vector<ChunkRange>> chunkings = {{{0, units}}, {{0, 1}, {1, 3}, {3, units}}};
    for (const std::string_view q : {"américo", "é", "Müller", "ï"})
        for (const SearchOptions o : {SearchOptions{true, false}, SearchOptions{false, true}})
            for (const auto& chunks : chunkings) {
                const Found got = find(*d, q, o, chunks);
                EXPECT_EQ(got.error, "");
                EXPECT_EQ(got.starts, oracle(encoded, q, o)) << q << " in " << chunks.size() << " chunks";
            }
    EXPECT_FALSE(d->caches().text_not_utf8.load());
    // A lone continuation byte deep in the dense part, then in the ASCII one.
    for (const std::size_t at : {std::size_t{14 * R + 7}, std::size_t{30 * R + 5}}) {
        std::string flawed = text;
        std::size_t i = at;
        while (static_cast<unsigned char>(flawed[i]) >= 0x80) ++i;
        flawed[i] = '\xA9';
        const auto f = open_unchecked(flawed);
        ASSERT_TRUE(f);
        EXPECT_EQ(find_all(*f, "américo", {false, false}).error, "");
        EXPECT_TRUE(f->caches().text_not_utf8.load()) << at;
    }
}

// Read as UTF-8 unchecked, a text that is not UTF-8 is found so even where
// the flaw touches a record passed over: a character cut by the end of a
// record before one, or a continuation byte just after one; or where it
// lies inside a record that holds no byte a match needs, which the walk
// checks without decoding it, the flawed bytes written raw or copied from
// earlier in the record (placed a second time, `again` bytes on).
TEST(Search, DeferredUtf8CheckSeesFlawsBesidePassedOverRecords) {
    constexpr std::size_t R = 4096;
    struct Case {
        const char* what;
        std::size_t at;
        std::string bytes;
        std::size_t again = 0;
    };
    const Case cases[] = {
        {"lead byte ending a record", 3 * R - 1, "\xC3"},
        {"continuation byte starting a record", 5 * R, "\xA9"},
        {"three-byte character cut", 6 * R - 2, "\xE2\x80"},
        {"well-formed across the border", 6 * R - 1, "\xC3\xA9"},
        {"continuation byte alone inside a record", 7 * R + 1000, " M\xBCller "},
        {"lead byte before ASCII inside a record", 8 * R + 2000, " M\xC3ller "},
        {"overlong form inside a record", 9 * R + 500, " \xC0\xAF "},
        {"flawed word copied inside a record", 10 * R + 100, " M\xFCller ", 2500},
        {"well-formed inside a record", 11 * R + 300, " M\xC3\xBCller \xE2\x80\x94 \xF0\x9F\x98\x80 "},
        {"well-formed copied inside a record", 12 * R + 10, " M\xC3\xBCller ", 1500},
    };
    for (const Case& c : cases) {
        std::string text = ascii_with(3 * 32768, {{20 * R, "Américo"}});
        text.replace(c.at, c.bytes.size(), c.bytes);
        if (c.again != 0) text.replace(c.at + c.again, c.bytes.size(), c.bytes);
        testsupport::PalmDocFile pd;
        pd.text = text;
        auto d = doc::open_document(own_bytes(pd.build()), doc::PalmDocText::DeferredUtf8);
        ASSERT_TRUE(d);
        const Found got = find_all(**d, "américo", {false, false});
        EXPECT_EQ(got.error, "") << c.what;
        const bool flawed = !std::string_view(c.what).starts_with("well-formed");
        EXPECT_EQ((*d)->caches().text_not_utf8.load(), flawed) << c.what;
    }
}

// Letters whose case forms differ in length in UTF-8 (ß and ẞ, the Kelvin
// sign K and k, ſ and S, İ and i) fold as the scan folds them: a two-byte
// character to its lower case where that is two bytes too, nothing longer.
// Left in its records, the PalmDoc passes over the records without the
// bytes a match needs, and gives the hits the text decoded whole gives,
// across record borders too, whatever the chunking.
TEST(Search, DeferredPalmDocFoldsLettersOfOtherLengthsAsTheScan) {
    constexpr std::size_t R = 4096;
    const std::size_t n = 3 * 32768 + 500;
    const std::vector<std::pair<std::size_t, std::string>> words = {
        {2 * R - 6, " Straße "},  // the ß cut by the border
        {4 * R + 900, " STRAẞE "},
        {6 * R - 3, " \u212Aelvin "},  // the Kelvin sign, cut by the border
        {9 * R - 4, " kelvin "},
        {12 * R + 40, " ſtraße "},
        {15 * R - 1, " İstanbul "},  // the border before the İ
        {18 * R + 7, " istanbul "},
        {21 * R - 6, " ßß "},
        {n - 4, " ẞ"},
    };
    const std::string text = ascii_with(n, words);
    ASSERT_TRUE(utf8::is_valid(text));
    testsupport::PalmDocFile pd;
    pd.text = text;
    const auto whole = open(pd.build());
    ASSERT_TRUE(whole);
    auto deferred = doc::open_document(own_bytes(pd.build()), doc::PalmDocText::DeferredUtf8);
    ASSERT_TRUE(deferred);
    // The scan's folding: A-Z, and a two-byte character whose lower case is one.
    const auto scan_fold = [](std::uint32_t c) {
        if (c < 0x80) return c - 'A' < 26u ? c + 32 : c;
        const auto l = static_cast<std::uint32_t>(u_tolower(static_cast<UChar32>(c)));
        return c < 0x800 && c != 0x130 && l >= 0x80 && l < 0x800 ? l : c;
    };
    const auto word = [](std::uint32_t c) { return c == '_' || u_isUAlphabetic(c) || u_isdigit(c); };
    const Encoded encoded = encode(charset::document_charset(0x0008, 106), text);
    const auto expected = [&](std::string_view query, SearchOptions o) {
        const auto q = code_points(query);
        const auto& t = encoded.chars;
        std::vector<std::uint32_t> hits;
        for (std::size_t i = 0; i + q.size() <= t.size(); ++i) {
            bool same = true;
            for (std::size_t k = 0; k < q.size() && same; ++k)
                same = o.match_case ? t[i + k] == q[k] : scan_fold(t[i + k]) == scan_fold(q[k]);
            if (!same) continue;
            if (o.whole_word && ((i > 0 && word(t[i - 1])) || (i + q.size() < t.size() && word(t[i + q.size()]))))
                continue;
            hits.push_back(encoded.offsets[i]);
        }
        return hits;
    };
    const std::uint32_t units = unit_count(**deferred);
    const std::vector<std::vector<ChunkRange>> chunkings = {{{0, units}}, {{0, 1}, {1, 2}, {2, 3}, {3, units}}};
    for (const std::string_view q :
         {"ß", "straße", "ẞ", "STRAẞE", "\u212Aelvin", "\u212A", "k", "ſ", "İstanbul", "İ"}) {
        for (const SearchOptions o :
             {SearchOptions{true, false}, SearchOptions{false, false}, SearchOptions{false, true}}) {
            const auto want = expected(q, o);
            EXPECT_EQ(find_all(*whole, q, o).starts, want) << q << " case " << o.match_case;
            for (const auto& chunks : chunkings) {
                const Found got = find(**deferred, q, o, chunks);
                EXPECT_EQ(got.error, "");
                EXPECT_EQ(got.starts, want) << q << " case " << o.match_case << " word " << o.whole_word << " in "
                                            << chunks.size() << " chunks";
            }
        }
    }
    EXPECT_FALSE((*deferred)->caches().text_not_utf8.load());
}
