// The socket table of ws2_32, over Linux TCP sockets (see ws2_32_sockets.h for why it is a file of its
// own). Every Linux descriptor is non-blocking; a blocking Windows call waits with poll() on the socket and
// on the socket's wake-up descriptor, which closesocket signals, so a call blocked in another thread ends
// when its socket is closed. Waits honour SO_RCVTIMEO and SO_SNDTIMEO.
#include "platform/linux/ws2_32_sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace stor::platform::ws2 {
namespace {

// Gives out numbers for TCP sockets and carries each operation on a number over to the matching
// Linux call, with failures turned into WSA numbers. A call looks the number up with find, shares
// ownership of the Socket while it runs, and copies the settings it needs under the socket's lock,
// which it does not hold while it waits. connectTo, listenOn, acceptFrom and selectSockets move a
// socket through its states, and the state decides what the other calls answer. A non-blocking
// connect stays unfinished until selectSockets sees its result; until then sendBytes and
// receiveBytes answer that the socket is not connected.
constexpr int kInterrupted = 10004;
constexpr int kAlready = 10037;
constexpr int kIsConnected = 10056;
constexpr int kNotConnected = 10057;
constexpr int kShutdown = 10058;
constexpr int kTimedOut = 10060;
constexpr int kNoBuffers = 10055;

// Turns an errno value into a WSA number. Several errno values may share one answer: EBADF and
// ENOTSOCK both become 10038, and EPIPE counts as a reset connection (10054). A value not listed
// becomes 10022, so the result is never 0. Pass errno before another call can change it.
int wsaError(int e) {
    switch (e) {
    case EINTR: return kInterrupted;
    case EBADF: return kNotSocket;
    case EACCES: case EPERM: return 10013;
    case EFAULT: return kFault;
    case EINVAL: return kInvalid;
    case EMFILE: case ENFILE: return 10024;
    case EAGAIN: case EINPROGRESS: return kWouldBlock;
    case EALREADY: return kAlready;
    case ENOTSOCK: return kNotSocket;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case ENOPROTOOPT: return kNoProtocolOption;
    case EPROTONOSUPPORT: return kProtocolNotSupported;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return kAddressFamilyNotSupported;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: case EPIPE: return 10054;
    case ENOBUFS: case ENOMEM: return kNoBuffers;
    case EISCONN: return kIsConnected;
    case ENOTCONN: return kNotConnected;
    case ESHUTDOWN: return kShutdown;
    case ETIMEDOUT: return kTimedOut;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: case EHOSTDOWN: return 10065;
    default: return kInvalid;
    }
}

// A socket starts Fresh, or Connected when acceptFrom made it. Connecting is used only for a
// non-blocking connect; a blocking one stays Fresh until it succeeds. A failed connect leaves or
// puts the socket back in Fresh, so connectTo can be called on it again.
enum class State { Fresh, Connecting, Connected, Listening };

// Shared by the table and by the calls running on it; the descriptors are closed when the last
// owner lets go. fd and wake are set before the socket enters the table and do not change
// afterwards, which is why they are read without the lock.
struct Socket {
    int fd = -1;
    int wake = -1;  // eventfd, signalled by closesocket
    std::mutex lock;  // guards the fields below
    State state = State::Fresh;
    bool nonBlocking = false;
    bool sendShut = false;
    int pendingError = 0;  // of a non-blocking connect that failed, answered once by SO_ERROR
    int receiveTimeoutMs = 0;  // 0: none
    int sendTimeoutMs = 0;
    ~Socket() {
        if (fd >= 0) ::close(fd);
        if (wake >= 0) ::close(wake);
    }
};

// Its lock guards the map and the counter only, and is not held together with a socket's lock.
// Numbers start at 0x104 and grow by 4 (0x104, 0x108, 0x10C), so 0 is free to mean failure.
struct Table {
    std::mutex lock;
    std::unordered_map<uint64_t, std::shared_ptr<Socket>> sockets;
    uint64_t next = 0x104;  // numbers are never given out twice
};

Table& table() {
    static auto* t = new Table;  // never destroyed: sockets may be closed during exit
    return *t;
}

// The returned pointer keeps the descriptor open even if closeSocket removes the number straight
// afterwards. Without it Linux could reuse the descriptor number for something else in the middle
// of a call.
std::shared_ptr<Socket> find(uint64_t s, int& error) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) {
        error = kNotSocket;
        return nullptr;
    }
    return it->second;
}

