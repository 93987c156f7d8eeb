// Text into the document charset, URL scheme codes, and the Builder's
// creation (the two default styles interned first).
#include <algorithm>
#include <cstring>

#include "engine/doc/builder/builder.hpp"
#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/large_memory.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::doc::builder {

namespace charset_id = text::charset_id;

bool is_code_page(std::uint32_t charset) {
    return charset == charset_id::US_ASCII || charset == charset_id::ISO_8859_1 || charset == charset_id::WINDOWS_1252;
}

void reserve_more(Bytes& out, std::size_t more) {
    const std::size_t need = out.size() + more;
    if (need <= out.capacity()) return;
    reserve_huge(out, std::max(need, out.capacity() * 2));
}

Builder::Builder() {
    block_slots.fill(-1);
    intern_paragraph_style(*this, ParagraphStyle{});
    intern_character_style(*this, CharacterStyle{});
}

Status_or<void> encode_utf16_text_into(std::uint32_t charset, std::span<const std::uint16_t> units, Bytes& out) {
    const std::size_t base = out.size();
    const std::size_t n = units.size();
    switch (charset) {
        case charset_id::NONE:
            reserve_more(out, n);
            for (std::uint16_t u : units)
                if (u < 0x100) out.push_back(static_cast<std::uint8_t>(u));
            return {};
        case charset_id::UTF_8: {
            // A surrogate pair is one 4-byte sequence and a lone surrogate
            // U+FFFD: three bytes per surrogate would be invalid UTF-8.
            // Encoded through a stack buffer: growing `out` by resize would
            // zero-fill bytes that are overwritten at once.
            constexpr std::size_t SLICE = 512;
            char buf[3 * SLICE + 4];
            std::size_t i = 0;
            while (i < n) {
                const std::size_t stop = std::min(n, i + SLICE);
                char* d = buf;
                for (; i < stop; ++i) {
                    const std::uint16_t u = units[i];
                    if (u < 0x80) {
                        *d++ = static_cast<char>(u);
                        continue;
                    }
                    char32_t c = u;
                    if ((u & 0xF800) == 0xD800) {
                        if (u <= 0xDBFF && i + 1 < n && (units[i + 1] & 0xFC00) == 0xDC00) {
                            c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                            ++i;
                        } else {
                            c = 0xFFFD;
                        }
                    }
                    d = utf8::put(d, c);
                }
                out.insert(out.end(), buf, d);
            }
            return {};
        }
        case charset_id::UTF_16LE:
        case charset_id::UTF_16:
            out.resize(base + 2 * n);
            for (std::size_t i = 0; i < n; ++i) bytes::put16_le(out, base + 2 * i, units[i]);
            return {};
        default:
            break;
    }
    if (!is_code_page(charset)) {
        // UTF-16BE fails even for an empty text; the others give an empty result.
        if (n == 0 && charset != charset_id::UTF_16BE) return {};
        return std::unexpected(Status::FAIL);
    }
    // The whole text in one pass: a high surrogate closing it is left
    // unconsumed and passed alone again, which fails.
    std::size_t i = 0;
    while (i < n) {
        const std::size_t used = text::codec::encode_into(units.subspan(i), true, out);
        if (used == 0) {
            out.resize(base);
            return std::unexpected(Status::FAIL);
        }
        i += used;
    }
    return {};
}

Status_or<Bytes> encode_utf16_text(std::uint32_t charset, std::span<const std::uint16_t> units) {
    Bytes out;
    if (auto s = encode_utf16_text_into(charset, units, out); !s) return std::unexpected(s.error());
    return out;
}

