// The file-dialog service: one modal dialog that picks one existing file,
// shown by the desktop portal on the session bus, or by the `zenity` program
// when no portal answers.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folivex::platform {

// A named filter offered by the dialog: shell globs such as "*.pdb" or "*".
// The globs must not hold spaces and the name no '|', which the fallback
// program would take for separators.
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

struct OpenFileRequest {
    std::string title;                // empty: the dialog's own title
    std::vector<FileFilter> filters;  // in the order shown; the first is selected
    bool modal = true;
    // The window the dialog belongs to: empty for none, or "x11:<hex xid>".
    std::string parent_window;
    // The folder the dialog starts in; empty: the dialog's own choice.
    std::filesystem::path folder;
};

// Shows the dialog and returns the chosen path, or nothing when the user
// cancels or no dialog could be shown. The path keeps the file name's bytes
// as they are on disk (not necessarily UTF-8).
//
// Threading: this blocks its calling thread until the user closes the dialog,
// which may take minutes. The reader calls it on a worker thread and hands
// the answer to the UI thread (channel + wake-up), so the window keeps
// painting meanwhile; on the UI thread the window would freeze. It shares no
// state with other callers (a private bus connection per call, a child
// process per fallback dialog) and only reads the environment (PATH,
// DBUS_SESSION_BUS_ADDRESS), so it is safe on any thread. It touches no
// static that is destroyed at exit, so a worker still waiting on a dialog
// when the process ends does no harm.
std::optional<std::filesystem::path> open_file_dialog(const OpenFileRequest& request);

// The two ways of showing the dialog, exposed for the tests.
namespace file_dialog_detail {

// Why a way of showing the dialog could not be used (the next one is tried).
struct Unavailable {
    std::string reason;
};
// A path, nothing (the user chose no file), or the way was unavailable.
using Answer = std::expected<std::optional<std::filesystem::path>, Unavailable>;

// The FileChooser portal reached through the bus at `bus_address`, or
// through the session bus when it is empty. Unavailable: no bus, no portal,
// an error reply or texts the bus cannot carry.
Answer open_with_portal(const OpenFileRequest& request, const std::string& bus_address);

// `zenity` found on PATH, run without a shell. Unavailable: it cannot be
// started. A non-zero exit or empty output means no file.
Answer open_with_zenity(const OpenFileRequest& request);

// The arguments given to `zenity` after its name.
std::vector<std::string> zenity_arguments(const OpenFileRequest& request);

// The local path of a "file://" URI with its percent-escapes decoded, or
// nothing for another scheme, a remote host, a fragment or a broken escape.
std::optional<std::string> decode_file_uri(std::string_view uri);

}  // namespace file_dialog_detail
}  // namespace folivex::platform
