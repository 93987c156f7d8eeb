// The words of the reader's interface: every French text the window shows,
// in one table, so that no sentence is put together from halves written in
// two places (or two languages) and a translation has one file to read. The
// log, standard error and --help stay English and live beside their code.
//
// A text with values is a `Pattern<N>`: its N values are marked "{}" (with
// fmt's format specs where a number needs one) and `fill` puts them in; the
// count is checked when the program is compiled. A text that changes with a
// count is a `Plural`. Texts are written in UTF-8 as they are shown; only
// spaces that cannot be seen are written as escapes.
//
// [SECTION] Patterns
// [SECTION] Commands and keys
// [SECTION] Menus, tool bar and full-screen bar
// [SECTION] Status bar and sizes
// [SECTION] Opening, copying and settings
// [SECTION] Links and navigation
// [SECTION] Side panel
// [SECTION] Reading area
// [SECTION] Dialogs and options
// [SECTION] Failure causes
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace folivex::read {
class FormatError;
}

namespace folivex::reader::words {

// ---------------------------------------------------------------------------
// [SECTION] Patterns
// ---------------------------------------------------------------------------

// The number of values a text takes: each "{" that opens a field ("{{" is a
// brace of the text).
consteval std::size_t field_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') continue;
        if (i + 1 < text.size() && text[i + 1] == '{') {
            ++i;
        } else {
            ++n;
        }
    }
    return n;
}

template <std::size_t N>
struct Pattern {
    std::string_view text;

    // Refused at compile time when the text holds another number of fields.
    consteval Pattern(const char* t) : text(t) {
        if (field_count(text) != N) throw "a pattern's text holds another number of fields than it takes";
    }
};

template <std::size_t N, typename... Values>
requires(sizeof...(Values) == N) std::string fill(Pattern<N> pattern, const Values&... values) {
    return fmt::format(fmt::runtime(pattern.text), values...);
}

// A text for one thing and a text for any other count.
struct Plural {
    std::string_view one;
    Pattern<1> many;
};

// `shown` is the count as written (grouped digits or plain).
template <typename Shown>
std::string fill(const Plural& plural, std::uint64_t count, const Shown& shown) {
    return count == 1 ? std::string(plural.one) : fill(plural.many, shown);
}

// ---------------------------------------------------------------------------
// [SECTION] Commands and keys
// ---------------------------------------------------------------------------

// In the order of the commands' numbers.
inline constexpr std::array<std::string_view, 32> COMMAND_NAMES = {
    "Ouvrir…",
    "Fermer",
    "Quitter",
    "Imprimer la page…",
    "Copier l'écran",
    "Copier la page",
    "Rechercher…",
    "Rechercher le suivant",
    "Rechercher le précédent",
    "Informations du document",
    "Ajouter un signet ici",
    "Gérer les signets…",
    "Signets du document",
    "Lecture plein écran",
    "Panneau latéral",
    "Agrandir le texte",
    "Réduire le texte",
    "Taille normale",
    "Thème clair ou sombre",
    "Précédent",
    "Suivant",
    "Accueil",
    "Page précédente",
    "Page suivante",
    "Aller à…",
    "Options…",
    "Associer les fichiers .pdb…",
    "Retirer l'association",
    "Nouvelle fenêtre",
    "Guide de Folivex Reader",
    "Raccourcis clavier",
    "À propos de Folivex Reader",
};

// Names of keys and modifiers in shortcut texts ("Ctrl+Maj+T").
inline constexpr std::string_view KEY_HOME = "Début";
inline constexpr std::string_view KEY_PAGE_UP = "Page préc.";
inline constexpr std::string_view KEY_PAGE_DOWN = "Page suiv.";
inline constexpr std::string_view KEY_CTRL = "Ctrl+";
inline constexpr std::string_view KEY_SHIFT = "Maj+";
inline constexpr std::string_view KEY_ALT = "Alt+";

