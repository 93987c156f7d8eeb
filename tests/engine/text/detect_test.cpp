// The charset of a text or an undeclared page: byte-order marks, UTF-8 with
// stray bytes, and the detector's guesses on texts Python's codecs wrote in
// legacy charsets (the expected texts are the sentences they encoded).
#include "engine/text/detect.hpp"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace folivex::text {
namespace {

using Units = std::vector<std::uint16_t>;

// The span views the caller's bytes without copying them, so the string behind it has to outlive
// the span. A plain literal is measured up to its first zero byte, so input with embedded zeros
// must come as a string_view with an explicit length.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// Copies char16_t into the uint16_t vector that the decoders' results are compared with, so that a
// u"" literal can stand as the expected text.
Units units_of(std::u16string_view s) { return Units(s.begin(), s.end()); }

// The mark settles the charset and is no part of the decoded text. The UTF-16 inputs give their
// length, 2 bytes of mark and 4 units of 2 bytes, 10 in all, because the zero bytes would
// otherwise end them early. The low byte comes first in the row for 1014 and last in the row for
// 1013. The final row is a mark with nothing behind it, which must decode to an empty text and not
// to a failure.
TEST(TextCharset, ByteOrderMarks) {
    const struct {
        std::string_view in;
        text::CharsetId charset;
        std::u16string_view text;
    } cases[] = {
        // "Clé日" from Python's str.encode("utf-16") with each byte order.
        {std::string_view("\xFF\xFE"
                          "C\0l\0\xE9\0\xE5\x65",
                          10),
         1014, u"Cl\u00e9\u65e5"},
        {std::string_view("\xFE\xFF\0C\0l\0\xE9\x65\xE5", 10), 1013, u"Cl\u00e9\u65e5"},
        {"\xEF\xBB\xBF"
         "Cl\xC3\xA9",
         106, u"Cl\u00e9"},
        // Behind a UTF-8 mark a stray byte reads as windows-1252.
        {"\xEF\xBB\xBF"
         "Cl\xE9",
         106, u"Cl\u00e9"},
        {"\xFF\xFE", 1014, u""},
    };
    for (const auto& c : cases) {
        const text::TextCharset t = text_charset(bytes_of(c.in));
        EXPECT_EQ(t.how, text::CharsetChoice::Mark) << c.charset;
        EXPECT_EQ(t.charset, c.charset);
        // The decoder gets the same bytes that were examined, mark included, so dropping the mark
        // is the decoder's task and not the caller's.
        const auto units = text::decode_text(t, bytes_of(c.in));
        // An assertion, because the next line dereferences the result. It leaves the whole test,
        // so the rows after a failed one are not tried.
        ASSERT_TRUE(units);
        EXPECT_EQ(*units, units_of(c.text)) << c.charset;
    }
}

// The choice weighs well-formed multi-byte sequences against stray bytes. Twice as many sequences
// is enough: 2 against 1 and 4 against 2 still read as UTF-8, while 4 against 5 and 1 against 2 do
// not. What fails that test goes on to the detector, and the result is either its guess or the
// fallback.
TEST(TextCharset, Utf8ButForAFewBytes) {
    const struct {
        const char* what;
        std::string_view in;
        // ASCII characters are in neither count. In the first row d, j, t and the space add
        // nothing, the three two-byte letters make 3 sequences and the lone \xE9 makes 1 invalid
        // byte. Invalid input is counted by the byte and not by the run: the overlong pair C0 AF
        // gives 2 and the encoded surrogate ED A0 80 gives 3, together the 5 of that row.
        std::size_t sequences, invalid;
        text::CharsetChoice how;
        std::u16string_view text;  // MostlyUtf8 only
    } cases[] = {
        {"one stray Latin-1 byte among UTF-8", "d\xC3\xA9j\xC3\xA0 \xE9t\xC3\xA9", 3, 1,
         text::CharsetChoice::MostlyUtf8, u"d\u00e9j\u00e0 \u00e9t\u00e9"},
        {"stray bytes read as windows-1252", "\xE2\x82\xAC \xE2\x80\x94 \xC3\xA9 \xC3\xA8 \x80 \x93", 4, 2,
         text::CharsetChoice::MostlyUtf8, u"\u20ac \u2014 \u00e9 \u00e8 \u20ac \u201c"},
        {"a cut sequence is two stray bytes", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x82", 4, 2,
         text::CharsetChoice::MostlyUtf8, u"\u00e9\u00e9\u00e9\u00e9 \u00e2\u201a"},
        {"a character past U+FFFF is a pair", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 \xFF", 2, 1,
         text::CharsetChoice::MostlyUtf8, u"\U0001F600\U0001F600 \u00ff"},
        {"overlong forms and surrogates are stray bytes", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC0\xAF\xED\xA0\x80", 4, 5,
         text::CharsetChoice::Fallback, u""},
        {"as many stray bytes as sequences: not UTF-8", "caf\xC3\xA9 \xE9t\xE9", 1, 2, text::CharsetChoice::Fallback,
         u""},
        // French UTF-8 with a run of stray bytes: fewer than twice as many
        // sequences as stray bytes, so the detector's trusted guess (Big5)
        // reads it, not UTF-8 and not byte by byte.
        {"nearly as many stray bytes as sequences: the detector's guess",
         "o\xC3\xB9 normalis\xC3\xA9"
         "es tabulat\xE9ons \xC3\x89t\xC3\xA9 ao\xC3\xBBt septemb\xF1\xF1\xF1\xF1"
         "\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1\xF1uille d'exemple\x9F. \xC3"
         "\x89t\xC3\xA9 d\xC3\xA9"
         "cembre, f\xC3\xA9vrier caract\xC3\xA8res accentu\xC3\xA9s (\xC3\xA9, \xC3\xA8"
         ", \xC3\xA0, \xC3\xA7, \xC3\xB4, \xC5\x93) \xC2\xAB fran\xC3\xA7"
         "ais \xC2\xBB \xC3\xA9tant",
         21, 25, text::CharsetChoice::Detected, u""},
    };
    for (const auto& c : cases) {
        // The census is checked apart from the choice made from the same bytes, so a failure shows
        // whether the counting or the weighing went wrong.
        const text::Utf8Census census = utf8_census(bytes_of(c.in));
        EXPECT_EQ(census.sequences, c.sequences) << c.what;
        EXPECT_EQ(census.invalid_bytes, c.invalid) << c.what;
        const text::TextCharset t = text_charset(bytes_of(c.in));
        EXPECT_EQ(t.how, c.how) << c.what;
        // The other rows carry an empty placeholder for the text, and comparing it with a decoded
        // result would fail.
        if (c.how != text::CharsetChoice::MostlyUtf8) continue;
        EXPECT_EQ(t.charset, 106u) << c.what;
        // The choice carries the count along from the census, and describe_choice builds its
        // message from the choice alone, without seeing the bytes again.
        EXPECT_EQ(t.invalid_bytes, c.invalid) << c.what;
        EXPECT_EQ(text::decode_mostly_utf8(bytes_of(c.in)), units_of(c.text)) << c.what;
    }
    // This relies on the first row having exactly one stray byte, which also covers the singular
    // "byte" in the message. A row put in front of it would change the expected words.
    EXPECT_EQ(text::describe_choice(text::text_charset(bytes_of(cases[0].in))),
              "read as UTF-8 but for 1 stray byte read as windows-1252");
}

// Each text has to pass three checks: the detector's guess is accepted, it names the expected
// charset, and decoding with it gives back the exact sentence. The last one matters most for close
// relatives. The two Czech rows differ just in the letter ž, 0x9E in cp1250 and 0xBE in ISO
// 8859-2, so a mix-up between them would spoil very few characters. The Russian rows hold one
// sentence in three charsets, so there the byte values alone tell them apart.
TEST(TextCharset, LegacyCharsetsAreDetected) {
    const struct {
        const char* what;
        text::CharsetId charset;
        std::string_view in;
        std::u16string_view text;
    } cases[] = {
        {"ru in cp1251", 2251,
         "\xDD\xF2\xEE \xEF\xF0\xEE\xF1\xF2\xEE\xE9 \xF2\xE5\xEA\xF1\xF2 \xED\xE0 \xF0\xF3\xF1\xF1\xEA\xEE\xEC "
         "\xFF\xE7\xFB\xEA\xE5. \xCE\xED \xED\xE0\xEF\xE8\xF1\xE0\xED \xE4\xEB\xFF \xF2\xEE\xE3\xEE, "
         "\xF7\xF2\xEE\xE1\xFB \xEF\xF0\xEE\xE2\xE5\xF0\xE8\xF2\xFC, \xEA\xE0\xEA \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0 "
         "\xEE\xEF\xF0\xE5\xE4\xE5\xEB\xFF\xE5\xF2 \xEA\xEE\xE4\xE8\xF0\xEE\xE2\xEA\xF3 \xF4\xE0\xE9\xEB\xE0. \xC2 "
         "\xED\xB8\xEC \xE5\xF1\xF2\xFC \xEE\xE1\xFB\xF7\xED\xFB\xE5 \xF1\xEB\xEE\xE2\xE0, "
         "\xEA\xEE\xF2\xEE\xF0\xFB\xE5 \xF7\xE0\xF1\xF2\xEE \xE2\xF1\xF2\xF0\xE5\xF7\xE0\xFE\xF2\xF1\xFF \xE2 "
         "\xF0\xE5\xF7\xE8.",
         u"Это простой текст на русском языке. Он написан для того, чтобы проверить, как программа определяет "
         u"кодировку файла. В нём есть обычные слова, которые часто встречаются в речи."},
        {"ru in koi8_r", 2084,
         "\xFC\xD4\xCF \xD0\xD2\xCF\xD3\xD4\xCF\xCA \xD4\xC5\xCB\xD3\xD4 \xCE\xC1 \xD2\xD5\xD3\xD3\xCB\xCF\xCD "
         "\xD1\xDA\xD9\xCB\xC5. \xEF\xCE \xCE\xC1\xD0\xC9\xD3\xC1\xCE \xC4\xCC\xD1 \xD4\xCF\xC7\xCF, "
         "\xDE\xD4\xCF\xC2\xD9 \xD0\xD2\xCF\xD7\xC5\xD2\xC9\xD4\xD8, \xCB\xC1\xCB \xD0\xD2\xCF\xC7\xD2\xC1\xCD\xCD\xC1 "
         "\xCF\xD0\xD2\xC5\xC4\xC5\xCC\xD1\xC5\xD4 \xCB\xCF\xC4\xC9\xD2\xCF\xD7\xCB\xD5 \xC6\xC1\xCA\xCC\xC1. \xF7 "
         "\xCE\xA3\xCD \xC5\xD3\xD4\xD8 \xCF\xC2\xD9\xDE\xCE\xD9\xC5 \xD3\xCC\xCF\xD7\xC1, "
         "\xCB\xCF\xD4\xCF\xD2\xD9\xC5 \xDE\xC1\xD3\xD4\xCF \xD7\xD3\xD4\xD2\xC5\xDE\xC1\xC0\xD4\xD3\xD1 \xD7 "
         "\xD2\xC5\xDE\xC9.",
         u"Это простой текст на русском языке. Он написан для того, чтобы проверить, как программа определяет "
         u"кодировку файла. В нём есть обычные слова, которые часто встречаются в речи."},
        {"ru in iso8859_5", 8,
         "\xCD\xE2\xDE \xDF\xE0\xDE\xE1\xE2\xDE\xD9 \xE2\xD5\xDA\xE1\xE2 \xDD\xD0 \xE0\xE3\xE1\xE1\xDA\xDE\xDC "
         "\xEF\xD7\xEB\xDA\xD5. \xBE\xDD \xDD\xD0\xDF\xD8\xE1\xD0\xDD \xD4\xDB\xEF \xE2\xDE\xD3\xDE, "
         "\xE7\xE2\xDE\xD1\xEB \xDF\xE0\xDE\xD2\xD5\xE0\xD8\xE2\xEC, \xDA\xD0\xDA \xDF\xE0\xDE\xD3\xE0\xD0\xDC\xDC\xD0 "
         "\xDE\xDF\xE0\xD5\xD4\xD5\xDB\xEF\xD5\xE2 \xDA\xDE\xD4\xD8\xE0\xDE\xD2\xDA\xE3 \xE4\xD0\xD9\xDB\xD0. \xB2 "
         "\xDD\xF1\xDC \xD5\xE1\xE2\xEC \xDE\xD1\xEB\xE7\xDD\xEB\xD5 \xE1\xDB\xDE\xD2\xD0, "
         "\xDA\xDE\xE2\xDE\xE0\xEB\xD5 \xE7\xD0\xE1\xE2\xDE \xD2\xE1\xE2\xE0\xD5\xE7\xD0\xEE\xE2\xE1\xEF \xD2 "
         "\xE0\xD5\xE7\xD8.",
         u"Это простой текст на русском языке. Он написан для того, чтобы проверить, как программа определяет "
         u"кодировку файла. В нём есть обычные слова, которые часто встречаются в речи."},
        // KOI8-U: Ukrainian letters where KOI8-R draws boxes.
        {"uk in koi8_u", 2088,
         "\xE3\xC5 \xD0\xD2\xCF\xD3\xD4\xC9\xCA \xD4\xC5\xCB\xD3\xD4 \xD5\xCB\xD2\xC1\xA7\xCE\xD3\xD8\xCB\xCF\xC0 "
         "\xCD\xCF\xD7\xCF\xC0. \xEA\xCF\xC7\xCF \xCE\xC1\xD0\xC9\xD3\xC1\xCE\xCF, \xDD\xCF\xC2 "
         "\xD0\xC5\xD2\xC5\xD7\xA6\xD2\xC9\xD4\xC9, \xD1\xCB \xD0\xD2\xCF\xC7\xD2\xC1\xCD\xC1 "
         "\xD7\xC9\xDA\xCE\xC1\xDE\xC1\xA4 \xCB\xCF\xC4\xD5\xD7\xC1\xCE\xCE\xD1 \xC6\xC1\xCA\xCC\xD5. \xF7\xA6\xCE "
         "\xCD\xA6\xD3\xD4\xC9\xD4\xD8 \xDA\xD7\xC9\xDE\xC1\xCA\xCE\xA6 \xD3\xCC\xCF\xD7\xC1, \xD1\xCB\xA6 "
         "\xDE\xC1\xD3\xD4\xCF \xD4\xD2\xC1\xD0\xCC\xD1\xC0\xD4\xD8\xD3\xD1 \xD7 \xCD\xCF\xD7\xA6.",
         u"Це простий текст українською мовою. Його написано, щоб перевірити, як програма визначає кодування файлу. "
         u"Він містить звичайні слова, які часто трапляються в мові."},
        {"cs in cp1250", 2250,
         "Toto je jednoduch\xFD text v \xE8"
         "esk\xE9m jazyce. Byl naps\xE1n proto, aby se ov\xEC\xF8ilo, jak program pozn\xE1 k\xF3"
         "dov\xE1n\xED souboru. Obsahuje b\xEC\x9En\xE1 slova, kter\xE1 se \xE8"
         "asto pou\x9E\xEDvaj\xED v \xF8"
         "e\xE8i.",
         u"Toto je jednoduchý text v českém jazyce. Byl napsán proto, aby se ověřilo, jak program pozná kódování "
         u"souboru. Obsahuje běžná slova, která se často používají v řeči."},
        {"cs in iso8859_2", 5,
         "Toto je jednoduch\xFD text v \xE8"
         "esk\xE9m jazyce. Byl naps\xE1n proto, aby se ov\xEC\xF8ilo, jak program pozn\xE1 k\xF3"
         "dov\xE1n\xED souboru. Obsahuje b\xEC\xBEn\xE1 slova, kter\xE1 se \xE8"
         "asto pou\xBE\xEDvaj\xED v \xF8"
         "e\xE8i.",
         u"Toto je jednoduchý text v českém jazyce. Byl napsán proto, aby se ověřilo, jak program pozná kódování "
         u"souboru. Obsahuje běžná slova, která se často používají v řeči."},
        {"el in iso8859_7", 10,
         "\xC1\xF5\xF4\xFC \xE5\xDF\xED\xE1\xE9 \xDD\xED\xE1 \xE1\xF0\xEB\xFC \xEA\xE5\xDF\xEC\xE5\xED\xEF "
         "\xF3\xF4\xE7\xED \xE5\xEB\xEB\xE7\xED\xE9\xEA\xDE \xE3\xEB\xFE\xF3\xF3\xE1. \xC3\xF1\xDC\xF6\xF4\xE7\xEA\xE5 "
         "\xE3\xE9\xE1 \xED\xE1 \xE5\xEB\xDD\xE3\xEE\xEF\xF5\xEC\xE5 \xF0\xFE\xF2 \xF4\xEF "
         "\xF0\xF1\xFC\xE3\xF1\xE1\xEC\xEC\xE1 \xE1\xED\xE1\xE3\xED\xF9\xF1\xDF\xE6\xE5\xE9 \xF4\xE7\xED "
         "\xEA\xF9\xE4\xE9\xEA\xEF\xF0\xEF\xDF\xE7\xF3\xE7 \xF4\xEF\xF5 \xE1\xF1\xF7\xE5\xDF\xEF\xF5. "
         "\xD0\xE5\xF1\xE9\xDD\xF7\xE5\xE9 \xF3\xF5\xED\xE7\xE8\xE9\xF3\xEC\xDD\xED\xE5\xF2 \xEB\xDD\xEE\xE5\xE9\xF2.",
         u"Αυτό είναι ένα απλό κείμενο στην ελληνική γλώσσα. Γράφτηκε για να ελέγξουμε πώς το πρόγραμμα αναγνωρίζει "
         u"την κωδικοποίηση του αρχείου. Περιέχει συνηθισμένες λέξεις."},
        {"tr in cp1254", 12,
         "Bu, T\xFCrk\xE7"
         "e yaz\xFDlm\xFD\xFE basit bir metindir. Program\xFDn dosyan\xFDn kodlamas\xFDn\xFD nas\xFDl tan\xFD"
         "d\xFD\xF0\xFDn\xFD denemek i\xE7in yaz\xFDld\xFD. G\xFCnl\xFCk konu\xFEmada s\xFDk ge\xE7"
         "en s\xF6zc\xFCkler i\xE7"
         "erir.",
         u"Bu, Türkçe yazılmış basit bir metindir. Programın dosyanın kodlamasını nasıl tanıdığını denemek için "
         u"yazıldı. Günlük konuşmada sık geçen sözcükler içerir."},
        {"ar in cp1256", 2256,
         "\xE5\xD0\xC7 \xE4\xD5 \xC8\xD3\xED\xD8 \xC8\xC7\xE1\xE1\xDB\xC9 \xC7\xE1\xDA\xD1\xC8\xED\xC9. \xDF\xCA\xC8 "
         "\xE3\xE4 \xC3\xCC\xE1 \xC7\xE1\xCA\xCD\xDE\xDE \xE3\xE4 \xDF\xED\xDD\xED\xC9 \xCA\xDA\xD1\xDD "
         "\xC7\xE1\xC8\xD1\xE4\xC7\xE3\xCC \xDA\xE1\xEC \xCA\xD1\xE3\xED\xD2 \xC7\xE1\xE3\xE1\xDD. \xE6\xE5\xE6 "
         "\xED\xCD\xCA\xE6\xED \xDA\xE1\xEC \xDF\xE1\xE3\xC7\xCA \xDA\xC7\xCF\xED\xC9 \xCA\xD3\xCA\xDA\xE3\xE1 "
         "\xDF\xCB\xED\xD1\xC7 \xDD\xED \xC7\xE1\xDF\xE1\xC7\xE3.",
         u"هذا نص بسيط باللغة العربية. كتب من أجل التحقق من كيفية تعرف البرنامج على ترميز الملف. وهو يحتوي على كلمات "
         u"عادية تستعمل كثيرا في الكلام."},
        {"he in cp1255", 85,
         "\xE6\xE4\xE5 \xE8\xF7\xF1\xE8 \xF4\xF9\xE5\xE8 \xE1\xF9\xF4\xE4 \xE4\xF2\xE1\xF8\xE9\xFA. \xE4\xE5\xE0 "
         "\xF0\xEB\xFA\xE1 \xEB\xE3\xE9 \xEC\xE1\xE3\xE5\xF7 \xE0\xE9\xEA \xE4\xFA\xE5\xEB\xF0\xE4 \xEE\xE6\xE4\xE4 "
         "\xE0\xFA \xE4\xF7\xE9\xE3\xE5\xE3 \xF9\xEC \xE4\xF7\xE5\xE1\xF5. \xE9\xF9 \xE1\xE5 \xEE\xE9\xEC\xE9\xED "
         "\xF8\xE2\xE9\xEC\xE5\xFA \xF9\xEE\xE5\xF4\xE9\xF2\xE5\xFA \xE4\xF8\xE1\xE4 \xE1\xE3\xE9\xE1\xE5\xF8.",
         u"זהו טקסט פשוט בשפה העברית. הוא נכתב כדי לבדוק איך התוכנה מזהה את הקידוד של הקובץ. יש בו מילים רגילות "
         u"שמופיעות הרבה בדיבור."},
        {"ja in shift_jis", 17,
         "\x82\xB1\x82\xEA\x82\xCD\x93\xFA\x96{"
         "\x8C\xEA\x82\xC5\x8F\x91\x82\xA9\x82\xEA\x82\xBD\x8A\xC8\x92P\x82\xC8\x95\xB6\x8F\xCD\x82\xC5\x82\xB7\x81"
         "B\x83v\x83\x8D\x83O\x83\x89\x83\x80\x82\xAA\x83t\x83@\x83"
         "C\x83\x8B\x82\xCC\x95\xB6\x8E\x9A\x83R\x81["
         "\x83h\x82\xF0\x82\xC7\x82\xCC\x82\xE6\x82\xA4\x82\xC9\x94\xBB\x92\xE8\x82\xB7\x82\xE9\x82\xA9\x82\xF0\x8Am"
         "\x82\xA9\x82\xDF\x82\xE9\x82\xBD\x82\xDF\x82\xC9\x8F\x91\x82\xAB\x82\xDC\x82\xB5\x82\xBD\x81"
         "B",
         u"これは日本語で書かれた簡単な文章です。プログラムがファイルの文字コードをどのように判定するかを確かめるために"
         u"書きました。"},
        {"ja in euc_jp", 18,
         "\xA4\xB3\xA4\xEC\xA4\xCF\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xC7\xBD\xF1\xA4\xAB\xA4\xEC\xA4\xBF\xB4\xCA\xC3\xB1\xA4"
         "\xCA\xCA\xB8\xBE\xCF\xA4\xC7\xA4\xB9\xA1\xA3\xA5\xD7\xA5\xED\xA5\xB0\xA5\xE9\xA5\xE0\xA4\xAC\xA5\xD5\xA5\xA1"
         "\xA5\xA4\xA5\xEB\xA4\xCE\xCA\xB8\xBB\xFA\xA5\xB3\xA1\xBC\xA5\xC9\xA4\xF2\xA4\xC9\xA4\xCE\xA4\xE8\xA4\xA6\xA4"
         "\xCB\xC8\xBD\xC4\xEA\xA4\xB9\xA4\xEB\xA4\xAB\xA4\xF2\xB3\xCE\xA4\xAB\xA4\xE1\xA4\xEB\xA4\xBF\xA4\xE1\xA4\xCB"
         "\xBD\xF1\xA4\xAD\xA4\xDE\xA4\xB7\xA4\xBF\xA1\xA3",
         u"これは日本語で書かれた簡単な文章です。プログラムがファイルの文字コードをどのように判定するかを確かめるために"
         u"書きました。"},
        {"zh in gbk", 114,
         "\xD5\xE2\xCA\xC7\xD2\xBB\xB6\xCE\xD3\xC3\xD6\xD0\xCE\xC4\xD0\xB4\xB5\xC4\xBC\xF2\xB5\xA5\xCE\xC4\xD7\xD6\xA1"
         "\xA3\xD0\xB4\xCB\xFC\xCA\xC7\xCE\xAA\xC1\xCB\xBC\xEC\xB2\xE9\xB3\xCC\xD0\xF2\xC8\xE7\xBA\xCE\xCA\xB6\xB1\xF0"
         "\xCE\xC4\xBC\xFE\xB5\xC4\xB1\xE0\xC2\xEB\xA1\xA3\xC6\xE4\xD6\xD0\xD3\xD0\xD2\xBB\xD0\xA9\xD4\xDA\xCB\xB5\xBB"
         "\xB0\xD6\xD0\xB3\xA3\xD3\xC3\xB5\xC4\xB4\xCA\xD3\xEF\xA1\xA3",
         u"这是一段用中文写的简单文字。写它是为了检查程序如何识别文件的编码。其中有一些在说话中常用的词语。"},
        {"tw in big5", 2026,
         "\xB3o\xACO\xA4@\xACq\xA5\xCE\xA4\xA4\xA4\xE5\xBCg\xAA\xBA\xC2\xB2\xB3\xE6\xA4\xE5\xA6r\xA1"
         "C\xBCg\xA5\xA6\xACO\xAC\xB0\xA4"
         "F\xC0\xCB\xAC"
         "d\xB5{\xA6\xA1\xA6p\xA6\xF3\xC3\xD1\xA7O\xC0\xC9\xAE\xD7\xAA\xBA\xBDs\xBDX\xA1"
         "C\xA8\xE4\xA4\xA4\xA6\xB3\xA4@\xA8\xC7\xA6"
         "b\xBB\xA1\xB8\xDC\xA4\xA4\xB1`\xA5\xCE\xAA\xBA\xB5\xFC\xBBy\xA1"
         "C",
         u"這是一段用中文寫的簡單文字。寫它是為了檢查程式如何識別檔案的編碼。其中有一些在說話中常用的詞語。"},
        {"ko in euc_kr", 38,
         "\xC0\xCC\xB0\xCD\xC0\xBA \xC7\xD1\xB1\xB9\xBE\xEE\xB7\xCE \xBE\xB4 \xB0\xA3\xB4\xDC\xC7\xD1 "
         "\xB1\xDB\xC0\xD4\xB4\xCF\xB4\xD9. \xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5\xC0\xCC \xC6\xC4\xC0\xCF\xC0\xC7 "
         "\xC0\xCE\xC4\xDA\xB5\xF9\xC0\xBB \xBE\xEE\xB6\xBB\xB0\xD4 \xBE\xCB\xBE\xC6\xB3\xBB\xB4\xC2\xC1\xF6 "
         "\xC8\xAE\xC0\xCE\xC7\xCF\xB7\xC1\xB0\xED \xBD\xE8\xBD\xC0\xB4\xCF\xB4\xD9.",
         u"이것은 한국어로 쓴 간단한 글입니다. 프로그램이 파일의 인코딩을 어떻게 알아내는지 확인하려고 썼습니다."},
    };
    for (const auto& c : cases) {
        const text::TextCharset t = text_charset(bytes_of(c.in));
        // The choice must be right before the loop goes on, since the confidence is read through
        // the optional guess below. The message adds the description of what was chosen instead.
        ASSERT_EQ(t.how, text::CharsetChoice::Detected) << c.what << ": " << text::describe_choice(t);
        EXPECT_EQ(t.charset, c.charset) << c.what;
        // An accepted guess has to reach the detector's own threshold. Using the constant keeps
        // this check in step when the threshold is changed.
        EXPECT_GE(t.guess->confidence, text::DETECTION_MIN_CONFIDENCE) << c.what;
        const auto units = text::decode_text(t, bytes_of(c.in));
        ASSERT_TRUE(units) << c.what;
        EXPECT_EQ(*units, units_of(c.text)) << c.what;
    }
    // The index ties this check to the KOI8-R row, so that row has to stay second in the table.
    const text::TextCharset koi8 = text_charset(bytes_of(cases[1].in));
    // The score is taken from the guess and not written out, so the test fixes the wording of the
    // message but leaves the exact confidence open.
    EXPECT_EQ(text::describe_choice(koi8),
              "charset detected: KOI8-R (confidence " + std::to_string(koi8.guess->confidence) + " of 100)");
}

// Reads a whole fixture unchanged: binary mode avoids newline translation, and istreambuf_iterator
// keeps white space, which formatted reading would skip. A file that cannot be opened is recorded
// as a failure here, but the function still returns an empty string and the caller carries on with
// it. FOLIVEX_SOURCE_DIR has to come from the build.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(FOLIVEX_SOURCE_DIR) + "/tests/fixtures/charsets/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the expected text by way of ICU, so the decoder under test is not compared with itself.
// Malformed UTF-8 in a fixture makes the conversion report an error and fails the check.
Units utf16_of(const std::string& utf8) {
    // One unit per input byte is always room enough: sequences of one to three bytes give one unit
    // and a sequence of four bytes gives two. The resize below then cuts the buffer to the real
    // length, so "é", 2 bytes long, ends up as 1 unit.
    std::u16string out(utf8.size(), u'\0');
    std::int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<std::int32_t>(out.size()), &length, utf8.data(),
                  static_cast<std::int32_t>(utf8.size()), &err);
    // A text of pure ASCII fills the buffer to the last unit and leaves no room for a terminator.
    // ICU reports that as a warning, which U_SUCCESS accepts.
    EXPECT_TRUE(U_SUCCESS(err));
    out.resize(static_cast<std::size_t>(length));
    return units_of(out);
}

