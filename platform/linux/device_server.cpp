// Simulated devices: the in-process table, the Unix-socket server under the machine root, and the client
// side behind CreateFileA and DeviceIoControl.
//
// Wire of one connection (all integers little-endian 32-bit, one connection per CreateFileA):
//   request: kind (1 open, 2 ioctl), control code, input size, output size, then the input bytes
//   answer:  Win32 error, bytes returned, then that many output bytes
// The open request comes first; every IOCTL is one request and one answer. Sizes above 64 MiB end the
// connection.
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

#include <atomic>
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

constexpr uint32_t kOpen = 1;
constexpr uint32_t kIoctl = 2;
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

    // Sends the open request; 0 or the Win32 error of the open.
    DWORD open() {
        uint32_t header[4] = {kOpen, 0, 0, 0};
        uint32_t answer[2];
        if (!writeAll(fd_, header, sizeof header) || !readAll(fd_, answer, sizeof answer))
            return ERROR_FILE_NOT_FOUND;  // the server went away between connect and open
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
        uint32_t header[4] = {kIoctl, code, inSize, outSize};
        uint32_t answer[2];
        std::vector<uint8_t> data;
        bool ok = writeAll(fd_, header, sizeof header) && (inSize == 0 || writeAll(fd_, in, inSize)) &&
                  readAll(fd_, answer, sizeof answer) && answer[1] <= outSize;
        if (ok) {
            data.resize(answer[1]);
            ok = data.empty() || readAll(fd_, data.data(), data.size());
        }
        if (!ok) {  // the server died or broke the protocol: this handle stays failed
            broken_ = true;
            ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        if (!data.empty()) std::memcpy(out, data.data(), data.size());
        bytesReturned = answer[1];
        error = answer[0];
    }

private:
    int fd_;
    std::mutex lock_;
    bool broken_ = false;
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
    std::thread acceptThread;

    struct Connection {
        int fd;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    std::list<Connection> connections;

    void serve(Connection& connection) {
        int fd = connection.fd;
        for (;;) {
            uint32_t header[4];
            if (!readAll(fd, header, sizeof header)) break;
            uint32_t kind = header[0], code = header[1], inSize = header[2], outSize = header[3];
            if ((kind != kOpen && kind != kIoctl) || inSize > kMaxBytes || outSize > kMaxBytes) break;
            std::vector<uint8_t> input(inSize);
            if (inSize && !readAll(fd, input.data(), inSize)) break;
            if (kind == kOpen) {
                uint32_t answer[2] = {callOpen(served), 0};
                if (!writeAll(fd, answer, sizeof answer)) break;
                continue;
            }
            std::vector<uint8_t> output(outSize);
            IoctlResult result = callIoctl(served, code, input, output);
            uint32_t answer[2] = {result.error, result.bytesReturned};
            if (!writeAll(fd, answer, sizeof answer) ||
                (result.bytesReturned && !writeAll(fd, output.data(), result.bytesReturned)))
                break;
        }
        connection.done = true;
    }

    void reap(bool all) {
        for (auto it = connections.begin(); it != connections.end();) {
            if (all) ::shutdown(it->fd, SHUT_RDWR);
            if (all || it->done) {
                it->thread.join();
                ::close(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[1].revents & POLLIN)) break;
            if (fds[0].revents & POLLIN) {
                int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                reap(false);
                if (fd < 0) continue;
                auto& connection = connections.emplace_back();
                connection.fd = fd;
                connection.thread = std::thread([this, &connection] { serve(connection); });
            }
        }
        reap(true);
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
    impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

DeviceServer::~DeviceServer() {
    uint64_t one = 1;
    (void)!::write(impl_->wakeFd, &one, sizeof one);
    impl_->acceptThread.join();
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
