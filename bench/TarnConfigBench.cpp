// A whole configuration read (getSystemConfig) of one SAS controller with 64, 256 and 1024 drives, a
// quarter of them in RAID 10: with the simulator in this process (no socket), and through the tarnsim
// daemon in a process of its own, as tarncfg GETCONFIG reads it. Each run reports the time per drive and
// the controller requests per drive; the requests a read sends are a contract with the controller, so a
// change in that figure shows here.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/TarnBenchSupport.h"
#include "sim/tarn/TarnSim.h"
#include "tarn/TarnLib.h"

namespace {

void report(benchmark::State& state, int drives, double requestsPerRead) {
    state.counters["drives"] = drives;
    state.counters["time_per_drive"] =
        benchmark::Counter(drives, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["requests_per_drive"] = requestsPerRead / drives;
}

void BM_ConfigInProcess(benchmark::State& state) {
    const int drives = int(state.range(0));
    tarnbench::MachineRoot root;
    tarnsim::TarnSim sim(tarnbench::sasScenario(drives));
    size_t requests = 0;
    sim.machine().setLogSink([&requests](const tarnsim::LogEntry&) { ++requests; });
    TarnLib lib;
    char* xml = nullptr;
    lib.getSystemConfig(&xml);  // warm up: the first read also opens what later reads reuse
    requests = 0;
    for (auto _ : state) {
        lib.getSystemConfig(&xml);
        benchmark::DoNotOptimize(xml);
    }
    report(state, drives, double(requests) / double(state.iterations()));
    lib.freeBuffer(xml);
}

// The tarnsim daemon on the bench's machine root, stopped when this goes.
class Daemon {
public:
    Daemon(const std::string& root, const std::string& scenario) : root_(root) {
        const std::string scenarioFile = root + "/scenario.txt";
        std::ofstream(scenarioFile) << scenario;
        const std::string out = root + "/tarnsim.out";
        pid_ = fork();
        if (pid_ == 0) {
            if (!freopen(out.c_str(), "w", stdout)) _exit(127);
            execl(TARNSIM_PROGRAM, "tarnsim", "--root", root.c_str(), "--scenario", scenarioFile.c_str(), "--reset",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(out);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("tarnsim: serving") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("tarnsim did not start serving");
    }
    ~Daemon() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // Requests the daemon has logged so far (one line each).
    size_t requests() const {
        std::ifstream in(root_ + "/tarnsim/requests.log");
        size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }

private:
    std::string root_;
    pid_t pid_ = -1;
};

void BM_ConfigDaemon(benchmark::State& state) {
    const int drives = int(state.range(0));
    tarnbench::MachineRoot root;
    Daemon daemon(root.path(), tarnbench::sasScenario(drives));
    TarnLib lib;
    char* xml = nullptr;
    lib.getSystemConfig(&xml);
    const size_t before = daemon.requests();
    for (auto _ : state) {
        lib.getSystemConfig(&xml);
        benchmark::DoNotOptimize(xml);
    }
    report(state, drives, double(daemon.requests() - before) / double(state.iterations()));
    lib.freeBuffer(xml);
}

BENCHMARK(BM_ConfigInProcess)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", tarnbench::fastest);
BENCHMARK(BM_ConfigDaemon)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", tarnbench::fastest);

}  // namespace

BENCHMARK_MAIN();
