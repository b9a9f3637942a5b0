// velm-lsp driven as an editor's client drives it: the built program on two pipes, messages with
// Content-Length headers, every feature asked for and its answer checked.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

using json = nlohmann::json;

namespace {

// The client: the server's standard input and output, and the notifications read while waiting
// for an answer.
struct client {
    // Holds -1 once finish() has reaped the server, so the destructor neither kills nor waits for
    // a process that is gone.
    pid_t       pid = -1;
    // The write end of the server's input and the read end of its output. A value of -1 means
    // there is nothing to close.
    int         to = -1, from = -1;
    // Bytes read from the pipe but not yet returned by next(). It may hold part of a message or
    // several at once.
    std::string buffer;
    // Whatever answer() passed over, oldest first. Requests from the server land here too, as only
    // the awaited id is told apart.
    std::deque<json> notifications;
    // Ids count up from 1 for each client, so a test that picks its own id has to choose one well
    // above the number of requests it sends.
    int         next_id = 1;

    // Starts the server with two pipes as its standard input and output; its standard error stays
    // that of the test. A non-empty dir becomes the server's working directory, which lets a test
    // look for files left there.
    explicit client(const std::string& dir = "")
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            abort();
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child has to drop its own copy of the write end, or the server would hold its
            // input open itself and not see the end when finish() closes the client's side.
            close(in[1]);
            close(out[0]);
            // A failed chdir or exec ends the child with status 127, which finish() would hand to
            // the test. _exit leaves out the exit handlers and the stdio buffers copied from the
            // test process by fork.
            if (!dir.empty() && chdir(dir.c_str()) != 0)
                _exit(127);
            execl(VELM_LSP_PATH, "velm-lsp", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent gives up the ends that belong to the child. With out[1] still open here,
        // read() would not report the end of output after the server exits.
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
        // Writing to a server that has already ended then makes write() fail, which send_raw()
        // reports, instead of killing the whole test process. The setting holds for the process
        // and outlives this client.
        signal(SIGPIPE, SIG_IGN);
    }
    // Also cleans up when an ASSERT leaves a test before finish(): the server is killed and then
    // reaped, so no zombie stays behind. After finish() only the output pipe is left to close.
    ~client()
    {
        if (to >= 0)
            close(to);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (from >= 0)
            close(from);
    }