// Paragraphs in charsets the detector does not know (or, Persian, reads
// poorly), and in the 7-bit ISO-2022 forms; Python's codecs wrote each file
// from the UTF-8 text beside it.
TEST(TextCharset, CharsetsTheDetectorLacks) {
    const struct {
        const char* file;
        const char* text;
        text::CharsetId charset;
        // The log is compared as a prefix. The first four rows stop after the charset's name and
        // leave open whatever follows it, while the ISO-2022 rows also fix the confidence at 100.
        const char* log;
    } cases[] = {
        {"th.cp874.txt", "th.txt", 8000, "charset detected: windows-874"},
        {"ru.cp866.txt", "ru.txt", 2086, "charset detected: IBM866"},
        {"ru.mac_cyrillic.txt", "ru.txt", 8001, "charset detected: x-mac-cyrillic"},
        {"fa.cp1256.txt", "fa.txt", 2256, "charset detected: windows-1256"},
        {"ja.iso2022_jp.txt", "ja.txt", 39, "charset detected: ISO-2022-JP (confidence 100 of 100)"},
        {"ko.iso2022_kr.txt", "ko.txt", 37, "charset detected: ISO-2022-KR (confidence 100 of 100)"},
    };
    for (const auto& c : cases) {
        const std::string in = fixture(c.file);
        const text::TextCharset t = text_charset(bytes_of(in));
        // Stops at the first file that is not detected, and the message names the file and the
        // choice made in its place.
        ASSERT_EQ(t.how, text::CharsetChoice::Detected) << c.file << ": " << text::describe_choice(t);
        EXPECT_EQ(t.charset, c.charset) << c.file;
        EXPECT_TRUE(text::describe_choice(t).starts_with(c.log)) << c.file << ": " << text::describe_choice(t);
        const auto units = text::decode_text(t, bytes_of(in));
        ASSERT_TRUE(units) << c.file;
        // The whole file is compared, line ends included, so a fixture and the UTF-8 text beside
        // it must be changed together. Both Russian files are checked against the same ru.txt.
        EXPECT_EQ(*units, utf16_of(fixture(c.text))) << c.file;
    }
    // Signs beside words and figures are no Cyrillic or Thai letters (in IBM866 and
    // windows-874 £, ¥ and © are letters): a price list from Python's cp1252
    // codec stays windows-1252.
    const std::string_view prices =
        "Tea \xA3"
        "2, coffee \xA3"
        "3, cake \xA3"
        "4, scones \xA3"
        "2, jam \xA3"
        "1, cream \xA3"
        "1.\n"
        "Sencha \xA5"
        "300, matcha \xA5"
        "500, mochi \xA5"
        "200, dango \xA5"
        "150, ramen \xA5"
        "900.\n"
        "\xA9 2017, \xA9 2018, \xA9 2019, \xA9 2020, \xA9 2021, \xA9 2022 The Tea Room.\n";
    // Just the charset is checked, so it makes no difference here whether windows-1252 was reached
    // by a guess or as the fallback.
    EXPECT_EQ(text::text_charset(bytes_of(prices)).charset, 2252u)
        << text::describe_choice(text_charset(bytes_of(prices)));
    // An escape that designates no double-byte set leaves ASCII as it is.
    EXPECT_EQ(text::text_charset(bytes_of("a \x1B[1mbold\x1B[0m text\n")).how, text::CharsetChoice::Ascii);
}