// Both values must already be in network byte order and are stored unchanged: port 80 arrives as
// 0x5000 on a little-endian machine.
sockaddr_in linuxAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = port;
    a.sin_addr.s_addr = address;
    return a;
}

// Waits for `events` on the socket. Answers 1 when ready, 0 on time-out (`timeoutMs` > 0; -1 waits for
// ever), -1 when the socket was closed meanwhile.
int waitFor(Socket& sock, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A fixed end point, so that a restarted poll does not get the whole time again: with 500 ms
    // asked and a signal after 200, the next poll gets at most 300. It is not used when timeoutMs
    // is negative.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The remaining time is cut to whole milliseconds, so less than 1 ms left already
            // counts as a time-out.
            if (left <= 0) return 0;
            wait = static_cast<int>(left);
        }
        pollfd fds[2] = {{sock.fd, events, 0}, {sock.wake, POLLIN, 0}};
        int n = ::poll(fds, 2, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // Checked before the socket itself, so a close wins when both are ready.
        if (fds[1].revents) return -1;
        if (n > 0) return 1;
    }
}

// The stored options use 0 for no time-out, while waitFor uses -1 for that and would take 0 as
// already expired. So 0 becomes -1 and 250 stays 250.
int timeoutOf(int ms) { return ms > 0 ? ms : -1; }

}  // namespace

uint64_t createTcpSocket(int& error) {
    auto sock = std::make_shared<Socket>();
    sock->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock->fd < 0) {
        error = wsaError(errno);
        return 0;
    }
    // If this fails, returning drops the only owner, and the Socket destructor closes the
    // descriptor made above.
    sock->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (sock->wake < 0) {
        error = kNoBuffers;
        return 0;
    }
    Table& t = table();
    std::lock_guard guard(t.lock);
    uint64_t s = t.next;
    t.next += 4;
    t.sockets.emplace(s, std::move(sock));
    return s;
}

int closeSocket(uint64_t s, int& error) {
    // Declared outside the block so that the table lock is released before the wake-up and before
    // a possible last release closes the descriptors.
    std::shared_ptr<Socket> sock;
    {
        Table& t = table();
        std::lock_guard guard(t.lock);
        auto it = t.sockets.find(s);
        if (it == t.sockets.end()) {
            error = kNotSocket;
            return -1;
        }
        sock = std::move(it->second);
        t.sockets.erase(it);
    }
    // Calls still running on the socket hold it; they wake, fail, and the last one closes the descriptor.
    uint64_t one = 1;
    // Nothing reads the eventfd back, so it stays readable: every waiter wakes, and a call that
    // found the socket earlier but starts to wait only now returns at once as well.
    [[maybe_unused]] ssize_t ignored = ::write(sock->wake, &one, sizeof one);
    return 0;
}