// ---------------------------------------------------------------------------
// [SECTION] Menus, tool bar and full-screen bar
// ---------------------------------------------------------------------------

// In the bar's order.
inline constexpr std::array<std::string_view, 7> MENU_TITLES = {
    "Fichier", "Édition", "Signets", "Affichage", "Outils", "Fenêtre", "Aide",
};
inline constexpr std::string_view MENU_RECENT_FILES = "Fichiers récents";
inline constexpr std::string_view MENU_OPEN_DOCUMENTS = "Documents ouverts";
inline constexpr std::string_view MENU_NO_RECENT_FILE = "Aucun fichier récent";
inline constexpr std::string_view COMING_SOON = "Bientôt disponible";
inline constexpr std::string_view PRINT_WINDOWS_ONLY = "Impression disponible sous Windows seulement";
inline constexpr std::string_view COPY_SELECTION = "Copier la sélection";
inline constexpr std::string_view LIGHT_THEME = "Thème clair";
inline constexpr std::string_view DARK_THEME = "Thème sombre";

inline constexpr std::string_view FULL_SCREEN = "Plein écran";
inline constexpr Pattern<1> THEME_TIP = "{} (Ctrl+Maj+T)";
inline constexpr Pattern<1> FIND_NEXT_TIP = "{} (F3, Maj+F3 : précédent)";
inline constexpr std::string_view HOME_TIP = "Accueil du document";
inline constexpr std::string_view BACK_TIP = "Précédent dans l’historique";
inline constexpr std::string_view FORWARD_TIP = "Suivant dans l’historique";
inline constexpr std::string_view GO_TO_TIP = "Aller à une page (Ctrl+G)";
inline constexpr std::string_view NO_PAGE_COUNTER = "Page — / —";
// The page, the page count and the place in the page in per cent.
inline constexpr Pattern<3> PAGE_COUNTER = "Page {} / {} · {} %";
inline constexpr std::string_view SEARCH_OPTIONS = "Options de recherche";
inline constexpr std::string_view MATCH_CASE = "Respecter la casse";
inline constexpr std::string_view WHOLE_WORD = "Mot entier";
inline constexpr std::string_view SEARCH_HINT = "Rechercher dans le document";
inline constexpr std::string_view LEAVE_FULL_SCREEN = "Quitter le plein écran · Échap";
inline constexpr std::string_view LEAVE_FULL_SCREEN_TIP = "Quitter le plein écran (Échap, F11)";

// ---------------------------------------------------------------------------
// [SECTION] Status bar and sizes
// ---------------------------------------------------------------------------

// Units of sizes, from bytes up.
inline constexpr std::string_view UNIT_BYTES = "o";
inline constexpr std::string_view UNIT_KB = "Ko";
inline constexpr std::string_view UNIT_MB = "Mo";
inline constexpr std::string_view UNIT_GB = "Go";

// A date and time, written the same way wherever the window shows one (the
// document's conversion, a bookmark's creation): day, month, year, hours and
// minutes.
inline constexpr Pattern<5> DATE_TIME = "{:02}/{:02}/{:04} {:02}:{:02}";

inline constexpr Plural PAGES = {"1 page", "{} pages"};
inline constexpr Pattern<1> FAILED_PATH = "Échec : {}";
inline constexpr std::string_view NO_DOCUMENT = "Aucun document";
inline constexpr std::string_view GPU_RENDERING = "Rendu GPU";
inline constexpr Pattern<1> MORE_WARNINGS = "\n… {} de plus";

inline constexpr std::string_view NO_SEARCH = "Recherche : aucune";
inline constexpr Pattern<1> MORE_THAN_RESULTS = "plus de {} résultats";
inline constexpr Plural RESULTS = {"1 résultat", "{} résultats"};
inline constexpr std::string_view SEARCH_CANCELLED = "annulée";
inline constexpr std::string_view SEARCH_STOPPED = "arrêtée";
inline constexpr std::string_view SEARCH_DONE = "terminée";
inline constexpr Pattern<1> SEARCH_DONE_WITH_ERROR = "terminée, erreur : {}";
inline constexpr Pattern<1> SEARCH_RUNNING = "en cours {:.0f} %";
// The count, then the state.
inline constexpr Pattern<2> SEARCH_STATUS = "Recherche : {}, {}";
inline constexpr std::string_view NO_SEARCH_THREAD = "aucun fil de recherche n’a pu démarrer";

