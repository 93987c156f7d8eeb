// Handing a web, mail or telephone address to the desktop. The address is
// checked on the UI thread (scheme, length, spaces and controls, characters
// a shell or a desktop file would read specially), a mail address loses
// every query field but the harmless ones, and the program "xdg-open" gets
// it as its only argument, never through a shell, on a thread of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/channel.hpp"

namespace folivex::reader::desktop_open {

inline constexpr std::size_t MAX_ADDRESS_CHARS = 2048;

class OpenUrlError {
public:
    enum class Kind : std::uint8_t { BadScheme, SpaceOrControl, ForbiddenCharacter, TooLong, SystemFailure };
    static OpenUrlError bad_scheme(std::string scheme) { return {Kind::BadScheme, std::move(scheme)}; }
    static OpenUrlError space_or_control() { return {Kind::SpaceOrControl, {}}; }
    static OpenUrlError forbidden(char32_t c) {
        return {Kind::ForbiddenCharacter, std::string(1, static_cast<char>(c))};
    }
    static OpenUrlError too_long() { return {Kind::TooLong, {}}; }
    static OpenUrlError system_failure(std::string message) { return {Kind::SystemFailure, std::move(message)}; }

    Kind kind() const { return kind_; }
    // The display text, e.g. "protocole « ftp » non ouvert".
    std::string message() const;

private:
    OpenUrlError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// A mailto address keeps only its to, cc, bcc, subject and body fields, and
// loses its fragment; any other address is returned unchanged.
std::string rewrite_mailto(std::string_view address);

// The address to hand over (rewritten when it is a mail address), or why not.
std::expected<std::string, OpenUrlError> check_address(std::string_view offered);

// Runs `program` with the address as its only argument, standard streams on
// /dev/null and none of our other descriptors, and waits for it.
std::expected<void, OpenUrlError> run_opener(const std::string& program, const std::string& address);

// The body of a thread "open-url": runs xdg-open; a failure is logged and
// sent as a status text, then the window is asked to repaint.
void open_url_thread(channel::Sender<std::string> status, std::string offered, std::function<void()> repaint,
                     std::string address);

// The hand-over of an address the user clicked in the link dialog: checks it
// and starts the thread. Returns the status text of a refusal, if any.
std::optional<std::string> hand_over(std::string_view offered, bool links_allowed,
                                     const channel::Sender<std::string>& status);

}  // namespace folivex::reader::desktop_open
