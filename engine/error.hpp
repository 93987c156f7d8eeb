// The conversion engine's error value and its report texts.
// An EngineError is either a 32-bit status code in the HRESULT style or a
// refusal naming the routine of the outside converter whose case the engine
// does not reproduce; both are plain data that own nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace folivex::engine {

class EngineError {
public:
    // A status code; values with the top bit clear are answers, not failures.
    struct Code {
        std::uint32_t value = 0;
        friend bool operator==(const Code&, const Code&) = default;
    };

    // A case the engine does not convert. Both texts are string constants:
    // the origin is "FUN_" and eight lower-case hexadecimal digits.
    struct Unsupported {
        std::string_view origin;
        std::string_view reason;

        template <std::size_t N, std::size_t M>
        constexpr Unsupported(const char (&origin_text)[N], const char (&reason_text)[M])
            : origin(origin_text, N - 1), reason(reason_text, M - 1) {
            static_assert(N == 13, "an origin is FUN_ and eight hexadecimal digits");
        }
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };

    constexpr EngineError(Code c) : value_(c) {}
    constexpr EngineError(Unsupported u) : value_(u) {}

    static constexpr EngineError code(std::uint32_t value) { return EngineError(Code{value}); }
    template <std::size_t N, std::size_t M>
    static constexpr EngineError unsupported(const char (&origin)[N], const char (&reason)[M]) {
        return EngineError(Unsupported(origin, reason));
    }

    constexpr bool is_code() const { return std::holds_alternative<Code>(value_); }
    constexpr bool is_unsupported() const { return std::holds_alternative<Unsupported>(value_); }
    // The status code; 0 for a refusal.
    constexpr std::uint32_t status() const { return is_code() ? std::get<Code>(value_).value : 0; }
    // The refusal's texts; empty for a code.
    constexpr std::string_view origin() const {
        return is_unsupported() ? std::get<Unsupported>(value_).origin : std::string_view{};
    }
    constexpr std::string_view reason() const {
        return is_unsupported() ? std::get<Unsupported>(value_).reason : std::string_view{};
    }

    // A refusal as "{origin}: {reason}" (the report's "reason" note); a code
    // as "the conversion of the file stopped with the DLL code 0x{:08x}".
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
inline constexpr std::uint32_t NOT_ESTABLISHED = 0xFFFFFFFF;
}  // namespace status

}  // namespace folivex::engine
