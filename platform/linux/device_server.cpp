// Simulated devices: the in-process table, the Unix-socket server under the machine root, and the client
// side behind CreateFileA and DeviceIoControl.
//
// Wire of one connection (all integers little-endian 32-bit, one connection per CreateFileA):
//   open:    as soon as it accepts a connection, the server opens the device and sends the answer of
//            the open (Win32 error, 0) unasked, so CreateFileA costs no round trip of its own
//   request: kind (2 ioctl), control code, input size, output size, then the input bytes
//   answer:  Win32 error, bytes returned, then that many output bytes
// Every IOCTL is one request and one answer, each sent whole in one send. Sizes above 64 MiB end the
// connection. One thread serves every connection of a server from a poll loop: the handler runs one
// call at a time anyway, and a thread per connection cost more than the calls it served.
// This file speaks Linux sockets itself (Unix-domain endpoints), so it leaves out the Windows socket names.
#define STOR_LINUX_SOCKETS
#include "platform/device_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/linux/internal.h"

namespace stor::platform {
namespace {

constexpr uint32_t kIoctl = 2;
constexpr size_t kHeaderBytes = 16;
constexpr size_t kAnswerBytes = 8;
constexpr uint32_t kMaxBytes = 64u << 20;

bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One handler and the lock that serialises the calls made to it.
struct Served {
    std::shared_ptr<DeviceHandler> handler;
    std::mutex lock;
};

uint32_t callOpen(Served& served) {
    std::lock_guard guard(served.lock);
    try {
        return served.handler->open();
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}

// Runs one IOCTL on a handler: the output starts as a copy of the input, as a buffered IOCTL's system
// buffer does; bytesReturned is bounded by the output size.
IoctlResult callIoctl(Served& served, uint32_t code, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    if (!in.empty() && !out.empty()) std::memcpy(out.data(), in.data(), std::min(in.size(), out.size()));
    IoctlResult result;
    {
        std::lock_guard guard(served.lock);
        try {
            result = served.handler->ioctl(code, in, std::span<uint8_t>(out));
        } catch (...) {
            result = IoctlResult{ERROR_GEN_FAILURE, 0};
        }
    }
    if (result.bytesReturned > out.size()) result.bytesReturned = static_cast<uint32_t>(out.size());
    return result;
}

std::mutex inProcessLock;
std::map<std::string, std::shared_ptr<Served>>& inProcessTable() {
    static auto* table = new std::map<std::string, std::shared_ptr<Served>>;
    return *table;
}

std::mutex lookupLock;
std::vector<DeviceLookup>& lookups() {
    static auto* list = new std::vector<DeviceLookup>;
    return *list;
}

std::string endpointBase(const std::string& key) {
    return detail::rootFolder("devices") + "/" + detail::encodeFileName(key, 64);
}

// Fills `addr` for a socket path; a path too long for sockaddr_un is reached through its folder's
// descriptor (`dirFd`, to be closed by the caller after bind/connect).
bool socketAddress(const std::string& path, sockaddr_un& addr, int& dirFd) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    dirFd = -1;
    if (path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        return true;
    }
    size_t slash = path.rfind('/');
    dirFd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    std::string viaFd = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
    if (viaFd.size() >= sizeof addr.sun_path) {
        ::close(dirFd);
        dirFd = -1;
        return false;
    }
    std::memcpy(addr.sun_path, viaFd.c_str(), viaFd.size() + 1);
    return true;
}

class DeviceObject : public detail::KernelObject {
public:
    virtual void ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& bytesReturned,
                       DWORD& error) = 0;
};

class InProcessDevice : public DeviceObject {
public:
    explicit InProcessDevice(std::shared_ptr<Served> served) : served_(std::move(served)) {}
    void ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& bytesReturned,
               DWORD& error) override {
        std::vector<uint8_t> input;
        if (inSize) input.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
        std::vector<uint8_t> output(outSize);
        IoctlResult result = callIoctl(*served_, code, input, output);
        if (result.bytesReturned) std::memcpy(out, output.data(), result.bytesReturned);
        bytesReturned = result.bytesReturned;
        error = result.error;
    }

private:
    std::shared_ptr<Served> served_;
};

