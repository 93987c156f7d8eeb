// Tests of the file dialog's portal path: a private dbus-daemon per test and
// a fake org.freedesktop.portal.Desktop answering one OpenFile call from a
// thread. Skipped when dbus-daemon is not installed.
#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/file_dialog.hpp"
#include "tests/platform/dialog_test_support.hpp"

// Runs the portal client against a bus and a portal that both belong to the test. `TestBus` starts
// the daemon and learns its address, `FakePortal` takes the portal's name there and serves from a
// thread, while the test's own thread makes the client call and then compares what `call()`
// recorded. The portal must be ready before the client asks, and `call()` joins the thread, so the
// record is read only after its writer has ended. The last two tests go through `open_file_dialog`
// with a fake `zenity` to see whether a second dialog is tried.
extern char** environ;

namespace folivex::platform {
namespace {

using file_dialog_detail::open_with_portal;

// The expected options text in the first test spells these filters out, so a change here needs one
// there.
const std::vector<FileFilter> OPEN_FILTERS = {
    {"Document iSilo", {"*.pdb", "*.PDB", "*.prc", "*.PRC"}},
    {"Tous les fichiers", {"*"}},
};

// A bus of the test's own, so no desktop service can answer in place of the
// fake.
class TestBus {
public:
    // A failure on the way leaves `address_` empty, which `PortalTest::SetUp` turns into a skipped
    // test.
    TestBus() {
        test::write_file(dir_.path() / "bus.conf",
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir=" +
                             dir_.path().string() +
                             "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the daemon; the copy that `adddup2` puts on
        // its standard output does not inherit the flag and stays open.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::string config = "--config-file=" + (dir_.path() / "bus.conf").string();
        std::string nofork = "--nofork", print = "--print-address=1", name = "dbus-daemon";
        char* argv[] = {name.data(), config.data(), nofork.data(), print.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // It complains about resource limits it may not raise; that is noise here.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The call returns an error number, not -1, and may leave `pid_` unspecified on failure;
        // -1 keeps the read loop and the destructor away from it.
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must go before the read loop: while it is open, a daemon that
        // quits without printing an address would never give end of file, and the read would hang.
        close(fds[1]);
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
        close(fds[0]);
    }
    ~TestBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting reaps the child and makes sure the daemon is gone before `dir_`, destroyed
            // after this body, removes the folder with its socket.
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    test::TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// A message argument in a readable form: variants carry their signature.
std::string describe(DBusMessageIter* it) {
    switch (dbus_message_iter_get_arg_type(it)) {
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH: {
            const char* s;
            dbus_message_iter_get_basic(it, &s);
            return "\"" + std::string(s) + "\"";
        }
        case DBUS_TYPE_UINT32: {
            std::uint32_t u;
            dbus_message_iter_get_basic(it, &u);
            return std::to_string(u);
        }
        case DBUS_TYPE_BYTE: {
            unsigned char y;
            dbus_message_iter_get_basic(it, &y);
            return std::to_string(y);
        }
        case DBUS_TYPE_BOOLEAN: {
            dbus_bool_t b;
            dbus_message_iter_get_basic(it, &b);
            return b ? "true" : "false";
        }
        // Containers are rendered by recursion through a sub-iterator, so `it` itself stays where
        // it was and the caller can still read or advance it. A struct of 0 and *.pdb becomes (0,
        // "*.pdb"), and an empty array becomes [].
        case DBUS_TYPE_ARRAY:
        case DBUS_TYPE_STRUCT:
        case DBUS_TYPE_DICT_ENTRY:
        case DBUS_TYPE_VARIANT: {
            int type = dbus_message_iter_get_arg_type(it);
            DBusMessageIter sub;
            dbus_message_iter_recurse(it, &sub);
            std::string out;
            if (type == DBUS_TYPE_VARIANT) {
                char* signature = dbus_message_iter_get_signature(&sub);
                out = std::string("<") + signature + " " + describe(&sub) + ">";
                // libdbus allocates the signature string for the caller, so it has to be released
                // with `dbus_free`.
                dbus_free(signature);
                return out;
            }
            const char* separator = type == DBUS_TYPE_DICT_ENTRY ? ": " : ", ";
            for (bool first = true; dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID;
                 dbus_message_iter_next(&sub), first = false)
                out += (first ? "" : separator) + describe(&sub);
            if (type == DBUS_TYPE_ARRAY) return "[" + out + "]";
            if (type == DBUS_TYPE_STRUCT) return "(" + out + ")";
            return out;
        }
        default:
            return "?";
    }
}

// Tests fill this by position, so the order of the fields matters. `error_reply` takes precedence:
// with it set, the other fields are not looked at.
struct PortalBehaviour {
    bool error_reply = false;
    std::uint32_t response = 0;
    std::vector<std::string> uris;
    bool quits = false;  // leaves the bus after the reply, sending no Response
};

// All but `signature` and `token` hold the output of `describe`, so `parent` and `title` include
// their quotation marks; `token` is the bare string.
struct RecordedCall {
    std::string signature, parent, title, options, token;
};

// Owns the portal's name on the test bus and answers the first OpenFile like
// the portal: a reply with the request's path, then the Response signal on
// it. Gives up after a while so a broken client cannot hang the test.
class FakePortal {
public:
    FakePortal(const std::string& address, PortalBehaviour behaviour) : behaviour_(std::move(behaviour)) {
        // libdbus is used from the serving thread and the test's thread at once, so its locking is
        // set up before the first connection.
        dbus_threads_init_default();
        // A private connection is not shared with a client in this process that opens the same
        // address, and its owner may close it.
        connection_ = dbus_connection_open_private(address.c_str(), nullptr);
        if (!connection_) return;
        // With this setting on, libdbus would end the whole test process when the bus goes away.
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        // Registering has to come first, as the bus takes no other request before it. Without
        // queueing, the name is either owned at once or refused, and a refusal leaves `ready_`
        // false with no thread started.
        if (!dbus_bus_register(connection_, nullptr) ||
            dbus_bus_request_name(connection_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                  nullptr) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return;
        ready_ = true;
        // The thread starts last, when the name is already owned, so a client called after the
        // constructor finds the portal even if `serve` has not yet run.
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~FakePortal() {
        // The thread uses `connection_`, so it is joined before the connection is closed; a
        // private connection must also be closed before its last reference is dropped.
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool ready() const { return ready_; }
    // The call it answered; waits for its thread to end first.
    const std::optional<RecordedCall>& call() {
        // The stop request ends a `serve` that is still waiting, so a test expecting no call need
        // not sit out the 30 seconds. After the join `call_` needs no lock, and a second call
        // skips straight to the result.
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        return call_;
    }

private:
    void serve(std::stop_token stop) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            // The wait is at most 50 ms, which bounds how long a stop request can go unnoticed.
            dbus_connection_read_write(connection_, 50);
            while (DBusMessage* m = dbus_connection_pop_message(connection_)) {
                // Messages other than OpenFile, such as the bus's own signals, are dropped without
                // a reply. The result is kept in `done` because `m` may not be touched after the
                // unref.
                bool done = dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile");
                if (done) answer(m);
                dbus_message_unref(m);
                if (done) return;
            }
        }
    }

    void answer(DBusMessage* m) {
        RecordedCall call;
        call.signature = dbus_message_get_signature(m);
        DBusMessageIter it;
        dbus_message_iter_init(m, &it);
        call.parent = describe(&it);
        dbus_message_iter_next(&it);
        call.title = describe(&it);
        dbus_message_iter_next(&it);
        call.options = describe(&it);
        DBusMessageIter dict, entry, value;
        // `it` still stands on the options after `describe`, so they can be walked again, this
        // time for the token: each entry is a key followed by a variant that has to be entered in
        // turn.
        for (dbus_message_iter_recurse(&it, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&dict)) {
            dbus_message_iter_recurse(&dict, &entry);
            const char* key;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &value);
            if (std::strcmp(key, "handle_token") == 0 && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING) {
                const char* token;
                dbus_message_iter_get_basic(&value, &token);
                call.token = token;
            }
        }
        // Recorded before anything is sent, so the call is kept whichever way the answer goes.
        call_ = call;

        if (behaviour_.error_reply) {
            DBusMessage* error = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "no file chooser here");
            dbus_connection_send(connection_, error, nullptr);
            dbus_message_unref(error);
            // The thread ends after this and nothing else drives the connection, so the queued
            // message has to be pushed out here.
            dbus_connection_flush(connection_);
            return;
        }
        std::string sender = dbus_message_get_sender(m);
        // The request path contains the caller's unique name without its colon and with dots as
        // underscores: :1.5 with token t gives a path ending in /request/1_5/t.
        std::string element = sender.substr(1);
        for (char& c : element)
            if (c == '.') c = '_';
        std::string handle = "/org/freedesktop/portal/desktop/request/" + element + "/" + call.token;
        DBusMessage* reply = dbus_message_new_method_return(m);
        const char* path = handle.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
        dbus_connection_send(connection_, reply, nullptr);
        dbus_message_unref(reply);
        if (behaviour_.quits) {
            // The flush lets the reply reach the client; closing then gives up the portal's name,
            // so the client is left with a request that nobody will answer.
            dbus_connection_flush(connection_);
            dbus_connection_close(connection_);
            return;
        }

        // Sent after the reply on the same connection, so the client receives the two in that
        // order.
        DBusMessage* signal = dbus_message_new_signal(path, "org.freedesktop.portal.Request", "Response");
        dbus_message_set_destination(signal, sender.c_str());
        DBusMessageIter args, results, result, variant, uris;
        dbus_message_iter_init_append(signal, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &behaviour_.response);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &results);
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &result);
        const char* key = "uris";
        dbus_message_iter_append_basic(&result, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&result, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
        // The list is written whatever the response code, so a cancelled answer can carry URIs and
        // a successful one an empty list.
        for (const std::string& uri : behaviour_.uris) {
            const char* s = uri.c_str();
            dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &s);
        }
        // Containers close from the innermost outwards; a parent may not be closed or appended to
        // while its child is open.
        dbus_message_iter_close_container(&variant, &uris);
        dbus_message_iter_close_container(&result, &variant);
        dbus_message_iter_close_container(&results, &result);
        dbus_message_iter_close_container(&args, &results);
        dbus_connection_send(connection_, signal, nullptr);
        dbus_message_unref(signal);
        dbus_connection_flush(connection_);
    }