    // Sends the bytes as they are, without framing, so a test can send broken headers. A pipe may
    // take only part of a large message, hence the loop. The ASSERT returns from this function
    // only; the test itself carries on with the failure recorded.
    void send_raw(const std::string& bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(to, bytes.data() + at, bytes.size() - at);
            ASSERT_GT(n, 0) << strerror(errno);
            at += static_cast<size_t>(n);
        }
    }
    void send(const json& message)
    {
        // The length has to count bytes, not characters: dump() gives UTF-8 text, and size() of
        // that string is its byte count.
        const std::string body = message.dump();
        send_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    void notify(const std::string& method, const json& params)
    {
        send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }
    // Returns the id without waiting, so the caller can pass it to answer() and look at an error
    // as well as a result.
    int ask(const std::string& method, const json& params)
    {
        const int id = next_id++;
        send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        return id;
    }

    // The next message; null at the end of the server's output. A guard against a hang, not a
    // measure of speed: a minute and a half.
    json next()
    {
        // The buffer is tried before the pipe. When one read brought two messages, the second is
        // returned by the next call without polling, which might otherwise wait for output that
        // has already arrived.
        for (;;) {
            const size_t end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                // The number is taken after the first colon, so the length must be in the first
                // header. For "Content-Length: 52" the blank line is found at 18, the body starts
                // at 22, and the message is complete once 74 bytes are there.
                const size_t length = std::stoul(buffer.substr(buffer.find(':') + 1));
                // With a body still incomplete the buffer is left untouched and more is read; the
                // header is then parsed again on the next round.
                if (buffer.size() >= end + 4 + length) {
                    json message = json::parse(buffer.substr(end + 4, length));
                    buffer.erase(0, end + 4 + length);
                    return message;
                }
            }
            pollfd p = {.fd = from, .events = POLLIN, .revents = 0};
            // The limit applies to each wait for bytes, not to the whole message. A timeout
            // returns null just as the end of output does, so callers treat a hung server like one
            // that has ended.
            if (poll(&p, 1, 90000) != 1)
                return nullptr;
            char chunk[1 << 16];
            const ssize_t n = read(from, chunk, sizeof chunk);
            if (n <= 0)
                return nullptr;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // The answer to request id; notifications that come first are kept.
    json answer(int id)
    {
        // Passed-over messages are stored rather than dropped because diagnostics may arrive
        // before the answer, and diagnostics() looks for them later. An error with a null id does
        // not match and is stored too.
        for (json m = next(); !m.is_null(); m = next()) {
            if (m.contains("id") && m["id"] == id)
                return m;
            notifications.push_back(m);
        }
        return nullptr;
    }
    // For requests that should succeed: an error answer fails the test here and gives null. Tests
    // that expect an error use ask() and answer() instead.
    json result(const std::string& method, const json& params)
    {
        const json a = answer(ask(method, params));
        EXPECT_TRUE(a.contains("result")) << a.dump();
        return a.value("result", json());
    }
    // The next diagnostics published for uri.
    json diagnostics(const std::string& uri = "file:///t.s")
    {
        // Stored messages come first, as they are older than anything still in the pipe, so
        // versions are seen in the order they were published. Messages that do not match are
        // dropped for good, including diagnostics for another uri.
        for (;;) {
            json m;
            if (!notifications.empty()) {
                m = notifications.front();
                notifications.pop_front();
            } else {
                m = next();
            }
            if (m.is_null())
                return m;
            // The default value covers messages without a method, such as answers to requests.
            if (m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri)
                return m["params"];
        }
    }
    // Waits for the answer before sending the notification, so the handshake is complete when this
    // returns. The capabilities are empty; a test that needs some, or wants to read the server's
    // own, sends the request itself.
    void initialize(const json& options = nullptr)
    {
        json params = {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()}};
        if (!options.is_null())
            params["initializationOptions"] = options;
        result("initialize", params);
        notify("initialized", json::object());
    }
    // Opens the document as version 1, so the first diagnostics carry version 1 and edits in the
    // tests count on from 2.
    void open(const std::string& text, const std::string& uri = "file:///t.s")
    {
        notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"languageId", "velm"}, {"version", 1}, {"text", text}}}});
    }
    // Closes the server's input and waits for it: its exit status, or -1 for a signal.
    int finish()
    {
        // The input must be closed before the wait: a server still reading would otherwise not
        // end, and waitpid() would block. Setting the descriptor to -1 keeps the destructor from
        // closing the same number twice.
        close(to);
        to = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The orderly end of a session. It returns the exit status for the caller to check, and most
    // tests use it to show that the server survived what was sent before.
    int shutdown_and_exit()
    {
        EXPECT_TRUE(result("shutdown", nullptr).is_null());
        notify("exit", nullptr);
        return finish();
    }
};

