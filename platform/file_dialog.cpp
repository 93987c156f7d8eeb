// The file-dialog service: the FileChooser request to the desktop portal over
// libdbus-1, and the `zenity` child process used when no portal answers.
#include "platform/file_dialog.hpp"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/base/ascii.hpp"

// Asks the user for one file to open and blocks the calling thread until the dialog is answered.
// The entry point at the end tries the desktop portal first and starts zenity when the portal
// route reports that it is unavailable. Both routes return an Answer with three outcomes: a path,
// no file chosen, or an error meaning that this route could not be used. That last distinction
// drives the fallback, so a cancelled portal dialog is not followed by a second one. The portal
// route subscribes to the answer signal before it sends its request, then waits on a private bus
// connection.
extern char** environ;

namespace folivex::platform {
namespace file_dialog_detail {
namespace {

// The error side of an Answer. From open_with_portal it makes open_file_dialog go on to zenity, so
// it must not stand for a cancel.
std::unexpected<Unavailable> unavailable(std::string reason) { return std::unexpected(Unavailable{std::move(reason)}); }

// The success side of an Answer, holding an empty optional: the dialog route worked or may have
// worked, but gave no path. open_file_dialog stops here and tries nothing else.
Answer no_file() { return std::optional<std::filesystem::path>{}; }

using ascii::hex_value;

// ---- the desktop portal ----------------------------------------------------

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
// Serves both as the object that OpenFile is called on and as the prefix of the request handle
// that open_with_portal predicts.
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* CHOOSER_INTERFACE = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
constexpr std::uint32_t FILTER_GLOB = 0;

// Owns a DBusError for a scope. libdbus wants an error passed to it to be unset, so one BusError
// can serve several calls in a row only while each earlier one succeeded; the callers here return
// at the first failure.
struct BusError {
    DBusError error;
    BusError() { dbus_error_init(&error); }
    ~BusError() { dbus_error_free(&error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    std::string text(std::string_view fallback) const {
        if (!dbus_error_is_set(&error)) return std::string(fallback);
        // The message may be null even when an error is set, and building a string from null is
        // undefined.
        return std::string(error.name) + ": " + (error.message ? error.message : "");
    }
};

// A private connection must be closed before its last reference is dropped; libdbus does not close
// it on unref. A shared connection must not be closed this way, so this deleter fits only what
// dbus_connection_open_private returns.
struct ConnectionCloser {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

// Releases the one reference the caller owns. Popped messages, new calls and blocking replies all
// come with such a reference, and strings read from a message point into it, so they die with it.
struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// The session bus as libdbus would find it, minus its "autolaunch", which
// would start a fresh bus that has no portal on it anyway.
std::string session_bus_address() {
    // A variable that is set but empty counts as unset, and the lookup goes on to the runtime
    // folder.
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    // Without a socket there, the empty result lets open_with_portal answer "no session bus"
    // without attempting a connection.
    if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    // Address values reserve characters such as commas and semicolons, so the path is escaped. The
    // escaped copy belongs to libdbus's allocator and goes back through dbus_free.
    char* escaped = dbus_address_escape_value(socket.c_str());
    if (!escaped) return {};
    std::string address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

// A connection of our own: it never shares state with other users of
// libdbus in the process (the window library has its own), and closing it
// ends every subscription made here.
std::expected<Connection, Unavailable> connect(const std::string& address) {
    dbus_threads_init_default();
    BusError err;
    Connection connection(dbus_connection_open_private(address.c_str(), &err.error));
    if (!connection) return unavailable(err.text("cannot connect to the session bus"));
    // libdbus can end the whole process when a connection drops. With that off, a lost bus reaches
    // wait_for_response as a Disconnected signal or a failed read.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    // A private connection is not registered by opening it. The bus gives out the unique name
    // here, and open_with_portal builds the request handle from that name.
    if (!dbus_bus_register(connection.get(), &err.error)) return unavailable(err.text("cannot register on the bus"));
    return connection;
}

// The bus aborts the process on a string that is not UTF-8, so every text is
// checked before it goes into a message.
bool bus_string(const std::string& s) {
    // The UTF-8 check reads a C string and would stop at the first NUL, passing text that is later
    // cut short, so embedded NULs are looked for first.
    return s.find('\0') == std::string::npos && dbus_validate_utf8(s.c_str(), nullptr);
}

// Covers every text that append_open_file_arguments sends as a D-Bus string. The folder is left
// out because it travels as a byte array, which may hold any bytes, so a folder name that is not
// UTF-8 does not rule out the portal.
bool request_is_carriable(const OpenFileRequest& request) {
    if (!bus_string(request.title) || !bus_string(request.parent_window)) return false;
    for (const FileFilter& filter : request.filters) {
        if (!bus_string(filter.name)) return false;
        for (const std::string& pattern : filter.patterns)
            if (!bus_string(pattern)) return false;
    }
    return true;
}

bool append_string(DBusMessageIter* it, const std::string& s) {
    // For strings, libdbus takes the address of the pointer and not the pointer itself, hence the
    // local variable.
    const char* p = s.c_str();
    return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// Appends one {sv} entry: the key, then a variant whose content `fill` writes. `signature` must
// describe exactly what `fill` appends, such as "b" for one boolean. A false result means the
// message is incomplete, and open_with_portal then drops it unsent.
template <typename Fill>
bool append_option(DBusMessageIter* dict, const char* key, const char* signature, Fill fill) {
    DBusMessageIter entry, variant;
    if (!dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)) return false;
    bool ok = dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
              dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) && fill(&variant) &&
              dbus_message_iter_close_container(&entry, &variant);
    return dbus_message_iter_close_container(dict, &entry) && ok;
}

bool append_bool_option(DBusMessageIter* dict, const char* key, bool value) {
    return append_option(dict, key, "b", [value](DBusMessageIter* v) {
        // D-Bus booleans are read from a 32-bit dbus_bool_t; passing the address of a one-byte C++
        // bool would make libdbus read beyond it.
        dbus_bool_t b = value ? TRUE : FALSE;
        return dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &b);
    });
}

// The filters as the portal's a(sa(us)): per filter its name and its globs,
// each glob tagged 0.
bool append_filters(DBusMessageIter* variant, const std::vector<FileFilter>& filters) {
    DBusMessageIter list;
    if (!dbus_message_iter_open_container(variant, DBUS_TYPE_ARRAY, "(sa(us))", &list)) return false;
    // Keeps the first failure: later steps are joined to it with &&, so once it is false it stays
    // false through to the result.
    bool ok = true;
    for (const FileFilter& filter : filters) {
        DBusMessageIter item, globs;
        if (!dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &item)) return false;
        ok = ok && append_string(&item, filter.name) &&
             dbus_message_iter_open_container(&item, DBUS_TYPE_ARRAY, "(us)", &globs);
        for (const std::string& pattern : filter.patterns) {
            if (!ok) break;
            DBusMessageIter glob;
            std::uint32_t kind = FILTER_GLOB;
            ok = dbus_message_iter_open_container(&globs, DBUS_TYPE_STRUCT, nullptr, &glob) &&
                 dbus_message_iter_append_basic(&glob, DBUS_TYPE_UINT32, &kind) && append_string(&glob, pattern) &&
                 dbus_message_iter_close_container(&globs, &glob);
        }
        ok = ok && dbus_message_iter_close_container(&item, &globs) && dbus_message_iter_close_container(&list, &item);
    }
    return dbus_message_iter_close_container(variant, &list) && ok;
}

// OpenFile (s parent_window, s title, a{sv} options).
bool append_open_file_arguments(DBusMessage* message, const OpenFileRequest& request, const std::string& token) {
    DBusMessageIter it, options;
    dbus_message_iter_init_append(message, &it);
    // The argument order is fixed by the method's signature: parent window, then title, then the
    // options. An empty parent window is still sent, since the argument cannot be left out.
    if (!append_string(&it, request.parent_window) || !append_string(&it, request.title)) return false;
    if (!dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &options)) return false;
    bool ok =
        append_option(&options, "handle_token", "s", [&](DBusMessageIter* v) { return append_string(v, token); }) &&
        append_bool_option(&options, "modal", request.modal) && append_bool_option(&options, "multiple", false);
    // The folder as the portal takes it: its bytes with a closing NUL.
    if (ok && !request.folder.empty())
        ok = append_option(&options, "current_folder", "ay", [&](DBusMessageIter* v) {
            // The native string is the path's own bytes, with no re-encoding. The size plus one
            // takes in the NUL that c_str guarantees: "/tmp" goes out as 5 bytes.
            const std::string& bytes = request.folder.native();
            DBusMessageIter array;
            if (!dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "y", &array)) return false;
            const char* data = bytes.c_str();
            const bool filled =
                dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size() + 1));
            return dbus_message_iter_close_container(v, &array) && filled;
        });
    if (ok && !request.filters.empty())
        ok = append_option(&options, "filters", "a(sa(us))",
                           [&](DBusMessageIter* v) { return append_filters(v, request.filters); });
    return dbus_message_iter_close_container(&it, &options) && ok;
}

