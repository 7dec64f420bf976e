// Linux-only helpers of the storlib tests: a fresh machine root, child processes and pipes between them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace encltest {

// A fresh, empty machine root for one test (STOR_ROOT), removed afterwards.
class FreshRoot {
public:
    FreshRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "encl-root-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        char* made = mkdtemp(buf.data());
        path = made != nullptr ? made : "";
        const char* before = std::getenv("STOR_ROOT");
        if (before != nullptr) old = before, hadOld = true;
        setenv("STOR_ROOT", path.c_str(), 1);
    }
    ~FreshRoot() {
        if (hadOld) {
            setenv("STOR_ROOT", old.c_str(), 1);
        } else {
            unsetenv("STOR_ROOT");
        }
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    const std::string& dir() const { return path; }

private:
    std::string path;
    std::string old;
    bool hadOld = false;
};

// Runs fn in a child process and answers its exit code (-1 when it did not exit normally).
inline int runInChild(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pair of pipes between a test and one child process, for simple one-byte hand-overs.
class Handshake {
public:
    Handshake() {
        if (pipe(toChild) != 0 || pipe(toParent) != 0) toChild[0] = toChild[1] = toParent[0] = toParent[1] = -1;
    }
    ~Handshake() {
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) {
            if (fd >= 0) close(fd);
        }
    }
    void tellChild(char c) { (void)!write(toChild[1], &c, 1); }
    void tellParent(char c) { (void)!write(toParent[1], &c, 1); }
    char fromChild() { return readOne(toParent[0]); }
    char fromParent() { return readOne(toChild[0]); }

private:
    static char readOne(int fd) {
        char c = 0;
        return read(fd, &c, 1) == 1 ? c : '\0';
    }
    int toChild[2];
    int toParent[2];
};

}  // namespace encltest
