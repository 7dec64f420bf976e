// The Windows Sockets subset: TCP sockets over IPv4 with blocking and non-blocking I/O, time-outs, select
// and the WSA error numbers. Linux only; included through platform/win32.h. Implemented in
// platform/linux/ws2_32.cpp.
//
// A SOCKET is a number of our own socket table, never a Linux descriptor: code cannot hand it to close(),
// and a number is not given out again while the process runs, so closesocket of a closed socket fails
// with WSAENOTSOCK (10038) instead of closing someone else's socket. closesocket also wakes any call
// still blocked on that socket in another thread (it fails with WSAEINTR).
//
// Every call works without WSAStartup (the system's SNMP library relies on its host having called it); a
// host still calls WSAStartup and WSACleanup, and they succeed and count as on Windows.
//
// The Windows names that the C library also declares are kept apart from it: `fd_set` is the Windows
// counted array of sockets (not the Linux bitmap), `u_long` is 32 bits, and FD_SET, FD_ZERO, FD_ISSET,
// FD_CLR and FD_SETSIZE are the Windows ones. A source file that uses the Linux socket API itself defines
// STOR_LINUX_SOCKETS before including platform/win32.h and gets none of these names.
#pragma once

#include <sys/select.h>  // first, so that the C library's fd_set and FD_* are in place before ours replace them
#include <sys/time.h>
#include <sys/types.h>

#include "platform/linux/wintypes.h"

using SOCKET = UINT_PTR;
#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)

// 32-bit, as on Windows (the C library's u_long is 64 bits here). u_char, u_short and u_int are the same
// on both and come from the C library.
using stor_ws2_u_long = ULONG;
#define u_long stor_ws2_u_long

#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define INADDR_ANY static_cast<u_long>(0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_NONE 0xffffffff

#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define MSG_OOB 0x1
#define MSG_PEEK 0x2

// ioctlsocket commands (the command word is a signed 32-bit long, as on Windows).
#define FIONREAD static_cast<LONG>(0x4004667FU)
#define FIONBIO static_cast<LONG>(0x8004667EU)

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
using SOCKADDR = sockaddr;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;

struct in_addr {
    union {
        struct {
            u_char s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            u_short s_w1, s_w2;
        } S_un_w;
        u_long S_addr;
    } S_un;
};
#define s_addr S_un.S_addr
using IN_ADDR = in_addr;

struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR_IN = sockaddr_in*;
using LPSOCKADDR_IN = sockaddr_in*;
static_assert(sizeof(sockaddr) == 16 && sizeof(sockaddr_in) == 16 && sizeof(in_addr) == 4);

struct linger {
    u_short l_onoff;
    u_short l_linger;
};

// select() takes the C library's struct timeval (seconds and microseconds, as on Windows).
using TIMEVAL = struct timeval;
using PTIMEVAL = struct timeval*;

// The Windows fd_set: a count and an array of sockets.
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ZERO
#undef FD_ISSET
#define FD_SETSIZE 64
struct stor_ws2_fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE];
};
#define fd_set stor_ws2_fd_set

int WINAPI __WSAFDIsSet(SOCKET s, fd_set* set);
#define FD_ZERO(set) (static_cast<fd_set*>(set)->fd_count = 0)
#define FD_ISSET(s, set) __WSAFDIsSet(static_cast<SOCKET>(s), static_cast<fd_set*>(set))
#define FD_SET(s, set)                                                                             \
    do {                                                                                           \
        fd_set* storSet_ = (set);                                                                  \
        SOCKET storSocket_ = static_cast<SOCKET>(s);                                               \
        u_int storI_ = 0;                                                                          \
        while (storI_ < storSet_->fd_count && storSet_->fd_array[storI_] != storSocket_) ++storI_; \
        if (storI_ == storSet_->fd_count && storSet_->fd_count < FD_SETSIZE)                       \
            storSet_->fd_array[storSet_->fd_count++] = storSocket_;                                \
    } while (0)
#define FD_CLR(s, set)                                                                         \
    do {                                                                                       \
        fd_set* storSet_ = (set);                                                              \
        SOCKET storSocket_ = static_cast<SOCKET>(s);                                           \
        for (u_int storI_ = 0; storI_ < storSet_->fd_count; ++storI_) {                        \
            if (storSet_->fd_array[storI_] == storSocket_) {                                   \
                storSet_->fd_array[storI_] = storSet_->fd_array[--storSet_->fd_count];         \
                break;                                                                         \
            }                                                                                  \
        }                                                                                      \
    } while (0)

// WSAStartup
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#ifndef MAKEWORD
#define MAKEWORD(low, high) static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8))
#endif
struct WSADATA {  // the field order of 64-bit Windows, which this build is
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

// WSA error numbers (WSAGetLastError).
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WINAPI WSACleanup();
int WINAPI WSAGetLastError();
void WINAPI WSASetLastError(int iError);

SOCKET WINAPI socket(int af, int type, int protocol);
int WINAPI closesocket(SOCKET s);
int WINAPI connect(SOCKET s, const sockaddr* name, int namelen);
int WINAPI bind(SOCKET s, const sockaddr* name, int namelen);
int WINAPI listen(SOCKET s, int backlog);
SOCKET WINAPI accept(SOCKET s, sockaddr* addr, int* addrlen);
int WINAPI getsockname(SOCKET s, sockaddr* name, int* namelen);
int WINAPI send(SOCKET s, const char* buf, int len, int flags);
int WINAPI recv(SOCKET s, char* buf, int len, int flags);
int WINAPI shutdown(SOCKET s, int how);
int WINAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int WINAPI getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int WINAPI ioctlsocket(SOCKET s, LONG cmd, u_long* argp);
int WINAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, TIMEVAL* timeout);

u_short WINAPI htons(u_short hostshort);
u_short WINAPI ntohs(u_short netshort);
u_long WINAPI htonl(u_long hostlong);
u_long WINAPI ntohl(u_long netlong);
// Dotted IPv4 text ("a.b.c.d", or the shorter forms "a.b.c", "a.b" and "a"; parts in decimal, octal with
// a leading 0, or hexadecimal with 0x) to an address in network byte order; INADDR_NONE when it is none.
u_long WINAPI inet_addr(const char* cp);