    PortalBehaviour behaviour_;
    DBusConnection* connection_ = nullptr;
    bool ready_ = false;
    std::optional<RecordedCall> call_;
    std::jthread thread_;
};

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
    }
    TestBus bus_;
};

// An error and an answer without a file both become nullopt here, so tests check the outer value
// before they compare the path.
std::optional<std::string> path_of(const file_dialog_detail::Answer& answer) {
    if (!answer || !*answer) return std::nullopt;
    return (*answer)->native();
}

TEST_F(PortalTest, SendsTheRequestAndReturnsTheFirstChosenFile) {
    // The escapes stand for a space, an e with an acute accent in UTF-8 and a quotation mark. The
    // second URI must be ignored.
    FakePortal portal(bus_.address(), {false, 0, {"file:///tmp/dir%20x/caf%C3%A9%22.pdb", "file:///tmp/second"}});
    ASSERT_TRUE(portal.ready());
    auto answer = open_with_portal({"Ouvrir", OPEN_FILTERS, true, "x11:1a2b", {}}, bus_.address());
    ASSERT_TRUE(answer.has_value()) << answer.error().reason;
    EXPECT_EQ(path_of(answer), "/tmp/dir x/caf\xC3\xA9\".pdb");

    const auto& call = portal.call();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->signature, "ssa{sv}");
    EXPECT_EQ(call->parent, "\"x11:1a2b\"");
    EXPECT_EQ(call->title, "\"Ouvrir\"");
    EXPECT_FALSE(call->token.empty());
    EXPECT_EQ(call->options, "[\"handle_token\": <s \"" + call->token +
                                 "\">, \"modal\": <b true>, \"multiple\": <b false>, \"filters\": <a(sa(us)) "
                                 "[(\"Document iSilo\", [(0, \"*.pdb\"), (0, \"*.PDB\"), (0, \"*.prc\"), (0, "
                                 "\"*.PRC\")]), (\"Tous les fichiers\", [(0, \"*\")])]>]");
}

