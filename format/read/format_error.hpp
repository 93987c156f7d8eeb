// FormatError: the one error value of the whole reading side, and the element
// of a page's anomalies. Small and copyable: phrases are static texts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace folivex::read {

class FormatError {
public:
    enum class Kind : std::uint8_t { Truncated, Damaged, NotISilo, Unsupported, PasswordProtected, PageTooLarge };

    static constexpr FormatError truncated(std::string_view phrase) { return {Kind::Truncated, phrase}; }
    static constexpr FormatError damaged(std::string_view phrase) { return {Kind::Damaged, phrase}; }
    static constexpr FormatError unsupported(std::string_view phrase) { return {Kind::Unsupported, phrase}; }
    static constexpr FormatError password_protected() { return {Kind::PasswordProtected, {}}; }
    static FormatError not_isilo(std::array<std::uint8_t, 8> type_creator) {
        FormatError e{Kind::NotISilo, {}};
        e.type_creator_ = type_creator;
        return e;
    }
    static constexpr FormatError page_too_large(std::uint32_t bytes, std::uint32_t limit) {
        FormatError e{Kind::PageTooLarge, {}};
        e.bytes_ = bytes;
        e.limit_ = limit;
        return e;
    }

    constexpr Kind kind() const { return kind_; }
    // The static phrase of Truncated, Damaged and Unsupported; empty otherwise.
    constexpr std::string_view phrase() const { return phrase_; }
    constexpr const std::array<std::uint8_t, 8>& type_creator() const { return type_creator_; }
    constexpr std::uint32_t page_bytes() const { return bytes_; }
    constexpr std::uint32_t page_limit() const { return limit_; }

    // The display text, e.g. "truncated file: record 0".
    std::string message() const;

    friend bool operator==(const FormatError&, const FormatError&) = default;

private:
    constexpr FormatError(Kind k, std::string_view phrase) : kind_(k), phrase_(phrase) {}

    Kind kind_;
    std::string_view phrase_;  // always a string literal
    std::array<std::uint8_t, 8> type_creator_{};
    std::uint32_t bytes_ = 0;
    std::uint32_t limit_ = 0;
};

template <class T>
using Result = std::expected<T, FormatError>;

// What a page decoder notes of a damaged page it still shows: each problem
// that spoiled a part of the page, no two equal, in the order met.
using Anomalies = std::vector<FormatError>;
// Appends unless an equal anomaly is already there.
void push_anomaly(Anomalies& anomalies, const FormatError& anomaly);

// Bytes decoded as UTF-8 (invalid sequences become U+FFFD) and written with
// debug escapes: \\ \' \" \t \r \n \0, and \u{hex} for any other character
// that is not printable or for a combining mark at the start.
std::string escaped(std::string_view bytes);

// Raw bytes of a file quoted in a message: printable ASCII as it is (a
// backslash doubled), every other byte as \xNN, so that no control byte or
// broken sequence reaches a screen or a log.
std::string quoted_bytes(std::string_view bytes);

}  // namespace folivex::read