inline constexpr Plural PAGE_ANOMALIES = {"1 anomalie dans la page", "{} anomalies dans la page"};
inline constexpr Plural LEFT_OUT = {"1 élément laissé de côté", "{} éléments laissés de côté"};
inline constexpr Plural CONVERSION_WARNINGS = {"1 avertissement de conversion", "{} avertissements de conversion"};
inline constexpr std::string_view SEE_LOG = " (voir le journal)";

// ---------------------------------------------------------------------------
// [SECTION] Opening, copying and settings
// ---------------------------------------------------------------------------

inline constexpr std::string_view OPENING = "Ouverture";
inline constexpr Pattern<1> OPENING_FILE = "Ouverture de {}…";
inline constexpr std::string_view CANCEL = "Annuler";
inline constexpr std::string_view OPEN_DIALOG_TITLE = "Ouvrir un document";
inline constexpr std::string_view FILTER_READABLE = "Documents lisibles";
inline constexpr std::string_view FILTER_ISILO = "Document iSilo";
inline constexpr std::string_view FILTER_TEXT = "Texte et HTML";
inline constexpr std::string_view FILTER_ALL = "Tous les fichiers";
// The path, then the cause.
inline constexpr Pattern<2> CANNOT_OPEN = "impossible d’ouvrir {} : {}";
inline constexpr Pattern<1> OPENING_CANCELLED = "ouverture de {} annulée";
inline constexpr Pattern<1> OPENING_CANCELLED_CLOSED =
    "ouverture de {} annulée ; le document précédent est fermé (Récents pour le rouvrir)";

inline constexpr std::string_view NOTHING_TO_COPY = "rien à copier";
// What was copied ("de la page"), then its size.
inline constexpr Pattern<2> TEXT_COPIED = "texte {} copié ({})";
inline constexpr std::string_view OF_SELECTION = "de la sélection";
inline constexpr std::string_view OF_SCREEN = "de l’écran";
inline constexpr std::string_view OF_PAGE = "de la page";
// The copied text of a page that cannot be decoded: its number, the cause.
inline constexpr Pattern<2> PAGE_UNREADABLE_COPY = "[page {} illisible : {}]\n";
inline constexpr std::string_view IMAGE_PLACEHOLDER = "[image]";
inline constexpr std::string_view TABLE_PLACEHOLDER = "[tableau]";

inline constexpr std::string_view MARK_FILE_MISSING = "signet impossible : le fichier est introuvable";
inline constexpr std::string_view MARK_PATH_NOT_UTF8 =
    "signets impossibles : le chemin de ce document n’est pas en UTF-8";
inline constexpr Pattern<1> MARK_LIMIT = "signet non ajouté : {} signets au plus";
inline constexpr Pattern<1> MARK_ADDED = "signet ajouté : {}";
// The label of the mark already there.
inline constexpr Pattern<1> MARK_ALREADY_HERE = "signet déjà présent ici : {}";
inline constexpr Pattern<1> PAGE_NUMBER = "Page {}";

inline constexpr Pattern<1> SETTINGS_NOT_SAVED = "réglages non enregistrés : {}";
// The cause, then the delay in seconds.
inline constexpr Pattern<2> SETTINGS_NOT_SAVED_RETRY = "réglages non enregistrés : {} (nouvel essai dans {} s)";
// The most a document keeps; for several, the count of marks left out first.
inline constexpr Pattern<1> MARK_NOT_KEPT =
    "1 signet non gardé : {} signets au plus par document (liste dans le journal)";