class SocketDevice : public DeviceObject {
public:
    explicit SocketDevice(int fd) : fd_(fd) {}
    ~SocketDevice() override { ::close(fd_); }

    // Reads the answer of the open the server sends on accepting; 0 or the Win32 error of the open.
    DWORD open() {
        uint32_t answer[2];
        if (!readAll(fd_, answer, sizeof answer)) return ERROR_FILE_NOT_FOUND;  // the server went away
        return answer[0];
    }

    void ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& bytesReturned,
               DWORD& error) override {
        std::lock_guard guard(lock_);
        bytesReturned = 0;
        error = ERROR_GEN_FAILURE;
        if (broken_) return;
        if (inSize > kMaxBytes || outSize > kMaxBytes) {
            error = ERROR_INVALID_PARAMETER;
            return;
        }
        // The request goes out in one send: header and input together.
        const uint32_t header[4] = {kIoctl, code, inSize, outSize};
        request_.resize(kHeaderBytes + inSize);
        std::memcpy(request_.data(), header, kHeaderBytes);
        if (inSize) std::memcpy(request_.data() + kHeaderBytes, in, inSize);
        uint32_t answer[2] = {0, 0};
        bool ok = writeAll(fd_, request_.data(), request_.size()) && receive(outSize, answer);
        if (!ok) {  // the server died or broke the protocol: this handle stays failed
            broken_ = true;
            ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        if (answer[1]) std::memcpy(out, answer_.data() + kAnswerBytes, answer[1]);
        bytesReturned = answer[1];
        error = answer[0];
    }

private:
    // Receives one answer into answer_, usually in one receive: the buffer holds the largest answer
    // the request allows, and only one request is ever outstanding.
    bool receive(DWORD outSize, uint32_t (&answer)[2]) {
        answer_.resize(kAnswerBytes + outSize);
        size_t got = 0;
        size_t wanted = kAnswerBytes;
        while (got < wanted) {
            ssize_t n = ::recv(fd_, answer_.data() + got, answer_.size() - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
            if (got >= kAnswerBytes && wanted == kAnswerBytes) {
                std::memcpy(answer, answer_.data(), kAnswerBytes);
                if (answer[1] > outSize) return false;
                wanted = kAnswerBytes + answer[1];
            }
        }
        return got == wanted;
    }

    int fd_;
    std::mutex lock_;
    bool broken_ = false;
    std::vector<uint8_t> request_;
    std::vector<uint8_t> answer_;
};

}  // namespace

void serveInProcess(const std::string& deviceName, std::shared_ptr<DeviceHandler> handler) {
    std::string key;
    if (!detail::deviceKey(deviceName, key) || !handler)
        throw std::invalid_argument("serveInProcess: not a device name: " + deviceName);
    auto served = std::make_shared<Served>();
    served->handler = std::move(handler);
    std::lock_guard guard(inProcessLock);
    inProcessTable()[key] = std::move(served);
}

void addDeviceLookup(DeviceLookup lookup) {
    if (!lookup) return;
    std::lock_guard guard(lookupLock);
    auto& list = lookups();
    if (std::find(list.begin(), list.end(), lookup) == list.end()) list.push_back(lookup);
}

void stopServingInProcess(const std::string& deviceName) {
    std::string key;
    if (!detail::deviceKey(deviceName, key)) return;
    std::lock_guard guard(inProcessLock);
    inProcessTable().erase(key);
}

struct DeviceServer::Impl {
    Served served;
    std::string socketPath;
    int lockFd = -1;
    int listenFd = -1;
    int wakeFd = -1;
    std::thread loopThread;

    struct Connection {
        int fd = -1;
        std::vector<uint8_t> received;  // bytes of requests not handled yet
        std::vector<uint8_t> answers;   // answer bytes not sent yet, from `sent` on
        size_t sent = 0;
        bool pending() const { return sent < answers.size(); }
    };
    std::list<Connection> connections;

