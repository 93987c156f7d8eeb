// The table of the interface's words: texts filled with their values, counts
// that pick their text, and the French causes the window gives for the
// failures whose own texts are English for the log.
#include "reader/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace {

namespace words = folivex::reader::words;

TEST(Words, PatternsAndPluralsTakeTheirValues) {
    EXPECT_EQ(words::fill(words::CANNOT_OPEN, "/tmp/a.pdb", "le fichier est vide"),
              "impossible d\u2019ouvrir /tmp/a.pdb : le fichier est vide");
    EXPECT_EQ(words::fill(words::SEARCH_RUNNING, 41.0), "en cours 41 %");
    EXPECT_EQ(words::fill(words::UNRESOLVED_LINK_VALUE, 0xFFFFFFFEu), "Lien non r\u00e9solu (0xfffffffe)");
    EXPECT_EQ(words::fill(words::RESULTS, 1, "1"), "1 r\u00e9sultat");
    EXPECT_EQ(words::fill(words::RESULTS, 0, "0"), "0 r\u00e9sultats");
    EXPECT_EQ(words::fill(words::RESULTS, 12345, "12\u202f345"), "12\u202f345 r\u00e9sultats");
}

// The settings' write failures, in the status bar.
TEST(Words, SystemErrorsHaveAFrenchCause) {
    const struct {
        std::errc error;
        std::string cause;
    } cases[] = {
        {std::errc::permission_denied, "acc\u00e8s refus\u00e9"},
        {std::errc::is_a_directory, "un dossier porte ce nom"},
        {std::errc::not_a_directory, "un \u00e9l\u00e9ment du chemin n\u2019est pas un dossier"},
        {std::errc::read_only_file_system, "syst\u00e8me de fichiers en lecture seule"},
        {std::errc::no_space_on_device, "plus de place sur le disque"},
        {std::errc::resource_unavailable_try_again, "fichier occup\u00e9 par une autre fen\u00eatre"},
        {std::errc::io_error, "erreur du syst\u00e8me (d\u00e9tails dans le journal)"},
    };
    for (const auto& c : cases) EXPECT_EQ(words::cause(std::make_error_code(c.error)), c.cause) << c.cause;
}

}  // namespace