// Given an error to fill, dbus_bus_add_match waits for the bus to confirm, so the rule is in force
// once this returns true and a request sent afterwards cannot be answered too early.
bool subscribe(DBusConnection* connection, const std::string& rule, BusError& err) {
    dbus_bus_add_match(connection, rule.c_str(), &err.error);
    return !dbus_error_is_set(&err.error);
}

// The handle goes between quotes unescaped. It is a D-Bus object path, whose characters are
// letters, digits, underscores and slashes, so it cannot close the quote.
std::string response_rule(const std::string& handle) {
    return std::string("type='signal',sender='") + PORTAL_NAME + "',interface='" + REQUEST_INTERFACE +
           "',member='Response',path='" + handle + "'";
}

// The first of the "uris" in the results of a Response signal, decoded.
Answer parse_response(DBusMessage* message) {
    // Expects a uint32 code followed by an a{sv} of results. Each type is checked before its value
    // is read, because libdbus does not check it for the caller; a message of another shape gives
    // no file.
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
        return no_file();
    std::uint32_t response = 0;
    dbus_message_iter_get_basic(&it, &response);
    // 1 is a cancel and 2 an error ending the dialog: both choose no file.
    if (response != 0 || !dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
        return no_file();
    DBusMessageIter results;
    dbus_message_iter_recurse(&it, &results);
    for (; dbus_message_iter_get_arg_type(&results) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&results)) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&results, &entry);
        // An entry that does not fit is skipped rather than ending the search, so other results
        // beside "uris" do no harm.
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry) ||
            dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            continue;
        dbus_message_iter_recurse(&entry, &value);
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_ARRAY ||
            dbus_message_iter_get_element_type(&value) != DBUS_TYPE_STRING)
            continue;
        DBusMessageIter uris;
        dbus_message_iter_recurse(&value, &uris);
        // An empty array has a valid element type but no first element, so this second check is
        // what catches a list without URIs.
        if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return no_file();
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&uris, &uri);
        // The request set "multiple" to false, so one URI is expected and any further ones are
        // ignored. Decoding copies the text, so the path outlives the message.
        std::optional<std::string> path = decode_file_uri(uri);
        if (!path) return no_file();
        return std::optional<std::filesystem::path>(std::move(*path));
    }
    return no_file();
}

