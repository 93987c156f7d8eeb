// The text the search benchmarks run on: 64 MiB of French-like UTF-8,
// words drawn from a small list with accents (two words in 25 are
// "ordinateur" in either case), a line break after about one word in eleven.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace folivex::bench {

inline constexpr std::size_t FRENCH_TEXT_BYTES = 64u << 20;

inline std::string french_text() {
    const char* words[] = {"le",        "la",      "été",    "café",        "mémoire", "ordinateur", "Ordinateur",
                           "données",   "fenêtre", "écran",  "ÉCRAN",       "lecture", "document",   "à",
                           "après",     "très",    "garçon", "naïf",        "où",      "fichier",    "recherche",
                           "caractère", "texte",   "page",   "bibliothèque"};
    std::string s;
    s.reserve(FRENCH_TEXT_BYTES + 64);
    std::uint32_t x = 7;
    while (s.size() < FRENCH_TEXT_BYTES) {
        x = x * 1103515245 + 12345;
        s += words[(x >> 8) % std::size(words)];
        s += (x >> 20) % 11 == 0 ? ".\n" : " ";
    }
    s.resize(FRENCH_TEXT_BYTES);
    return s;
}

}  // namespace folivex::bench
