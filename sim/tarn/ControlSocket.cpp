/*
 * Talks to the daemon's control socket as a client. One function works out an address short enough
 * for a Unix socket, the next connects, sends a request line and reads until the other end closes,
 * and the last judges the answer by its ending. A descriptor opened for a deep folder has to stay
 * open until connect has resolved the path through it.
 */
#include "sim/tarn/ControlSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnsim {

std::string controlSocketPath(const std::string& dir, int& dirFd) {
    dirFd = -1;
    std::string path = dir + "/control";
    // Strictly less, to leave room for the terminating zero that askDaemon copies along with the
    // path.
    if (path.size() < sizeof(sockaddr_un{}.sun_path)) return path;
    dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return "";
    path = "/proc/self/fd/" + std::to_string(dirFd) + "/control";
    if (path.size() < sizeof(sockaddr_un{}.sun_path)) return path;
    ::close(dirFd);
    dirFd = -1;
    return "";
}

bool askDaemon(const std::string& dir, const std::string& request, std::string& answer) {
    answer.clear();
    int dirFd = -1;
    const std::string path = controlSocketPath(dir, dirFd);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = path.empty() ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (dirFd >= 0) ::close(dirFd);
    if (!connected) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    const std::string line = request + "\n";
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the answer early but still returns true, so callers need requestTaken
        // to know whether the request went through.
        if (n < 0) break;
        answer.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

bool requestTaken(const std::string& answer) {
    const std::string ok = "ok\n";
    return answer.size() >= ok.size() && answer.compare(answer.size() - ok.size(), ok.size(), ok) == 0;
}

}  // namespace tarnsim
