// Bookmark renaming rules: the label a closed field gives, when a rename
// lives on, what the toolkit's field can hold, and the relabelling of the
// bookmark in the settings.
#include "reader/panel/rename.hpp"

#include <gtest/gtest.h>

using namespace folivex::reader;
using panel::PanelEntry;
using panel::RenameState;
using settings::FileIdentity;
using settings::MarkRecord;
using settings::PanelTab;

namespace {

// Builds a row with just the two things renaming reads here, its label and its key. The key is the
// creation time followed by the offset, and both are plain integers, so swapped arguments would
// compile unnoticed.
PanelEntry bookmark_row(std::string label, std::uint64_t created, std::uint32_t offset) {
    PanelEntry e;
    e.mark = std::pair{created, offset};
    e.label = std::move(label);
    return e;
}

// The field's form of a label can lose information: a character past U+FFFF becomes U+FFFD, and
// the text ends at the first NUL. That is why a rename also keeps the original label.
TEST(RenameField, HoldsWhatTheToolkitCanStore) {
    const std::pair<const char*, std::string> cases[] = {
        {"Chapitre é€", "Chapitre é€"},
        {"\U0001F4D6 livre", "\uFFFD livre"},  // past U+FFFF
        {"", ""},
    };
    for (const auto& [label, shown] : cases) EXPECT_EQ(panel::field_form(label), shown) << label;
    // The explicit length carries the NUL into the string: 5 bytes, the NUL, then 6 bytes, as è
    // takes two in UTF-8. Without it the constructor would stop at the NUL and the case would test
    // nothing.
    EXPECT_EQ(panel::field_form(std::string("avant\0après", 12)), "avant");
}

TEST(RenameField, LabelGivenWhenTheFieldLosesTheFocus) {
    struct Case {
        const char* name;
        std::string original, typed;
        bool escape;
        // Empty means that the bookmark is left as it is, which differs from a label that happens
        // to equal the old one.
        std::optional<std::string> label;
    };
    const std::string with_nul("a\0b", 3);
    const Case cases[] = {
        {"new text", "Ancien", "Nouveau", false, "Nouveau"},
        {"ends trimmed, inner space kept", "Ancien", " \t Nouveau  nom \n", false, "Nouveau  nom"},
        {"Unicode white space trimmed", "Ancien", "\u00a0\u3000Nom\u2003\u0085", false, "Nom"},
        {"white space only keeps the old label", "Ancien", " \u00a0 ", false, std::nullopt},
        {"empty keeps the old label", "Ancien", "", false, std::nullopt},
        {"Escape keeps the old label", "Ancien", "Nouveau", true, std::nullopt},
        {"Escape on an untouched field", "Ancien", "Ancien", true, std::nullopt},
        {"untouched field keeps what it could not show", "\U0001F4D6 livre", "\uFFFD livre", false, "\U0001F4D6 livre"},
        {"untouched field keeps a NUL and what follows", with_nul, "a", false, with_nul},
        {"untouched field still trims", "  Ancien ", "  Ancien ", false, "Ancien"},
        {"an edit replaces the label", "\U0001F4D6 livre", "\uFFFD livre 2", false, "\uFFFD livre 2"},
    };
    for (const auto& c : cases) {
        RenameState state = panel::start_rename({"/d/book.pdb", 10, 20}, bookmark_row(c.original, 1, 2));
        // Only the text is overwritten, as typing would do; the original stays in the state for
        // the comparison with the untouched form.
        state.text = c.typed;
        EXPECT_EQ(panel::confirmed_label(state, c.escape), c.label) << c.name;
    }
}

// The state keeps its own copy of the document's identity and the bookmark's key, so the rename
// can find its bookmark again when the rows are rebuilt.
TEST(RenameField, StartsWithTheRowsLabelAndKey) {
    const auto state = panel::start_rename({"/d/book.pdb", 10, 20}, bookmark_row("\U0001F4D6 livre", 1709251200, 77));
    EXPECT_EQ(state.text, "\uFFFD livre");
    EXPECT_EQ(state.original, "\U0001F4D6 livre");
    EXPECT_EQ(state.created, 1709251200u);
    EXPECT_EQ(state.offset, 77u);
    EXPECT_EQ(state.document.path, "/d/book.pdb");
    EXPECT_FALSE(state.focus_requested);
}

// The rename survives only if the bookmarks tab is shown, the document has the same path, size and
// time, and a row still carries the key.
TEST(RenameField, LivesWhileTheSameBookmarkIsShown) {
    const RenameState state = panel::start_rename({"/d/book.pdb", 10, 20}, bookmark_row("x", 5, 7));
    // Rows "a" and "x" share offset 7 and differ in creation time. In the deleted case "a"
    // remains, so a match on the offset alone would wrongly keep the rename alive.
    const std::vector<PanelEntry> rows = {bookmark_row("a", 4, 7), bookmark_row("x", 5, 7), bookmark_row("b", 6, 9)};
    struct Case {
        const char* name;
        PanelTab tab;
        std::optional<FileIdentity> document;
        std::vector<PanelEntry> rows;
        bool lives;
    };
    const Case cases[] = {
        {"unchanged", PanelTab::Signets, FileIdentity{"/d/book.pdb", 10, 20}, rows, true},
        {"same path by components", PanelTab::Signets, FileIdentity{"/d//book.pdb/", 10, 20}, rows, true},
        {"another tab", PanelTab::Sommaire, FileIdentity{"/d/book.pdb", 10, 20}, rows, false},
        {"recent files tab", PanelTab::Recents, FileIdentity{"/d/book.pdb", 10, 20}, rows, false},
        {"document closed", PanelTab::Signets, std::nullopt, rows, false},
        {"another file", PanelTab::Signets, FileIdentity{"/d/other.pdb", 10, 20}, rows, false},
        {"file rewritten: size", PanelTab::Signets, FileIdentity{"/d/book.pdb", 11, 20}, rows, false},
        {"file rewritten: time", PanelTab::Signets, FileIdentity{"/d/book.pdb", 10, 21}, rows, false},
        {"bookmark deleted",
         PanelTab::Signets,
         FileIdentity{"/d/book.pdb", 10, 20},
         {bookmark_row("a", 4, 7), bookmark_row("b", 6, 9)},
         false},
    };
    // A closed document is passed as a null pointer, which must end the rename even though the
    // rows still hold its key.
    for (const auto& c : cases)
        EXPECT_EQ(panel::rename_lives(state, c.tab, c.document ? &*c.document : nullptr, c.rows), c.lives) << c.name;
}

TEST(RenameMark, RelabelsOnlyThatBookmarkWithoutMovingItsRecord) {
    settings::Settings s;
    // The other document holds a bookmark with the same key, 6 and 7, and comes first, so a search
    // that skipped the document's identity would relabel "o". In the book itself, "b" shares the
    // offset of "c" but not its time.
    s.documents = {{"/d/other.pdb", 1, 1, std::nullopt, {{"o", 6, 7}}},
                   {"/d/book.pdb", 10, 20, 5, {{"a", 1, 0}, {"b", 5, 7}, {"c", 6, 7}}}};
    // Spelled with an extra "." component, so the record is found only if paths are compared by
    // their components rather than as text.
    const FileIdentity book{"/d/./book.pdb", 10, 20};
    ASSERT_TRUE(panel::rename_mark(s, book, 6, 7, "nouveau"));
    EXPECT_EQ(s.documents[0].path, "/d/other.pdb");
    EXPECT_EQ(s.documents[0].marks[0].label, "o");
    EXPECT_EQ(s.documents[1].marks, (std::vector<MarkRecord>{{"a", 1, 0}, {"b", 5, 7}, {"nouveau", 6, 7}}));

    // A bookmark or a record that vanished in the meantime: nothing changes.
    const settings::Settings before = s;
    // Each of the three calls misses by one value: the creation time, the offset, then the file's
    // time.
    EXPECT_FALSE(panel::rename_mark(s, book, 7, 7, "x"));
    EXPECT_FALSE(panel::rename_mark(s, book, 6, 8, "x"));
    EXPECT_FALSE(panel::rename_mark(s, {"/d/book.pdb", 10, 21}, 6, 7, "x"));
    // Comparing the whole settings also catches a record moved or altered by a call that returned
    // false.
    EXPECT_EQ(s, before);
}

}  // namespace
