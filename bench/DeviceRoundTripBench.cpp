// One IOCTL through the device server of another process, against a bare round trip of the same bytes
// over a Unix socket between two processes: the request (a 16-byte header and the input) one way, the
// answer (an 8-byte header and the output) back. Measured as an IOCTL on a handle kept open, and as the
// open, IOCTL and close that each controller command of the Tarn transport costs.
// This program speaks Linux sockets itself for the bare round trip, so it leaves out the Windows socket names.
#define STOR_LINUX_SOCKETS
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/TarnBenchSupport.h"
#include "platform/device_server.h"
#include "platform/win32.h"

namespace {

constexpr size_t kPayload = 1024;  // input and output bytes of one IOCTL, about a controller page
const char kDevice[] = "\\\\.\\Scsi9:";

bool readFully(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

void BM_BareSocketRoundTrip(benchmark::State& state) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    const pid_t child = fork();
    if (child == 0) {
        close(pair[0]);
        std::vector<uint8_t> request(16 + kPayload), answer(8 + kPayload, 0x5A);
        while (readFully(pair[1], request.data(), request.size()))
            if (send(pair[1], answer.data(), answer.size(), MSG_NOSIGNAL) <= 0) break;
        _exit(0);
    }
    close(pair[1]);
    std::vector<uint8_t> request(16 + kPayload, 0xA5), answer(8 + kPayload);
    for (auto _ : state) {
        send(pair[0], request.data(), request.size(), MSG_NOSIGNAL);
        readFully(pair[0], answer.data(), answer.size());
    }
    close(pair[0]);
    waitpid(child, nullptr, 0);
}

class Echo : public stor::platform::DeviceHandler {
public:
    stor::platform::IoctlResult ioctl(uint32_t, std::span<const uint8_t>, std::span<uint8_t> out) override {
        return {0, uint32_t(out.size())};
    }
};

// A device server in a child process on the bench's machine root.
class ServerProcess {
public:
    ServerProcess() {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            stor::platform::DeviceServer server(kDevice, std::make_shared<Echo>());
            (void)!write(ready[1], "r", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char c;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
    }
    ~ServerProcess() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

bool ioctl(HANDLE h, std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    DWORD returned = 0;
    return DeviceIoControl(h, 0x4D008, in.data(), DWORD(in.size()), out.data(), DWORD(out.size()), &returned,
                           nullptr) != 0;
}

HANDLE openDevice() {
    return CreateFileA(kDevice, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

void BM_IoctlOnOpenHandle(benchmark::State& state) {
    tarnbench::MachineRoot root;
    ServerProcess server;
    std::vector<uint8_t> in(kPayload, 0xA5), out(kPayload);
    HANDLE h = openDevice();
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("cannot open the device");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ioctl(h, in, out));
    CloseHandle(h);
}

void BM_OpenIoctlClose(benchmark::State& state) {
    tarnbench::MachineRoot root;
    ServerProcess server;
    std::vector<uint8_t> in(kPayload, 0xA5), out(kPayload);
    for (auto _ : state) {
        HANDLE h = openDevice();
        benchmark::DoNotOptimize(ioctl(h, in, out));
        CloseHandle(h);
    }
}

// Real time: the other process's work is the point.
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", tarnbench::fastest);
BENCHMARK(BM_IoctlOnOpenHandle)->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", tarnbench::fastest);
BENCHMARK(BM_OpenIoctlClose)->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", tarnbench::fastest);

}  // namespace

BENCHMARK_MAIN();
