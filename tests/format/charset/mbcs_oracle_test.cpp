// Whole code page tables checked against Python's codecs, an implementation
// no one here wrote. Where our reader deliberately reads a byte differently,
// the expected value comes from `deviation` below. Skipped without python3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "format/charset/mbcs.hpp"

using namespace folivex::charset;

namespace {

// Reads "codec hex" lines, writes the single code point each decodes to, or
// -1. "eucjp0208" takes an EUC-JP pair through code page 932, the table our
// EUC-JP reader shares with Shift_JIS.
constexpr const char* ORACLE = R"PY(
import sys
def sjis_of_euc(b):
    j1, j2 = b[0] - 0x80, b[1] - 0x80
    lead = ((j1 + 1) >> 1) + (0x70 if j1 <= 0x5E else 0xB0)
    trail = j2 + (0x1F if j2 <= 0x5F else 0x20) if j1 & 1 else j2 + 0x7E
    return bytes([lead, trail])
with open(sys.argv[1]) as inp, open(sys.argv[2], "w") as out:
    for line in inp:
        codec, hexbytes = line.split()
        b = bytes.fromhex(hexbytes)
        if codec == "eucjp0208":
            codec, b = "cp932", sjis_of_euc(b)
        try:
            s = b.decode(codec)
            out.write("%d\n" % (ord(s) if len(s) == 1 else -1))
        except UnicodeDecodeError:
            out.write("-1\n")
)PY";

// One byte sequence to try on both sides. The codec and seq go to the script as one text line,
// while ours picks the table in our reader, so the two must name the same charset.
struct Probe {
    std::string codec;
    std::vector<std::uint8_t> seq;
    // Which of ours: single-byte table, or multibyte index (+100).
    int ours;
};

// Returns 0 for a pair outside the user areas. The areas follow one another without gaps: leads
// 0xFA..0xFE give 5 * 157 = 0x311 characters, so 0x8E starts at 0xE311. The last pair, 0xC8 0xFE,
// has t = 93 + 63 = 156 and gives 0xF6B1 + 94 + 157 + 156 = 0xF848.
std::uint32_t big5_private_use(unsigned lead, unsigned trail) {
    // Closes the gap between the two trail ranges: 0x40..0x7E become 0..62 and 0xA1..0xFE become
    // 63..156, 157 cells a lead. Trails inside the gap must be filtered out before the call, as
    // probes() does.
    const unsigned t = trail <= 0x7E ? trail - 0x40 : trail - 0xA1 + 63;
    if (lead >= 0xFA) return 0xE000 + (lead - 0xFA) * 157 + t;
    if (lead >= 0x8E && lead <= 0xA0) return 0xE311 + (lead - 0x8E) * 157 + t;
    if (lead <= 0x8D) return 0xEEB8 + (lead - 0x81) * 157 + t;
    // Only the upper half of this row is user area, 94 cells, which is why the next line adds 94.
    // Its lower trails hold ordinary characters and are left to the codec.
    if (lead == 0xC6) return trail >= 0xA1 ? 0xF6B1 + (trail - 0xA1) : 0;
    if (lead == 0xC7 || lead == 0xC8) return 0xF6B1 + 94 + (lead - 0xC7) * 157 + t;
    return 0;
}