// Parameters for requests about one position. Lines and characters count from 0, so at(1, 9) is
// inside the LI of Program.
json at(int line, int character, const std::string& uri = "file:///t.s")
{
    return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

// The end is exclusive: range(2, 0, 2, 4) covers the four letters of "loop" and not its colon.
json range(int l0, int c0, int l1, int c1)
{
    return {{"start", {{"line", l0}, {"character", c0}}}, {"end", {{"line", l1}, {"character", c1}}}};
}

const char* const Program =
    "COUNT:  EQU     5\n"                          // 0
    "_start: LI      $t0, COUNT     ; the count\n"  // 1
    "loop:   SUBIU   $t0, $t0, 1\n"                 // 2
    "        BNE     $t0, $zero, loop\n"            // 3
    "        J       done\n"                        // 4
    "text:   DB      \"hi\"\n"                      // 5
    "done:   ADD     $v0, $a0, $a1\n";              // 6

// ---- Life of the server

TEST(LspLifecycle, ShutdownThenExitEndsWithStatus0)
{
    client c;
    c.initialize();
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

TEST(LspLifecycle, ExitWithoutShutdownEndsWithStatus1)
{
    client c;
    c.initialize();
    c.notify("exit", nullptr);
    EXPECT_EQ(c.finish(), 1);
}

TEST(LspLifecycle, LostClientEndsTheServer)
{
    client c;
    c.initialize();
    c.open(Program);
    // No exit notification is sent, only the end of input. A status of 1 also shows that the
    // server ended by itself, since a signal would give -1.
    EXPECT_EQ(c.finish(), 1);
}

TEST(LspLifecycle, RequestsBeforeInitializeAndAfterShutdownAreRefused)
{
    client c;
    // -32002 is the protocol's code for a server not yet initialized. The refusal must leave the
    // server able to accept the initialize that follows.
    EXPECT_EQ(c.answer(c.ask("textDocument/hover", at(0, 0)))["error"]["code"], -32002);
    c.initialize();
    // Shutdown is sent by hand, as shutdown_and_exit() leaves no room for a request between the
    // two steps. Such a request gets -32600, and exit afterwards still gives status 0.
    EXPECT_TRUE(c.result("shutdown", nullptr).is_null());
    EXPECT_EQ(c.answer(c.ask("textDocument/hover", at(0, 0)))["error"]["code"], -32600);
    c.notify("exit", nullptr);
    EXPECT_EQ(c.finish(), 0);
}

TEST(LspLifecycle, CapabilitiesNameEveryFeature)
{
    // The inlay hint capability is expected with the setting off as well, because the setting can
    // be turned on while the server runs.
    for (const bool addresses : {false, true}) {
        client c;
        const json a = c.answer(c.ask("initialize", {{"capabilities", json::object()},
                                                     {"initializationOptions", {{"addresses", addresses}}}}));
        const json& caps = a["result"]["capabilities"];
        EXPECT_EQ(caps["positionEncoding"], "utf-16");
        EXPECT_EQ(caps["textDocumentSync"]["change"], 2);   // incremental
        for (const char* feature : {"hoverProvider", "definitionProvider", "referencesProvider", "renameProvider",
                                    "documentSymbolProvider", "completionProvider", "semanticTokensProvider"})
            EXPECT_TRUE(caps.contains(feature)) << feature;
        EXPECT_TRUE(caps.contains("inlayHintProvider"));
        EXPECT_EQ(c.shutdown_and_exit(), 0);
    }
}

TEST(LspLifecycle, CommandLine)
{
    scratch_dir dir;
    const run_result help = run_program(VELM_LSP_PATH, "velm-lsp", {"--help"}, dir.path);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("--stdio"), std::string::npos);
    EXPECT_EQ(run_program(VELM_LSP_PATH, "velm-lsp", {"--version"}, dir.path).out, "velm-lsp 1.0.0\n");
    // A file name is refused just like an unknown option. Searching backwards from position 0 can
    // only match at the start, so rfind() checks that the error text begins with the program's
    // name.
    for (const char* wrong : {"prog.s", "--bogus"}) {
        const run_result r = run_program(VELM_LSP_PATH, "velm-lsp", {wrong}, dir.path);
        EXPECT_EQ(r.exit_status, 2) << wrong;
        EXPECT_EQ(r.err.rfind("velm-lsp: ", 0), 0u) << r.err;
    }
    // --stdio, as clients pass it, and standard input at its end at once.
    const std::string nothing;
    EXPECT_EQ(run_program(VELM_LSP_PATH, "velm-lsp", {"--stdio"}, dir.path, &nothing).exit_status, 1);
}

// ---- Robustness

TEST(LspRobustness, MalformedMessagesGetParseErrorsAndTheServerGoesOn)
{
    // Gives the body its true length, so these cases are wrong in their content and not in their
    // framing.
    auto framed = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; };
    const struct {
        std::string bytes;
        int         code;
    } bad[] = {
        {"Content-Length: 9\r\n\r\n{\"jsonrpc", -32700},       // not JSON
        {"Content-Type: x\r\n\r\n", -32700},                   // no length
        {"Content-Length: twelve\r\n\r\n", -32700},            // no number
        {framed(std::string(3000000, '[')), -32700},            // nested deep, never closed
        {framed(std::string(1000000, '[') + std::string(1000000, ']')), -32600},   // JSON, but no message
        {framed("\"text\""), -32600},
    };
    // Each message gets a server of its own, so the outcome of one case cannot depend on what an
    // earlier one left in the input.
    for (const auto& [message, code] : bad) {
        client c;
        c.initialize();
        c.send_raw(message);
        // Read with next(), because the error carries a null id and answer() would pass over it.
        const json e = c.next();
        EXPECT_EQ(e["error"]["code"], code) << message.substr(0, 40);
        EXPECT_TRUE(e["id"].is_null());
        // An ordinary request right after the bad bytes shows that the server found the start of
        // the next message. The document was not opened, so the result is null and not an error.
        EXPECT_TRUE(c.result("textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///none.s"}}}}).is_null());
        EXPECT_EQ(c.shutdown_and_exit(), 0) << message.substr(0, 40);
    }
}