inline constexpr Pattern<2> MARKS_NOT_KEPT =
    "{} signets non gardés : {} signets au plus par document (liste dans le journal)";
// A document record of the settings file that cannot be read: its line;
// for several, their count, then the first one's line.
inline constexpr Pattern<1> RECORD_UNREAD =
    "réglages : la fiche d’un document est illisible (ligne {} du fichier) ; elle y est gardée telle quelle";
inline constexpr Pattern<2> RECORDS_UNREAD =
    "réglages : {} fiches de documents sont illisibles (la première ligne {} du fichier) ; elles y sont gardées "
    "telles quelles";
inline constexpr Plural MARKS_RECOVERED = {"1 signet repris de la dernière fermeture",
                                           "{} signets repris de la dernière fermeture"};
inline constexpr std::string_view ASSOCIATION_UNAVAILABLE = "association des fichiers .pdb indisponible sur ce système";

inline constexpr std::string_view UNSAVED_TITLE = "Réglages non enregistrés";
inline constexpr Plural DOCUMENTS = {"1 document", "{} documents"};
inline constexpr Pattern<1> UNSAVED_TEXT =
    "À la dernière fermeture, les signets et positions de lecture de {} n’ont pas pu être enregistrés. Ils ont été "
    "gardés dans :";
inline constexpr std::string_view UNSAVED_QUESTION = "Les reprendre maintenant ?";
inline constexpr std::string_view TAKE_BACK = "Reprendre";
inline constexpr std::string_view LATER = "Plus tard";
inline constexpr std::string_view DROP = "Abandonner";

// ---------------------------------------------------------------------------
// [SECTION] Links and navigation
// ---------------------------------------------------------------------------

inline constexpr Pattern<1> NO_SUCH_LINK = "pas de lien {} dans la page";
inline constexpr Pattern<1> EXTERNAL_MISSING = "Le document externe [{}] est introuvable.";
inline constexpr std::string_view NO_DOCUMENT_OPEN = "aucun document ouvert";
inline constexpr std::string_view NO_PAGE_NAMES =
    "le document n’exporte aucun nom de page (conversion sans « Export all »)";
inline constexpr Pattern<1> PAGE_NAMES_UNREADABLE = "noms de page illisibles : {}";
// The anchor, then the page.
inline constexpr Pattern<2> ANCHOR_MISSING = "ancre « {} » absente de {}";
inline constexpr Pattern<1> PAGE_NAME_MISSING = "page « {} » absente du document";
inline constexpr Pattern<1> PAGE_NAME_MISSING_HOME = "page « {} » absente : page d’accueil";
inline constexpr Pattern<1> LINK_LEADS_NOWHERE = "le lien {} ne mène à aucun document";
inline constexpr Pattern<1> NO_LINK_TO = "aucun lien de la page ne mène à « {} »";

inline constexpr Pattern<1> MENU_LINK = "Menu {} (non pris en charge)";
inline constexpr Pattern<1> IMAGE_MAP_LINK = "Image cliquable {} (non prise en charge)";
// The zone, then the byte.
inline constexpr Pattern<2> EMBEDDED_OBJECT_LINK = "Objet incorporé (vCard…, zone {}, octet {}) : non ouvert";
inline constexpr Pattern<1> UNRESOLVED_LINK_VALUE = "Lien non résolu (0x{:08x})";
inline constexpr std::string_view UNRESOLVED_LINK = "Lien non résolu";

inline constexpr std::string_view ADDRESS_WITHOUT_SCHEME = "adresse sans protocole";
inline constexpr Pattern<1> SCHEME_NOT_OPENED = "protocole « {} » non ouvert";
inline constexpr std::string_view ADDRESS_WITH_SPACE = "adresse avec un espace ou un caractère de contrôle";
inline constexpr Pattern<1> ADDRESS_WITH_CHARACTER = "adresse avec le caractère « {} »";
inline constexpr Pattern<1> ADDRESS_TOO_LONG = "adresse de plus de {} caractères";
inline constexpr Pattern<1> SYSTEM_COULD_NOT_OPEN = "le système n’a pas pu l’ouvrir : {}";
inline constexpr Pattern<1> ADDRESS_CAPTURED = "adresse non ouverte (capture) : {}";