// The first escape or byte past ASCII decides, wherever it falls in a long
// ASCII text: before, at and past every step of the scan.
TEST(TextCharset, TheFirstEscapeOrHighByteIsFoundAtAnyOffset) {
    const std::string jis = fixture("ja.iso2022_jp.txt");
    // The lengths lie on both sides of 16, 64 and 128, where a scan that takes blocks of bytes
    // passes from one block to the next or to the remainder. 1 and 200 add a very short prefix and
    // one well past the last boundary.
    for (const std::size_t at : {1, 15, 16, 17, 63, 64, 65, 127, 128, 200}) {
        const std::string ascii(at, 'a');
        // The rows cover both kinds of stop and their order. The third one needs the scan to go on
        // after an escape that selects nothing, since the UTF-8 bytes behind it decide. In the
        // last one the escape is the final byte, with nothing after it to name a set, and the text
        // still counts as ASCII.
        const struct {
            const char* what;
            std::string in;
            text::CharsetChoice how;
        } cases[] = {
            {"ISO-2022-JP", ascii + jis, text::CharsetChoice::Detected},
            {"UTF-8", ascii + "\xC3\xA9t\xC3\xA9", text::CharsetChoice::Utf8},
            {"an escape, then UTF-8", ascii + "\x1B[1m\xC3\xA9t\xC3\xA9", text::CharsetChoice::Utf8},
            {"ASCII to the end", ascii, text::CharsetChoice::Ascii},
            {"an escape of no set at the end", ascii + "\x1B", text::CharsetChoice::Ascii},
        };
        for (const auto& c : cases) EXPECT_EQ(text_charset(bytes_of(c.in)).how, c.how) << c.what << " after " << at;
    }
}

