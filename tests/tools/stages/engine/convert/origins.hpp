// Report origins: one names a file of the engine, one a sub-folder, one a
// file that is not there; a MIME type is no origin.
#pragma once
namespace folivex::convert {
inline constexpr char GOOD[] = "convert/walk: text";
inline constexpr char FOLDER[] = "css/lex: sheet";
inline constexpr char GONE[] = "convert/out: page";
inline constexpr char MIME[] = "text/css";
}  // namespace folivex::convert
