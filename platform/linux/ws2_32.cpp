// ws2_32: the Windows Sockets entry points over the socket table of ws2_32_sockets.cpp. Errors go to the
// thread's last error (WSAGetLastError and GetLastError answer the same number, as on Windows).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/linux/internal.h"
#include "platform/linux/ws2_32_sockets.h"

namespace ws2 = stor::platform::ws2;

namespace {

// Guards startupCount, which WSAStartup and WSACleanup may change from several threads.
std::mutex startupLock;
// Successful WSAStartup calls not yet matched by a WSACleanup.
int startupCount = 0;

// Lets an int entry point record the error and return in one expression. Functions that return a
// SOCKET set the error themselves and answer INVALID_SOCKET.
int fail(int error) {
    WSASetLastError(error);
    return SOCKET_ERROR;
}

// The IPv4 address and port of a Windows sockaddr (network byte order), or false with the error set.
bool ipv4Of(const sockaddr* name, int namelen, uint32_t& address, uint16_t& port) {
    // A longer namelen is accepted; only the first sizeof(sockaddr_in) bytes are read.
    if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    // Copied out because the caller's buffer need not be aligned for a sockaddr_in.
    sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != AF_INET) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return false;
    }
    address = in.sin_addr.s_addr;
    port = in.sin_port;
    return true;
}

// Writes an IPv4 address into a caller's sockaddr of *namelen bytes.
bool fillName(sockaddr* name, int* namelen, uint32_t address, uint16_t port) {
    if (!name) return true;  // accept() may be asked for no address
    // Checked before anything is written, so on failure both the buffer and *namelen keep their
    // contents.
    if (!namelen || *namelen < static_cast<int>(sizeof(sockaddr_in))) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    // Zero-initialised so that the unused bytes of the record reach the caller as zeros, not as
    // stack contents.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = port;
    in.sin_addr.s_addr = address;
    std::memcpy(name, &in, sizeof in);
    *namelen = sizeof in;
    return true;
}

// Leaves option unset when it answers false, so callers must test the result before they look at
// option.
bool optionOf(int level, int optname, ws2::Option& option) {
    if (level == SOL_SOCKET) {
        switch (optname) {
        case SO_RCVTIMEO: option = ws2::Option::ReceiveTimeout; return true;
        case SO_SNDTIMEO: option = ws2::Option::SendTimeout; return true;
        case SO_REUSEADDR: option = ws2::Option::ReuseAddress; return true;
        case SO_KEEPALIVE: option = ws2::Option::KeepAlive; return true;
        case SO_SNDBUF: option = ws2::Option::SendBuffer; return true;
        case SO_RCVBUF: option = ws2::Option::ReceiveBuffer; return true;
        case SO_ERROR: option = ws2::Option::Error; return true;
        case SO_TYPE: option = ws2::Option::Type; return true;
        case SO_ACCEPTCONN: option = ws2::Option::AcceptConnections; return true;
        case SO_LINGER: option = ws2::Option::LingerOn; return true;
        default: return false;
        }
    }
    // Option numbers repeat between levels, so the level has to be tested together with the name.
    if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
        option = ws2::Option::NoDelay;
        return true;
    }
    return false;
}

// One part of a dotted address: decimal, octal with a leading 0, hexadecimal with 0x.
bool addressPart(const char*& p, uint64_t& value) {
    // On success p is left at the first character that is not a digit of the part, and the caller
    // decides whether that character may follow.
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    } else if (p[0] == '0') {
        // The leading 0 is not skipped, so a lone "0" still reads as one digit. "010" gives 8, and
        // "08" fails because 8 is no octal digit.
        base = 8;
    } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    value = 0;
    for (;; ++p) {
        int digit;
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::isdigit(c)) digit = c - '0';
        else if (base == 16 && std::isxdigit(c)) digit = std::tolower(c) - 'a' + 10;
        else break;
        if (digit >= base) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Checked after every digit: value is at most 0xFFFFFFFF before the next step, and 16
        // times that plus 15 still fits in 64 bits, so the multiplication cannot wrap.
        if (value > 0xFFFFFFFFu) return false;
    }
    return true;
}

}  // namespace

