// The charset of a text file, or of a page that declares none: a byte-order
// mark, then the escape sequences of the 7-bit ISO-2022 forms, then UTF-8
// (also UTF-8 with a few stray bytes), then a guess of the charset detector
// and of our letter check, then windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/error.hpp"
#include "engine/text/charset.hpp"

namespace folivex::text {

// A byte-order mark at the start of the bytes: its charset and length.
struct ByteOrderMark {
    CharsetId charset = 0;
    std::size_t length = 0;
};
std::optional<ByteOrderMark> byte_order_mark(std::span<const std::uint8_t> bytes);

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF):
// the whole multi-byte sequences and the non-ASCII bytes that begin none or
// stray from one.
struct Utf8Census {
    std::size_t sequences = 0;
    std::size_t invalid_bytes = 0;
};
Utf8Census utf8_census(std::span<const std::uint8_t> bytes);

// UTF-8 but for a few bytes: some invalid bytes, and at least twice as many
// whole multi-byte sequences as invalid bytes. In texts of legacy charsets
// the sequences that happen to be valid UTF-8 number at most 0.6 times the
// invalid bytes (Japanese, Chinese and Korean texts come closest), and one
// stray byte in a UTF-8 text counts against a single character.
bool mostly_utf8(const Utf8Census& census);

// UTF-8 bytes as 16-bit units, each byte that begins no whole strict
// sequence read as windows-1252, as the web's decoders read a stray byte of
// another charset. A NUL becomes '?'.
std::vector<std::uint16_t> decode_mostly_utf8(std::span<const std::uint8_t> bytes);

// The fewest bytes above 0x7F the detector is asked about, and the least
// confidence (of 100) it must give: below either, the text is windows-1252.
inline constexpr std::size_t DETECTION_MIN_BYTES = 16;
inline constexpr int DETECTION_MIN_CONFIDENCE = 25;

// The detector's best guess for bytes that are neither ASCII nor UTF-8.
struct Detection {
    std::string name;       // the detector's name for the charset
    int confidence = 0;     // 0 to 100
    CharsetId charset = 0;  // ours; 0 when the engine does not decode it
};
// Asks the detector about the words holding bytes above 0x7F (ASCII words,
// markup and commands say nothing of the charset and, being English, pull
// every guess towards windows-1252), at most 64 KiB of them. The
// single-byte charsets it does not know (windows-874, IBM866,
// x-mac-cyrillic) and windows-1256, whose Persian it misses, are weighed
// against its answer by how their letters fall; one that reads the words
// clearly better is the guess. None when the text
// holds fewer than DETECTION_MIN_BYTES such bytes or the detector has no
// answer.
std::optional<Detection> detect_charset(std::span<const std::uint8_t> bytes);

// How the charset of a text or an undeclared page was chosen.
enum class CharsetChoice : std::uint8_t {
    Mark,        // a byte-order mark
    Ascii,       // ASCII only: the bytes as they are
    Utf8,        // well-formed UTF-8
    MostlyUtf8,  // UTF-8 with a few stray bytes
    Detected,    // the detector's guess, trusted
    Fallback,    // windows-1252: no guess, or one not trusted or not decodable
};

struct TextCharset {
    CharsetChoice how = CharsetChoice::Ascii;
    // The charset the bytes are read in: windows-1252 for Ascii and Fallback.
    CharsetId charset = charset_id::WINDOWS_1252;
    std::size_t mark_length = 0;     // Mark: the bytes to skip
    std::size_t invalid_bytes = 0;   // MostlyUtf8
    std::optional<Detection> guess;  // Detected and Fallback, when asked
};

// The charset of ASCII bytes that declare none: ISO-2022-JP or ISO-2022-KR
// (Detected) when an escape sequence designates one of their double-byte
// sets, else Ascii.
TextCharset seven_bit_charset(std::span<const std::uint8_t> bytes);

// The charset of bytes that declare none and are neither ASCII nor
// well-formed UTF-8: MostlyUtf8, Detected or Fallback.
TextCharset undeclared_charset(std::span<const std::uint8_t> bytes);

// The charset of a text file's bytes: its byte-order mark, ASCII (or its
// ISO-2022 forms), UTF-8, or the undeclared choice.
TextCharset text_charset(std::span<const std::uint8_t> bytes);

// The bytes after any mark as 16-bit units in the chosen charset.
engine::EngineResult<std::vector<std::uint16_t>> decode_text(const TextCharset& chosen,
                                                             std::span<const std::uint8_t> bytes);

// The log's line about a choice the bytes alone made (MostlyUtf8, Detected,
// Fallback after a guess of another charset than windows-1252 or
// ISO-8859-1); empty for the others. For instance "charset detected: KOI8-R
// (confidence 54 of 100)".
std::string describe_choice(const TextCharset& chosen);

}  // namespace folivex::text