// Waits for the Response of our request. A lost bus or a portal that quits
// ends the wait with no file: the dialog may have been on screen, so a
// second dialog would only confuse.
Answer wait_for_response(DBusConnection* connection, const std::string& handle, const std::string& portal) {
    // Drains the queue before blocking: the Response may have been queued already while the
    // OpenFile call was waiting for its reply, and a read first could then block with the answer
    // in hand.
    for (;;) {
        while (Message message{dbus_connection_pop_message(connection)}) {
            DBusMessage* m = message.get();
            if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected")) return no_file();
            if (dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
                dbus_message_has_sender(m, DBUS_SERVICE_DBUS)) {
                // The arguments are the name, its old owner and its new owner. Only the loss of
                // the owner that answered our call ends the wait; a portal that is just starting
                // has an empty old owner, which does not match.
                const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
                if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                                          DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
                    std::strcmp(name, PORTAL_NAME) == 0 && !portal.empty() && old_owner == portal)
                    return no_file();
                continue;
            }
            // Path and sender are both compared, so a signal for another request, or from another
            // peer, is dropped and the wait goes on.
            if (dbus_message_is_signal(m, REQUEST_INTERFACE, "Response") && dbus_message_has_path(m, handle.c_str()) &&
                (portal.empty() || dbus_message_has_sender(m, portal.c_str())))
                return parse_response(m);
        }
        // Blocks without a time limit, since the user may take as long as they like. False means
        // the connection is gone.
        if (!dbus_connection_read_write(connection, -1)) return no_file();
    }
}

// ---- zenity ----------------------------------------------------------------

// Far more than any path; a child that writes more is not a file dialog.
constexpr std::size_t ZENITY_OUTPUT_LIMIT = 64 * 1024;

// Pairs init with destroy. get() gives null when init failed, which open_with_zenity tests before
// adding any action, and the destructor then leaves the object alone. SpawnAttributes works the
// same way.
class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return ok_ ? &actions_ : nullptr; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return ok_ ? &attr_ : nullptr; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

}  // namespace

