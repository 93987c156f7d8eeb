// The system opener: the checks, the mail rewrite, and the thread that runs
// xdg-open with an argument vector.
#include "reader/opening/desktop_open.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/app_framework.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/log.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/utf8.hpp"
#include "reader/words.hpp"

// Takes a clicked address from check to launch. hand_over passes it to check_address, which first
// strips a mail address through rewrite_mailto and then tests the result; only an address that
// passes is moved to a detached thread. That thread waits in run_opener for the program to end, so
// the caller does not block on it. A refusal is hand_over's return value, while a later failure
// travels through the status channel, followed by a repaint request.
extern char** environ;

namespace folivex::reader::opening {

namespace {

// Only `a` is folded, so `lower` must already be in lower case.
bool equals_ascii_ci(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii::lower(a[i]) != lower[i]) return false;
    return true;
}

using ascii::hex_value;

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the percent sign; otherwise the sign is copied as
        // it stands, so "%4" and "%zz" stay whole. "%74o" becomes "to": 7 * 16 + 4 = 116, the
        // letter t.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool kept_field(std::string_view field) {
    // The name is decoded for the comparison only, so "%63c=x" counts as cc and the caller still
    // copies the field as written. Without an equals sign the whole field is the name.
    const std::string name = percent_decoded(field.substr(0, field.find('=')));
    for (const std::string_view keep : {"to", "cc", "bcc", "subject", "body"})
        if (equals_ascii_ci(name, keep)) return true;
    return false;
}

bool space_or_control(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool forbidden(char32_t c) {
    // These are all ASCII, which OpenUrlError::forbidden relies on: it narrows the character to
    // one char for its message.
    return c == U'"' || c == U'<' || c == U'>' || c == U'\\' || c == U'^' || c == U'`' || c == U'{' || c == U'|' ||
           c == U'}';
}

}  // namespace

std::string OpenUrlError::message() const {
    switch (kind_) {
        case Kind::BadScheme:
            // An empty text means that no scheme was found, as check_address reports for a missing
            // or leading colon.
            return text_.empty() ? std::string(words::ADDRESS_WITHOUT_SCHEME)
                                 : words::fill(words::SCHEME_NOT_OPENED, text_);
        case Kind::SpaceOrControl:
            return std::string(words::ADDRESS_WITH_SPACE);
        case Kind::ForbiddenCharacter:
            return words::fill(words::ADDRESS_WITH_CHARACTER, text_);
        case Kind::TooLong:
            return words::fill(words::ADDRESS_TOO_LONG, MAX_ADDRESS_CHARS);
        case Kind::SystemFailure:
            return words::fill(words::SYSTEM_COULD_NOT_OPEN, text_);
    }
    return {};
}

std::string rewrite_mailto(std::string_view address) {
    if (address.size() < 7 || !equals_ascii_ci(address.substr(0, 7), "mailto:")) return std::string(address);
    const std::string_view rest = address.substr(0, address.find('#'));
    const auto q = rest.find('?');
    if (q == std::string_view::npos) return std::string(rest);
    std::string out(rest.substr(0, q));
    std::string_view query = rest.substr(q + 1);
    // Stays true until a field is kept, so the question mark goes before the first survivor:
    // "mailto:x?foo=1&cc=y#z" becomes "mailto:x?cc=y". When none is kept, no question mark is
    // left.
    bool first = true;
    while (true) {
        const auto amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        if (!field.empty() && kept_field(field)) {
            out += first ? '?' : '&';
            out += field;
            first = false;
        }
        // Must come before the prefix is removed: npos + 1 wraps to 0, and the last field would be
        // read forever.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

std::expected<std::string, OpenUrlError> check_address(std::string_view offered) {
    // Rewriting comes first, so the tests below judge what would be handed over; a dropped field
    // cannot cause a refusal.
    std::string address = rewrite_mailto(offered);
    // Characters, not bytes: invalid sequences count one replacement each.
    const std::string text = utf8::lossy(address);
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        chars.push_back(d.cp);
        i += d.length;
    }
    // 2048 characters pass, 2049 do not. Length is tested first, so it is the error reported even
    // when spaces are present too.
    if (chars.size() > MAX_ADDRESS_CHARS) return std::unexpected(OpenUrlError::too_long());
    for (const char32_t c : chars)
        if (space_or_control(c)) return std::unexpected(OpenUrlError::space_or_control());
    for (const char32_t c : chars)
        if (forbidden(c)) return std::unexpected(OpenUrlError::forbidden(c));
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::unexpected(OpenUrlError::bad_scheme({}));
    const std::string_view scheme = std::string_view(text).substr(0, colon);
    if (!equals_ascii_ci(scheme, "http") && !equals_ascii_ci(scheme, "https") && !equals_ascii_ci(scheme, "mailto") &&
        !equals_ascii_ci(scheme, "tel"))
        return std::unexpected(OpenUrlError::bad_scheme(std::string(scheme)));
    // The text that was tested is returned, not the raw bytes, so the opener receives exactly the
    // characters checked.
    return text;
}

std::expected<void, OpenUrlError> run_opener(const std::string& program, const std::string& address) {
    auto failure = [&](std::string_view what) {
        return std::unexpected(OpenUrlError::system_failure(fmt::format("{}: {}", program, what)));
    };
    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) return failure(std::strerror(e));
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The child runs these actions in the order added: 0 to 2 are on /dev/null before everything
    // from 3 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::array<char*, 3> argv{const_cast<char*>(program.c_str()), const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number, so errno is not consulted here.
    if (spawned != 0) return failure(std::strerror(spawned));
    int status = 0;
    // A signal can interrupt the wait, which is then resumed; waiting also reaps the child.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return failure(std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return failure(fmt::format("exit status {}", WEXITSTATUS(status)));
    if (WIFSIGNALED(status))
        return failure(fmt::format("signal {} ({})", WTERMSIG(status), strsignal(WTERMSIG(status))));
    return failure("unknown status");
}

void open_url_thread(channel::Sender<std::string> status, std::string offered, std::function<void()> repaint,
                     std::string address) {
    const auto opened = run_opener("xdg-open", address);
    if (opened) return;
    const std::string text = opened.error().message();
    logfile::log(fmt::format("URL {} not opened: {}", offered, text));
    // Sent before the repaint request, so the text is already in the channel when the window
    // wakes.
    status.send(fmt::format("{} : {}", offered, text));
    repaint();
}

std::optional<std::string> hand_over(std::string_view offered, bool links_allowed,
                                     const channel::Sender<std::string>& status) {
    const std::string shown = utf8::lossy(offered);
    if (!links_allowed) {
        logfile::log(fmt::format("URL {} not opened: a capture", shown));
        return words::fill(words::ADDRESS_CAPTURED, shown);
    }
    auto checked = check_address(offered);
    if (checked) {
        // The lambda is mutable because it moves its captures on. Building it empties the address
        // in `checked`, which must not be read as an address afterwards.
        const bool started =
            thread::spawn_detached("open-url", [sender = status, shown, address = std::move(*checked)]() mutable {
                open_url_thread(
                    std::move(sender), shown, [] { platform::request_repaint(); }, std::move(address));
            });
        if (started) return std::nullopt;
        // A failed start gives only false, so EAGAIN supplies the cause, and the case joins the
        // refusals below.
        checked = std::unexpected(OpenUrlError::system_failure(std::strerror(EAGAIN)));
    }
    const std::string text = checked.error().message();
    logfile::log(fmt::format("URL {} refused: {}", shown, text));
    return fmt::format("{} : {}", shown, text);
}

}  // namespace folivex::reader::opening