TEST_F(PortalTest, TheStartingFolderGoesAsBytesWithAClosingNul) {
    FakePortal portal(bus_.address(), {false, 0, {"file:///tmp/a.pdb"}});
    ASSERT_TRUE(portal.ready());
    auto answer = open_with_portal({"", {}, true, "", "/t\xC3\xA9"}, bus_.address());
    ASSERT_TRUE(answer.has_value()) << answer.error().reason;
    const auto& call = portal.call();
    ASSERT_TRUE(call.has_value());
    // 47 is the slash, 116 the letter t, 195 and 169 the two UTF-8 bytes of the accented e, and 0
    // the closing NUL.
    EXPECT_NE(call->options.find("\"current_folder\": <ay [47, 116, 195, 169, 0]>"), std::string::npos)
        << call->options;
}

struct NoFileCase {
    const char* what;
    std::uint32_t response;
    std::vector<std::string> uris;
    bool quits = false;
};

// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const NoFileCase& c, std::ostream* os) { *os << c.what; }

class PortalNoFileTest : public PortalTest, public ::testing::WithParamInterface<NoFileCase> {};

TEST_P(PortalNoFileTest, AnswersNoFile) {
    FakePortal portal(bus_.address(), {false, GetParam().response, GetParam().uris, GetParam().quits});
    ASSERT_TRUE(portal.ready());
    auto answer = open_with_portal({"", OPEN_FILTERS, true, "", {}}, bus_.address());
    // The outer value says the portal path did its work; the missing inner one says no file came
    // of it. Only an outer error counts as unavailable.
    ASSERT_TRUE(answer.has_value()) << answer.error().reason;
    EXPECT_FALSE(answer->has_value());
}

