// Display texts of FormatError and the debug escaping of raw bytes that
// NotISilo shows. Character classes come from ICU so they track Unicode.
#include "format/read/error.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace folivex::read {

namespace {

void append_utf8(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, U8_MAX_LENGTH, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(len));
}

}  // namespace

std::string escaped(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    std::int32_t i = 0;
    bool first = true;
    while (i < length) {
        UChar32 c;
        // Each invalid sequence (a maximal ill-formed subpart) becomes U+FFFD.
        U8_NEXT_OR_FFFD(s, i, length, c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                // A combining mark at the start would attach to whatever text
                // comes before the escaped string, so it is written as a code.
                if (!u_isprint(c) || (first && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    append_utf8(out, c);
        }
        first = false;
    }
    return out;
}

std::string FormatError::message() const {
    switch (kind_) {
        case Kind::Truncated:
            return fmt::format("truncated file: {}", phrase_);
        case Kind::Damaged:
            return fmt::format("damaged file: {}", phrase_);
        case Kind::NotISilo: {
            const auto* p = reinterpret_cast<const char*>(type_creator_.data());
            return fmt::format("not an iSilo document (type/creator {})",
                               escaped(std::string_view(p, type_creator_.size())));
        }
        case Kind::Unsupported:
            return fmt::format("unsupported document format: {}", phrase_);
        case Kind::PasswordProtected:
            return "password-protected iSilo document: not supported";
        case Kind::PageTooLarge:
            return fmt::format("page too large: {} bytes of text, at most {} MiB per page", bytes_, limit_ / 1048576u);
    }
    return {};
}

}  // namespace folivex::read
