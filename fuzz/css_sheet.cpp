// Any bytes as a style sheet (8-bit, or 16-bit after FF FE): the parse ends,
// every text it reports respects its bound, functions nest at most 16 deep,
// and the tokenizer alone advances on every token.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/css/lex/parser.hpp"

namespace {

using namespace folivex::css::lex;

struct Checker : CssHandler {
    static void bound(std::string_view t, std::size_t max) {
        if (t.size() > max) std::abort();
    }
    std::int32_t import_url(std::string_view t) override { return bound(t, TOKEN_TEXT_MAX), 0; }
    std::int32_t page_selector(std::string_view a, std::string_view b) override {
        bound(a, 255);
        bound(b, TOKEN_TEXT_MAX);
        return 0;
    }
    std::int32_t element(std::string_view t) override { return bound(t, TOKEN_TEXT_MAX), 0; }
    std::int32_t attribute_condition(std::string_view a, std::uint32_t m, std::uint32_t, std::string_view v) override {
        bound(a, 255);
        bound(v, TOKEN_TEXT_MAX);
        if (m < 1 || m > 4) std::abort();
        return 0;
    }
    std::int32_t pseudo_condition(std::uint32_t, std::string_view a, std::string_view b) override {
        bound(a, 255);
        bound(b, TOKEN_TEXT_MAX);
        return 0;
    }
    std::int32_t property(std::string_view t) override { return bound(t, TOKEN_TEXT_MAX), 0; }
    std::int32_t colour(std::uint32_t rgb) override { return rgb > 0xFFFFFF ? (std::abort(), 0) : 0; }
    std::int32_t function(std::uint32_t depth, std::uint32_t, std::string_view) override {
        return depth >= 16 ? (std::abort(), 0) : 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    {
        Checker c;
        CssParser p(bytes);
        p.handler = &c;
        parse_events(p);
    }
    {
        Checker c;
        CssParser p(bytes);
        p.handler = &c;
        declaration_block(p);
    }
    CssParser t(bytes);
    std::size_t last = t.position;
    while (next_token(t)) {
        if (t.end <= last || t.end > size) std::abort();
        last = t.end;
    }
    return 0;
}
