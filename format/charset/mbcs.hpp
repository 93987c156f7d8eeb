// Character sets of document text: choosing a document's charset, decoding
// its bytes to UTF-8, the offset unit of each charset, encoding single
// characters back into multibyte code pages, and windows-1252 encoding.
// Every table is built in; nothing comes from the operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace folivex::charset {

using Bytes = std::span<const std::uint8_t>;

// How one decoded character advances the text offset.
enum class OffsetUnit : std::uint8_t {
    Bytes = 0,      // one per UTF-8 byte
    Chars = 1,      // one per character
    Utf16 = 2,      // two per UTF-16 code unit
    Multibyte = 3,  // the character's length in its multibyte code page
    Fixed = 4,      // run tables only: a fixed byte count per character
    PerRun = 255,   // no charset known: each run decides
};

struct Charset {
    enum class Kind : std::uint8_t { Latin1, Utf8, Utf16Be, SingleByte, Utf16Le, Multibyte };
    Kind kind = Kind::Latin1;
    std::uint8_t index = 0;  // table index for SingleByte (0..18) and Multibyte (0..4)

    // Bytes for UTF-8, Chars for single-byte charsets, Utf16, or Multibyte.
    OffsetUnit offset_unit() const;
    friend bool operator==(const Charset&, const Charset&) = default;
};

struct MultibyteChar {
    std::uint32_t code_point;  // 0: no character (shown as "?")
    std::uint32_t length;      // 0: the input ends inside a sequence
};

struct EncodedChar {
    std::uint8_t bytes[4];
    std::uint8_t length;
};

struct OffsetFix {
    std::uint32_t offset;
    std::uint8_t stored_length;
    friend bool operator==(const OffsetFix&, const OffsetFix&) = default;
};

// Whether the code unit at `p` is a line feed: two bytes in UTF-16, in the
// charset's byte order, one byte in every other charset. `p` must hold a
// whole unit.
inline bool is_line_feed(Charset::Kind kind, const std::uint8_t* p) {
    switch (kind) {
        case Charset::Kind::Utf16Be:
            return p[0] == 0 && p[1] == 0x0A;
        case Charset::Kind::Utf16Le:
            return p[0] == 0x0A && p[1] == 0;
        default:
            return p[0] == 0x0A;
    }
}

// From record 0's encoding flags and IANA MIBenum; unknown numbers read as windows-1252.
Charset document_charset(std::uint16_t encoding_flags, std::uint16_t mib_enum);
std::optional<std::uint8_t> single_byte_table_index(std::uint16_t mib_enum);

// All decoders return valid UTF-8 and never fail: what cannot be decoded
// becomes "?" or U+FFFD. Single-byte table indices are 0..18 and multibyte
// indices 0..4 (Shift_JIS, EUC-JP, EUC-KR, GB18030, Big5); an index out of
// range is an internal fault. Tables are built on first use, thread-safely.
std::string decode_text(Charset charset, Bytes bytes);
std::string decode_windows_1252(Bytes bytes);
std::string decode_single_byte(std::uint8_t table, Bytes bytes);
std::uint32_t single_byte_char(std::uint8_t table, std::uint8_t byte);  // 0: unassigned
MultibyteChar decode_multibyte_char(std::uint8_t index, Bytes bytes);
// Stops at a sequence cut by the end of the input and drops its bytes.
std::string decode_multibyte(std::uint8_t index, Bytes bytes);
std::optional<EncodedChar> encode_multibyte_char(std::uint8_t index, std::uint32_t code_point);
// Where a character's stored length differs from the length of its
// re-encoding; offsets are base_offset + position, saturating.
std::vector<OffsetFix> multibyte_offset_fixes(std::uint8_t index, Bytes bytes, std::uint32_t base_offset);

std::optional<std::uint8_t> windows_1252_byte(std::uint32_t code_point);
// Characters outside windows-1252 get an ASCII fall-back or "?"; invalid
// UTF-8 bytes count as "?".
std::string encode_windows_1252(std::string_view utf8_text);

}  // namespace folivex::charset
