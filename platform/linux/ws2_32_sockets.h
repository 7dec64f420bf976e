// The socket table behind ws2_32.cpp, written against the Linux socket API in ws2_32_sockets.cpp. Neither
// side can see the other's declarations of socket(), connect() and the rest (the names are the same, the
// types differ), so they meet here in plain types. Every function answers -1 (or 0 for a socket number)
// with `error` set to a WSA error number when it fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stor::platform::ws2 {

// Windows option and error numbers both sides need.
inline constexpr int kWouldBlock = 10035;
inline constexpr int kNotSocket = 10038;
inline constexpr int kInvalid = 10022;
inline constexpr int kFault = 10014;
inline constexpr int kNoProtocolOption = 10042;
inline constexpr int kAddressFamilyNotSupported = 10047;
inline constexpr int kSocketTypeNotSupported = 10044;
inline constexpr int kProtocolNotSupported = 10043;

enum class Option { ReceiveTimeout, SendTimeout, ReuseAddress, KeepAlive, SendBuffer, ReceiveBuffer, Error, Type,
                    AcceptConnections, NoDelay, LingerOn, LingerSeconds };

// Addresses travel in network byte order.
uint64_t createTcpSocket(int& error);
int closeSocket(uint64_t s, int& error);
int connectTo(uint64_t s, uint32_t address, uint16_t port, int& error);
int bindTo(uint64_t s, uint32_t address, uint16_t port, int& error);
int listenOn(uint64_t s, int backlog, int& error);
uint64_t acceptFrom(uint64_t s, uint32_t& address, uint16_t& port, int& error);
int localName(uint64_t s, uint32_t& address, uint16_t& port, int& error);
int sendBytes(uint64_t s, const char* data, int length, bool outOfBand, int& error);
int receiveBytes(uint64_t s, char* data, int length, bool peek, int& error);
// how: 0 receive, 1 send, 2 both.
int shutdownSocket(uint64_t s, int how, int& error);
int setOption(uint64_t s, Option option, int value, int& error);
int getOption(uint64_t s, Option option, int& value, int& error);
int setNonBlocking(uint64_t s, bool on, int& error);
int bytesReadable(uint64_t s, int& count, int& error);

struct SelectEntry {
    uint64_t socket = 0;
    bool read = false, write = false, except = false;  // asked
    bool readReady = false, writeReady = false, exceptReady = false;  // answered
};
// Waits until one of the asked conditions holds or `timeoutMs` passes (-1: no time-out); answers the number
// of conditions that hold.
int selectSockets(SelectEntry* entries, size_t count, int timeoutMs, int& error);

}  // namespace stor::platform::ws2
