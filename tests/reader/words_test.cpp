// The table of the interface's words: texts filled with their values, counts
// that pick their text, and the French causes the window gives for the
// failures whose own texts are English for the log.
#include "reader/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "format/read/error.hpp"
#include "reader/opening/load_thread.hpp"

namespace {

using folivex::read::FormatError;
using folivex::reader::loading::LoadError;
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

// Each failure of an opening reads as one French sentence in the window.
TEST(Words, OpeningFailuresHaveAFrenchCause) {
    const struct {
        const char* what;
        LoadError error;
        std::string cause;
    } cases[] = {
        {"missing file", LoadError::read(std::make_error_code(std::errc::no_such_file_or_directory)),
         "le fichier est introuvable"},
        {"no right to read", LoadError::read(std::make_error_code(std::errc::permission_denied)),
         "acc\u00e8s refus\u00e9 au fichier"},
        {"a folder", LoadError::read(std::make_error_code(std::errc::is_a_directory)), "c\u2019est un dossier"},
        {"another system error", LoadError::read(std::make_error_code(std::errc::io_error)),
         "le fichier ne peut pas \u00eatre lu"},
        {"the reader's own reason", LoadError::read_text("the opening stopped before its end"),
         "le fichier ne peut pas \u00eatre lu"},
        {"a folder or a pipe", LoadError::not_a_file(), "ce n\u2019est pas un fichier ordinaire"},
        {"empty", LoadError::empty(), "le fichier est vide"},
        {"too large", LoadError::too_large(std::uint64_t{5} << 30),
         "le fichier est trop grand (5120 Mo) : un document iSilo ne d\u00e9passe jamais 4 Gio"},
        {"cancelled", LoadError::cancelled(), "ouverture annul\u00e9e"},
        {"engine report", LoadError::convert("error: the file cannot be converted\n  reason: binary content\n"),
         "la conversion a \u00e9chou\u00e9 (d\u00e9tails dans le journal)"},
        {"too large to convert", LoadError::too_large_to_convert(67108865, 67108864),
         "le fichier est trop grand pour \u00eatre converti (65536 Kio, au plus 65536 Kio)"},
        {"not a Palm database", LoadError::document(FormatError::not_isilo({'B', 'O', 'O', 'K', 'M', 'O', 'B', 1})),
         "ce n\u2019est pas un document iSilo (type/cr\u00e9ateur BOOKMOB\\x01)"},
        {"truncated", LoadError::document(FormatError::truncated("record 0 too short")), "fichier tronqu\u00e9"},
        {"damaged", LoadError::document(FormatError::damaged("record list out of order")), "fichier endommag\u00e9"},
        {"unsupported", LoadError::document(FormatError::unsupported("iSilo 1.x/2.x document (ToGo), not supported")),
         "format de document non pris en charge"},
        {"password", LoadError::document(FormatError::password_protected()),
         "document iSilo prot\u00e9g\u00e9 par un mot de passe : non pris en charge"},
    };
    for (const auto& c : cases) EXPECT_EQ(words::cause(c.error), c.cause) << c.what;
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
