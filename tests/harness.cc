/*
 * Reads and writes whole files, converts hex text, keeps a temporary folder and runs programs for
 * the tests. run_program forks, connects the child's standard streams to files, a pipe or
 * /dev/null, and once the child has ended reads the captures back through read_file. scratch_dir
 * makes its folder in the constructor and removes the tree in the destructor, so a test's files
 * last as long as the object.
 */
#include "harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string from_hex(const std::string& hex)
{
    std::string bytes;
    std::istringstream in(hex);
    for (std::string b; in >> b;)
        bytes += static_cast<char>(std::stoul(b, nullptr, 16));
    return bytes;
}

std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        if (!hex.empty())
            hex += ' ';
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

scratch_dir::scratch_dir()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velm-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    path = pattern;
}

scratch_dir::~scratch_dir()
{
    // FTW_DEPTH hands over a folder after its contents, because remove() fails on one that is not
    // empty; FTW_PHYS keeps the walk from following symbolic links out of the folder.
    nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

bool scratch_dir::exists(const std::string& name) const
{
    struct stat st;
    return lstat(at(name).c_str(), &st) == 0;
}

run_result run_program(const std::string& program, const std::string& name, const std::vector<std::string>& args,
                       const std::string& dir, const std::string* input, const std::string& stdout_path)
{
    // Captures go to files and not to pipes, so a child with much output cannot block while the
    // parent is still feeding it or waiting.
    char out_name[] = "/tmp/velm-out-XXXXXX";
    char err_name[] = "/tmp/velm-err-XXXXXX";
    const bool closed = stdout_path == "closed";
    int out = stdout_path.empty() ? mkstemp(out_name)
            : closed              ? -1
                                  : open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = mkstemp(err_name);
    int feed[2] = {-1, -1};
    if (input && pipe(feed) != 0)
        throw std::runtime_error("pipe");

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        int in = input ? feed[0] : open("/dev/null", O_RDONLY);
        if (closed) {
            close(0);
            close(1);
        } else {
            dup2(in, 0);
            dup2(out, 1);
        }
        dup2(err, 2);
        if (input)
            close(feed[1]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (input) {
        // With the parent's read end closed and SIGPIPE ignored, a child that exits early makes
        // write fail and ends the loop, instead of killing the test process.
        close(feed[0]);
        signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < input->size()) {
            ssize_t n = write(feed[1], input->data() + done, input->size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // The child sees the end of its input here, so this must come before waitpid.
        close(feed[1]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (out >= 0)
        close(out);
    close(err);

    run_result r;
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (stdout_path.empty()) {
        r.out = read_file(out_name);
        unlink(out_name);
    }
    r.err = read_file(err_name);
    unlink(err_name);
    return r;
}