std::optional<std::string> decode_file_uri(std::string_view uri) {
    constexpr std::string_view SCHEME = "file://";
    if (uri.size() < SCHEME.size() || !ascii::equal_folded(uri.substr(0, SCHEME.size()), SCHEME)) return std::nullopt;
    uri.remove_prefix(SCHEME.size());
    std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = uri.substr(0, slash);
    if (!host.empty() && !ascii::equal_folded(host, "localhost")) return std::nullopt;
    // Starts at the slash itself, so the result is an absolute path.
    std::string_view escaped = uri.substr(slash);
    std::string path;
    path.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        // A fragment names no file; a NUL cannot be in a path.
        if (c == '#' || c == '\0') return std::nullopt;
        if (c != '%') {
            path.push_back(c);
            continue;
        }
        // A percent sign needs two digits after it, three characters in all: a trailing "%4"
        // leaves 2 and is refused.
        if (escaped.size() - i < 3) return std::nullopt;
        int high = hex_value(escaped[i + 1]), low = hex_value(escaped[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%20" gives 2 * 16 + 0 = 32, a space. Values above 127 are kept as raw bytes, so a
        // multi-byte UTF-8 name comes back together one escape at a time.
        char decoded = static_cast<char>(high * 16 + low);
        // An escaped slash would join two names into a path the user never chose.
        if (decoded == '\0' || decoded == '/') return std::nullopt;
        path.push_back(decoded);
        i += 2;
    }
    return path;
}

// Blocks until the dialog ends. Failures up to the wait answer unavailable and let the caller fall
// back; once waiting, the result is a path or no file.
Answer open_with_portal(const OpenFileRequest& request, const std::string& bus_address) {
    if (!request_is_carriable(request)) return unavailable("a text of the request is not valid UTF-8");
    std::string address = bus_address.empty() ? session_bus_address() : bus_address;
    if (address.empty()) return unavailable("no session bus");
    auto connection = connect(address);
    if (!connection) return std::unexpected(connection.error());
    DBusConnection* c = connection->get();

    // The portal names the request object after our unique name and the
    // token, so we can listen on it before asking and miss no answer.
    static std::atomic<unsigned> requests{0};
    // The atomic increment gives each call its own number, so dialogs opened from several threads
    // do not share a token.
    std::string token = "folivex" + std::to_string(++requests);
    const char* unique_name = dbus_bus_get_unique_name(c);
    if (!unique_name) return unavailable("no unique name on the bus");
    // The handle needs the unique name without its colon and with dots as underscores. For ":1.42"
    // and the first token it becomes "/org/freedesktop/portal/desktop/request/1_42/folivex1".
    std::string sender = unique_name;
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& ch : sender)
        if (ch == '.') ch = '_';
    std::string handle = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;

    BusError err;
    if (!subscribe(c, response_rule(handle), err) ||
        !subscribe(c,
                   std::string("type='signal',sender='" DBUS_SERVICE_DBUS "',interface='" DBUS_INTERFACE_DBUS
                               "',member='NameOwnerChanged',arg0='") +
                       PORTAL_NAME + "'",
                   err))
        return unavailable(err.text("cannot subscribe to the portal's answer"));

    Message call(dbus_message_new_method_call(PORTAL_NAME, PORTAL_PATH, CHOOSER_INTERFACE, "OpenFile"));
    if (!call || !append_open_file_arguments(call.get(), request, token))
        return unavailable("cannot build the portal request");
    Message reply(dbus_connection_send_with_reply_and_block(c, call.get(), DBUS_TIMEOUT_USE_DEFAULT, &err.error));
    if (!reply) return unavailable(err.text("no reply from the portal"));
    const char* returned = nullptr;
    if (!dbus_message_get_args(reply.get(), &err.error, DBUS_TYPE_OBJECT_PATH, &returned, DBUS_TYPE_INVALID))
        return unavailable(err.text("unexpected reply from the portal"));
    // Signals carry the sender's unique name, not the well-known one, so wait_for_response needs
    // this name to recognise the portal. The pointer belongs to `reply`, which lives until the
    // function returns.
    const char* portal = dbus_message_get_sender(reply.get());

    // Older portals ignore the token and answer on a path of their own.
    if (handle != returned) {
        // The first subscription stays in place; wait_for_response compares the path with the new
        // handle, so the old one cannot answer for it.
        handle = returned;
        if (!subscribe(c, response_rule(handle), err)) return unavailable(err.text("cannot subscribe"));
    }
    return wait_for_response(c, handle, portal ? portal : "");
}

