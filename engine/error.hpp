// The conversion engine's error value, its warnings and its report texts.
// An EngineError ends a conversion and nothing is written: it is either a
// 32-bit status code in the HRESULT style or a refusal that says, in plain
// words, what in the input (or which check of our own) stops the document.
// A Warning names a feature left out of a document that is still written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace folivex::engine {

class EngineError {
public:
    // A status code; values with the top bit clear are answers, not failures.
    struct Code {
        std::uint32_t value = 0;
        friend bool operator==(const Code&, const Code&) = default;
    };

    // A document the engine refuses. Both texts are string constants. The
    // origin names this code's module and operation ("convert/tags: list item", after the folder and file)
    // or is empty; the reason says what in the input cannot be converted, or,
    // for an internal check, which check of ours failed.
    struct Unsupported {
        std::string_view origin;
        std::string_view reason;
        bool internal = false;

        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };

    constexpr EngineError(Code c) : value_(c) {}
    constexpr EngineError(Unsupported u) : value_(u) {}

    static constexpr EngineError code(std::uint32_t value) { return EngineError(Code{value}); }
    // Something in the input the format cannot hold.
    template <std::size_t N, std::size_t M>
    static constexpr EngineError unsupported(const char (&origin)[N], const char (&reason)[M]) {
        return EngineError(Unsupported{std::string_view(origin, N - 1), std::string_view(reason, M - 1), false});
    }
    // A consistency check of the converter's own that failed: never the
    // input's fault, so the text asks for the file.
    template <std::size_t N, std::size_t M>
    static constexpr EngineError internal(const char (&origin)[N], const char (&what)[M]) {
        return EngineError(Unsupported{std::string_view(origin, N - 1), std::string_view(what, M - 1), true});
    }

    constexpr bool is_code() const { return std::holds_alternative<Code>(value_); }
    constexpr bool is_unsupported() const { return std::holds_alternative<Unsupported>(value_); }
    constexpr bool is_internal() const { return is_unsupported() && std::get<Unsupported>(value_).internal; }
    // The status code; 0 for a refusal.
    constexpr std::uint32_t status() const { return is_code() ? std::get<Code>(value_).value : 0; }
    // The refusal's texts; empty for a code.
    constexpr std::string_view origin() const {
        return is_unsupported() ? std::get<Unsupported>(value_).origin : std::string_view{};
    }
    constexpr std::string_view reason() const {
        return is_unsupported() ? std::get<Unsupported>(value_).reason : std::string_view{};
    }

    // A refusal's sentence: its reason, or "an internal check of the converter
    // failed ({reason}); please report this file"; a code as "the conversion
    // stopped with status 0x{:08x}".
    std::string message() const;

    friend bool operator==(const EngineError&, const EngineError&) = default;

private:
    std::variant<Code, Unsupported> value_;
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

// One named note of a report text; both texts are borrowed while formatting.
struct ReportNote {
    std::string_view key;
    std::string_view value;
};

// "{level}: {message}", then "\n  {key}: {value}" per note; nothing else.
std::string format_report(std::string_view level, std::string_view message, std::span<const ReportNote> notes = {});

// What a conversion left out of a document that it still writes. Each kind
// is reported once per conversion, with the number of times it was met and
// the file where it was met first.
class Warnings {
public:
    // The file the next warnings are met in (the page being converted).
    void set_file(std::string file) { file_ = std::move(file); }
    const std::string& file() const { return file_; }
    // `what` names the feature in plain words ("a `<select>` form control").
    void add(std::string_view what);
    // The same for a feature of another file than the page (an image's):
    // `file` is noted when the kind is first met; the page stays current.
    void add_for(std::string_view file, std::string_view what);
    // A warning that is already a report text, kept as it is.
    void add_text(std::string text) { texts_.push_back(std::move(text)); }
    // A line for the log about a choice the conversion made on its own (the
    // charset it found for a page): "note: {message}" with the note "file"
    // when known. An empty message adds nothing.
    void add_note(std::string_view message);
    bool empty() const { return entries_.empty() && texts_.empty(); }
    // Times `what` was met; 0 when never.
    std::size_t count(std::string_view what) const;
    // One report text per kind, first met first, then the texts kept as
    // they are: "warning: left out: {what}" with the notes "file" (when
    // known) and "times" (when more than one).
    std::vector<std::string> report_texts() const;

private:
    struct Entry {
        std::string what;
        std::string file;
        std::size_t count = 0;
    };
    std::string file_;
    std::vector<Entry> entries_;
    std::vector<std::string> texts_;
};

// Status codes the engine raises, by meaning.
namespace status {
inline constexpr std::uint32_t PAST_LIMIT = 0x80000000;
inline constexpr std::uint32_t OUT_OF_RANGE = 0x8007000B;
inline constexpr std::uint32_t NO_SUCH_RECORD = 0x86010003;
inline constexpr std::uint32_t STORE_FULL = 0x86010008;
inline constexpr std::uint32_t PIXEL_SIZE = 0x84010001;
inline constexpr std::uint32_t PIXEL_PLANE = 0x84010002;
inline constexpr std::uint32_t PIXEL_POSITION = 0x84010003;
inline constexpr std::uint32_t PIXEL_NOT_RGB = 0x84010004;
// A value our own code never hands on: a broken consistency check.
inline constexpr std::uint32_t INTERNAL_CHECK = 0xFFFFFFFF;
}  // namespace status

}  // namespace folivex::engine