// A long text is scanned in stretches side by side: the first escape or
// high byte decides wherever it falls, in the part scanned first, at the
// edges of the stretches or near the end, and a later one does not.
TEST(TextCharset, TheFirstStopOfALongTextDecidesWhicheverStretchHoldsIt) {
    // 26 MiB and 12345 bytes, 27,275,321 in all, so that the length is no multiple of a block size
    // and the end of the text falls at an odd offset.
    constexpr std::size_t SIZE = (std::size_t{26} << 20) + 12345;
    std::string text(SIZE, 'a');
    // The first 1 MiB is the part scanned first, and the offsets below are placed relative to it:
    // around its end, at a third and at half of the remainder, and in the last bytes. If the scan
    // divides a long text differently one day, these offsets have to move with it to keep testing
    // the edges.
    const std::size_t head = std::size_t{1} << 20, rest = SIZE - head;
    // SIZE - 2 is the last offset that holds a two-byte stop. One byte further, the replace below
    // would make the string longer instead of overwriting its end.
    for (const std::size_t at : {std::size_t{0}, head - 1, head, head + 1, head + rest / 3 - 1, head + rest / 3,
                                 head + rest / 2, SIZE - 3, SIZE - 2}) {
        const struct {
            const char* what;
            std::string stop;
            std::string later;               // what a later stop holds
            // Two results are needed because a stop near the end can leave no room for the later
            // one. An escape followed by UTF-8 reads as Utf8, but the escape alone leaves the text
            // Ascii.
            text::CharsetChoice how, alone;  // with the later stop, and where none fits
        } cases[] = {
            {"UTF-8", "\xC3\xA9", "\x1B", text::CharsetChoice::Utf8, text::CharsetChoice::Utf8},
            {"an escape, then UTF-8 further on", "\x1B", "\xC3\xA9", text::CharsetChoice::Utf8,
             text::CharsetChoice::Ascii},
            {"an escape of no set", "\x1B", "\x1B", text::CharsetChoice::Ascii, text::CharsetChoice::Ascii},
            {"a byte past ASCII that is not UTF-8", "\xE9", "\xC3\xA9", text::CharsetChoice::Fallback,
             text::CharsetChoice::Fallback},
        };
        for (const auto& c : cases) {
            // A fresh copy for each case, so that no stop from an earlier case or offset is left
            // in the text to decide this one.
            std::string in = text;
            in.replace(at, c.stop.size(), c.stop);
            // The later stop goes 9 MiB behind the first, or into the last bytes if the text ends
            // sooner. 9 MiB is 9,437,184 bytes, more than a third of the remainder (8,742,248), so
            // the two stops lie further apart than one such third.
            const std::size_t later = std::min(at + c.stop.size() + (std::size_t{9} << 20), SIZE - c.later.size());
            // When the clamped position would overlap the first stop, the later one is left out.
            // At SIZE - 2 a two-byte stop ends at SIZE while the later byte would go to SIZE - 1,
            // so it does not fit; at SIZE - 3 it just does.
            const bool fits = later >= at + c.stop.size();
            if (fits) in.replace(later, c.later.size(), c.later);
            EXPECT_EQ(text_charset(bytes_of(in)).how, fits ? c.how : c.alone) << c.what << " at " << at;
        }
    }
    // With no stop at all the scan has to reach the end of the text before it can answer ASCII.
    EXPECT_EQ(text_charset(bytes_of(text)).how, text::CharsetChoice::Ascii);
}

