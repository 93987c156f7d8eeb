// The navigation history: the reading positions that jumps leave behind, so
// that Back and Forward return to them, also across documents. Each list is
// bounded per document (plain entries) and in all (cross-document entries).
// A move that changes it is carried by the opening it waits for, so it lives
// here, below everything that loads a document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace folivex::reader::nav {

// A reading position: the document's path and a text offset in its whole text.
struct Position {
    std::filesystem::path path;
    std::uint32_t offset = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct NavEntry {
    std::filesystem::path path;  // as it was given
    std::uint32_t position = 0;
    std::vector<std::string> components;  // the normalised path, to compare entries
    bool cross_document = false;          // recorded by a jump that led into another document
    friend bool operator==(const NavEntry&, const NavEntry&) = default;
};

// The navigation commands: Back, Forward, Home, previous page, next page, go to.
enum class NavKind : std::uint8_t { Back = 0, Forward = 1, Home = 2, PreviousPage = 3, NextPage = 4, GoTo = 5 };

inline constexpr std::uint64_t PER_DOCUMENT_LIMIT = 16;
inline constexpr std::uint64_t CROSS_DOCUMENT_LIMIT = 8;

struct NavHistory {
    std::vector<NavEntry> back;     // oldest first
    std::vector<NavEntry> forward;  // oldest first
    std::uint64_t per_document_limit = PER_DOCUMENT_LIMIT;
    std::uint64_t cross_document_limit = CROSS_DOCUMENT_LIMIT;
    friend bool operator==(const NavHistory&, const NavHistory&) = default;

    // Appends the entry; when the list already holds `limit` entries alike to
    // it, the oldest of them goes first.
    static void push(std::vector<NavEntry>& list, NavEntry entry, std::uint64_t per_document_limit,
                     std::uint64_t cross_document_limit);
};

// Both cross-document, or neither and the same normalised path.
bool alike(const NavEntry& a, const NavEntry& b);

NavEntry make_entry(const Position& position, bool cross_document);

// Records the position a jump leaves: the forward list is emptied.
void record_position(NavHistory& history, const Position& position, bool cross_document);

// A move between reading positions, from when it is asked until it lands.
struct Move {
    // The place left when the move was asked; none without a document.
    std::optional<Position> from;
    // A jump: the place left goes to Back (and Forward is emptied).
    bool record = false;
    // A Back or Forward step: the entry it goes to leaves its list, and the
    // place left joins the other list.
    struct Step {
        NavKind kind = NavKind::Back;
        NavEntry entry;
    };
    std::optional<Step> step;
};

}  // namespace folivex::reader::nav
