#!/usr/bin/env python3
"""Generates format/charset/codepages_data.cpp and .hpp, the built-in code page tables.

Run once from the repository root (python3 tools/gen_codepages.py) and commit
the output; the build never runs it. The tables come from Python's codecs,
with the adjustments our reader makes to them (each listed below where it is
applied). A value of 0 in every table means "no character".
"""
import codecs
import sys

OUT = "format/charset/codepages_data.cpp"
OUT_HEADER = "format/charset/codepages_data.hpp"

# The 19 single-byte tables in index order: (Python codec, family).
SINGLE_BYTE = [
    ("iso8859_2", "iso"), ("iso8859_3", "iso"), ("iso8859_4", "iso"), ("iso8859_5", "iso"),
    ("iso8859_6", "iso"), ("iso8859_7", "iso"), ("iso8859_8", "iso"),
    ("cp1254", "win"), ("iso8859_15", "iso"), ("koi8_r", "koi"), ("koi8_u", "koi"),
    ("cp1250", "win"), ("cp1251", "win"), ("cp1253", "win"), ("cp1255", "win"),
    ("cp1256", "win"), ("cp1257", "win"), ("cp1258", "win"), ("cp874", "win"),
]


def decode_one(codec, seq):
    """The single code point the codec gives for seq, or 0 when it gives none."""
    try:
        text = seq.decode(codec)
    except UnicodeDecodeError:
        return 0
    if len(text) != 1:
        return 0
    cp = ord(text)
    assert cp < 0x10000 and not 0xD800 <= cp <= 0xDFFF, (codec, seq.hex(), hex(cp))
    return cp


def single_byte_high(codec, family):
    high = []
    for b in range(0x80, 0x100):
        cp = decode_one(codec, bytes([b]))
        if family == "iso" and b < 0xA0:
            cp = 0  # the C1 controls are never text in these documents
        if family == "win" and b < 0xA0 and cp == 0:
            cp = b  # unassigned bytes of 0x80..0x9F pass through as C1 controls
        high.append(cp)
    for b in range(0x01, 0x80):
        assert decode_one(codec, bytes([b])) == b, (codec, b)
    if codec == "iso8859_7":
        # The 1987 edition: modifier letters for the quotes, and no euro,
        # drachma or ypogegrammeni.
        high[0xA1 - 0x80] = 0x02BD
        high[0xA2 - 0x80] = 0x02BC
        for b in (0xA4, 0xA5, 0xAA):
            high[b - 0x80] = 0
    if codec == "iso8859_8":
        # Overline rather than macron, and no directional marks.
        high[0xAF - 0x80] = 0x203E
        high[0xFD - 0x80] = 0
        high[0xFE - 0x80] = 0
    if codec == "cp1255":
        high[0xCA - 0x80] = 0x05BA  # holam haser for vav, left out by older tables
    return high


def cp932():
    """Leads 0x81..0x9F, 0xE0..0xEF by trails 0x40..0xFC (0x7F included, empty)."""
    leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0))
    table = []
    for lead in leads:
        for trail in range(0x40, 0xFD):
            table.append(0 if trail == 0x7F else decode_one("cp932", bytes([lead, trail])))
    return table


def jis0212():
    """JIS X 0212 rows and cells 1..94, as EUC-JP's 0x8F plane."""
    table = []
    for row in range(0xA1, 0xFF):
        for cell in range(0xA1, 0xFF):
            table.append(decode_one("euc_jp", bytes([0x8F, row, cell])))
    # Row 2 cell 23 is the tilde that Windows maps to the full-width tilde.
    table[(0xA2 - 0xA1) * 94 + (0xB7 - 0xA1)] = 0xFF5E
    return table


def ksx1001():
    """KS X 1001 rows and cells 1..94 as Windows code page 949 maps them."""
    table = []
    for row in range(0xA1, 0xFF):
        for cell in range(0xA1, 0xFF):
            table.append(decode_one("cp949", bytes([row, cell])))
    # The two user-defined rows go to the private use area in row order.
    for i, row in enumerate((0xC9, 0xFE)):
        for cell in range(0xA1, 0xFF):
            idx = (row - 0xA1) * 94 + (cell - 0xA1)
            assert table[idx] == 0
            table[idx] = 0xE000 + i * 94 + (cell - 0xA1)
    table[(0xA1 - 0xA1) * 94 + (0xA9 - 0xA1)] = 0x0026
    return table


def gb_two_byte():
    """Leads 0x81..0xFE by trails 0x40..0xFE (0x7F included, empty)."""
    table = []
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            table.append(0 if trail == 0x7F else decode_one("gb18030", bytes([lead, trail])))
    return table