// Failures are returned as the error number itself; the thread's last error is not set.
int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    // The major version is in the low byte and the minor in the high byte, so 0x0201 asks for 1.2.
    BYTE major = static_cast<BYTE>(wVersionRequested & 0xFF);
    BYTE minor = static_cast<BYTE>(wVersionRequested >> 8);
    if (!lpWSAData) return WSAEFAULT;
    // Versions below 1.1 are refused. The supported version is still reported, but the count is
    // not raised, so no WSACleanup is owed.
    if (major < 1 || (major == 1 && minor < 1)) {
        lpWSAData->wVersion = MAKEWORD(2, 2);
        lpWSAData->wHighVersion = MAKEWORD(2, 2);
        return WSAVERNOTSUPPORTED;
    }
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    // The version agreed is the one asked for, up to 2.2.
    lpWSAData->wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : wVersionRequested;
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    std::lock_guard guard(startupLock);
    ++startupCount;
    return 0;
}

int WINAPI WSACleanup() {
    std::lock_guard guard(startupLock);
    // Refusing at zero keeps the count from going negative when cleanups outnumber startups.
    if (startupCount == 0) return fail(WSANOTINITIALISED);
    --startupCount;
    return 0;
}

int WINAPI WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WINAPI WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

SOCKET WINAPI socket(int af, int type, int protocol) {
    // The checks run in the order family, type, protocol, and the first failure decides the error
    // number. Protocol 0 is taken as TCP.
    if (af != AF_INET) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM) {
        WSASetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (protocol != 0 && protocol != IPPROTO_TCP) {
        WSASetLastError(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    int error = 0;
    uint64_t s = ws2::createTcpSocket(error);
    // The socket table answers 0 for failure, while Windows callers test for INVALID_SOCKET, so
    // the value is translated here.
    if (!s) {
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(s);
}

int WINAPI closesocket(SOCKET s) {
    int error = 0;
    return ws2::closeSocket(s, error) == 0 ? 0 : fail(error);
}

int WINAPI connect(SOCKET s, const sockaddr* name, int namelen) {
    uint32_t address;
    uint16_t port;
    // ipv4Of has already set the last error; address and port pass on in network byte order.
    if (!ipv4Of(name, namelen, address, port)) return SOCKET_ERROR;
    int error = 0;
    return ws2::connectTo(s, address, port, error) == 0 ? 0 : fail(error);
}

int WINAPI bind(SOCKET s, const sockaddr* name, int namelen) {
    uint32_t address;
    uint16_t port;
    if (!ipv4Of(name, namelen, address, port)) return SOCKET_ERROR;
    int error = 0;
    return ws2::bindTo(s, address, port, error) == 0 ? 0 : fail(error);
}

int WINAPI listen(SOCKET s, int backlog) {
    int error = 0;
    return ws2::listenOn(s, backlog, error) == 0 ? 0 : fail(error);
}

SOCKET WINAPI accept(SOCKET s, sockaddr* addr, int* addrlen) {
    // The buffer is checked before a connection is taken; found out afterwards, the accepted
    // socket would have no way back to the caller.
    if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(sockaddr_in)))) {
        WSASetLastError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    int error = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    uint64_t accepted = ws2::acceptFrom(s, address, port, error);
    if (!accepted) {
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    // The result can be ignored: the check at the top has ruled out the one case in which fillName
    // fails.
    fillName(addr, addrlen, address, port);
    return static_cast<SOCKET>(accepted);
}

int WINAPI getsockname(SOCKET s, sockaddr* name, int* namelen) {
    // Needed because fillName treats a null name as success, which suits accept but not this call.
    if (!name) return fail(WSAEFAULT);
    int error = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    if (ws2::localName(s, address, port, error) != 0) return fail(error);
    return fillName(name, namelen, address, port) ? 0 : SOCKET_ERROR;
}

int WINAPI send(SOCKET s, const char* buf, int len, int flags) {
    int error = 0;
    int n = ws2::sendBytes(s, buf, len, (flags & MSG_OOB) != 0, error);
    // Zero is a success as well; only a negative count becomes an error.
    return n >= 0 ? n : fail(error);
}

int WINAPI recv(SOCKET s, char* buf, int len, int flags) {
    int error = 0;
    // MSG_PEEK is the one flag carried over; other bits have no effect here.
    int n = ws2::receiveBytes(s, buf, len, (flags & MSG_PEEK) != 0, error);
    return n >= 0 ? n : fail(error);
}

int WINAPI shutdown(SOCKET s, int how) {
    int error = 0;
    return ws2::shutdownSocket(s, how, error) == 0 ? 0 : fail(error);
}

int WINAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    ws2::Option option;
    // These three options can only be read, so setting them gets the same error as an unknown
    // name. optionOf comes first because option has no value until it succeeds.
    if (!optionOf(level, optname, option) || option == ws2::Option::Error || option == ws2::Option::Type ||
        option == ws2::Option::AcceptConnections)
        return fail(WSAENOPROTOOPT);
    int value = 0;
    if (option == ws2::Option::LingerOn) {
        linger l;
        if (!optval || optlen < static_cast<int>(sizeof l)) return fail(WSAEFAULT);
        std::memcpy(&l, optval, sizeof l);
        // Packs both fields into one int: bit 16 says whether lingering is on and l_linger sits
        // below it. On with 5 seconds gives 0x10005, off gives 5.
        value = (l.l_onoff ? 0x10000 : 0) | l.l_linger;
    } else {
        // Windows takes a DWORD (time-outs in milliseconds) or a BOOL; shorter values are read as far
        // as they go, as Windows does for a one-byte BOOL.
        if (!optval || optlen < 1) return fail(WSAEFAULT);
        // Starts at zero so that a shorter value fills the low bytes only: a single byte 1 reads
        // as 1.
        DWORD word = 0;
        std::memcpy(&word, optval, optlen < 4 ? static_cast<size_t>(optlen) : 4);
        value = static_cast<int>(word);
        // A DWORD time-out above 0x7FFFFFFF turns negative as an int and is cut to the largest
        // int; 0xFFFFFFFF becomes 0x7FFFFFFF ms, about 24 days.
        if ((option == ws2::Option::ReceiveTimeout || option == ws2::Option::SendTimeout) && value < 0)
            value = 0x7FFFFFFF;
    }
    int error = 0;
    return ws2::setOption(s, option, value, error) == 0 ? 0 : fail(error);
}

int WINAPI getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    ws2::Option option;
    // Answers are a single 4-byte word, so SO_LINGER, whose value is a struct, is refused here
    // although setsockopt takes it.
    if (!optionOf(level, optname, option) || option == ws2::Option::LingerOn) return fail(WSAENOPROTOOPT);
    if (!optval || !optlen || *optlen < 4) return fail(WSAEFAULT);
    int value = 0, error = 0;
    if (ws2::getOption(s, option, value, error) != 0) return fail(error);
    DWORD word = static_cast<DWORD>(value);
    std::memcpy(optval, &word, 4);
    *optlen = 4;
    return 0;
}

