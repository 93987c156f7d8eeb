// Preparing the log at start: its folder under XDG_STATE_HOME or HOME, the
// trimming of an overgrown file, the process-wide path and the panic hook
// that appends panics to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace folivex::reader::launch {

// The log folder, or none without a usable XDG_STATE_HOME nor HOME.
std::optional<std::filesystem::path> log_folder();

// Creates the folder, trims the file, sets the log path and installs the
// panic hook; without a folder there is simply no log.
void setup_log();

// The panic hook's work: appends the line to the log file it was given, then
// reports it on standard error as an unhooked panic would be.
void log_panic(const std::string& log_file, const std::string& line);

}  // namespace folivex::reader::launch