// The code point we read where it differs from Python's codec (-1 there
// means no character), or none where we agree.
std::optional<std::uint32_t> deviation(const Probe& p) {
    const std::string& c = p.codec;
    const unsigned b0 = p.seq[0], b1 = p.seq.size() > 1 ? p.seq[1] : 0, b2 = p.seq.size() > 2 ? p.seq[2] : 0;
    if (p.seq.size() == 1) {
        // An optional holding 0 still counts as a deviation, meaning we read no character. It
        // differs from nullopt, which leaves the codec's answer standing.
        if (c.starts_with("iso8859") && b0 >= 0x80 && b0 <= 0x9F) return 0;  // C1 controls are not text
        if (c == "iso8859_7") {
            if (b0 == 0xA1) return 0x02BD;  // 1987 edition
            if (b0 == 0xA2) return 0x02BC;
            if (b0 == 0xA4 || b0 == 0xA5 || b0 == 0xAA) return 0;
        }
        if (c == "iso8859_8") {
            if (b0 == 0xAF) return 0x203E;
            if (b0 == 0xFD || b0 == 0xFE) return 0;
        }
        if (c == "cp1255" && b0 == 0xCA) return 0x05BA;
        return std::nullopt;  // Windows pass-through of C1 is checked against -1 below
    }
    if (c == "euc_jp" && b1 == 0xA2 && b2 == 0xB7) return 0xFF5E;
    if (c == "cp949") {
        // The two user rows join up: 94 cells from 0xE000 end at 0xE05D, and row 0xFE goes on from
        // 0xE05E to 0xE0BB.
        if (b0 == 0xC9) return 0xE000 + (b1 - 0xA1);
        if (b0 == 0xFE) return 0xE05E + (b1 - 0xA1);
        if (b0 == 0xA1 && b1 == 0xA9) return 0x0026;
    }
    if (c == "cp950") {
        if (const std::uint32_t pua = big5_private_use(b0, b1)) return pua;
    }
    if (c == "gb18030" && p.seq == std::vector<std::uint8_t>{0x84, 0x31, 0xA4, 0x39}) return 0;  // U+FFFF
    return std::nullopt;
}

std::vector<Probe> probes() {
    std::vector<Probe> out;
    // The position of a name is the number of our table, so the order must follow the reader's:
    // cp1254 is 7, koi8_r is 9 and cp874 is 18.
    const char* single[] = {"iso8859_2", "iso8859_3",  "iso8859_4", "iso8859_5", "iso8859_6", "iso8859_7", "iso8859_8",
                            "cp1254",    "iso8859_15", "koi8_r",    "koi8_u",    "cp1250",    "cp1251",    "cp1253",
                            "cp1255",    "cp1256",     "cp1257",    "cp1258",    "cp874"};
    for (int t = 0; t < 19; ++t) {
        // Byte 0 is left out because 0 also stands for no character, so comparing it would prove
        // nothing.
        for (unsigned b = 1; b <= 0xFF; ++b) out.push_back({single[t], {static_cast<std::uint8_t>(b)}, t});
    }
    // Walks a rectangle of leads and trails and keeps the pairs the filter accepts. Trails start
    // at 0x40, so the second bytes 0x30..0x39 of GB18030's four-byte form do not get in here.
    auto pairs = [&](const char* codec, int index, unsigned lead_lo, unsigned lead_hi, auto trail_ok) {
        for (unsigned lead = lead_lo; lead <= lead_hi; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (!trail_ok(lead, trail)) continue;
                out.push_back(
                    {codec, {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)}, 100 + index});
            }
        }
    };
    // Leads 0xA0..0xDF are skipped since they do not open a pair in Shift_JIS; 0xB1, for one, is a
    // half-width katakana by itself.
    pairs("cp932", 0, 0x81, 0xEF, [](unsigned lead, unsigned trail) {
        return (lead <= 0x9F || lead >= 0xE0) && trail != 0x7F && trail <= 0xFC;
    });
    const auto euc = [](unsigned lead, unsigned trail) { return lead >= 0xA1 && trail >= 0xA1; };
    pairs("eucjp0208", 1, 0xA1, 0xFE, euc);
    for (unsigned row = 0xA1; row <= 0xFE; ++row) {
        for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
            out.push_back({"euc_jp", {0x8F, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(cell)}, 101});
        }
    }
    // Both bytes start at 0xA1. Below that the codec knows further Hangul pairs, while our reader
    // takes 0x81 before 0x41 as a single control character.
    pairs("cp949", 2, 0xA1, 0xFE, euc);
    pairs("gb18030", 3, 0x81, 0xFE, [](unsigned, unsigned trail) { return trail != 0x7F; });
    pairs("cp950", 4, 0x81, 0xFE, [](unsigned, unsigned trail) { return trail <= 0x7E || trail >= 0xA1; });
    // Spells a linear index as four bytes that count in steps of 10, 126 and 10. For 39419 the
    // digits are 3, 1, 35 and 9, which gives 84 31 A4 39.
    auto four = [&](std::uint32_t i) {
        out.push_back({"gb18030",
                       {static_cast<std::uint8_t>(0x81 + i / 12600), static_cast<std::uint8_t>(0x30 + (i / 1260) % 10),
                        static_cast<std::uint8_t>(0x81 + (i / 10) % 126), static_cast<std::uint8_t>(0x30 + i % 10)},
                       103});
    };
    for (std::uint32_t i = 0; i < 39420; ++i) four(i);
    // Index 189000 is U+10000, with 189000 / 12600 = 15 giving the lead 0x90. Every 251st of the
    // 0x100000 supplementary characters is tried, and as 251 shares no factor with 10 or 126, all
    // the byte positions keep changing. The steps miss the final index, so U+10FFFF is added after
    // the loop.
    for (std::uint32_t i = 189000; i < 189000 + 0x100000; i += 251) four(i);
    four(189000 + 0xFFFFF);
    return out;
}