    static void queue(Connection& c, uint32_t error, uint32_t count, const uint8_t* data) {
        if (!c.pending()) {
            c.answers.clear();
            c.sent = 0;
        }
        const uint32_t answer[2] = {error, count};
        const auto* head = reinterpret_cast<const uint8_t*>(answer);
        c.answers.insert(c.answers.end(), head, head + kAnswerBytes);
        if (count) c.answers.insert(c.answers.end(), data, data + count);
    }

    // Sends what the socket takes now; false when the connection is gone.
    static bool flush(Connection& c) {
        while (c.pending()) {
            ssize_t n = ::send(c.fd, c.answers.data() + c.sent, c.answers.size() - c.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            c.sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Answers every complete request received; false when the peer broke the protocol.
    bool handle(Connection& c) {
        size_t at = 0;
        std::vector<uint8_t> output;
        while (c.received.size() - at >= kHeaderBytes) {
            uint32_t header[4];
            std::memcpy(header, c.received.data() + at, kHeaderBytes);
            const uint32_t kind = header[0], code = header[1], inSize = header[2], outSize = header[3];
            if (kind != kIoctl || inSize > kMaxBytes || outSize > kMaxBytes) return false;
            if (c.received.size() - at - kHeaderBytes < inSize) break;
            std::span<const uint8_t> input(c.received.data() + at + kHeaderBytes, inSize);
            output.assign(outSize, 0);
            IoctlResult result = callIoctl(served, code, input, output);
            queue(c, result.error, result.bytesReturned, output.data());
            at += kHeaderBytes + inSize;
        }
        c.received.erase(c.received.begin(), c.received.begin() + static_cast<long>(at));
        return true;
    }

    // One receive's bytes. Kept for the server's life: a buffer of this size made afresh (and zeroed) for
    // every receive cost more than the calls it carried.
    std::vector<uint8_t> scratch = std::vector<uint8_t>(64 * 1024);

    // Takes what the peer sent and answers it; false when the connection ends.
    bool receive(Connection& c) {
        ssize_t n;
        do {
            n = ::recv(c.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        c.received.insert(c.received.end(), scratch.data(), scratch.data() + n);
        return handle(c) && flush(c);
    }

    void accept() {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        Connection& c = connections.emplace_back();
        c.fd = fd;
        queue(c, callOpen(served), 0, nullptr);
        if (!flush(c)) close(std::prev(connections.end()));
    }

    std::list<Connection>::iterator close(std::list<Connection>::iterator it) {
        ::close(it->fd);
        return connections.erase(it);
    }

    void loop() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign({{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}});
            // A connection with answers still to send is not read until they are out.
            for (const Connection& c : connections)
                fds.push_back({c.fd, static_cast<short>(c.pending() ? POLLOUT : POLLIN), 0});
            int n = ::poll(fds.data(), fds.size(), -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[1].revents & POLLIN)) break;
            size_t i = 2;
            for (auto it = connections.begin(); it != connections.end(); ++i) {
                const short events = fds[i].revents;
                bool alive = true;
                if (events & POLLOUT) {
                    alive = flush(*it);
                } else if (events & POLLIN) {
                    alive = receive(*it);
                } else if (events & (POLLHUP | POLLERR | POLLNVAL)) {
                    alive = false;
                }
                it = alive ? std::next(it) : close(it);
            }
            if (fds[0].revents & POLLIN) accept();
        }
        while (!connections.empty()) close(connections.begin());
    }
};

DeviceServer::DeviceServer(const std::string& deviceName, std::shared_ptr<DeviceHandler> handler)
    : impl_(std::make_unique<Impl>()) {
    std::string key;
    if (!detail::deviceKey(deviceName, key) || !handler)
        throw std::invalid_argument("DeviceServer: not a device name: " + deviceName);
    impl_->served.handler = std::move(handler);
    std::string base = endpointBase(key);
    impl_->socketPath = base + ".sock";

    auto fail = [this](const std::string& why) {
        if (impl_->listenFd >= 0) ::close(impl_->listenFd);
        if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
        if (impl_->lockFd >= 0) ::close(impl_->lockFd);
        throw std::runtime_error(why);
    };
    // The lock file says which process serves the name; the kernel drops it when that process dies.
    impl_->lockFd = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (impl_->lockFd < 0) fail("DeviceServer: cannot create the endpoint of " + deviceName);
    if (::flock(impl_->lockFd, LOCK_EX | LOCK_NB) != 0) fail("DeviceServer: already served: " + deviceName);
    ::unlink(impl_->socketPath.c_str());  // left by a server that died

    impl_->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    int dirFd = -1;
    if (impl_->listenFd < 0 || !socketAddress(impl_->socketPath, addr, dirFd))
        fail("DeviceServer: cannot make the endpoint of " + deviceName);
    int bound = ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (dirFd >= 0) ::close(dirFd);
    if (bound != 0 || ::listen(impl_->listenFd, 64) != 0)
        fail("DeviceServer: cannot listen for " + deviceName + ": " + std::strerror(errno));
    impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (impl_->wakeFd < 0) fail("DeviceServer: no eventfd");
    impl_->loopThread = std::thread([impl = impl_.get()] { impl->loop(); });
}

DeviceServer::~DeviceServer() {
    uint64_t one = 1;
    (void)!::write(impl_->wakeFd, &one, sizeof one);
    impl_->loopThread.join();
    ::unlink(impl_->socketPath.c_str());
    ::close(impl_->listenFd);
    ::close(impl_->wakeFd);
    ::close(impl_->lockFd);
}

namespace detail {

bool deviceKey(std::string_view name, std::string& key) {
    if (name.size() < 5) return false;
    bool slashes = (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') &&
                   (name[3] == '\\' || name[3] == '/');
    if (!slashes || (name[2] != '.' && name[2] != '?')) return false;
    key.clear();
    for (char c : name.substr(4)) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
}

std::shared_ptr<KernelObject> openDevice(std::string_view name, DWORD& error) {
    std::string key;
    if (!deviceKey(name, key)) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    std::shared_ptr<Served> served;
    {
        std::lock_guard guard(inProcessLock);
        auto it = inProcessTable().find(key);
        if (it != inProcessTable().end()) served = it->second;
    }
    if (!served) {
        // Asked outside the lock: a lookup may read state of its own that takes time or locks.
        std::vector<DeviceLookup> asked;
        {
            std::lock_guard guard(lookupLock);
            asked = lookups();
        }
        const std::string deviceName(name);
        for (DeviceLookup lookup : asked) {
            std::shared_ptr<DeviceHandler> handler;
            try {
                handler = lookup(deviceName);
            } catch (...) {
                error = ERROR_GEN_FAILURE;
                return nullptr;
            }
            if (!handler) continue;
            served = std::make_shared<Served>();
            served->handler = std::move(handler);
            break;
        }
    }
    if (served) {
        error = callOpen(*served);
        if (error) return nullptr;
        return std::make_shared<InProcessDevice>(std::move(served));
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    int dirFd = -1;
    if (fd < 0 || !socketAddress(endpointBase(key) + ".sock", addr, dirFd)) {
        if (fd >= 0) ::close(fd);
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (connected != 0 && errno == EINTR);
    if (dirFd >= 0) ::close(dirFd);
    if (connected != 0) {
        ::close(fd);
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    auto device = std::make_shared<SocketDevice>(fd);
    error = device->open();
    if (error) return nullptr;
    return device;
}

bool deviceIoControl(KernelObject& object, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD& bytesReturned, DWORD& error) {
    auto* device = dynamic_cast<DeviceObject*>(&object);
    if (!device) return false;
    device->ioctl(code, in, inSize, out, outSize, bytesReturned, error);
    return true;
}

}  // namespace detail
}  // namespace stor::platform