int WINAPI ioctlsocket(SOCKET s, LONG cmd, u_long* argp) {
    if (!argp) return fail(WSAEFAULT);
    int error = 0;
    if (cmd == FIONBIO) return ws2::setNonBlocking(s, *argp != 0, error) == 0 ? 0 : fail(error);
    if (cmd == FIONREAD) {
        // Counted into a local so that *argp keeps its value when the query fails.
        int count = 0;
        if (ws2::bytesReadable(s, count, error) != 0) return fail(error);
        *argp = static_cast<u_long>(count);
        return 0;
    }
    return fail(WSAEINVAL);
}

int WINAPI __WSAFDIsSet(SOCKET s, fd_set* set) {
    if (!set) return 0;
    // The second bound keeps the scan inside fd_array even if fd_count holds too large a number.
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
        if (set->fd_array[i] == s) return 1;
    return 0;
}

int WINAPI select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, TIMEVAL* timeout) {
    // One entry per socket, whichever sets name it.
    std::vector<ws2::SelectEntry> entries;
    // The member pointer names the flag to raise. A socket found in both the read and write sets
    // gets one entry with both flags.
    auto add = [&](fd_set* set, bool ws2::SelectEntry::*asked) -> bool {
        if (!set) return true;
        // Tested before the loop, which would otherwise read past the end of fd_array.
        if (set->fd_count > FD_SETSIZE) return false;
        for (u_int i = 0; i < set->fd_count; ++i) {
            SOCKET s = set->fd_array[i];
            auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.socket == s; });
            if (it == entries.end()) {
                entries.push_back({});
                entries.back().socket = s;
                // push_back may move the vector's storage, so the iterator is taken anew.
                it = entries.end() - 1;
            }
            (*it).*asked = true;
        }
        return true;
    };
    if (!add(readfds, &ws2::SelectEntry::read) || !add(writefds, &ws2::SelectEntry::write) ||
        !add(exceptfds, &ws2::SelectEntry::except))
        return fail(WSAEINVAL);
    if (entries.empty()) return fail(WSAEINVAL);  // Windows refuses a select over no socket at all
    int timeoutMs = -1;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return fail(WSAEINVAL);
        // Microseconds are rounded up, so a wait of 1 us becomes 1 ms and not a poll that returns
        // at once; 0 stays 0. The sum is 64-bit, so large second counts reach the clamp below
        // intact.
        long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
        timeoutMs = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
    }
    int error = 0;
    int ready = ws2::selectSockets(entries.data(), entries.size(), timeoutMs, error);
    // Returns before the sets are touched, so after an error they still hold what the caller put
    // in.
    if (ready < 0) return fail(error);
    // Compacts the set in place, keeping the sockets whose flag is up. out never passes i, so no
    // unread handle is overwritten, and one entry per socket means no handle is written twice for
    // one slot.
    auto keep = [&](fd_set* set, bool ws2::SelectEntry::*answered) {
        if (!set) return;
        u_int out = 0;
        for (u_int i = 0; i < set->fd_count; ++i) {
            SOCKET s = set->fd_array[i];
            for (const auto& e : entries)
                if (e.socket == s && e.*answered) set->fd_array[out++] = s;
        }
        set->fd_count = out;
    };
    keep(readfds, &ws2::SelectEntry::readReady);
    keep(writefds, &ws2::SelectEntry::writeReady);
    keep(exceptfds, &ws2::SelectEntry::exceptReady);
    return ready;
}

