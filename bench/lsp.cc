// How long velm-lsp takes from a change to its diagnostics: a client on two pipes opens a source,
// then changes one line at a time (an edit that makes an error, then one that mends it) and
// waits for the diagnostics of each version, timing each wait from the moment the change is sent.
//
//   velm-lsp-bench SERVER SOURCE [CHANGES]     prints the median, the 90th percentile and the worst
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

int to_server = -1, from_server = -1;
std::string pending;

void send(const json& m)
{
    const std::string body = m.dump();
    const std::string all = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t at = 0; at < all.size();) {
        const ssize_t n = write(to_server, all.data() + at, all.size() - at);
        if (n <= 0)
            exit(1);
        at += static_cast<size_t>(n);
    }
}

json next()
{
    for (;;) {
        const size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t length = std::stoul(pending.substr(pending.find(':') + 1));
            if (pending.size() >= end + 4 + length) {
                json m = json::parse(pending.substr(end + 4, length));
                pending.erase(0, end + 4 + length);
                return m;
            }
        }
        char chunk[1 << 16];
        const ssize_t n = read(from_server, chunk, sizeof chunk);
        if (n <= 0) {
            fprintf(stderr, "the server ended\n");
            exit(1);
        }
        pending.append(chunk, static_cast<size_t>(n));
    }
}

// Waits for the diagnostics of a version; returns how many there are.
size_t diagnostics_of(int version)
{
    for (;;) {
        const json m = next();
        if (m.value("method", "") == "textDocument/publishDiagnostics" && m["params"].value("version", -1) == version)
            return m["params"]["diagnostics"].size();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s SERVER SOURCE [CHANGES]\n", argv[0]);
        return 2;
    }
    const int changes = argc > 3 ? atoi(argv[3]) : 100;
    std::ifstream file(argv[2], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    const long lines = std::count(source.begin(), source.end(), '\n');

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return 1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl(argv[1], "velm-lsp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_server = in[1];
    from_server = out[0];

    send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}});
    next();
    send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
    const std::string uri = "file:///bench.s";
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"languageId", "velm"}, {"version", 1}, {"text", source}}}}}});
    const size_t at_open = diagnostics_of(1);

    std::vector<double> ms;
    for (int v = 2; v < changes + 2; ++v) {
        // Lines in the middle: an unknown mnemonic put in, then taken out again.
        const long line = lines / 2 + (v / 2) % 100;
        const json range = v % 2 == 0 ? json{{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", 0}}}}
                                      : json{{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line + 1}, {"character", 0}}}};
        const json edit = {{"range", range}, {"text", v % 2 == 0 ? "        FROB\n" : ""}};
        const auto start = std::chrono::steady_clock::now();
        send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
              {"params", {{"textDocument", {{"uri", uri}, {"version", v}}}, {"contentChanges", {edit}}}}});
        diagnostics_of(v);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
    next();
    send({{"jsonrpc", "2.0"}, {"method", "exit"}});
    int status = 0;
    waitpid(pid, &status, 0);

    std::sort(ms.begin(), ms.end());
    printf("%ld lines, %zu bytes, %zu diagnostics when opened; %d changes: change to diagnostics median %.1f ms, "
           "90th percentile %.1f ms, worst %.1f ms\n",
           lines, source.size(), at_open, changes, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
