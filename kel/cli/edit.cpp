// edit.cpp -- `window N edit`: a window's text in the user's own editor.
//
// The text goes to a private temporary file, the user's editor runs on it
// through the shell, so that an editor holding options ("emacs -nw")
// works, and the file is read back. The editor is $VISUAL, else $EDITOR
// (an empty one counts as unset), else vi, but only with a terminal on
// standard input: without one vi would wait for keys that never come. The file's name reaches
// the shell as a positional argument, never spliced into the command, so
// no file name can run as a command. The file is removed in every case.
#include "cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Removes the file when the scope ends.
struct temp_file {
    std::string path;
    ~temp_file() {
        if (!path.empty())
            unlink(path.c_str());
    }
};

// Runs the editor command on the file and waits; its exit status, or -1.
int run_editor(const std::string &editor, const std::string &file) {
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", (editor + " \"$1\"").c_str(), "sh", file.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The editor command to run, or empty when there is none to choose.
std::string editor_command() {
    for (const char *var : {"VISUAL", "EDITOR"}) {
        const char *value = std::getenv(var);
        if (value && *value)
            return value;
    }
    return isatty(STDIN_FILENO) ? "vi" : "";
}

} // namespace

bool edit_in_editor(const std::string &text, std::string *edited, std::string *why) {
    std::string command = editor_command();
    if (command.empty()) {
        *why = "no editor: set VISUAL or EDITOR";
        return false;
    }
    const char *tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kel-window-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *why = "can't make a file for the editor: " + std::string(std::strerror(errno));
        return false;
    }
    temp_file file{name.data()};
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = "can't write " + file.path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);

    std::fflush(stdout);
    int status = run_editor(command, file.path);
    if (status != 0) {
        *why = "editor " + command + " failed" +
               (status > 0 ? " with exit status " + std::to_string(status) : std::string());
        return false;
    }
    std::ifstream in(file.path, std::ios::binary);
    if (!in.is_open()) {
        *why = "can't read back " + file.path + " from the editor";
        return false;
    }
    std::ostringstream back;
    if (in.peek() != std::ifstream::traits_type::eof())
        back << in.rdbuf();
    *edited = back.str();
    return true;
}