std::uint32_t ours(const Probe& p) {
    if (p.ours < 100) return single_byte_char(static_cast<std::uint8_t>(p.ours), p.seq[0]);
    const MultibyteChar c = decode_multibyte_char(static_cast<std::uint8_t>(p.ours - 100), p.seq);
    // This value is no code point, so it fails the comparison whatever was expected. An unassigned
    // pair must therefore still be consumed whole: length 2 with code point 0 passes, length 1
    // does not.
    if (c.length != p.seq.size()) return 0xFFFFFFFF;  // not read as one whole character
    return c.code_point;
}

}  // namespace

TEST(MbcsOracle, TablesMatchPythonCodecs) {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    // A folder of its own: the dev and sanitizer builds run this test at once.
    std::string templ = testing::TempDir() + "/mbcs_oracle.XXXXXX";
    // mkdtemp writes the final name over the X's in the string itself, so the path may be copied
    // only after this call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const std::string dir = templ;
    const std::string script = dir + "/mbcs_oracle.py", in = dir + "/mbcs_oracle.in", out = dir + "/mbcs_oracle.out";
    std::ofstream(script) << ORACLE;
    // The same list writes the input and reads the results back. Only the line order ties an
    // answer to its probe.
    const std::vector<Probe> all = probes();
    {
        // The enclosing block closes the stream, and so flushes it, before the script is started.
        std::ofstream f(in);
        static const char* hex = "0123456789abcdef";
        for (const Probe& p : all) {
            f << p.codec << ' ';
            for (std::uint8_t b : p.seq) f << hex[b >> 4] << hex[b & 15];
            f << '\n';
        }
    }
    ASSERT_EQ(std::system(("python3 " + script + " " + in + " " + out).c_str()), 0);
    std::ifstream results(out);
    std::size_t mismatches = 0;
    for (const Probe& p : all) {
        long long python = -2;
        ASSERT_TRUE(results >> python) << "oracle output too short";
        // Maps the script's -1 to our own 0 for no character.
        std::uint32_t expected = python < 0 ? 0 : static_cast<std::uint32_t>(python);
        // Deviations come first, so they win over the pass-through rule. That rule makes 0x81 in
        // cp1250 expect 0x81 although the codec has nothing there.
        if (auto d = deviation(p)) {
            expected = *d;
        } else if (python < 0 && p.ours < 100 && !p.codec.starts_with("iso") && p.seq[0] >= 0x80 && p.seq[0] <= 0x9F) {
            expected = p.seq[0];  // Windows bytes left unassigned in 0x80..0x9F pass through
        }
        const std::uint32_t got = ours(p);
        // The counter sits behind the comparison, so it counts the differences alone. The first 20
        // are printed and the rest show up in the total below.
        if (got != expected && ++mismatches <= 20) {
            std::ostringstream seq;
            for (std::uint8_t b : p.seq) seq << std::hex << int(b) << ' ';
            ADD_FAILURE() << p.codec << " " << seq.str() << "python " << python << " expected " << expected << " got "
                          << got;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // The folder can be removed only once it is empty, so the three files go first.
    std::remove(script.c_str());
    std::remove(in.c_str());
    std::remove(out.c_str());
    ::rmdir(dir.c_str());
}
