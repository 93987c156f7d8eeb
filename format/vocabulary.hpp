// The document format's names, shared by the reading library and the
// writer: where record 0 keeps its fields, the sections of its directory,
// the kinds of framed records, the flag bits of record 0 and the charsets
// (IANA MIBenum values) the format speaks of. One place, so that what is
// written and what is read cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folivex::format {

// Record 0 of an iSilo document: every multi-byte field big-endian.
namespace record0 {
inline constexpr std::size_t VERSION = 0;  // 4 bytes, 00 80 03 00
// The 8 bytes after the version: 03 00 and the creator's name, "isSilo".
inline constexpr std::size_t SIGNATURE = 4;
inline constexpr std::size_t YEAR = 12;  // u16, then u8 month, day, hour, minute, second
inline constexpr std::size_t MONTH = 14, DAY = 15, HOUR = 16, MINUTE = 17, SECOND = 18;
inline constexpr std::size_t TEXT_LENGTH = 20;  // u32
inline constexpr std::size_t BLOCKS_PER_RECORD = 24;
inline constexpr std::size_t BLOCK_SIZE = 26;
inline constexpr std::size_t PAGE_COUNT = 30;  // held at 0xFFFF when larger
inline constexpr std::size_t CLOSING_RECORD = 32;
inline constexpr std::size_t BOOKMARK_RECORD = 34;  // the second closing record
inline constexpr std::size_t ENCODING_FLAGS = 36;
inline constexpr std::size_t DOCUMENT_FLAGS = 38;
// 12 bytes that every document written carries as they are (the reader
// reads none of them); the writer leaves bytes 52 and 53 at 0 and the
// driver then writes the assembly's depth flags into byte 52. Byte 53, the
// pad after them, stays 0.
inline constexpr std::size_t FIXED_BLOCK = 46;
inline constexpr std::size_t DEPTH_FLAGS = 52;
inline constexpr std::size_t DEPTH_FLAGS_PAD = 53;
inline constexpr std::size_t CHARSET_NUMBER = 58;  // IANA MIBenum of the text
inline constexpr std::size_t EXPORTED_NAME_RECORDS = 60;  // 04 0f records in the name section
inline constexpr std::size_t LINK_NAME_RECORDS = 64;      // 04 10 records in the name section
// The fields above lie in the first 128 bytes; the directory words follow.
inline constexpr std::size_t HEAD_SIZE = 128;
inline constexpr std::size_t DIRECTORY_MARK = 128;          // u16, 4
inline constexpr std::size_t PROPERTY_DIRECTORY = 130;      // the 04 06 property directory
inline constexpr std::size_t GROUPS_RECORD = 132;           // the first 04 03 groups; 0: none
inline constexpr std::size_t SECOND_GROUPS_RECORD = 134;    // the second 04 03 groups; 0: none
inline constexpr std::size_t MESSAGES_RECORD = 136;         // 0: none
inline constexpr std::size_t SECTION_COUNT_FIELD = 138;     // u16, 18
inline constexpr std::size_t SECTION_FIRST_RECORDS = 140;   // 18 × u16
inline constexpr std::size_t SECTION_RECORD_COUNTS = 176;   // 18 × u16
inline constexpr std::size_t SIZE = 212;

inline constexpr std::uint8_t VERSION_BYTES[4] = {0x00, 0x80, 0x03, 0x00};
inline constexpr std::uint8_t SIGNATURE_BYTES[8] = {0x03, 0x00, 'i', 's', 'S', 'i', 'l', 'o'};
inline constexpr std::uint8_t FIXED_BLOCK_BYTES[12] = {0x06, 0x15, 0xF0, 0x00, 0x01, 0x01,
                                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr std::uint16_t DIRECTORY_MARK_VALUE = 4;
// A full text record holds 8 blocks of 4096 bytes of text.
inline constexpr std::uint16_t TEXT_BLOCKS_PER_RECORD = 8;
inline constexpr std::uint16_t TEXT_BLOCK_SIZE = 0x1000;
}  // namespace record0

// Bits of record 0's encoding flags.
namespace encoding_flag {
inline constexpr std::uint16_t UTF8 = 0x0008;
inline constexpr std::uint16_t UTF16BE = 0x0010;
}  // namespace encoding_flag

// Bits of record 0's document flags.
namespace document_flag {
inline constexpr std::uint16_t PASSWORD = 0x0010;
}  // namespace document_flag

// A closing record: 8 bytes, 00 08 and zeros, not framed; the last two
// records of every document.
inline constexpr std::size_t CLOSING_RECORD_SIZE = 8;
inline constexpr std::uint8_t CLOSING_RECORD_BYTES[CLOSING_RECORD_SIZE] = {0x00, 0x08, 0, 0, 0, 0, 0, 0};

inline constexpr std::size_t SECTION_COUNT = 18;

// The sections of record 0's section directory, named after what they hold.
// The text, class, name and map sections hold records of their own kind;
// every other section is a run of 04 02 table records keyed by text offset.
// The reader reads nothing from the sections named Unused.
enum class Section : std::uint8_t {
    Text = 0,             // the text records, in text order
    PageStarts = 1,       // key: a page's first text offset
    BlockProperties = 2,  // key: a block's start; value: its block property
    RunProperties = 3,    // key: a run's start; value: its run property
    Markers = 4,          // key: a marker's offset; value: the marker kind (breaks, inline images)
    Links = 5,            // key: a link's start; value: its length; second value: its target
    Regions = 6,          // key: a region's start; value: its length; second value: its flags (tables, preformatted)
    Preformatted = 7,     // the preformatted blocks, in a byte column
    Unused8 = 8,
    Unused9 = 9,
    Unused10 = 10,
    TableClasses = 11,     // class 0: one entry per table layout
    RowGroupClasses = 12,  // class 1: one entry per kind of row group
    PageClasses = 13,      // class 2: the page states
    Unused14 = 14,
    Unused15 = 15,
    Names = 16,      // the exported names (04 0f) and the link names (04 10)
    ImageMaps = 17,  // the image-map tables (04 11)
};

constexpr std::size_t index_of(Section s) { return static_cast<std::size_t>(s); }

// The kind byte of a framed record. Every record other than record 0, the
// closing records and the text of a PalmDoc begins with 0x04, its kind and a
// check word (never verified), then its payload.
enum class RecordKind : std::uint8_t {
    Text = 0x00,               // compressed text blocks
    Properties = 0x01,         // one property kind's entries
    Table = 0x02,              // a keyed table (integer lists)
    Groups = 0x03,             // runs of table records grouped outside the sections
    ImageTile = 0x04,          // one tile of an image: a family of Palm bitmaps
    EntryList = 0x05,          // by its type byte: the image table (0) or the table instances (1)
    PropertyDirectory = 0x06,  // where each property kind's records lie
    ClassHeader = 0x07,        // the header record of a class section, skipped
    ClassEntries = 0x08,       // the entries of a class record
    CellLayout = 0x09,         // the cell layout of table instances
    Messages = 0x0B,           // the conversion's messages, shown by the reader as they stand
    ExportedNames = 0x0f,      // the exported page names and anchors
    LinkNames = 0x10,          // the names behind external links
    MapTable = 0x11,           // the image-map tables
};

inline constexpr std::uint8_t RECORD_MARK = 0x04;

// The charsets the format and the converter name, by IANA MIBenum (0: none
// given). Record 0 and the name records carry these numbers; a page may
// declare any other registered one, so a value outside this list is still a
// charset number.
enum class Charset : std::uint16_t {
    None = 0,
    UsAscii = 3,
    Iso8859_1 = 4,
    Iso8859_7 = 10,
    Iso8859_8 = 11,
    Iso8859_9 = 12,
    ShiftJis = 17,
    EucJp = 18,
    EucKr = 38,
    Gb2312_80 = 57,
    Utf8 = 106,
    Gbk = 113,
    Gb18030 = 114,
    Utf16Be = 1013,
    Utf16Le = 1014,
    Utf16 = 1015,
    Gb2312 = 2025,
    Big5 = 2026,
    Koi8R = 2084,
    Big5Hkscs = 2101,
    Windows1250 = 2250,
    Windows1252 = 2252,
    Windows1253 = 2253,
    Windows1254 = 2254,
    Windows1255 = 2255,
    Windows1258 = 2258,
    Windows874 = 8000,
};

constexpr std::uint16_t mib(Charset c) { return static_cast<std::uint16_t>(c); }

// The charsets a document's text is written in as a page gives it: the
// multibyte and national code pages a reader has fonts and tables for, and
// windows-1250 to windows-1258. A page in any other charset is written in
// windows-1252.
constexpr bool is_document_charset(std::uint32_t charset) {
    if (charset > 0xFFFF) return false;
    switch (static_cast<Charset>(charset)) {
        case Charset::ShiftJis:
        case Charset::EucJp:
        case Charset::EucKr:
        case Charset::Utf8:
        case Charset::Gb18030:
        case Charset::Gb2312:
        case Charset::Big5:
        case Charset::Koi8R:
        case Charset::Windows874:
            return true;
        default:
            return charset >= mib(Charset::Windows1250) && charset <= mib(Charset::Windows1258);
    }
}

}  // namespace folivex::format
