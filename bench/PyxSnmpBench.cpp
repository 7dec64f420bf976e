// pyx-snmp over large configurations, in-process: the row build, the trap generation and GETNEXT through
// SnmpExtensionQuery. The configurations are read through the agent cache's own walk from generated
// answers, as a refresh reads the agent's (bench/README.md).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/TarnBenchSupport.h"
#include "platform/win32.h"
#include "snmp/AgentCache.h"
#include "snmp/Extension.h"
#include "snmp/Mib.h"
#include "snmp/MibIdentifiers.h"
#include "snmp/Traps.h"

namespace {

using namespace stor::snmp;

std::string answerOf(const std::string& inner) {
    return "HTTP/1.1 200 OK\r\n\r\n<?xml version='1.0' ?><env:Envelope xmlns:env=\"http://www.w3.org/2002/12/soap-envelope\">"
           "<env:Body><m:r xmlns:m=\"urn:m\">" + inner + "</m:r></env:Body></env:Envelope>";
}

// One adapter with `drives` hard drives, 128 to a channel, and a logical drive of four chunks for every
// four drives.
std::string configOf(int drives) {
    std::string text = "<config><adapter><typeName>Bench</typeName><overallStatus>0</overallStatus><type>1024</type>"
                       "<limits><maxDeviceID>127</maxDeviceID></limits><physicalDrives>";
    for (int d = 0; d < drives; ++d) {
        if (d % 128 == 0) {
            if (d) text += "</channel>";
            text += "<channel><channelID>" + std::to_string(d / 128) + "</channelID><type>2</type>"
                    "<transferSpeed>401</transferSpeed>";
        }
        text += "<hardDrive><deviceID>" + std::to_string(d % 128) + "</deviceID><vendor>BENCH</vendor><model>BD-1</model>"
                "<firmwareLevel>1.0</firmwareLevel><serialNumber>BD" + std::to_string(d) + "</serialNumber><type>0</type>"
                "<overallStatus>0</overallStatus><size>1000000</size><smartError>false</smartError></hardDrive>";
    }
    text += "</channel></physicalDrives><logicalDrives>";
    for (int l = 0; l < drives / 4; ++l) {
        text += "<logicalDrive><name>LD" + std::to_string(l) + "</name><dataSpace>3000000</dataSpace><raidLevel>5</raidLevel>"
                "<stripeUnitSize>64</stripeUnitSize><state>0</state>";
        for (int c = 0; c < 4; ++c) {
            const int d = l * 4 + c;
            text += "<chunk><numSectors>1000000</numSectors><startSector>0</startSector><deviceID><channelID>" +
                    std::to_string(d / 128) + "</channelID><deviceID>" + std::to_string(d % 128) +
                    "</deviceID></deviceID></chunk>";
        }
        text += "</logicalDrive>";
    }
    return text + "</logicalDrives></adapter></config>";
}

std::string eventsOf(int count) {
    std::string text = "<events>";
    for (int e = 1; e <= count; ++e) {
        static const int codes[] = {201, 202, 311, 509, 215};
        text += "<event><string>event number " + std::to_string(e) + "</string><sequenceNumber>" + std::to_string(e) +
                "</sequenceNumber><adapter>1</adapter><logicalDrive>2</logicalDrive><eventCode>" +
                std::to_string(codes[e % 5]) + "</eventCode></event>";
    }
    return text + "</events>";
}

AgentCache cacheOf(const std::string& inner) {
    AgentCache cache;
    readAgentAnswer(answerOf(inner), cache);
    finishAgentCache(cache);
    return cache;
}

void BM_RowBuild(benchmark::State& state) {
    const int drives = static_cast<int>(state.range(0));
    const AgentCache cache = cacheOf(configOf(drives));
    MibRows rows;
    for (auto _ : state) {
        rebuildMibRows(rows, cache, 0, 0);
        benchmark::DoNotOptimize(rows.tables.data());
    }
    state.counters["n"] = drives;
}
BENCHMARK(BM_RowBuild)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", tarnbench::fastest);

// generateTraps over every event, each trap converted into the host's bindings and queued, then collected
// and freed as the host does.
void BM_TrapGeneration(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    const AgentCache cache = cacheOf(eventsOf(events));
    HANDLE trapEvent = nullptr;
    AsnObjectIdentifier view{};
    extensionInitWithCache(AgentCache{}, 0, &trapEvent, &view);
    for (auto _ : state) {
        state.PauseTiming();
        AgentCache copy = cache;
        state.ResumeTiming();
        extensionRefreshWithCache(std::move(copy));
        state.PauseTiming();
        AsnObjectIdentifier enterprise{};
        AsnInteger32 generic = 0, specific = 0;
        AsnTimeticks stamp = 0;
        SnmpVarBindList list{};
        while (extensionTrap(&enterprise, &generic, &specific, &stamp, &list)) {
            SnmpUtilVarBindListFree(&list);
        }
        // Closed and set up again, so the next pass reports every event again.
        extensionClose();
        extensionInitWithCache(AgentCache{}, 0, &trapEvent, &view);
        state.ResumeTiming();
    }
    extensionClose();
    state.counters["n"] = events;
}
BENCHMARK(BM_TrapGeneration)->Arg(100)->Arg(1000)->Arg(10001)->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", tarnbench::fastest);

// One GETNEXT per iteration, walking the whole MIB over and over: the time per iteration is the time of one
// GETNEXT, which must not grow with the rows.
void BM_GetNext(benchmark::State& state) {
    const int drives = static_cast<int>(state.range(0));
    HANDLE trapEvent = nullptr;
    AsnObjectIdentifier view{};
    extensionInitWithCache(cacheOf(configOf(drives)), 0, &trapEvent, &view);
    std::vector<UINT> start(kViewIds, kViewIds + kViewLength);
    AsnObjectIdentifier from{static_cast<UINT>(start.size()), start.data()};
    // The host's binding, packed as the service lays it out: its members are copied in and out.
    SnmpVarBind binding{};
    auto restart = [&] {
        AsnObjectIdentifier name{};
        std::memcpy(&name, &binding.name, sizeof name);
        SnmpUtilOidFree(&name);
        SnmpUtilOidCpy(&name, &from);
        std::memcpy(&binding.name, &name, sizeof name);
    };
    restart();
    SnmpVarBindList list{&binding, 1};
    AsnInteger32 status = 0, index = 0;
    for (auto _ : state) {
        extensionQuery(SNMP_PDU_GETNEXT, &list, &status, &index);
        AsnObjectIdentifier name{};
        std::memcpy(&name, &binding.name, sizeof name);
        if (name.idLength == kEndMarkerLength && name.ids[kViewLength - 1] == kEndMarkerIds[kViewLength - 1]) {
            restart();
        }
    }
    SnmpVarBindList whole{};
    std::memcpy(&whole, &list, sizeof whole);
    SnmpUtilVarBindFree(whole.list);
    extensionClose();
    state.counters["n"] = drives;
}
BENCHMARK(BM_GetNext)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kNanosecond)
    ->ComputeStatistics("min", tarnbench::fastest);

}  // namespace

BENCHMARK_MAIN();