// The shift works on an int and the cast drops the bits above 16: 0x1234 becomes 0x3412.
u_short WINAPI htons(u_short hostshort) { return static_cast<u_short>((hostshort << 8) | (hostshort >> 8)); }

u_short WINAPI ntohs(u_short netshort) { return htons(netshort); }

// Swaps unconditionally, which is right for a little-endian host.
u_long WINAPI htonl(u_long hostlong) { return __builtin_bswap32(hostlong); }

u_long WINAPI ntohl(u_long netlong) { return __builtin_bswap32(netlong); }

u_long WINAPI inet_addr(const char* cp) {
    if (!cp || !*cp) return INADDR_NONE;
    uint64_t parts[4];
    int count = 0;
    const char* p = cp;
    for (;;) {
        // The count is tested first, so a fifth part is never written past the array. A trailing
        // dot fails too, because addressPart needs a digit.
        if (count == 4 || !addressPart(p, parts[count])) return INADDR_NONE;
        ++count;
        if (*p != '.') break;
        ++p;
    }
    // Windows stops at a blank; anything else after the address makes it invalid.
    if (*p && *p != ' ') return INADDR_NONE;
    uint64_t value = 0;
    // Every part but the last is one byte, placed from the top down.
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF) return INADDR_NONE;
        value |= parts[i] << (8 * (3 - i));
    }
    // The last part fills all the bytes that remain: "127.1" gives 0x7F000001, and "10.1.258"
    // gives 10.1.1.2.
    uint64_t lastMax = count == 1 ? 0xFFFFFFFFu : count == 2 ? 0xFFFFFFu : count == 3 ? 0xFFFFu : 0xFFu;
    if (parts[count - 1] > lastMax) return INADDR_NONE;
    value |= parts[count - 1];
    return htonl(static_cast<u_long>(value));
}