// The cancelled case carries a valid URI, so it passes only if the response code is obeyed. The
// last function names the tests after `what`, which therefore has to stay free of spaces.
INSTANTIATE_TEST_SUITE_P(Responses, PortalNoFileTest,
                         ::testing::Values(NoFileCase{"Cancelled", 1, {"file:///tmp/x.pdb"}},
                                           NoFileCase{"EndedOtherwise", 2, {}}, NoFileCase{"SuccessWithoutUris", 0, {}},
                                           NoFileCase{"SuccessWithARemoteUri", 0, {"sftp://host/x.pdb"}},
                                           NoFileCase{"PortalQuitsWithoutAnswer", 0, {}, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(PortalTest, UnavailableWithoutPortalOrForTextsTheBusCannotCarry) {
    // No `FakePortal` exists yet, so nobody owns the portal's name on this bus.
    EXPECT_FALSE(open_with_portal({"", OPEN_FILTERS, true, "", {}}, bus_.address()).has_value());

    // A title that is not UTF-8 would make libdbus abort; it must never be sent.
    FakePortal portal(bus_.address(), {});
    ASSERT_TRUE(portal.ready());
    EXPECT_FALSE(open_with_portal({"caf\xE9", OPEN_FILTERS, true, "", {}}, bus_.address()).has_value());
    EXPECT_FALSE(portal.call().has_value());
}

TEST_F(PortalTest, AnErrorReplyFallsBackToZenity) {
    FakePortal portal(bus_.address(), {true, 0, {}});
    ASSERT_TRUE(portal.ready());
    // `open_file_dialog` takes no address, so the session variable leads it to the test's bus; the
    // destructor puts the old value back.
    test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    test::FakeZenity zenity("/tmp/par zenity.pdb\n", "exit 0");
    EXPECT_EQ(open_file_dialog({"", OPEN_FILTERS, true, "", {}}), std::filesystem::path("/tmp/par zenity.pdb"));
    // The recorded call shows that the portal was asked before `zenity` gave the path.
    EXPECT_TRUE(portal.call().has_value());
}

TEST_F(PortalTest, ACancelInThePortalShowsNoSecondDialog) {
    FakePortal portal(bus_.address(), {false, 1, {}});
    ASSERT_TRUE(portal.ready());
    test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    test::FakeZenity zenity("/tmp/x.pdb\n", "exit 0");
    EXPECT_EQ(open_file_dialog({"", OPEN_FILTERS, true, "", {}}), std::nullopt);
    // The fake writes its arguments as soon as it runs, so none recorded means it was never
    // started.
    EXPECT_FALSE(zenity.arguments().has_value());
}

}  // namespace
}  // namespace folivex::platform