TEST(LspRobustness, UnknownMethodsAndBadParameters)
{
    client c;
    c.initialize();
    EXPECT_EQ(c.answer(c.ask("textDocument/frobnicate", json::object()))["error"]["code"], -32601);
    EXPECT_EQ(c.answer(c.ask("$/velm", json::object()))["error"]["code"], -32601);
    c.notify("workspace/somethingNew", json::object());     // a notification gets no answer
    // The method is known but textDocument is a number instead of an object, which makes it
    // invalid parameters, -32602, and not an unknown method, -32601.
    EXPECT_EQ(c.answer(c.ask("textDocument/hover", {{"textDocument", 5}}))["error"]["code"], -32602);
    // An id without a method is no valid request, yet the id can be read, so the error comes back
    // under 77 and not under null.
    c.send({{"jsonrpc", "2.0"}, {"id", 77}});
    EXPECT_EQ(c.answer(77)["error"]["code"], -32600);
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

TEST(LspRobustness, TenMegabyteDocumentIsAnsweredAndWritesNoFile)
{
    scratch_dir dir;
    std::string text;
    // Each round adds a label, a branch to it and an unknown instruction. With six-digit numbers a
    // round is at most 83 bytes, so 10 MB hold over 120000 rounds, well above the 100000
    // diagnostics expected below.
    for (int i = 0; text.size() < 10 * 1000 * 1000; ++i)
        text += "l" + std::to_string(i) + ": ADDIU $t0, $t0, 1 ; a line\n        BNE $t0, $zero, l" +
                std::to_string(i) + "\n        FROB x\n";
    text += std::string(600 * 1000, 'x') + "\n";         // one line of 600 KB, read in pieces
    client c(dir.path);
    c.initialize();
    c.open(text, "file:///big.s");
    const json d = c.diagnostics("file:///big.s");
    ASSERT_FALSE(d.is_null());
    EXPECT_GT(d["diagnostics"].size(), 100000u);
    const json h = c.result("textDocument/hover", at(0, 5, "file:///big.s"));
    EXPECT_NE(h["contents"]["value"].get<std::string>().find("ADDIU"), std::string::npos);
    // A token is encoded as five integers, so any other remainder means a cut or misaligned list.
    EXPECT_EQ(c.result("textDocument/semanticTokens/full", {{"textDocument", {{"uri", "file:///big.s"}}}})["data"].size() % 5, 0u);
    EXPECT_EQ(c.shutdown_and_exit(), 0);
    // The server ran in this directory, and -A lists hidden files as well, so an empty listing
    // shows that nothing was left there.
    EXPECT_EQ(run_program("/bin/ls", "ls", {"-A"}, dir.path).out, "");
}

// ---- Diagnostics

// The diagnostics are velm-list's own: the same messages and kinds, for a source with several.
TEST(LspDiagnostics, AreVelmListsWords)
{
    scratch_dir dir;
    // The added lines bring five problems: a bad register, an undefined symbol, a second "loop", a
    // negative immediate and an unknown instruction. That is why at least five diagnostics are
    // required below; without that check two empty lists would pass.
    const std::string source = std::string(Program) + "        ADD $t10, $t1, $t2\n        J nowhere\nloop:   NOP\n"
                               "        ORI $t0, $t0, -1\n        FROB\n";
    dir.write("p.s", source);
    const run_result listed = run_program(VELM_LIST_PATH, "velm-list", {"--diagnostics-format=json", "-o", "/dev/null", "p.s"},
                                          dir.path);
    const json expected = json::parse(listed.err);
    client c;
    c.initialize();
    c.open(source);
    const json got = c.diagnostics()["diagnostics"];
    ASSERT_EQ(got.size(), expected.size()) << got.dump() << "\n" << listed.err;
    ASSERT_GE(got.size(), 5u);
    // The lists are compared by index, so the order must agree too. The lister counts lines from 1
    // and the protocol from 0; severity 1 is an error and 2 a warning.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]["message"], expected[i]["text"]);
        EXPECT_EQ(got[i]["code"], expected[i]["kind"]);
        EXPECT_EQ(got[i]["severity"], expected[i]["severity"] == "error" ? 1 : 2);
        EXPECT_EQ(got[i]["range"]["start"]["line"], expected[i]["line"].get<int>() - 1);
    }
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

// One source with the first diagnostic it must give. The end column is exclusive.
struct diagnostic_case {
    const char* source;
    int         line, start, end;       // the range, in UTF-16 code units
    int         severity;
    const char* code;
};

// In the first three rows J is at column 8 and "nowhere" at 10 to 17. "été:" is six bytes but four
// units, and four spaces bring it to 8; the emoji is two units, so with its colon and five spaces
// it also comes to 8. Counting bytes or code points would shift these columns.
const diagnostic_case DiagnosticCases[] = {
    {"        J nowhere\n",                 0, 10, 17, 1, "unknown-symbol"},
    {"été:    J nowhere\n",                 0, 10, 17, 1, "unknown-symbol"},    // 2-byte letters count 1
    {"\xF0\x9F\x98\x80:     J nowhere\n",   0, 10, 17, 1, "unknown-symbol"},    // 4 bytes count 2
    {"; c\r\n        ADD $t10, $t1, $t2\r\n", 1, 12, 16, 1, "bad-register"},       // CR LF ends a line
    {"        FROB $t0\n",                  0, 8, 12, 1, "unknown-instruction"},
    {"        ORI $t0, $t0, -1\n",          0, 22, 24, 2, "extension"},
};

TEST(LspDiagnostics, RangesAreTheTokenInUtf16Columns)
{
    for (const diagnostic_case& k : DiagnosticCases) {
        client c;
        c.initialize();
        c.open(k.source);
        const json d = c.diagnostics();
        // Must stop the test when the list is empty, because indexing a const array past its end
        // is undefined.
        ASSERT_GE(d["diagnostics"].size(), 1u) << k.source;
        const json& first = d["diagnostics"][0];
        EXPECT_EQ(first["range"], range(k.line, k.start, k.line, k.end)) << k.source;
        EXPECT_EQ(first["severity"], k.severity) << k.source;
        EXPECT_EQ(first["code"], k.code) << k.source;
        EXPECT_EQ(d["version"], 1);
        EXPECT_EQ(c.shutdown_and_exit(), 0);
    }
}

TEST(LspDiagnostics, ARedefinedLabelPointsAtItsFirstDefinition)
{
    client c;
    c.initialize();
    c.open("a:  NOP\n    NOP\n  a: NOP\n");
    const json d = c.diagnostics()["diagnostics"];
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["code"], "redefined");
    EXPECT_EQ(d[0]["range"], range(2, 2, 2, 3));
    ASSERT_EQ(d[0]["relatedInformation"].size(), 1u);
    EXPECT_EQ(d[0]["relatedInformation"][0]["location"]["range"], range(0, 0, 0, 1));
    EXPECT_EQ(d[0]["relatedInformation"][0]["location"]["uri"], "file:///t.s");
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

TEST(LspDiagnostics, ClosingADocumentClearsItsDiagnostics)
{
    client c;
    c.initialize();
    c.open("        FROB\n");
    EXPECT_EQ(c.diagnostics()["diagnostics"].size(), 1u);
    c.notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///t.s"}}}});
    // Closing has to publish an empty list. Without it a client would go on showing the old
    // problems for a closed document.
    EXPECT_EQ(c.diagnostics()["diagnostics"].size(), 0u);
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

// ---- Changes

json change(int version, const json& changes)
{
    // The changes are an array, applied one after another: an element with a range replaces that
    // part, and one without a range replaces the whole text.
    return {{"textDocument", {{"uri", "file:///t.s"}, {"version", version}}}, {"contentChanges", changes}};
}

TEST(LspChanges, IncrementalEditsAreAppliedInOrder)
{
    client c;
    c.initialize();
    c.open("a:      NOP\n        J a\n");
    EXPECT_EQ(c.diagnostics()["diagnostics"].size(), 0u);
    // Rename the label by hand, then add a line that names what is no longer there, after an emoji.
    c.notify("textDocument/didChange",
             change(2, {{{"range", range(0, 0, 0, 1)}, {"text", "b"}},
                        {{"range", range(2, 0, 2, 0)}, {"text", "\xF0\x9F\x98\x80:     J a\n"}}}));
    json d = c.diagnostics();
    EXPECT_EQ(d["version"], 2);
    ASSERT_EQ(d["diagnostics"].size(), 2u) << d.dump();
    EXPECT_EQ(d["diagnostics"][0]["range"], range(1, 10, 1, 11));
    EXPECT_EQ(d["diagnostics"][1]["range"], range(2, 10, 2, 11));
    // An edit that starts after the emoji, in UTF-16 columns; then the whole text at once.
    c.notify("textDocument/didChange", change(3, {{{"range", range(2, 10, 2, 11)}, {"text", "b"}}}));
    d = c.diagnostics();
    EXPECT_EQ(d["version"], 3);
    EXPECT_EQ(d["diagnostics"].size(), 1u);
    c.notify("textDocument/didChange", change(4, {{{"text", "        FROB\n        FROB\n"}}}));
    d = c.diagnostics();
    EXPECT_EQ(d["version"], 4);
    EXPECT_EQ(d["diagnostics"].size(), 2u);
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

// Changes faster than the assembler: only assemblies of the text as it stands are published, in
// order, and the last is of the last change.
TEST(LspChanges, ABurstOfChangesEndsInTheLastVersion)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "l" + std::to_string(i) + ": ADDIU $t0, $t0, 1\n";
    client c;
    c.initialize();
    c.open(text);
    for (int v = 2; v <= 41; ++v)
        c.notify("textDocument/didChange", change(v, {{{"range", range(0, 0, 0, 0)}, {"text", "        FROB\n"}}}));
    const json symbols = c.result("textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///t.s"}}}});
    EXPECT_EQ(symbols.size(), 5000u);
    EXPECT_EQ(symbols[0]["selectionRange"]["start"]["line"], 40);    // the request saw every change
    int last = 0;
    // Versions may be skipped but must rise strictly. The loop ends at version 41 or when the
    // output ends, and the check after it tells the two apart.
    for (json d = c.diagnostics(); !d.is_null(); d = c.diagnostics()) {
        EXPECT_GT(d["version"].get<int>(), last);
        last = d["version"];
        if (last == 41) {
            EXPECT_EQ(d["diagnostics"].size(), 40u);
            break;
        }
    }
    EXPECT_EQ(last, 41);
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

