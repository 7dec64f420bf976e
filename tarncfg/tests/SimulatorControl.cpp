// The control socket of the simulator's daemon, asked from the test program itself: a program start per
// request cost the tests more than the requests. Apart from the tests' other files, as the system socket
// header and the platform's own socket names do not go together.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

bool askOnControlSocket(const std::string& socketPath, const std::string& request, std::string& answer) {
    answer.clear();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const std::string line = request + "\n";
    for (size_t done = 0; sent && done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        sent = n > 0;
        if (sent) done += size_t(n);
    }
    if (sent) ::shutdown(fd, SHUT_WR);
    char buf[4096];
    for (ssize_t n; sent && (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}
