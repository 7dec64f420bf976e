// Windows Sockets over loopback: an exchange with a listener in the same test, time-outs, refused
// connections, select, non-blocking connects, the socket table's numbers, address helpers, the loader's
// ws2_32 exports, and ExpandEnvironmentStringsA.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "platform/win32.h"

namespace {

sockaddr_in loopback(u_short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    return address;
}

// A listening socket on 127.0.0.1 and a port the system picked.
class Listener {
public:
    // Binding port 0 lets the system choose a free port, and getsockname then writes the chosen
    // one into address. The :: is needed because the member function socket() hides the global
    // one.
    Listener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = loopback(0);
        EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(socket_, 8), 0);
        int length = sizeof address;
        EXPECT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    // Resetting the handle makes a second call harmless, so a test may close early and the
    // destructor then does nothing.
    void close() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    SOCKET socket() const { return socket_; }
    u_short port() const { return port_; }
    // Waits until a connection is pending. The returned socket belongs to the caller and is not
    // closed by the Listener.
    SOCKET accept() { return ::accept(socket_, nullptr, nullptr); }

private:
    SOCKET socket_ = INVALID_SOCKET;
    u_short port_ = 0;
};

// Succeeds before anyone calls accept, because the system completes the connection in the
// listener's backlog. That is why one thread can play both ends. On failure the socket is closed
// and INVALID_SOCKET returned.
SOCKET connectTo(u_short port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Collects until recv returns 0 or an error, which the caller cannot tell apart. With a 3-byte
// buffer, an answer of 5000 bytes takes at least 1667 rounds. If the peer stays open, a blocking
// socket waits here for good.
std::string receiveUntilClosed(SOCKET s) {
    std::string text;
    char buffer[3];  // small, so the loop runs several times
    for (;;) {
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

TEST(Ws2_32, ExchangeWithALoopbackListenerEndsWhenThePeerCloses) {
    Listener listener;
    SOCKET client = connectTo(listener.port());
    ASSERT_NE(client, INVALID_SOCKET);
    SOCKET server = listener.accept();
    ASSERT_NE(server, INVALID_SOCKET);

    const char request[] = "POST / HTTP/1.1\n\n";
    // Taking 1 off sizeof leaves out the terminator of the literal.
    EXPECT_EQ(send(client, request, sizeof request - 1, 0), static_cast<int>(sizeof request - 1));
    char got[64] = {};
    int total = 0;
    while (total < static_cast<int>(sizeof request - 1)) {
        // TCP may deliver the request in pieces, so each one is added at got + total. The last
        // byte of got is kept out of reach and stays zero, which ends the string for the
        // comparison.
        int n = recv(server, got + total, sizeof got - 1 - total, 0);
        ASSERT_GT(n, 0);
        total += n;
    }
    EXPECT_STREQ(got, request);

    const std::string answer(5000, 'a');
    // Nobody reads yet, so the 5000 bytes must fit in the socket buffers, or this thread would
    // block.
    EXPECT_EQ(send(server, answer.data(), static_cast<int>(answer.size()), 0), static_cast<int>(answer.size()));
    // Closing the server end is what finishes the receive loop on the next line; data already sent
    // still arrives first.
    EXPECT_EQ(closesocket(server), 0);
    EXPECT_EQ(receiveUntilClosed(client), answer);
    EXPECT_EQ(closesocket(client), 0);
}

TEST(Ws2_32, ReceiveTimeOutInMillisecondsFailsWith10060) {
    Listener listener;
    SOCKET client = connectTo(listener.port());
    ASSERT_NE(client, INVALID_SOCKET);
    // The server end stays open and silent: closing it would end the receive with 0 rather than a
    // time-out.
    SOCKET server = listener.accept();
    DWORD timeout = 30;  // milliseconds, as on Windows
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout), 0);
    DWORD readBack = 0;
    int length = sizeof readBack;
    ASSERT_EQ(getsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&readBack), &length), 0);
    EXPECT_EQ(readBack, 30u);
    char c;
    EXPECT_EQ(recv(client, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
    closesocket(server);
    closesocket(client);
}

TEST(Ws2_32, ConnectionToAPortNobodyListensOnIsRefusedWith10061) {
    u_short port;
    {
        Listener listener;
        // The port is noted while the listener holds it. The listener closes at the end of the
        // block, which leaves a port that was just free and has no one listening.
        port = listener.port();
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(closesocket(s), 0);
}

TEST(Ws2_32, SelectWaitsForDataOrItsTimeOut) {
    Listener listener;
    SOCKET client = connectTo(listener.port());
    SOCKET server = listener.accept();
    fd_set read;
    FD_ZERO(&read);
    FD_SET(client, &read);
    FD_SET(client, &read);  // once only
    // Adding a socket twice must not store it twice, or the count would be 2.
    EXPECT_EQ(read.fd_count, 1u);
    timeval timeout{0, 20000};
    // Nothing has been sent, so the 20 ms run out and select also empties the set. It has to be
    // filled again before the next call.
    EXPECT_EQ(select(0, &read, nullptr, nullptr, &timeout), 0);
    EXPECT_EQ(read.fd_count, 0u);

    // A pending connection makes the listener readable; data makes the client readable and writable.
    ASSERT_EQ(send(server, "x", 1, 0), 1);
    FD_ZERO(&read);
    FD_SET(client, &read);
    fd_set write;
    FD_ZERO(&write);
    FD_SET(client, &write);
    // The result counts a socket once for each set it is ready in, so one client gives 2. The null
    // time-out waits without limit, which works because the byte was sent first.
    EXPECT_EQ(select(0, &read, &write, nullptr, nullptr), 2);
    EXPECT_TRUE(FD_ISSET(client, &read));
    EXPECT_TRUE(FD_ISSET(client, &write));
    FD_CLR(client, &read);
    EXPECT_FALSE(FD_ISSET(client, &read));

    fd_set none;
    FD_ZERO(&none);
    // With no socket in any set the call fails at once and does not serve as a sleep.
    EXPECT_EQ(select(0, &none, nullptr, nullptr, &timeout), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    closesocket(server);
    closesocket(client);
}

TEST(Ws2_32, NonBlockingConnectCompletesInTheWriteSetAndFailsInTheExceptionSet) {
    Listener listener;
    u_short refusedPort;
    {
        Listener gone;
        // This listener closes at the end of the block, while the outer one stays open for the
        // case that connects.
        refusedPort = gone.port();
    }
    struct Case {
        u_short port;
        bool connects;
    } cases[] = {{listener.port(), true}, {refusedPort, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        u_long on = 1;
        // A non-zero value turns non-blocking mode on. It must be set before connect, which would
        // otherwise wait for the outcome.
        ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
        sockaddr_in address = loopback(c.port);
        int result = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set write, except;
            FD_ZERO(&write);
            FD_ZERO(&except);
            FD_SET(s, &write);
            FD_SET(s, &except);
            timeval timeout{5, 0};
            // The socket is in both sets, but just one may report it: write for success, except
            // for failure.
            EXPECT_EQ(select(0, nullptr, &write, &except, &timeout), 1);
            EXPECT_EQ(FD_ISSET(s, &write) != 0, c.connects);
            EXPECT_EQ(FD_ISSET(s, &except) != 0, !c.connects);
            int error = -1;
            int length = sizeof error;
            // The failed connect leaves its reason in SO_ERROR; error starts at -1 so that an
            // option that was never filled in cannot pass as 0.
            ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
            EXPECT_EQ(error, c.connects ? 0 : WSAECONNREFUSED);
        } else {
            // Loopback may settle the connect at once.
            EXPECT_EQ(result == 0, c.connects);
            if (result != 0) {
                EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
            }
        }
        if (c.connects) {
            char byte;
            EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);  // nothing there yet, and we do not wait
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        }
        closesocket(s);
    }
}

TEST(Ws2_32, ClosedAndUnknownSocketsFailWith10038) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(closesocket(s), 0);
    // The number is no longer in the table, so closing it again reports an error and cannot hit
    // another socket.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    char c;
    EXPECT_EQ(recv(s, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // A new socket never takes the number of a closed one.
    SOCKET next = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(next, s);
    closesocket(next);
    // AF_UNSPEC is 0, so this asks for address family 23, which is refused.
    EXPECT_EQ(socket(AF_UNSPEC + 23, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST(Ws2_32, CloseFromAnotherThreadEndsABlockedReceive) {
    Listener listener;
    SOCKET client = connectTo(listener.port());
    SOCKET server = listener.accept();
    int result = 0, error = 0;
    std::thread reader([&] {
        char c;
        result = recv(client, &c, 1, 0);
        // The error code is kept per thread, so the reader has to fetch it itself.
        error = WSAGetLastError();
    });
    // Nothing makes the reader start first, so the close may come before or during the receive;
    // both codes are accepted below.
    EXPECT_EQ(closesocket(client), 0);
    // Both results are written by the reader, so they may be read only after the join.
    reader.join();
    EXPECT_EQ(result, SOCKET_ERROR);
    // Closed while it waited, or before it began.
    EXPECT_TRUE(error == WSAEINTR || error == WSAENOTSOCK) << error;
    closesocket(server);
}

TEST(Ws2_32, SendAfterShutdownAndOnAnUnconnectedSocket) {
    Listener listener;
    SOCKET client = connectTo(listener.port());
    SOCKET server = listener.accept();
    // Shuts down the sending direction only: the socket stays open, yet further sends fail.
    EXPECT_EQ(shutdown(client, SD_SEND), 0);
    EXPECT_EQ(send(client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    EXPECT_EQ(receiveUntilClosed(server), "");  // the peer sees the end of the stream
    SOCKET fresh = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(send(fresh, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    closesocket(fresh);
    closesocket(server);
    closesocket(client);
}

// Two successful starts allow two clean-ups, and the third must fail. The test relies on a count
// of 0 at its start, so a start left open by an earlier test in the process would break it.
TEST(Ws2_32, StartupAndCleanupCount) {
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    // Version 1.0 is below what is supported and is refused.
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
}

TEST(Ws2_32, AddressTextAndByteOrder) {
    // With fewer than four parts, the last one fills the remaining bytes: "10.1.2" gives 10, 1 and
    // a 16-bit 2, so 0x0a010002. A 0x prefix means hex and a leading 0 octal, so 012 is 10, while
    // 08 is refused because 8 is no octal digit.
    struct Case {
        const char* text;
        u_long hostOrder;
    } cases[] = {
        {"127.0.0.1", 0x7f000001},  {"10.1", 0x0a000001},         {"10.1.2", 0x0a010002},
        {"0x7f.1", 0x7f000001},     {"012.0.0.1", 0x0a000001},    {"3232235777", 0xc0a80101},
        {"1.2.3.4 ", 0x01020304},   {"255.255.255.255", 0xffffffff}, {"", INADDR_NONE},
        {"1.2.3.256", INADDR_NONE}, {"1.2.3.4.5", INADDR_NONE},   {"a.b", INADDR_NONE},
        {"1..2", INADDR_NONE},      {"1.2.3.4x", INADDR_NONE},    {"08.1.1.1", INADDR_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(ntohl(inet_addr(c.text)), c.hostOrder) << '"' << c.text << '"';
    // The swapped values hold on a little-endian machine.
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(ntohs(0x3412), 0x1234);
    EXPECT_EQ(htonl(0x01020304u), 0x04030201u);
}

TEST(Ws2_32, LoaderAnswersTheSocketAndSnmpFunctionsByName) {
    // The upper-case name checks that modules are found without regard to case.
    HMODULE ws2 = LoadLibraryA("WS2_32.DLL");
    ASSERT_NE(ws2, nullptr);
    // The cast names the exact signature, so the address compared is that of the Windows-style
    // connect.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(ws2, "connect")),
              reinterpret_cast<void*>(static_cast<int (*)(SOCKET, const sockaddr*, int)>(&connect)));
    EXPECT_NE(GetProcAddress(ws2, "WSAStartup"), nullptr);
    EXPECT_EQ(GetProcAddress(ws2, "NoSuchCall"), nullptr);
    HMODULE snmp = LoadLibraryA("snmpapi.dll");
    ASSERT_NE(snmp, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(snmp, "SnmpUtilOidCpy")), reinterpret_cast<void*>(&SnmpUtilOidCpy));
    EXPECT_TRUE(FreeLibrary(ws2));
    EXPECT_TRUE(FreeLibrary(snmp));
}

TEST(Kernel32Environment, ExpandEnvironmentStringsReplacesKnownNames) {
    ::setenv("STOR_EXPAND_A", "alpha", 1);
    ::setenv("ProgramFilesTest", "C:\\Program Files", 1);
    ::unsetenv("STOR_EXPAND_MISSING");
    // Names match without regard to case. An unknown name keeps its percent signs, and a percent
    // sign without a partner is ordinary text.
    struct Case {
        const char* source;
        const char* expanded;
    } cases[] = {
        {"%STOR_EXPAND_A%", "alpha"},
        {"x%STOR_EXPAND_A%y%STOR_EXPAND_A%", "xalphayalpha"},
        {"%programfilestest%\\Corvane", "C:\\Program Files\\Corvane"},
        {"%STOR_EXPAND_MISSING%\\a", "%STOR_EXPAND_MISSING%\\a"},
        {"100% sure", "100% sure"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[128];
        DWORD n = ExpandEnvironmentStringsA(c.source, buffer, sizeof buffer);
        // The count includes the terminator, so the empty source gives 1.
        EXPECT_EQ(n, std::strlen(c.expanded) + 1) << c.source;
        EXPECT_STREQ(buffer, c.expanded);
    }
    char small[4] = {'z', 'z', 'z', 'z'};
    // Returns the room needed, five letters and a terminator, although only 4 bytes were offered;
    // a caller detects the failure by comparing this with its buffer size.
    EXPECT_EQ(ExpandEnvironmentStringsA("%STOR_EXPAND_A%", small, sizeof small), 6u);
    EXPECT_EQ(small[0], 'z');  // too small: nothing written
    ::unsetenv("STOR_EXPAND_A");
    ::unsetenv("ProgramFilesTest");
}

}  // namespace