// Two different ways lead to the fallback: the detector was asked and its guess was not accepted,
// or it was not asked at all. Both end in windows-1252, and the presence of a guess tells them
// apart. The short greeting has 11 bytes, 9 of them past ASCII, so its length and not a lack of
// high bytes keeps it from the detector.
TEST(TextCharset, WhatTheDetectorIsNotSureOfIsWindows1252) {
    const struct {
        const char* what;
        std::string_view in;
        bool asked;
    } cases[] = {
        // From Python's codecs: French in windows-1252, German in ISO-8859-1.
        {"French in windows-1252",
         "Ceci est un texte \xE9"
         "crit en fran\xE7"
         "ais, \xE0 l'\xE9t\xE9, o\xF9 l'on pr\xE9"
         "f\xE8re les "
         "caf\xE9s, les cr\xEApes et les g\xE2teaux de No\xEBl \x96 \x93"
         "d\xE9j\xE0"
         "\x94.",
         true},
        {"German in ISO-8859-1",
         "\xDC"
         "ber die gro\xDF"
         "en Br\xFC"
         "cken fahren t\xE4glich M\xE4nner und Frauen, die \xF6"
         "fter "
         "m\xFC\xDF"
         "ig sind und S\xFC\xDF"
         "es m\xF6gen. In M\xFCnchen und K\xF6ln \xE4u\xDF"
         "ern sich B\xFCrger "
         "\xFC"
         "ber Stra\xDF"
         "en.",
         true},
        // "Привет, мир" in cp1251: too short to ask about.
        {"a short Russian greeting", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0", false},
    };
    for (const auto& c : cases) {
        const text::TextCharset t = text_charset(bytes_of(c.in));
        EXPECT_EQ(t.how, text::CharsetChoice::Fallback) << c.what;
        EXPECT_EQ(t.charset, 2252u) << c.what;
        // A rejected guess stays in the result, so code that reads guess must look at how first
        // and not take its presence for a detection.
        EXPECT_EQ(t.guess.has_value(), c.asked) << c.what;
        // The fallback is silent even when a guess was made, so an empty description means that
        // there is nothing to report.
        EXPECT_EQ(text::describe_choice(t), "") << c.what;
    }
}

// Valid UTF-8 is accepted on its form, however short the text. These 12 bytes are six two-byte
// sequences, the same word that opens the short greeting above, which in cp1251 ends in the
// fallback.
TEST(TextCharset, AsciiAndUtf8AreNotAskedAbout) {
    EXPECT_EQ(text::text_charset(bytes_of("plain ASCII\n")).how, text::CharsetChoice::Ascii);
    const text::TextCharset utf8 = text_charset(bytes_of("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"));
    EXPECT_EQ(utf8.how, text::CharsetChoice::Utf8);
    // An empty guess shows that the detector was passed over, and not merely that its answer was
    // overruled.
    EXPECT_FALSE(utf8.guess);
}

}  // namespace
}  // namespace folivex::text