// ---- Hover

struct hover_case {
    // A position and the pieces of text its hover must contain, in any order.
    int                      line, character;
    std::vector<const char*> shows;
};

// The expected words can be worked out by hand. 2d080001 is opcode 11, rs 8, rt 8 and immediate 1.
// BNE is at 0x08, so -4 leads to 0x04; the jump field 5 counts words, and 5 times 4 is 0x14. COUNT
// is 5 and fits 16 bits, so LI becomes the single ADDIU 24080005.
const hover_case HoverCases[] = {
    {2, 9,  {"SUBIU", "subtract a signed immediate", "rt, rs, imm", "opcode  31..26  11", "rs      25..21  operand 2",
             "imm     15..0   1\n", "00000004  2d080001"}},
    {3, 9,  {"BNE", "branch if rs != rt", "-4 (to 0x00000004)"}},               // the branch's target
    {4, 9,  {"**J**", "0x0000005 (to 0x00000014)"}},
    {1, 9,  {"LI", "synthetic", "for a value of 0 to 65535: `ADDIU`", "otherwise: `LUI` `ORI`", "00000000  24080005"}},
    {5, 9,  {"DB", "directive", "00000010  68690000  data"}},
    {6, 9,  {"ADD", "rd, rs, rt", "shamt   10..6   0", "funct   5..0    32", "rd      15..11  2"}},
    {0, 2,  {"**COUNT**: EQU, value 0x00000005 (5)", "defined at address 0x00000000", "line 1"}},
    {3, 29, {"**loop**: label, value 0x00000004 (4)", "line 3"}},
    {2, 1,  {"**loop**: label"}},
    {2, 18, {"register 8", "`$t0`", "`$r8`", "`$8`"}},
    {6, 22, {"register 4", "`$a0`"}},
};