// Answers by state first, then starts the connect without the lock. It ends in one of three ways:
// done at once, left under way with 10035 for a non-blocking socket, or waited for here.
int connectTo(uint64_t s, uint32_t address, uint16_t port, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    bool nonBlocking;
    {
        std::lock_guard guard(sock->lock);
        if (sock->state == State::Connecting) {
            error = kAlready;
            return -1;
        }
        if (sock->state == State::Connected) {
            error = kIsConnected;
            return -1;
        }
        if (sock->state == State::Listening) {
            error = kInvalid;
            return -1;
        }
        // Copied under the lock, so a later setNonBlocking does not affect a connect already
        // started.
        nonBlocking = sock->nonBlocking;
    }
    sockaddr_in a = linuxAddress(address, port);
    if (::connect(sock->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::lock_guard guard(sock->lock);
        sock->state = State::Connected;
        return 0;
    }
    if (errno != EINPROGRESS) {
        error = wsaError(errno);
        return -1;
    }
    if (nonBlocking) {
        std::lock_guard guard(sock->lock);
        sock->state = State::Connecting;
        error = kWouldBlock;
        return -1;
    }
    int ready = waitFor(*sock, POLLOUT, -1);
    if (ready < 0) {
        error = kInterrupted;
        return -1;
    }
    // Linux reports the socket writable when the connect has failed as well, so only SO_ERROR
    // tells the two apart; 0 means connected.
    int soError = 0;
    socklen_t length = sizeof soError;
    ::getsockopt(sock->fd, SOL_SOCKET, SO_ERROR, &soError, &length);
    if (soError != 0) {
        error = wsaError(soError);
        return -1;
    }
    std::lock_guard guard(sock->lock);
    sock->state = State::Connected;
    return 0;
}

int bindTo(uint64_t s, uint32_t address, uint16_t port, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    sockaddr_in a = linuxAddress(address, port);
    if (::bind(sock->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = wsaError(errno);
        return -1;
    }
    return 0;
}

int listenOn(uint64_t s, int backlog, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    if (::listen(sock->fd, backlog) != 0) {
        error = wsaError(errno);
        return -1;
    }
    // The state changes only after Linux has accepted the listen, so acceptFrom refuses the socket
    // with 10022 until then.
    std::lock_guard guard(sock->lock);
    sock->state = State::Listening;
    return 0;
}

// Tries accept first and waits only when no connection is queued, then tries again, because
// another thread may have taken the connection that ended the wait. address and port are written
// only on success.
uint64_t acceptFrom(uint64_t s, uint32_t& address, uint16_t& port, int& error) {
    auto sock = find(s, error);
    if (!sock) return 0;
    bool nonBlocking;
    {
        std::lock_guard guard(sock->lock);
        if (sock->state != State::Listening) {
            error = kInvalid;
            return 0;
        }
        nonBlocking = sock->nonBlocking;
    }
    for (;;) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        // Linux does not pass the listener's non-blocking and close-on-exec flags on to an
        // accepted descriptor, so they are asked for again here.
        int fd = ::accept4(sock->fd, reinterpret_cast<sockaddr*>(&a), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            auto accepted = std::make_shared<Socket>();
            accepted->fd = fd;
            // No lock is needed yet: no other thread can reach the socket before it is in the
            // table. It starts with default settings, so it blocks even if the listener is
            // non-blocking.
            accepted->state = State::Connected;
            accepted->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (accepted->wake < 0) {
                error = kNoBuffers;
                return 0;
            }
            address = a.sin_addr.s_addr;
            port = a.sin_port;
            Table& t = table();
            std::lock_guard guard(t.lock);
            uint64_t n = t.next;
            t.next += 4;
            t.sockets.emplace(n, std::move(accepted));
            return n;
        }
        // A connection that was dropped while still queued is no failure of the listener, so the
        // next one is tried.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN) {
            error = wsaError(errno);
            return 0;
        }
        if (nonBlocking) {
            error = kWouldBlock;
            return 0;
        }
        if (waitFor(*sock, POLLIN, -1) < 0) {
            error = kInterrupted;
            return 0;
        }
    }
}

// After a bind to port 0 this is how a caller learns the port the system chose. Both results are
// in network byte order.
int localName(uint64_t s, uint32_t& address, uint16_t& port, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(sock->fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        error = wsaError(errno);
        return -1;
    }
    address = a.sin_addr.s_addr;
    port = a.sin_port;
    return 0;
}

int sendBytes(uint64_t s, const char* data, int length, bool outOfBand, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    bool nonBlocking;
    int timeoutMs;
    {
        std::lock_guard guard(sock->lock);
        if (sock->sendShut) {
            error = kShutdown;
            return -1;
        }
        if (sock->state != State::Connected) {
            error = kNotConnected;
            return -1;
        }
        nonBlocking = sock->nonBlocking;
        timeoutMs = sock->sendTimeoutMs;
    }
    // A null pointer is accepted when the length is 0. The state is checked earlier, so an
    // unconnected socket answers 10057 whatever the buffer is.
    if (length < 0 || (length > 0 && !data)) {
        error = kFault;
        return -1;
    }
    // A blocking send hands over every byte before it returns, as on Windows.
    int sent = 0;
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE; without it SIGPIPE would
    // by default end the process.
    int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (outOfBand ? MSG_OOB : 0);
    // Each pass offers what is left: if Linux takes 4096 of 10000 bytes, the next send starts at
    // data + 4096 with 5904. The test for length 0 lets an empty send reach Linux once, and the
    // break below ends it.
    while (sent < length || length == 0) {
        ssize_t n = ::send(sock->fd, data + sent, static_cast<size_t>(length - sent), flags);
        if (n >= 0) {
            sent += static_cast<int>(n);
            if (length == 0) break;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            error = wsaError(errno);
            return -1;
        }
        if (nonBlocking) {
            // A non-blocking send reports the part already taken as success; 10035 is only for a
            // send that handed over nothing.
            if (sent > 0) return sent;
            error = kWouldBlock;
            return -1;
        }
        // The time-out covers this one wait and starts afresh whenever the buffer is full again,
        // so a long send that keeps moving may take longer than it in total.
        int ready = waitFor(*sock, POLLOUT, timeoutOf(timeoutMs));
        if (ready <= 0) {
            error = ready == 0 ? kTimedOut : kInterrupted;
            return -1;
        }
    }
    return sent;
}

