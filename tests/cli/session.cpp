// session.cpp -- kel under pipes and under a pseudo-terminal.
#include "session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int wait_limit_ms = 20000; // for a kel that hangs, not a speed bound
constexpr int settle_ms = 300;

// In the child: the environment, the folder, then exec; never returns.
[[noreturn]] void exec_kel(const std::string &program, const kel_options &opts) {
    for (const auto &[name, value] : opts.env) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
        _exit(126);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : opts.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Waits for the child; its exit status, or -1 after killing it when it
// did not end in time or ended by a signal.
int wait_child(pid_t pid, int limit_ms) {
    int status = 0;
    for (int waited = 0;; waited += 10) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0 || waited >= limit_ms)
            break;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Reads what is there on fd into out, waiting up to ms for the first
// bytes. False at the end of the stream: a pipe's end of file, a
// terminal's EIO once kel's side is closed.
bool read_some(int fd, std::string &out, int ms, bool terminal = true) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r <= 0)
        return true;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if ((n == 0 && terminal) || (n < 0 && (errno == EINTR || errno == EAGAIN))) {
        // Nothing after all: a terminal's output flushed by Ctrl-C can
        // leave the master readable with nothing to read.
        usleep(10000);
        return true;
    }
    if (n <= 0)
        return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
}

} // namespace

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-front-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
        path = name.data();
}

scratch_dir::~scratch_dir() {
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

void scratch_dir::put(const std::string &name, std::string_view text) const {
    std::ofstream(path + "/" + name, std::ios::binary) << text;
}

std::string scratch_dir::read(const std::string &name) const {
    std::ifstream in(path + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

run_result kel_run(const std::string &program, const kel_options &opts, std::string_view input) {
    run_result result;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        exec_kel(program, opts);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Small inputs: the pipe holds them, so writing first cannot block.
    // kel may have ended before reading any (most runs read no input):
    // the write then fails with EPIPE, which must not kill the test.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(in[1], input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(in[1]);
    sigaction(SIGPIPE, &old, nullptr);
    bool out_open = true, err_open = true;
    for (int waited = 0; (out_open || err_open) && waited < wait_limit_ms; waited += 50) {
        if (out_open)
            out_open = read_some(out[0], result.out, 25, false);
        if (err_open)
            err_open = read_some(err[0], result.err, 25, false);
    }
    close(out[0]);
    close(err[0]);
    result.status = wait_child(pid, wait_limit_ms);
    return result;
}

pty_session::~pty_session() {
    if (pid > 0 && status < 0) // a test that stopped half-way
        wait_child(pid, 0);
    if (fd >= 0)
        close(fd);
}

bool pty_start(pty_session &s, const std::string &program, const kel_options &opts) {
    pid_t pid = forkpty(&s.fd, nullptr, nullptr, nullptr);
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (!opts.stdout_file.empty()) {
            int fd = open(opts.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
            close(fd);
        }
        exec_kel(program, opts);
    }
    s.pid = pid;
    return true;
}

void pty_send(pty_session &s, std::string_view keys) {
    // Key by key with a pause, as typed: a line editor reads them as they come.
    for (char c : keys) {
        if (write(s.fd, &c, 1) != 1)
            return;
        usleep(2000);
    }
}

bool pty_expect(pty_session &s, std::string_view text) {
    for (int waited = 0;; waited += 50) {
        size_t at = s.seen.find(text, s.mark);
        if (at != std::string::npos) {
            s.mark = at + text.size();
            return true;
        }
        if (waited >= wait_limit_ms || !read_some(s.fd, s.seen, 50))
            return s.seen.find(text, s.mark) != std::string::npos;
    }
}

void pty_settle(pty_session &s) {
    for (int waited = 0; waited < settle_ms; waited += 50)
        if (!read_some(s.fd, s.seen, 50))
            return;
}

int pty_finish(pty_session &s) {
    // Keep reading, so that kel never blocks on a full terminal, until the
    // terminal closes; then what is left is waiting for it to end.
    for (int waited = 0; waited < wait_limit_ms; waited += 50) {
        if (!read_some(s.fd, s.seen, 50))
            break;
    }
    s.status = wait_child(s.pid, wait_limit_ms);
    return s.status;
}

size_t count_of(std::string_view screen, std::string_view text) {
    size_t n = 0;
    for (size_t at = screen.find(text); at != std::string_view::npos; at = screen.find(text, at + 1))
        n++;
    return n;
}
