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
#include <type_traits>
#include <vector>

namespace folivex::engine {

// The plain words of a status case: what in the input stops the document,
// or, for a check of our own (`internal`), which check failed.
struct StatusText {
    std::string_view words;
    bool internal = false;
};

// A stage's status enum: an enum class whose `sentence` (found beside it)
// gives each case its StatusText.
template <class E>
concept StageStatus = std::is_enum_v<E> && requires(E e) {
    { sentence(e) } -> std::same_as<StatusText>;
};

// The status codes every stage may raise, by meaning.
enum class Status : std::uint32_t {
    PAST_LIMIT = 0x80000000,
    OUT_OF_RANGE = 0x8007000B,
    NO_SUCH_RECORD = 0x86010003,
    STORE_FULL = 0x86010008,
    // A value our own code never hands on: a broken consistency check.
    INTERNAL_CHECK = 0xFFFFFFFF,
};

constexpr StatusText sentence(Status s) {
    switch (s) {
        case Status::PAST_LIMIT:
            return {"a page, address or image past one of the engine's size limits"};
        case Status::OUT_OF_RANGE:
            return {"a position outside the record or list it should lie in", true};
        case Status::NO_SUCH_RECORD:
            return {"a record the writer asked for does not exist", true};
        case Status::STORE_FULL:
            return {"more than 65,535 records: the document is too large for the format"};
        case Status::INTERNAL_CHECK:
            return {"a value the converter never hands on came back", true};
    }
    return {};
}

// What tells the stages' status enums apart: one object per enum, whose
// address an error raised as one of its cases keeps. Two stages may give one
// value to cases that mean different things (0x80000000 is a limit of the
// engine, a name too long for the document stage, an area past the end for
// the image stage), so an error is a case of one stage only.
template <StageStatus E>
inline constexpr char stage_tag = 0;

// The u32 value of a status case, as a report shows it.
template <StageStatus E>
constexpr std::uint32_t value(E e) {
    return static_cast<std::uint32_t>(e);
}

// A word of format/write's Store as the engine-wide case of the same value;
// a word the Store never answers is a broken check of ours.
constexpr Status store_status(std::uint32_t word) {
    for (Status s : {Status::PAST_LIMIT, Status::OUT_OF_RANGE, Status::NO_SUCH_RECORD, Status::STORE_FULL})
        if (static_cast<std::uint32_t>(s) == word) return s;
    return Status::INTERNAL_CHECK;
}

class EngineError {
public:
    // A document the engine refuses. Both texts are string constants. The
    // origin names this code's module and operation ("convert/walk/tags: list item", after the folder and file)
    // or is empty; the reason says what in the input cannot be converted, or,
    // for an internal check, which check of ours failed.
    struct Unsupported {
        std::string_view origin;
        std::string_view reason;
        bool internal = false;

        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };

    constexpr EngineError(Unsupported u)
        : unsupported_(true), origin_(u.origin), reason_(u.reason), internal_(u.internal) {}
    // A stage's status, with its sentence.
    template <StageStatus E>
    constexpr EngineError(E e)
        : status_(static_cast<std::uint32_t>(e)),
          stage_(&stage_tag<E>),
          reason_(sentence(e).words),
          internal_(sentence(e).internal) {}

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

    constexpr bool is_code() const { return !unsupported_; }
    constexpr bool is_unsupported() const { return unsupported_; }
    constexpr bool is_internal() const { return unsupported_ && internal_; }
    // The status code; 0 for a refusal.
    constexpr std::uint32_t status() const { return unsupported_ ? 0 : status_; }
    // The refusal's texts; empty for a code.
    constexpr std::string_view origin() const { return unsupported_ ? origin_ : std::string_view{}; }
    constexpr std::string_view reason() const { return unsupported_ ? reason_ : std::string_view{}; }
    // A refusal, or a code whose case has a sentence: its message says what
    // stops the document rather than a bare status.
    constexpr bool says_why() const { return unsupported_ || !reason_.empty(); }

    // A refusal's sentence: its reason, or "an internal check of the converter
    // failed ({reason}); please report this file"; a code the same from its
    // case's sentence, and only a code no stage names as "the conversion
    // stopped with status 0x{:08x}".
    std::string message() const;

    // Two codes are equal when they are the same case of the same stage.
    friend constexpr bool operator==(const EngineError& a, const EngineError& b) {
        if (a.unsupported_ != b.unsupported_) return false;
        if (!a.unsupported_) return a.stage_ == b.stage_ && a.status_ == b.status_;
        return a.origin_ == b.origin_ && a.reason_ == b.reason_ && a.internal_ == b.internal_;
    }
    // True when the error is that case of that stage: a case of another
    // stage with the same value is not it.
    template <StageStatus E>
    friend constexpr bool operator==(const EngineError& a, E e) {
        return !a.unsupported_ && a.stage_ == &stage_tag<E> && a.status_ == static_cast<std::uint32_t>(e);
    }

private:
    // A refusal, or a code.
    bool unsupported_ = false;
    std::uint32_t status_ = 0;
    const char* stage_ = nullptr;  // a code's stage: its enum's `stage_tag`
    // The refusal's texts; for a code raised as a stage's status, its
    // sentence in `reason_`, and `internal_` when it names a check of ours.
    std::string_view origin_{};
    std::string_view reason_{};
    bool internal_ = false;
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

// The one collector of a conversion's warnings (the builder of the
// conversion holds it): what the conversion left out of a document that it
// still writes, each kind reported once per conversion with the number of
// times it was met and the file where it was met first; ready-made reports
// (a source not converted, the assembly's); and notes for the log.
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
    // A warning that is already a report text, kept as it is; these come
    // first in the report texts.
    void add_report(std::string text) { reports_.push_back(std::move(text)); }
    // A line for the log about a choice the conversion made on its own (the
    // charset it found for a page): "note: {message}" with the note "file"
    // when known. An empty message adds nothing.
    void add_note(std::string_view message);
    bool empty() const { return entries_.empty() && reports_.empty() && texts_.empty(); }
    // Times `what` was met; 0 when never.
    std::size_t count(std::string_view what) const;
    // The ready-made reports in the order given, then one report text per
    // kind, first met first: "warning: left out: {what}" with the notes
    // "file" (when known) and "times" (when more than one); then the notes.
    std::vector<std::string> report_texts() const;

private:
    struct Entry {
        std::string what;
        std::string file;
        std::size_t count = 0;
    };
    std::string file_;
    std::vector<std::string> reports_;
    std::vector<Entry> entries_;
    std::vector<std::string> texts_;  // the notes
};

}  // namespace folivex::engine
