// fxwrite: the writing side from the command line, for bit-exact checks.
//   fxwrite text-records IN OUT   the framed text records of IN, end to end
//   fxwrite frame KIND IN OUT     IN framed as record kind KIND (hexadecimal)
//   fxwrite lengths LIMIT COUNT…  the code lengths of the counts, one line
//   fxwrite pdb NAME OUT REC…     a Palm database named NAME of the records
// Exit status 0, 1 when a file cannot be read or written, 2 on bad usage.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/doc/database.hpp"
#include "format/write/deflate.hpp"
#include "format/write/framing.hpp"
#include "format/write/text_records.hpp"

namespace {

using ByteVec = std::vector<std::uint8_t>;
namespace w = folivex::write;

constexpr int EXIT_USAGE = 2;

constexpr char HELP[] = R"(fxwrite: the document writer's pieces from the command line, for bit-exact
checks against other tools. Exit status 0, 1 when a file cannot be read or
written, 2 on bad usage.
usage:
  fxwrite text-records IN OUT   the bytes of IN as compressed, framed text
                                records, written to OUT end to end
  fxwrite frame KIND IN OUT     the bytes of IN framed as a record of kind KIND
                                (hexadecimal, 00 to ff), written to OUT
  fxwrite lengths LIMIT COUNT...
                                the Huffman code lengths (at most LIMIT bits,
                                1 to 15) of symbols with these counts, one line
  fxwrite pdb NAME OUT REC...   a Palm database named NAME holding the files
                                REC... as its records, written to OUT
  fxwrite --help                this text
)";

// Thrown by the helpers and subcommands and caught in main, which prints the text to stderr and
// returns the status. The default of 1 suits file errors; usage errors pass EXIT_USAGE explicitly.
struct Failure {
    std::string text;
    int status = 1;
};

// Binary mode keeps every byte as stored, which bit-exact checks depend on. An empty file gives an
// empty vector, not an error.
ByteVec read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{fmt::format("cannot open {}", path)};
    return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const ByteVec& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test brings out errors on data still in the stream's buffer; left to the
    // destructor, they would go unreported and the exit status would be 0.
    if (!out.flush()) throw Failure{fmt::format("cannot write {}", path)};
}

// Accepts the text only if all of it is a number no greater than max: in base 10, "12a" stops
// from_chars at the "a", so end falls short and the text is refused. Signs and leading spaces are
// refused too. There is no lower bound, so callers must rule out zero themselves.
unsigned long parse_number(std::string_view s, int base, unsigned long max, const char* what) {
    // from_chars does not take a base prefix: "0x1F" would parse as 0 and stop at the "x". A bare
    // "0x" becomes empty here and is refused below.
    if (base == 16 && (s.starts_with("0x") || s.starts_with("0X"))) s.remove_prefix(2);
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || v > max)
        throw Failure{fmt::format("bad {}: {}", what, s), EXIT_USAGE};
    return v;
}

int text_records(const std::vector<std::string>& args) {
    if (args.size() != 2) throw Failure{"usage: fxwrite text-records IN OUT", EXIT_USAGE};
    ByteVec out;
    // Records are joined with no separator or length between them, so the output shows their bytes
    // but not where each one ends.
    for (const auto& r : w::text_records::text_records(read_file(args[0]))) out.insert(out.end(), r.begin(), r.end());
    write_file(args[1], out);
    return 0;
}

int frame(const std::vector<std::string>& args) {
    if (args.size() != 3) throw Failure{"usage: fxwrite frame KIND IN OUT", EXIT_USAGE};
    // The limit of 0xFF makes the narrowing cast lossless.
    const auto kind = static_cast<std::uint8_t>(parse_number(args[0], 16, 0xFF, "kind"));
    write_file(args[2], w::framing::frame_record(kind, read_file(args[1])));
    return 0;
}

int lengths(const std::vector<std::string>& args) {
    if (args.size() < 2) throw Failure{"usage: fxwrite lengths LIMIT COUNT...", EXIT_USAGE};
    const auto limit = static_cast<unsigned>(parse_number(args[0], 10, 15, "limit"));
    if (limit == 0) throw Failure{"bad limit: 0", EXIT_USAGE};
    // The first count, args[1], lands at index 0. The cast below wraps, so 65536 is stored as 0
    // and 65537 as 1, while a count above 32 bits is refused as bad usage.
    std::vector<std::uint16_t> counts;
    // Counts are taken modulo 65 536, as the coder keeps them.
    for (std::size_t i = 1; i < args.size(); ++i)
        counts.push_back(static_cast<std::uint16_t>(parse_number(args[i], 10, 0xFFFFFFFFul, "count")));
    std::string line;
    for (auto l : w::deflate::code_lengths(counts, limit)) line += fmt::format("{}{}", line.empty() ? "" : " ", l);
    fmt::print("{}\n", line);
    return 0;
}

int pdb(const std::vector<std::string>& args) {
    if (args.size() < 2) throw Failure{"usage: fxwrite pdb NAME OUT REC...", EXIT_USAGE};
    std::vector<ByteVec> records;
    for (std::size_t i = 2; i < args.size(); ++i) records.push_back(read_file(args[i]));
    const auto db = folivex::doc::database::serialise(args[0], records);
    // An empty result is how serialise reports failure. The test comes before write_file, so an
    // existing OUT is not truncated when the database cannot be built.
    if (db.bytes.empty())
        throw Failure{fmt::format("the database is too large: {} records (at most 65535), or over 4 GiB of data",
                                  db.record_count)};
    write_file(args[1], db.bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> all(argv + 1, argv + argc);
    if (all.empty()) {
        std::fputs("usage: fxwrite text-records|frame|lengths|pdb ...\n", stderr);
        return EXIT_USAGE;
    }
    if (all.size() == 1 && all[0] == "--help") {
        std::fputs(HELP, stdout);
        return 0;
    }
    // The command word is dropped, so args[0] in each subcommand is its first operand.
    const std::vector<std::string> args(all.begin() + 1, all.end());
    try {
        if (all[0] == "text-records") return text_records(args);
        if (all[0] == "frame") return frame(args);
        if (all[0] == "lengths") return lengths(args);
        if (all[0] == "pdb") return pdb(args);
        // Thrown inside the try so that an unknown command takes the same path as other failures:
        // message on stderr, status 2.
        throw Failure{fmt::format("unknown command: {}", all[0]), EXIT_USAGE};
    } catch (const Failure& f) {
        fmt::print(stderr, "error: {}\n", f.text);
        return f.status;
    }
}
