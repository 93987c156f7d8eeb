// Any bytes as a style sheet (8-bit, or 16-bit after FF FE): the parse ends,
// every text it reports respects its bound, functions nest at most 16 deep,
// the tokenizer alone advances on every token, and the bytes as a style
// attribute give the same events by the direct reader as by the tokenizer.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/css/lex/parser.hpp"

namespace {

using namespace folivex::css::lex;

// Stops the run as soon as a reported value breaks its limit, and otherwise returns 0 to the
// parser. Events not overridden here keep the base handler's behaviour.
struct Checker : CssHandler {
    // The limit itself is allowed: a text of exactly max bytes passes.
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
        // Depth counts from 0, so 0 to 15 are the sixteen levels allowed. The comma gives the
        // aborting branch an int value, as the conditional needs.
        return depth >= 16 ? (std::abort(), 0) : 0;
    }
};

// Every event with its values, as words, for comparing two parses.
struct Events : CssHandler {
    // Each event opens with its own number, 1 to 13, followed by its values, so two parses agree
    // only if the same events came in the same order.
    std::vector<std::uint32_t> out;
    // The length goes first so that neighbouring texts cannot run together: "ab" then "c" differs
    // from "a" then "bc".
    void text(std::string_view t) {
        out.push_back(static_cast<std::uint32_t>(t.size()));
        for (char c : t) out.push_back(static_cast<unsigned char>(c));
    }
    std::int32_t error(ParseError e, std::uint32_t line, std::uint32_t column) override {
        // Line and column are recorded too, so both readers must place an error at the same spot,
        // not merely report it.
        out.insert(out.end(), {1, static_cast<std::uint32_t>(e), line, column});
        return 0;
    }
    std::int32_t start(ConstructKind k) override {
        // insert returns an iterator; the comma drops it and returns 0 instead.
        return out.insert(out.end(), {2, static_cast<std::uint32_t>(k)}), 0;
    }
    std::int32_t end(ConstructKind k) override { return out.insert(out.end(), {3, static_cast<std::uint32_t>(k)}), 0; }
    std::int32_t property(std::string_view t) override { return out.push_back(4), text(t), 0; }
    std::int32_t number(std::uint32_t s, NumberKind k, std::uint32_t u, std::uint32_t i, std::uint32_t f,
                        std::uint32_t d) override {
        return out.insert(out.end(), {5, s, static_cast<std::uint32_t>(k), u, i, f, d}), 0;
    }
    std::int32_t colour(std::uint32_t rgb) override { return out.insert(out.end(), {6, rgb}), 0; }
    std::int32_t string(std::string_view t) override { return out.push_back(7), text(t), 0; }
    std::int32_t identifier(std::string_view t) override { return out.push_back(8), text(t), 0; }
    std::int32_t uri(std::string_view t) override { return out.push_back(9), text(t), 0; }
    std::int32_t unicode_range(std::uint32_t a, std::uint32_t b) override {
        return out.insert(out.end(), {10, a, b}), 0;
    }
    std::int32_t function(std::uint32_t d, std::uint32_t s, std::string_view t) override {
        return out.insert(out.end(), {11, d, s}), text(t), 0;
    }
    std::int32_t operator_(std::uint32_t c) override { return out.insert(out.end(), {12, c}), 0; }
    std::int32_t important() override { return out.push_back(13), 0; }
};

}  // namespace

// Four passes over the same bytes, each with a parser of its own because a parser carries its
// position along.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    {
        Checker c;
        CssParser p(bytes);
        p.handler = &c;
        parse_events(p);
    }
    {
        // The same bytes again, read as declarations from the first byte, which reaches the
        // property and value code without needing a selector first.
        Checker c;
        CssParser p(bytes);
        p.handler = &c;
        declaration_block(p);
    }
    {
        Events general, direct;
        CssParser g(bytes), d(bytes);
        g.handler = &general;
        d.handler = &direct;
        declaration_block(g);
        style_attribute_block(d);
        // Compared once both are finished, so a difference in any recorded event, value or
        // position counts, as does an extra event at the end.
        if (general.out != direct.out) std::abort();
    }
    // No handler is set, since only the token positions matter here.
    CssParser t(bytes);
    std::size_t last = t.position;
    while (next_token(t)) {
        // Each token must end beyond the one before and within the input. Ends of 3 and then 3
        // abort, so the loop runs at most size times.
        if (t.end <= last || t.end > size) std::abort();
        last = t.end;
    }
    return 0;
}