// Builds the options without the program name, which open_with_zenity puts in front. They go
// straight to the child with no shell between, so spaces and quotes need no escaping.
std::vector<std::string> zenity_arguments(const OpenFileRequest& request) {
    std::vector<std::string> args{"--file-selection"};
    if (!request.title.empty()) args.push_back("--title=" + request.title);
    if (request.modal) args.push_back("--modal");
    // An X11 parent makes zenity's dialog transient for our window.
    std::string_view parent = request.parent_window;
    if (parent.starts_with("x11:")) {
        parent.remove_prefix(4);
        std::uint32_t xid = 0;
        // The window id is bare hexadecimal: "x11:1a00003" gives "--attach=27262979". The whole
        // text must be used up, so "x11:0x1a" stops at the x and, like an id over 32 bits, leaves
        // the option out.
        auto [end, ec] = std::from_chars(parent.data(), parent.data() + parent.size(), xid, 16);
        if (ec == std::errc{} && end == parent.data() + parent.size() && !parent.empty())
            args.push_back("--attach=" + std::to_string(xid));
    }
    // A name ending in a slash opens that folder, with no file chosen.
    if (!request.folder.empty()) {
        std::string folder = request.folder.native();
        if (!folder.ends_with('/')) folder += '/';
        args.push_back("--filename=" + folder);
    }
    for (const FileFilter& filter : request.filters) {
        // A name, a bar, then the globs separated by spaces: "Books" with two patterns gives
        // "--file-filter=Books | *.epub *.pdf".
        std::string arg = "--file-filter=" + filter.name + " |";
        for (const std::string& pattern : filter.patterns) arg += " " + pattern;
        args.push_back(std::move(arg));
    }
    return args;
}

Answer open_with_zenity(const OpenFileRequest& request) {
    std::vector<std::string> args = zenity_arguments(request);
    args.insert(args.begin(), "zenity");
    // Holds pointers into the strings of `args`, so it is filled after the last insertion;
    // changing `args` later could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        if (arg.find('\0') != std::string::npos) return unavailable("an argument holds a NUL byte");
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps both ends out of children that other threads start meanwhile. The copy
    // made onto the child's standard output does not inherit the flag, so it survives the exec.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return unavailable(std::string("pipe: ") + std::strerror(errno));
    // The actions run in the child in the order they are added: the pipe must be copied to
    // standard output before everything from descriptor 3 up is closed.
    FileActions actions;
    SpawnAttributes attributes;
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    // The child reads nothing, writes the path to our pipe and its toolkit's
    // chatter to nowhere, and holds none of our other files open; it starts
    // with no blocked signals and SIGPIPE at its default, whatever the
    // calling thread had set.
    int spawn_error =
        !actions.get() || !attributes.get() ||
                posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
                posix_spawn_file_actions_adddup2(actions.get(), pipe_fds[1], STDOUT_FILENO) != 0 ||
                posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
                posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0 ||
                posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0 ||
                posix_spawnattr_setsigmask(attributes.get(), &no_signals) != 0 ||
                posix_spawnattr_setsigdefault(attributes.get(), &default_signals) != 0
            ? ENOMEM
            : 0;
    pid_t pid = -1;
    if (spawn_error == 0)
        spawn_error = posix_spawnp(&pid, "zenity", actions.get(), attributes.get(), argv.data(), environ);
    // The parent's copy of the write end must go before reading starts: while it is open, the read
    // loop would not see end-of-file even after the child exits.
    close(pipe_fds[1]);
    if (spawn_error != 0) {
        close(pipe_fds[0]);
        return unavailable(std::string("cannot start zenity: ") + std::strerror(spawn_error));
    }

    std::string output;
    bool too_long = false;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Checked before appending, so the output stays within 65536 bytes; exactly that many
        // still pass.
        if (output.size() + static_cast<std::size_t>(n) > ZENITY_OUTPUT_LIMIT) {
            too_long = true;  // closing our end stops the child with SIGPIPE
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    // Reaps the child, so no zombie stays behind. If the wait fails for a reason other than an
    // interruption, the exit status is unknown and no file is reported.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return no_file();
    }
    // zenity exits with a non-zero status on cancel, so this is no file and not unavailable. The
    // output counts only after a normal exit with status 0.
    if (too_long || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return no_file();
    // zenity ends the path with one newline; a name may itself end in one.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    if (output.empty()) return no_file();
    return std::optional<std::filesystem::path>(std::move(output));
}

}  // namespace file_dialog_detail

// Tests whether each Answer holds a value, not whether that value holds a path: an empty choice
// from the portal is returned at once. The caller gets the same nullopt for a cancel and for both
// routes being unavailable.
std::optional<std::filesystem::path> open_file_dialog(const OpenFileRequest& request) {
    using namespace file_dialog_detail;
    if (Answer answer = open_with_portal(request, ""); answer) return std::move(*answer);
    if (Answer answer = open_with_zenity(request); answer) return std::move(*answer);
    return std::nullopt;
}

}  // namespace folivex::platform
