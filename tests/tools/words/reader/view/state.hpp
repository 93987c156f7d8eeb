// Interface texts outside the table, one per rule, then texts that pass.
// An escaped accent ("é") and a written one.
const char* a = "impossible d\u2019ouvrir";
const char* b = "Échec";
// An elision, and French words without accents.
const char* c = "Cliquez sur l'adresse";
const char* d = "Tous les fichiers";
// Half a sentence in each language: the French half is found.
const char* e = "cannot open {}: le fichier est vide";
// Passing: keys, English, codes, symbols, comments ("Ouvrir un document").
const char* keys[] = {"signets", "sommaire", "##search-field", "edition"};
const char* log = "settings not written to {}: {}";
const char* help = "--open-menu <menu>  open a menu at start: fichier, edition, signets, affichage, outils, fenetre or aide (Outils > Options)";
const char* code = "ISO646-DE";
const char* mark = "\u2026";
const char quote = '"';
const char* after_quote = "a text that holds no French";
/* "Fermer la fenêtre" in a comment */
const char* raw = R"(une ligne brute)";