inline constexpr Pattern<1> NOT_FOUND_IN_DOCUMENT = "« {} » introuvable dans le document";
inline constexpr std::string_view WRAPPED_TO_START = "fin du document atteinte : recherche reprise au début";
inline constexpr std::string_view WRAPPED_TO_END = "début du document atteint : recherche reprise à la fin";

// ---------------------------------------------------------------------------
// [SECTION] Side panel
// ---------------------------------------------------------------------------

inline constexpr std::string_view TAB_MARKS = "Signets";
inline constexpr std::string_view TAB_CONTENTS = "Sommaire";
inline constexpr std::string_view TAB_RECENT = "Récents";
inline constexpr std::string_view ADD_MARK_BUTTON = "+ Ajouter un signet ici";
inline constexpr Pattern<1> ADD_MARK_TIP = "Ajouter un signet ici ({})";
inline constexpr std::string_view RENAME = "Renommer";
inline constexpr std::string_view REMOVE = "Supprimer";
inline constexpr std::string_view REMOVE_FROM_LIST = "Retirer de la liste";
inline constexpr std::string_view PANEL_NO_DOCUMENT = "Aucun document ouvert";
inline constexpr std::string_view PANEL_NO_MARK =
    "Aucun signet. « + Ajouter un signet ici » (Ctrl+D) retient l’endroit lu.";
inline constexpr Pattern<1> CONTENTS_UNREADABLE = "Sommaire illisible : {}";
inline constexpr std::string_view UNRESOLVED = "Non résolu";
inline constexpr std::string_view UNRESOLVED_MARK_TIP = "La cible de ce signet n’a pas été trouvée à la conversion";
inline constexpr std::string_view NO_CONTENTS = "Ce document n’a pas de sommaire";
inline constexpr std::string_view MISSING_FILE = "Introuvable";
inline constexpr std::string_view PANEL_NO_RECENT_FILE = "Aucun fichier récent";

// ---------------------------------------------------------------------------
// [SECTION] Reading area
// ---------------------------------------------------------------------------

inline constexpr std::string_view OPEN_A_DOCUMENT = "Ouvrez un document (Fichier ▸ Ouvrir) ou déposez-le ici :";
inline constexpr std::string_view WHAT_OPENS = "iSilo ou PalmDoc (.pdb, .prc), texte (.txt) ou page web (.htm, .html).";
inline constexpr std::string_view CANNOT_OPEN_DOCUMENT = "Impossible d’ouvrir ce document";
inline constexpr std::string_view NO_PAGE = "Ce document n’a aucune page.";
// The page's number, then the cause.
inline constexpr Pattern<2> PAGE_UNREADABLE = "Page {} illisible : {}";
inline constexpr std::string_view MAKE_MARK_HERE = "Créer un signet ici";
inline constexpr std::string_view EMPTY_IMAGE = "image vide";
inline constexpr std::string_view INCOMPLETE_IMAGE = "image incomplète";

// ---------------------------------------------------------------------------
// [SECTION] Dialogs and options
// ---------------------------------------------------------------------------

inline constexpr std::string_view INFO_NAME = "Nom";
inline constexpr std::string_view INFO_FILE = "Fichier";
inline constexpr std::string_view INFO_CONVERTED = "Converti le";
inline constexpr std::string_view INFO_SIZE = "Taille";
inline constexpr Pattern<2> INFO_SIZE_VALUE = "{} ({} octets)";
inline constexpr std::string_view INFO_PAGES = "Pages";
inline constexpr std::string_view INFO_CHARSET = "Jeu de caractères";