def gb_four_byte_bmp_runs():
    """The four-byte forms of the Basic Multilingual Plane as runs of linear
    index: each (first index, first code point), code point 0 for a run with
    no character; the code point rises by one per index inside a run."""
    runs = []
    prev = None
    for i in range(39420):
        b = bytes([0x81 + i // 12600, 0x30 + (i // 1260) % 10, 0x81 + (i // 10) % 126, 0x30 + i % 10])
        cp = decode_one("gb18030", b)
        if i == 39419:
            cp = 0  # the form of U+FFFF, a noncharacter
        if prev is not None and ((cp == 0 and prev == 0) or (cp != 0 and prev != 0 and cp == prev + 1)):
            prev = cp
            continue
        runs.append((i, cp))
        prev = cp
    return runs


def big5():
    """Windows code page 950: leads 0x81..0xFE by trails 0x40..0xFE (0x7F..0xA0 empty)."""
    table = []
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            cp = 0
            if trail <= 0x7E or trail >= 0xA1:
                cp = decode_one("cp950", bytes([lead, trail]))
            table.append(cp)

    def at(lead, trail):
        return (lead - 0x81) * 191 + (trail - 0x40)

    # Python's table carries the ETEN extension in 0xC6A1..0xC7FC, which
    # Windows leaves to its user-defined area; drop it before mapping those.
    for lead in (0xC6, 0xC7, 0xC8):
        for trail in range(0xA1 if lead == 0xC6 else 0x40, 0xFF):
            table[at(lead, trail)] = 0
    # User-defined areas in the order Windows gives them private code points.
    pua = 0xE000
    for first, last in ((0xFA, 0xFE), (0x8E, 0xA0), (0x81, 0x8D)):
        for lead in range(first, last + 1):
            for trail in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
                assert table[at(lead, trail)] == 0, hex(lead * 256 + trail)
                table[at(lead, trail)] = pua
                pua += 1
    assert pua == 0xF6B1
    for lead in (0xC6, 0xC7, 0xC8):
        for trail in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
            if lead == 0xC6 and trail < 0xA1:
                continue
            table[at(lead, trail)] = pua
            pua += 1
    assert pua == 0xF849
    return table


def emit_array(out, decl, values, per_line=14):
    out.append(f"{decl} = {{")
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(f"0x{v:04X}" for v in values[i:i + per_line]) + ",")
    out.append("};")


HEADER = """// Declarations of the built-in code page tables; 0 means no character.
// Generated by tools/gen_codepages.py; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folivex::charset::data {

inline constexpr std::size_t SINGLE_BYTE_TABLES = 19;
// Bytes 0x80..0xFF of each single-byte table; bytes 0x01..0x7F are ASCII.
extern const std::uint16_t SINGLE_BYTE_HIGH[SINGLE_BYTE_TABLES][128];

// Code page 932: leads 0x81..0x9F then 0xE0..0xEF, by trails 0x40..0xFC.
inline constexpr std::size_t CP932_TRAILS = 0xFD - 0x40;
inline constexpr std::size_t CP932_SIZE = 47 * CP932_TRAILS;
extern const std::uint16_t CP932[CP932_SIZE];

// JIS X 0212 and KS X 1001 by (row - 1) * 94 + (cell - 1).
extern const std::uint16_t JIS0212[94 * 94];
extern const std::uint16_t KSX1001[94 * 94];

// GB18030 and Big5 two-byte forms: (lead - 0x81) * 191 + (trail - 0x40).
extern const std::uint16_t GB_TWO_BYTE[126 * 191];
extern const std::uint16_t BIG5[126 * 191];

// GB18030 four-byte forms of the Basic Multilingual Plane as runs over their
// linear index: from `first` the code point rises by one per index; a run
// with code point 0 has no characters.
struct GbRun {
    std::uint32_t first;
    std::uint16_t code_point;
};
inline constexpr std::size_t GB_FOUR_BYTE_BMP_RUNS = @RUNS@;
extern const GbRun GB_FOUR_BYTE_BMP[GB_FOUR_BYTE_BMP_RUNS];

}  // namespace folivex::charset::data
"""


def main():
    out = [
        "// Built-in code page tables: the upper halves of the single-byte tables and",
        "// the double-byte tables of the multibyte charsets; 0 means no character.",
        "// Generated by tools/gen_codepages.py from Python's codecs; do not edit.",
        '#include "format/charset/codepages_data.hpp"',
        "",
        "namespace folivex::charset::data {",
        "",
        "const std::uint16_t SINGLE_BYTE_HIGH[SINGLE_BYTE_TABLES][128] = {",
    ]
    for codec, family in SINGLE_BYTE:
        high = single_byte_high(codec, family)
        out.append(f"    // {codec}")
        out.append("    {")
        for i in range(0, 128, 8):
            out.append("        " + ", ".join(f"0x{v:04X}" for v in high[i:i + 8]) + ",")
        out.append("    },")
    out.append("};")
    out.append("")
    emit_array(out, "const std::uint16_t CP932[CP932_SIZE]", cp932())
    out.append("")
    emit_array(out, "const std::uint16_t JIS0212[94 * 94]", jis0212())
    out.append("")
    emit_array(out, "const std::uint16_t KSX1001[94 * 94]", ksx1001())
    out.append("")
    emit_array(out, "const std::uint16_t GB_TWO_BYTE[126 * 191]", gb_two_byte())
    out.append("")
    runs = gb_four_byte_bmp_runs()
    out.append("const GbRun GB_FOUR_BYTE_BMP[GB_FOUR_BYTE_BMP_RUNS] = {")
    for i in range(0, len(runs), 6):
        out.append("    " + " ".join(f"{{{a}, 0x{b:04X}}}," for a, b in runs[i:i + 6]))
    out.append("};")
    out.append("")
    emit_array(out, "const std::uint16_t BIG5[126 * 191]", big5())
    out.append("")
    out.append("}  // namespace folivex::charset::data")
    header = HEADER.replace("@RUNS@", str(len(runs)))
    with open(OUT_HEADER, "w") as f:
        f.write(header)
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")
    print(f"wrote {OUT}; GB18030 four-byte runs: {len(runs)}", file=sys.stderr)


if __name__ == "__main__":
    main()
