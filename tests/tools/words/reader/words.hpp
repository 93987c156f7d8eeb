// The table: French texts belong here.
inline constexpr const char* OPEN = "Ouvrir un document";
inline constexpr const char* EMPTY = "le fichier est vide";