TEST(LspHover, TellsWordsFieldsValuesAndRegisters)
{
    client c;
    c.initialize();
    c.open(Program);
    for (const hover_case& k : HoverCases) {
        const json h = c.result("textDocument/hover", at(k.line, k.character));
        // Stops here on a null hover, which has no contents to read.
        ASSERT_TRUE(h.is_object()) << k.line << ":" << k.character;
        const std::string text = h["contents"]["value"];
        for (const char* shown : k.shows)
            EXPECT_NE(text.find(shown), std::string::npos) << k.line << ":" << k.character << " lacks '" << shown << "' in\n" << text;
    }
    EXPECT_TRUE(c.result("textDocument/hover", at(1, 35)).is_null());    // a comment
    EXPECT_TRUE(c.result("textDocument/hover", at(40, 0)).is_null());    // past the end
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

// ---- Definitions, references, renames

TEST(LspNames, DefinitionAndReferences)
{
    client c;
    c.initialize();
    c.open(Program);
    EXPECT_EQ(c.result("textDocument/definition", at(3, 29))["range"], range(2, 0, 2, 4));
    EXPECT_EQ(c.result("textDocument/definition", at(4, 17))["range"], range(6, 0, 6, 4));
    EXPECT_EQ(c.result("textDocument/definition", at(1, 22))["range"], range(0, 0, 0, 5));
    EXPECT_TRUE(c.result("textDocument/definition", at(2, 18)).is_null());  // a register
    json params = at(2, 2);
    params["context"] = {{"includeDeclaration", true}};
    EXPECT_EQ(c.result("textDocument/references", params).size(), 2u);
    params["context"]["includeDeclaration"] = false;
    const json uses = c.result("textDocument/references", params);
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0]["range"], range(3, 28, 3, 32));
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

TEST(LspNames, RenameChangesTheLabelAndEveryUse)
{
    client c;
    c.initialize();
    c.open(Program);
    const json prepared = c.result("textDocument/prepareRename", at(0, 1));
    EXPECT_EQ(prepared["placeholder"], "COUNT");
    json params = at(0, 1);
    params["newName"] = "N";
    // The edits are grouped by document uri. The definition comes first and the use in the LI line
    // second.
    const json edits = c.result("textDocument/rename", params)["changes"]["file:///t.s"];
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0]["range"], range(0, 0, 0, 5));
    EXPECT_EQ(edits[1]["range"], range(1, 21, 1, 26));
    EXPECT_EQ(edits[1]["newText"], "N");
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