Status_or<void> encode_latin1_text_into(std::uint32_t charset, ByteView bytes, Bytes& out) {
    const std::size_t base = out.size();
    const std::size_t n = bytes.size();
    switch (charset) {
        case charset_id::NONE:
            out.insert(out.end(), bytes.begin(), bytes.end());
            return {};
        case charset_id::UTF_8:
            reserve_more(out, 2 * n);
            for (std::size_t i = 0; i < n;) {
                // ASCII as it is, a run at a time.
                const std::size_t run = utf8::ascii_run(bytes.data() + i, n - i);
                out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                           bytes.begin() + static_cast<std::ptrdiff_t>(i + run));
                i += run;
                if (i == n) break;
                const std::uint8_t c = bytes[i++];
                out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
                out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
            }
            return {};
        case charset_id::UTF_16BE:
            for (std::uint8_t c : bytes) bytes::put16(out, c);
            return {};
        case charset_id::UTF_16LE:
        case charset_id::UTF_16:
            for (std::uint8_t c : bytes) bytes::put16_le(out, c);
            return {};
        default:
            break;
    }
    if (!is_code_page(charset)) {
        if (n == 0) return {};
        return std::unexpected(Status::FAIL);
    }
    // A Latin-1 byte is one code point below U+0100: never a surrogate, so
    // each byte gives exactly one byte, through a table of 256.
    static const std::array<std::uint8_t, 256> LATIN1 = [] {
        std::array<std::uint16_t, 256> units;
        for (std::size_t c = 0; c < units.size(); ++c) units[c] = static_cast<std::uint16_t>(c);
        Bytes encoded;
        text::codec::encode_into(units, false, encoded);
        std::array<std::uint8_t, 256> t;
        std::copy(encoded.begin(), encoded.end(), t.begin());
        return t;
    }();
    // Code pages that keep ASCII as it is (all but a few; NUL has no byte
    // of its own) copy its runs.
    static const bool ASCII_KEPT = [] {
        for (std::size_t c = 1; c < 0x80; ++c)
            if (LATIN1[c] != c) return false;
        return true;
    }();
    out.resize(base + n);
    std::uint8_t* d = out.data() + base;
    std::size_t i = 0;
    if (ASCII_KEPT) {
        i = utf8::ascii_run(bytes.data(), n);
        if (const void* nul = i != 0 ? std::memchr(bytes.data(), 0, i) : nullptr)
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes.data());
        if (i != 0) std::memcpy(d, bytes.data(), i);
    }
    for (; i < n; ++i) d[i] = LATIN1[bytes[i]];
    return {};
}

Status_or<Bytes> encode_latin1_text(std::uint32_t charset, ByteView bytes) {
    Bytes out;
    if (auto s = encode_latin1_text_into(charset, bytes, out); !s) return std::unexpected(s.error());
    return out;
}

std::uint32_t url_scheme(ByteView url) {
    struct Scheme {
        std::string_view name;
        std::uint32_t code;
    };
    static constexpr Scheme SCHEMES[] = {
        {"file", scheme::FILE},
        {"ftp", scheme::FTP},
        {"gopher", scheme::GOPHER},
        {"http", scheme::HTTP},
        {"https", scheme::HTTPS},
        {"isilo", scheme::ISILO},
        {"javascript", scheme::JAVASCRIPT},
        {"mailto", scheme::MAILTO},
        {"news", scheme::NEWS},
        {"nntp", scheme::NNTP},
        {"prospero", scheme::PROSPERO},
        {"sms", scheme::SMS},
        {"tel", scheme::TEL},
        {"telnet", scheme::TELNET},
        {"wais", scheme::WAIS},
    };
    // Most names are file URLs: those are told at once. Setting bit 5 folds
    // exactly the two cases of a letter onto its lower case and nothing
    // else onto these four letters.
    if (url.size() >= 5 && url[4] == ':' && (url[0] | 0x20) == 'f' && (url[1] | 0x20) == 'i' &&
        (url[2] | 0x20) == 'l' && (url[3] | 0x20) == 'e')
        return scheme::FILE;
    std::size_t i = 0;
    for (; i < url.size(); ++i) {
        const std::uint8_t c = url[i];
        if (c == ':') break;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return 0;
    }
    if (i == url.size() || i > 10) return 0;
    char lower[10];
    for (std::size_t k = 0; k < i; ++k) {
        const std::uint8_t c = url[k];
        lower[k] = static_cast<char>(ascii::lower(c));
    }
    const std::string_view key(lower, i);
    const auto it = std::lower_bound(std::begin(SCHEMES), std::end(SCHEMES), key,
                                     [](const Scheme& s, std::string_view k) { return s.name < k; });
    return it != std::end(SCHEMES) && it->name == key ? it->code : 0;
}

void push_external_document(std::vector<ExternalDocumentEntry>& list, const ExternalDocumentOption& option) {
    auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    list.push_back({text(option.first), text(option.second), text(option.third), 0, NONE, option.lookup_mode,
                    option.keep_prefix, option.whole_url});
}

}  // namespace folivex::doc::builder