int receiveBytes(uint64_t s, char* data, int length, bool peek, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    bool nonBlocking;
    int timeoutMs;
    {
        std::lock_guard guard(sock->lock);
        if (sock->state != State::Connected) {
            error = kNotConnected;
            return -1;
        }
        nonBlocking = sock->nonBlocking;
        timeoutMs = sock->receiveTimeoutMs;
    }
    if (length < 0 || (length > 0 && !data)) {
        error = kFault;
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(sock->fd, data, static_cast<size_t>(length), MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
        // Returns with whatever has arrived, without waiting to fill the buffer. 0 for a non-zero
        // length means the other side has finished sending, which is not an error.
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            error = wsaError(errno);
            return -1;
        }
        if (nonBlocking) {
            error = kWouldBlock;
            return -1;
        }
        int ready = waitFor(*sock, POLLIN, timeoutOf(timeoutMs));
        if (ready <= 0) {
            error = ready == 0 ? kTimedOut : kInterrupted;
            return -1;
        }
    }
}

// The state stays Connected, so receiveBytes can still read what the other side sends after a
// send-only shutdown (how 1).
int shutdownSocket(uint64_t s, int how, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    if (how < 0 || how > 2) {
        error = kInvalid;
        return -1;
    }
    std::lock_guard guard(sock->lock);
    if (sock->state != State::Connected) {
        error = kNotConnected;
        return -1;
    }
    if (::shutdown(sock->fd, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR) != 0) {
        error = wsaError(errno);
        return -1;
    }
    // Makes later sends answer 10058 from our own record instead of the 10054 that EPIPE would
    // give.
    if (how != 0) sock->sendShut = true;
    return 0;
}