// A rename that must fail, with a piece of the error message that tells which rule refused it.
struct refused_rename {
    int         line, character;
    const char* name;
    const char* why;
};

// Position (2, 1) is the label "loop", so those rows test the new name; the last two rows test the
// place instead, with a name that would be accepted.
const refused_rename RefusedRenames[] = {
    {2, 1,  "done",   "is taken"},              // another label
    {2, 1,  "_start", "is taken"},
    {2, 1,  "COUNT",  "is taken"},
    {2, 1,  "9lives", "number"},
    {2, 1,  "a b",    "cannot be a label"},
    {2, 1,  "a:b",    "cannot be a label"},
    {2, 1,  "$x",     "register"},
    {2, 1,  "",       "needs a name"},
    {2, 18, "x",      "only a label"},          // a register
    {2, 10, "x",      "only a label"},          // a mnemonic
};

TEST(LspNames, RenameRefusesATakenNameOrANonLabel)
{
    client c;
    c.initialize();
    c.open(std::string(Program) + "        J missing\n");
    for (const refused_rename& k : RefusedRenames) {
        json params = at(k.line, k.character);
        params["newName"] = k.name;
        const json a = c.answer(c.ask("textDocument/rename", params));
        ASSERT_TRUE(a.contains("error")) << k.name << ": " << a.dump();
        EXPECT_NE(a["error"]["message"].get<std::string>().find(k.why), std::string::npos) << a.dump();
    }
    json params = at(7, 11);                    // a name that is never defined
    params["newName"] = "x";
    EXPECT_TRUE(c.answer(c.ask("textDocument/rename", params)).contains("error"));
    EXPECT_TRUE(c.answer(c.ask("textDocument/prepareRename", at(7, 11))).contains("error"));
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

TEST(LspNames, DocumentSymbolsAreTheLabelsAndConstants)
{
    client c;
    c.initialize();
    c.open(Program);
    const json s = c.result("textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///t.s"}}}});
    std::vector<std::string> names;
    // Joins name, kind and detail for a single comparison. In the protocol 14 is a constant, 12 a
    // function and 13 a variable: here an EQU, a label on an instruction and a label on data.
    for (const json& one : s)
        names.push_back(one["name"].get<std::string>() + " " + std::to_string(one["kind"].get<int>()) + " " +
                        one["detail"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"COUNT 14 = 0x00000005", "_start 12 0x00000000", "loop 12 0x00000004",
                                               "text 13 0x00000010", "done 12 0x00000014"}));
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

// ---- Completion, semantic tokens, inlay hints