inline constexpr Pattern<1> COMING = "{} (bientôt)";
// The keys the reading area answers beside the commands: what, then keys.
inline constexpr std::array<std::array<std::string_view, 2>, 8> AREA_KEYS = {{
    {"Faire défiler, puis lire la page voisine", "↑ ↓ · molette"},
    {"Écran précédent ou suivant", "Page préc. · Page suiv. · Maj+Espace · Espace"},
    {"Haut ou bas de la page", "Début · Fin"},
    {"Début ou fin du document", "Ctrl+Début · Ctrl+Fin"},
    {"Tourner la page", "← · →"},
    {"Défiler un tableau large", "Maj+molette"},
    {"Fermer un menu ou une fenêtre, quitter le plein écran", "Échap"},
    {"Taille du texte", "Ctrl+molette"},
}};

inline constexpr std::string_view INFO_TITLE = "Informations du document";
inline constexpr std::string_view SHORTCUTS_TITLE = "Raccourcis clavier";
inline constexpr std::string_view ABOUT_TITLE = "À propos de Folivex Reader";
inline constexpr Pattern<1> VERSION = "Version {}";
inline constexpr std::string_view CLOSE = "Fermer";

inline constexpr std::string_view GO_TO_TITLE = "Aller à";
inline constexpr Pattern<1> GO_TO_PROMPT = "Page (1 à {}) ou position dans la page (ex. 50 %)";
inline constexpr std::string_view GO = "Aller";
inline constexpr std::string_view GO_TO_ERROR = "Entrée non reconnue : « 12 » ou « 50 % ».";

inline constexpr std::string_view WEB_LINK = "Lien web";
inline constexpr std::string_view MAIL_LINK = "Lien courriel";
inline constexpr std::string_view PHONE_LINK = "Lien téléphone";
inline constexpr std::string_view WEB_LINK_PROMPT = "Cliquez sur l'adresse pour l'ouvrir dans le navigateur :";
inline constexpr std::string_view MAIL_LINK_PROMPT =
    "Cliquez sur l'adresse pour lancer votre application de courrier :";
inline constexpr std::string_view PHONE_LINK_PROMPT = "Cliquez sur le numéro pour l'appeler :";
inline constexpr std::string_view DONE = "Terminé";

inline constexpr std::string_view ASSOC_TITLE = "Associer les fichiers .pdb";
inline constexpr std::string_view ASSOC_TEXT = "Folivex Reader peut ouvrir les fichiers .pdb d'un double-clic.";
inline constexpr std::string_view ASSOC_CONFIRM =
    "Windows vous demandera de confirmer ce choix ; il reste modifiable dans les paramètres Windows.";
inline constexpr std::string_view ASSOC_NOTE =
    "L'extension .pdb est aussi celle des symboles de débogage de Visual Studio.";
inline constexpr std::string_view ASSOCIATE = "Associer";
inline constexpr std::string_view NEVER_ASK = "Ne plus demander";

inline constexpr std::string_view OPTIONS_TITLE = "Options";
inline constexpr std::array<const char*, 4> FAMILIES = {"Par défaut", "Serif", "Sans Serif", "Monospace"};
inline constexpr std::string_view DISPLAY = "Affichage";
inline constexpr std::string_view SIZE = "Taille";
inline constexpr std::string_view RELATIVE = "Relative";
inline constexpr std::string_view ABSOLUTE = "Absolue";
inline constexpr std::string_view MAGNIFICATION = "Grossissement";
inline constexpr Pattern<1> TIMES = "×{}";
inline constexpr std::string_view FONT = "Police";
inline constexpr std::string_view FAMILY = "Famille";
inline constexpr std::string_view FONTS_WINDOWS_ONLY = "Polices réglables sous Windows seulement.";
inline constexpr std::string_view FONT_PREVIEW = "Voyez le brick géant que j'examine près du wharf.";
inline constexpr std::string_view COLOURS = "Couleurs";
inline constexpr std::string_view NO_COLOUR_THEME = "Aucun thème de couleurs";
inline constexpr std::string_view DARK = "Sombre";
inline constexpr std::string_view RESET = "Rétablir les valeurs par défaut";

