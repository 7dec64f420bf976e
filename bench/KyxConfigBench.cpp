// The Kyx configuration read through storkyx (kyxxGetSystemConfig: the whole tree rebuilt and written) of
// one SAS controller with 64, 256 and 1024 drives, a logical drive per four drives and a disk set per 16,
// the simulated controller library in this process. Each run reports the time per drive; a build that
// scales linearly keeps it flat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/TarnBenchSupport.h"
#include "kyx/kyxx.h"
#include "sim/kyxapi/Store.h"

namespace {

// One SAS controller with `drives` SAS drives, 128 to a channel, each with its unit serial number page. Every
// four drives hold a RAID 5 (a member container, numbered from 24), sixteen of them make a volume (the
// top-level logical drives, numbered from 0), so each RAID 5 is a logical drive with four chunks; a disk set
// of each 16 drives.
std::string kyxScenario(int drives) {
    std::string s = "controller name=KYX0 product=\"Corvex KR\" serial=1\n"
                    "info numSasPorts=1 maxNumPorts=8 supportedOptions=0x800\n"
                    "battery validMask=1 statusMask=0x9\n";
    for (int c = 0; c < (drives + 127) / 128; ++c)
        s += "channel channelNumber=" + std::to_string(c) + " channelType=12 speed=600\n";
    for (int i = 0; i < drives; ++i) {
        const int channel = i / 128, target = i % 128;
        char wwn[24];
        std::snprintf(wwn, sizeof wwn, "0x5000EE00%08X", unsigned(i + 1));
        s += "device channel=" + std::to_string(channel) + " target=" + std::to_string(target) +
             " lun=0 peripheralType=0 usage=1 transferSpeed=600 protocol=1 blockSize=512 numBlocks=143374000 "
             "numUsableBlocks=143200000 vendor=HALDEN product=HD7300SS revision=0002 vpd=0,0x80 serial=SN" +
             std::to_string(i) + " wwn=" + wwn + "\n";
    }
    const int groups = drives / 4;
    for (int v = 0; v < (groups + 15) / 16; ++v) {
        s += "container number=" + std::to_string(v) + " type=15 size=0\n";
        for (int g = v * 16; g < std::min(groups, v * 16 + 16); ++g)
            s += "partition member=" + std::to_string(24 + g) + "\n";
    }
    for (int g = 0; g < groups; ++g) {
        s += "container number=" + std::to_string(24 + g) + " type=4 diskLevel=1 size=3221225472 chunkSize=65536 "
             "raid5InitiallyRedundant=1 readCache=1 writeCache=1\n";
        for (int m = 0; m < 4; ++m) {
            const int i = g * 4 + m;
            s += "partition channel=" + std::to_string(i / 128) + " target=" + std::to_string(i % 128) +
                 " lun=0 start=65536 length=1073741824\n";
        }
    }
    // One disk set of each 16 drives.
    for (int set = 0; set < drives / 16; ++set) {
        s += "diskset id=" + std::to_string(set + 1) + " ownerId=0 label=Set" + std::to_string(set) + "\n";
        for (int i = set * 16; i < set * 16 + 16; ++i)
            s += "member channel=" + std::to_string(i / 128) + " target=" + std::to_string(i % 128) + " lun=0\n";
    }
    return s;
}

void BM_KyxConfig(benchmark::State& state) {
    const int drives = int(state.range(0));
    tarnbench::MachineRoot root;
    kyxsim::installScenario(kyxScenario(drives));
    std::vector<char> buffer(64u << 20);
    kyxxGetSystemConfig(buffer.data(), KyxxULong(buffer.size()));  // warm up: opens the controller
    for (auto _ : state) {
        const Ret ret = kyxxGetSystemConfig(buffer.data(), KyxxULong(buffer.size()));
        if (ret.getReturn() != 0) state.SkipWithError("kyxxGetSystemConfig failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["drives"] = drives;
    // What was built, outside the timing: a logical drive per four drives.
    size_t logicalDrives = 0;
    for (const char* at = buffer.data(); (at = std::strstr(at, "<LogicalDrive ")) != nullptr; ++at) ++logicalDrives;
    state.counters["logical_drives"] = double(logicalDrives);
    state.counters["time_per_drive"] =
        benchmark::Counter(drives, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    kyxFinish();
}

BENCHMARK(BM_KyxConfig)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", tarnbench::fastest);

}  // namespace

BENCHMARK_MAIN();