std::vector<std::string> labels_of(const json& items)
{
    // Keeps the order of the server's list and drops all but the labels.
    std::vector<std::string> out;
    for (const json& i : items)
        out.push_back(i["label"]);
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(LspCompletion, MnemonicsRegistersAndLabelsWhereEachFits)
{
    client c;
    c.initialize();
    c.open(std::string(Program) + "        AD\n        J  \n        ADD $\n        ADDU $t0, \n        LW $t0, 4(\n"
           "        NOP ; J \n");
    const json mnemonics = c.result("textDocument/completion", at(7, 10));
    EXPECT_TRUE(has(labels_of(mnemonics), "ADDIU"));
    // Checks the description only if the item is found; the expectation before the loop makes sure
    // that it is.
    for (const json& i : mnemonics) {
        if (i["label"] == "ADDIU") {
            EXPECT_EQ(i["detail"], "add a signed immediate, without overflow trap");
        }
    }
    // J takes a target, so labels and constants are offered and registers are not.
    const auto labels = labels_of(c.result("textDocument/completion", at(8, 11)));
    EXPECT_TRUE(has(labels, "loop") && has(labels, "done") && has(labels, "COUNT"));
    EXPECT_FALSE(has(labels, "$t0"));
    const json registers = c.result("textDocument/completion", at(9, 13));
    EXPECT_TRUE(has(labels_of(registers), "$t0") && has(labels_of(registers), "$zero"));
    EXPECT_FALSE(has(labels_of(registers), "loop"));
    EXPECT_EQ(registers[0]["textEdit"]["range"], range(9, 12, 9, 13));   // the '$' is replaced too
    EXPECT_TRUE(has(labels_of(c.result("textDocument/completion", at(10, 18))), "$t1"));
    EXPECT_TRUE(has(labels_of(c.result("textDocument/completion", at(11, 18))), "$sp"));
    EXPECT_TRUE(c.result("textDocument/completion", at(12, 18)).empty());   // in a comment
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

TEST(LspSemanticTokens, ClassifyEveryToken)
{
    client c;
    // Sent by hand because the legend is in the answer, which initialize() does not return.
    const json a = c.answer(c.ask("initialize", {{"capabilities", json::object()}}));
    const json legend = a["result"]["capabilities"]["semanticTokensProvider"]["legend"]["tokenTypes"];
    // The last two lines hold a backslash before the line's end and before a ';'. Neither is
    // escaped by it: the string is cut at that point, and in the second case a comment follows.
    c.open("x:   LI $t0, 0x10 ; c\n     DB \"a;\"\n     DB \"b\\\n     DB \"c\\;\"\n");
    const json data = c.result("textDocument/semanticTokens/full", {{"textDocument", {{"uri", "file:///t.s"}}}})["data"];
    std::vector<std::string> got;
    int line = 0, start = 0;
    for (size_t i = 0; i + 5 <= data.size(); i += 5) {
        // Positions are relative to the previous token. The column is added only on the same line
        // and starts afresh on a new one: the first line's tokens come as 0, 5 and 3, which gives
        // columns 0, 5 and 8.
        const int dl = data[i], ds = data[i + 1];
        start = dl ? ds : start + ds;
        line += dl;
        // The fourth integer is an index into the legend's type names. The fifth, the modifiers,
        // is not checked.
        got.push_back(std::to_string(line) + ":" + std::to_string(start) + "+" + std::to_string(data[i + 2].get<int>()) + " " +
                      legend[data[i + 3].get<size_t>()].get<std::string>());
    }
    // The string ends at its ';': the comment starts there; a string cut by the line's end ends there.
    EXPECT_EQ(got, (std::vector<std::string>{"0:0+1 function", "0:5+2 macro", "0:8+3 parameter", "0:13+4 number",
                                             "0:18+3 comment", "1:5+2 keyword", "1:8+2 string", "1:10+2 comment",
                                             "2:5+2 keyword", "2:8+3 string", "3:5+2 keyword", "3:8+3 string",
                                             "3:11+2 comment"}));
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

TEST(LspInlayHints, AddressesOnlyWhenAsked)
{
    const json params = {{"textDocument", {{"uri", "file:///t.s"}}}, {"range", range(0, 0, 6, 0)}};
    {
        // Without the option the list has to be empty rather than an error. The inner scope ends
        // this client before the second one is started.
        client c;
        c.initialize();
        c.open(Program);
        EXPECT_TRUE(c.result("textDocument/inlayHint", params).empty());
        EXPECT_EQ(c.shutdown_and_exit(), 0);
    }
    client c;
    c.initialize({{"addresses", true}});
    c.open(Program);
    const json hints = c.result("textDocument/inlayHint", params);
    std::vector<std::string> got;
    for (const json& h : hints)
        got.push_back(std::to_string(h["position"]["line"].get<int>()) + " " + h["label"].get<std::string>());
    EXPECT_EQ(got, (std::vector<std::string>{"0 00000000", "1 00000000", "2 00000004", "3 00000008", "4 0000000c",
                                             "5 00000010", "6 00000014"}));
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

// The setting turned on and off again while the server runs: the client that can is asked to
// fetch the hints again each time.
TEST(LspInlayHints, TheSettingCanChangeWhileTheServerRuns)
{
    const json params = {{"textDocument", {{"uri", "file:///t.s"}}}, {"range", range(0, 0, 6, 0)}};
    client c;
    // Sent by hand, since initialize() announces no capabilities and the server asks for a refresh
    // only from a client that supports it.
    c.result("initialize", {{"capabilities", {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}}}}});
    c.notify("initialized", json::object());
    c.open(Program);
    EXPECT_TRUE(c.result("textDocument/inlayHint", params).empty());
    for (const bool on : {true, false}) {
        c.notify("workspace/didChangeConfiguration", {{"settings", {{"velm", {{"addresses", on}}}}}});
        // Read straight from the pipe: the refresh answers a setting sent just now, so it cannot
        // be among the stored messages. The diagnostics of the open may still be on their way and
        // are skipped.
        json refresh = c.next();
        while (refresh.value("method", "") == "textDocument/publishDiagnostics")     // the open's, maybe
            refresh = c.next();
        EXPECT_EQ(refresh["method"], "workspace/inlayHint/refresh");
        // The refresh is a request from the server, so it is answered under the server's own id.
        c.send({{"jsonrpc", "2.0"}, {"id", refresh["id"]}, {"result", nullptr}});
        // Seven hints, one for each line of Program, and none once the setting is off again.
        EXPECT_EQ(c.result("textDocument/inlayHint", params).size(), on ? 7u : 0u);
    }
    EXPECT_EQ(c.shutdown_and_exit(), 0);
}

}  // namespace