// ---------------------------------------------------------------------------
// [SECTION] Failure causes
// ---------------------------------------------------------------------------
// What the window says of a failure; the log keeps the error's English text
// with its details.

inline constexpr std::string_view CAUSE_TRUNCATED = "fichier tronqué";
inline constexpr std::string_view CAUSE_DAMAGED = "fichier endommagé";
inline constexpr Pattern<1> CAUSE_NOT_ISILO = "ce n’est pas un document iSilo (type/créateur {})";
inline constexpr std::string_view CAUSE_UNSUPPORTED = "format de document non pris en charge";
inline constexpr std::string_view CAUSE_PASSWORD = "document iSilo protégé par un mot de passe : non pris en charge";
// The page's bytes of text, then the limit in MiB.
inline constexpr Pattern<2> CAUSE_PAGE_TOO_LARGE = "page trop grande : {} octets de texte, au plus {} Mio par page";

inline constexpr std::string_view CAUSE_DENIED = "accès refusé";
inline constexpr std::string_view CAUSE_IS_FOLDER = "un dossier porte ce nom";
inline constexpr std::string_view CAUSE_NOT_FOLDER = "un élément du chemin n’est pas un dossier";
inline constexpr std::string_view CAUSE_READ_ONLY = "système de fichiers en lecture seule";
inline constexpr std::string_view CAUSE_DISK_FULL = "plus de place sur le disque";
// The lock of the settings, held by another window past the wait.
inline constexpr std::string_view CAUSE_BUSY = "fichier occupé par une autre fenêtre";
// A settings file the window will not write over.
inline constexpr std::string_view CAUSE_LATER_VERSION =
    "le fichier de réglages vient d’une version plus récente ; il est laissé tel quel";
inline constexpr std::string_view CAUSE_NOT_SETTINGS = "le fichier de réglages est illisible ; il est laissé tel quel";
inline constexpr std::string_view CAUSE_SETTINGS_TOO_LARGE =
    "le fichier de réglages dépasse 8 Mio ; il est laissé tel quel";
inline constexpr std::string_view CAUSE_SYSTEM = "erreur du système (détails dans le journal)";
inline constexpr std::string_view CAUSE_SEARCH_UNSUPPORTED = "recherche non prise en charge (détails dans le journal)";
inline constexpr std::string_view CAUSE_UNREADABLE = "le fichier ne peut pas être lu";
inline constexpr std::string_view CAUSE_NOT_FOUND = "le fichier est introuvable";
inline constexpr std::string_view CAUSE_ACCESS_DENIED = "accès refusé au fichier";
inline constexpr std::string_view CAUSE_A_FOLDER = "c’est un dossier";
inline constexpr std::string_view CAUSE_NOT_A_FILE = "ce n’est pas un fichier ordinaire";
inline constexpr std::string_view CAUSE_OUT_OF_MEMORY = "mémoire insuffisante";
inline constexpr std::string_view CAUSE_EMPTY = "le fichier est vide";
inline constexpr Pattern<1> CAUSE_TOO_LARGE =
    "le fichier est trop grand ({} Mo) : un document iSilo ne dépasse jamais 4 Gio";
inline constexpr std::string_view CAUSE_CANCELLED = "ouverture annulée";
inline constexpr std::string_view CAUSE_CONVERSION_FAILED = "la conversion a échoué (détails dans le journal)";
// The size and the limit in KiB.
inline constexpr Pattern<2> CAUSE_TOO_LARGE_TO_CONVERT =
    "le fichier est trop grand pour être converti ({} Kio, au plus {} Kio)";

std::string cause(const read::FormatError& error);
// A system error of writing or reading a file of the reader's own (the
// settings).
std::string cause(std::error_code error);
// The cause of a search stopped by `error`: as `cause`, but a case the search
// cannot handle (a text past its length) is the search's, not the document's.
std::string search_cause(const read::FormatError& error);

}  // namespace folivex::reader::words