int setOption(uint64_t s, Option option, int value, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    // Declared after sock, so it is released first; the other way round, a last release could
    // destroy the mutex while it is still locked.
    std::lock_guard guard(sock->lock);
    int level = SOL_SOCKET, name = 0;
    switch (option) {
    // The two time-outs are kept here and not passed to Linux, because the descriptors never block
    // and waitFor does the waiting. A call already running keeps the value it copied.
    case Option::ReceiveTimeout: sock->receiveTimeoutMs = value; return 0;
    case Option::SendTimeout: sock->sendTimeoutMs = value; return 0;
    case Option::ReuseAddress: name = SO_REUSEADDR; break;
    case Option::KeepAlive: name = SO_KEEPALIVE; break;
    case Option::SendBuffer: name = SO_SNDBUF; break;
    case Option::ReceiveBuffer: name = SO_RCVBUF; break;
    case Option::NoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; break;
    case Option::LingerOn:
    // Both linger options take the same packed value and set both parts at once: 0x10005 means on
    // with 5 seconds, 0x0005 means off.
    case Option::LingerSeconds: {
        // value: on flag in the high 16 bits, seconds in the low 16 bits
        linger l{value >> 16 ? 1 : 0, value & 0xFFFF};
        if (::setsockopt(sock->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
            error = wsaError(errno);
            return -1;
        }
        return 0;
    }
    default: error = kNoProtocolOption; return -1;
    }
    if (::setsockopt(sock->fd, level, name, &value, sizeof value) != 0) {
        error = wsaError(errno);
        return -1;
    }
    return 0;
}

int getOption(uint64_t s, Option option, int& value, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    std::lock_guard guard(sock->lock);
    int level = SOL_SOCKET, name = 0;
    switch (option) {
    case Option::ReceiveTimeout: value = sock->receiveTimeoutMs; return 0;
    case Option::SendTimeout: value = sock->sendTimeoutMs; return 0;
    // Reading clears it, so a second query answers 0. It is filled in by selectSockets, which has
    // to see the failed connect first.
    case Option::Error: value = sock->pendingError; sock->pendingError = 0; return 0;
    case Option::Type: value = 1; return 0;  // SOCK_STREAM: the only kind made here
    case Option::AcceptConnections: value = sock->state == State::Listening ? 1 : 0; return 0;
    case Option::ReuseAddress: name = SO_REUSEADDR; break;
    case Option::KeepAlive: name = SO_KEEPALIVE; break;
    case Option::SendBuffer: name = SO_SNDBUF; break;
    case Option::ReceiveBuffer: name = SO_RCVBUF; break;
    case Option::NoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; break;
    default: error = kNoProtocolOption; return -1;
    }
    socklen_t length = sizeof value;
    if (::getsockopt(sock->fd, level, name, &value, &length) != 0) {
        error = wsaError(errno);
        return -1;
    }
    // Switches come back as exactly 0 or 1, while the two buffer options keep their size in bytes.
    if (name != SO_SNDBUF && name != SO_RCVBUF) value = value ? 1 : 0;
    return 0;
}

// Changes only our own flag, as the descriptor is non-blocking either way; the flag decides
// whether a call waits or answers 10035.
int setNonBlocking(uint64_t s, bool on, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    std::lock_guard guard(sock->lock);
    sock->nonBlocking = on;
    return 0;
}

int bytesReadable(uint64_t s, int& count, int& error) {
    auto sock = find(s, error);
    if (!sock) return -1;
    if (::ioctl(sock->fd, FIONREAD, &count) != 0) {
        error = wsaError(errno);
        return -1;
    }
    return 0;
}

// Looks up all sockets first, so one unknown number fails the whole call before any waiting. Then
// it polls, finishes connects that have ended and fills in the answers, repeating until something
// counts or the time is up.
int selectSockets(SelectEntry* entries, size_t count, int timeoutMs, int& error) {
    std::vector<std::shared_ptr<Socket>> socks;
    socks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto sock = find(entries[i].socket, error);
        if (!sock) return -1;
        socks.push_back(std::move(sock));
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        std::vector<pollfd> fds;
        fds.reserve(count * 2);
        for (size_t i = 0; i < count; ++i) {
            // State is read again on each pass, since another thread may connect or listen on the
            // socket between two polls.
            std::lock_guard guard(socks[i]->lock);
            short events = 0;
            if (entries[i].read) events |= POLLIN;
            // A connect under way answers through POLLOUT, also when it failed (the exception set).
            if (entries[i].write || (entries[i].except && socks[i]->state == State::Connecting)) events |= POLLOUT;
            // A socket neither connected nor listening has nothing to report (Linux would call it hung up).
            fds.push_back({socks[i]->state == State::Fresh ? -1 : socks[i]->fd, events, 0});
        }
        // The wake-up descriptors follow the sockets in the same order: with 3 entries, entry 1 is
        // fds[1] and its wake-up is fds[4]. They are polled for Fresh sockets too, so closing one
        // still ends the wait.
        for (size_t i = 0; i < count; ++i) fds.push_back({socks[i]->wake, POLLIN, 0});
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Unlike waitFor, this still polls once when no time is left, so a time-out of 0 is a
            // look without waiting.
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int n = ::poll(fds.data(), fds.size(), wait);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = wsaError(errno);
            return -1;
        }
        for (size_t i = 0; i < count; ++i) {
            if (fds[count + i].revents) {
                error = kInterrupted;  // closed by another thread while we waited
                return -1;
            }
        }
        int ready = 0;
        for (size_t i = 0; i < count; ++i) {
            SelectEntry& e = entries[i];
            Socket& sock = *socks[i];
            short revents = fds[i].revents;
            std::lock_guard guard(sock.lock);
            if (sock.state == State::Connecting && (revents & (POLLOUT | POLLERR | POLLHUP))) {
                int soError = 0;
                socklen_t length = sizeof soError;
                ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &soError, &length);
                if (soError == 0) {
                    sock.state = State::Connected;
                } else {
                    // A failed connect shows in the exception set, as on Windows, never as writable.
                    sock.state = State::Fresh;
                    // Reading SO_ERROR has cleared it in Linux, so the error is kept here for
                    // getOption.
                    sock.pendingError = wsaError(soError);
                    e.exceptReady = e.except;
                    revents = 0;
                }
            } else if (sock.state == State::Connecting) {
                revents = 0;
            }
            // A hang-up or an error counts as readable, because a receive would then return at
            // once instead of waiting.
            e.readReady = e.read && (revents & (POLLIN | POLLHUP | POLLERR));
            // The state may have become Connected just above, so a finished connect is reported as
            // writable in the same pass.
            e.writeReady = e.write && sock.state == State::Connected && (revents & (POLLOUT | POLLERR));
            ready += e.readReady + e.writeReady + e.exceptReady;
        }
        // wait is 0 when the time had run out before this poll; then 0 is answered even if poll
        // woke for something that does not count.
        if (ready > 0 || n == 0 || wait == 0) return ready;
        // What woke poll is no answer here (a connect still under way): wait on.
    }
}

}  // namespace stor::platform::ws2
