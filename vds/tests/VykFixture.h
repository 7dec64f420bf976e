// The Vyk provider over the stand-in storkyx: configurations written as storkyx writes them (Controller,
// Channel, HardDrive with its chunks, LogicalDrive with its data chunks), the provider loaded with an
// advise sink, the operations storkyx received, and lookups of the provider's objects.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/seam_control.h"
#include "vds/StorKyxLoader.h"
#include "vds/Vyk.h"
#include "vds/tests/LogFixture.h"
#include "vds/tests/StandIn.h"
#include "vds/tests/TestBackEnd.h"

namespace vdstest {

using Attributes = std::map<std::string, std::string>;

// Attributes of an element: the defaults, each replaced by an override of the same name.
inline std::string attributes(Attributes defaults, const Attributes& overrides) {
    // Overrides may also add names the defaults lack, since indexing inserts them. The defaults
    // come in by value, so the caller's map is left unchanged.
    for (const auto& [name, value] : overrides) defaults[name] = value;
    std::string text;
    // Attributes come out in name order, whatever order they were listed in. Values are written
    // without escaping, so a test must not pass quotes, ampersands or angle brackets in them.
    for (const auto& [name, value] : defaults)
        if (value != "<none>") text += " " + name + "=\"" + value + "\"";
    return text;
}

// The defaults describe a healthy, unused drive. Each drive carries its own channel number, which
// has to agree with the list of XController that holds it.
struct XDrive {
    uint32_t channel = 0;
    uint32_t device = 0;
    uint64_t blocks = 100000;
    Attributes more;  // "<none>" leaves an attribute out
    // Further XML placed after the two reserved chunks and before the closing tag.
    std::string inner;
};

// A hard drive with its reserved chunks: 128 blocks at the start, 2,048 at the end.
inline std::string hardDrive(const XDrive& d) {
    // The name is built from channel and device alone: channel 0, device 1 gives 5000EE0000000001.
    // A test that needs names to differ between controllers sets wwn through the overrides.
    char wwn[32];
    std::snprintf(wwn, sizeof(wwn), "5000EE00%04X%04X", d.channel, d.device);
    std::string text = "<HardDrive" +
                       attributes({{"typeName", "HardDrive"},
                                   {"channelID", std::to_string(d.channel)},
                                   {"deviceID", std::to_string(d.device)},
                                   {"vendor", "HALDEN"},
                                   {"model", "HD7300SS"},
                                   {"firmwareLevel", "0002"},
                                   {"deviceState", "0"},
                                   {"wwn", wwn},
                                   {"numBlocks", std::to_string(d.blocks)},
                                   {"spareType", "0"},
                                   {"smartSupported", "false"},
                                   {"smartEnabled", "false"},
                                   {"smartError", "false"}},
                                  d.more) +
                       ">";
    text += "<Chunk typeName=\"HardDriveChunk\" startBlock=\"0\" numBlocks=\"128\" chunkType=\"1\" channelID=\"" +
            std::to_string(d.channel) + "\" deviceID=\"" + std::to_string(d.device) + "\"/>";
    // The subtraction is unsigned, so a drive needs at least 2,048 blocks, and 2,176 to keep the
    // two reserved chunks apart. With 100,000 blocks this chunk starts at 97,952, leaving blocks
    // 128 to 97,951 for data.
    text += "<Chunk typeName=\"HardDriveChunk\" startBlock=\"" + std::to_string(d.blocks - 2048) +
            "\" numBlocks=\"2048\" chunkType=\"1\" channelID=\"" + std::to_string(d.channel) + "\" deviceID=\"" +
            std::to_string(d.device) + "\"/>";
    return text + d.inner + "</HardDrive>";
}

// A member's data chunk as storkyx writes it (chunk type 0); a dedicated spare's is chunk type 3.
inline std::string dataChunk(uint32_t channel, uint32_t device, uint64_t start, uint64_t blocks,
                             const char* typeName = "HardDriveDataChunk", int chunkType = 0) {
    // The chunk names its drive by channel and device, so it can stand inside a logical drive,
    // away from the drive it lies on. Nothing here checks that the drive exists or that the range
    // is free.
    return std::string("<Chunk typeName=\"") + typeName + "\" channelID=\"" + std::to_string(channel) +
           "\" deviceID=\"" + std::to_string(device) + "\" startBlock=\"" + std::to_string(start) + "\" numBlocks=\"" +
           std::to_string(blocks) + "\" chunkType=\"" + std::to_string(chunkType) + "\"/>";
}

struct XLun {
    // Not taken from the controller that holds the LUN: on a controller other than 0 it has to be
    // set to match that controller's id.
    uint32_t adapter = 0;
    uint32_t id = 0;
    int raidLevel = 5;
    // Written as given and not computed from the chunks, so a test must keep it in step with the
    // level and the chunk sizes.
    uint64_t dataSpace = 0;
    Attributes more;
    std::string inner;  // data chunks, member logical drives
};

inline std::string logicalDrive(const XLun& l) {
    // Names and numbers follow from the ids: logical drive 1 of adapter 0 is LD1 with UID-0-1 and
    // disk number 11. The disk number decides which PhysicalDrive the identification tests must
    // serve for the LUN.
    return "<LogicalDrive" +
           attributes({{"typeName", "KyxLogicalDrive"},
                       {"adapterID", std::to_string(l.adapter)},
                       {"logicalDriveID", std::to_string(l.id)},
                       {"logicalName", "LD" + std::to_string(l.id)},
                       {"state", "0"},
                       {"subState", "2147483647"},
                       {"raidLevel", std::to_string(l.raidLevel)},
                       {"dataSpace", std::to_string(l.dataSpace)},
                       {"stripeSize", "64"},
                       {"readCacheSetting", "2"},
                       {"writeCacheSetting", "2"},
                       {"writeCacheState", "2"},
                       {"kyxUID", "UID-" + std::to_string(l.adapter) + "-" + std::to_string(l.id)},
                       {"kyxDiskNumber", std::to_string(10 + l.id)},
                       {"taskPriority", "1"},
                       {"kyxTaskInProgress", "0"}},
                      l.more) +
           ">" + l.inner + "</LogicalDrive>";
}

struct XController {
    uint32_t id = 0;
    std::string serial;
    std::vector<XDrive> drives;  // on channel 0
    std::vector<XLun> luns;
    Attributes more;
    // Written under channel 1, and left out altogether when empty. The drives here need channel =
    // 1 of their own, because hardDrive() writes the number they carry.
    std::vector<XDrive> secondChannel;
};

inline std::string controller(const XController& c) {
    std::string text = "<Controller" +
                       attributes({{"typeName", "KyxController"},
                                   {"controllerID", std::to_string(c.id)},
                                   {"vendor", "Corvex"},
                                   {"model", "KR-5805"},
                                   {"kyxBuildNum", "105"},
                                   {"serialNum", c.serial},
                                   {"maxTargetID", "15"},
                                   {"minStripeSize", "16"},
                                   {"maxStripeSize", "1024"},
                                   {"featExpandRaid0", "1"},
                                   {"featExpandRaid1", "0"},
                                   {"featExpandRaid5", "1"},
                                   {"featExpandRaid5EE", "1"},
                                   {"featExpandRaid10", "1"}},
                                  c.more) +
                       ">";
    // Channel 0 is written even without drives, so a controller has at least one channel. The
    // logical drives follow the channels.
    text += "<Channel typeName=\"SasChannel\" adapterID=\"" + std::to_string(c.id) + "\" channelID=\"0\">";
    for (const XDrive& d : c.drives) text += hardDrive(d);
    text += "</Channel>";
    if (!c.secondChannel.empty()) {
        text += "<Channel typeName=\"SataChannel\" adapterID=\"" + std::to_string(c.id) + "\" channelID=\"1\">";
        for (const XDrive& d : c.secondChannel) text += hardDrive(d);
        text += "</Channel>";
    }
    for (const XLun& l : c.luns) text += logicalDrive(l);
    return text + "</Controller>";
}

// An empty list is valid and gives a system without controllers.
inline std::string configuration(const std::vector<XController>& controllers) {
    std::string text = "<StorLib typeName=\"KyxStorLib\"><System typeName=\"System\">";
    for (const XController& c : controllers) text += controller(c);
    return text + "</System></StorLib>";
}

// The scenario of the tests: controller 0 with a RAID 1 (logical drive 0 on drives 1 and 2), a RAID 5
// (logical drive 1 on drives 3, 4 and 5) and a hot spare (drive 6); controller 1 empty with four drives of
// different sizes, the last above 2 TiB.
inline XController controllerWithLuns() {
    XController c{0, "22533", {}, {}, {}, {}};
    for (uint32_t d = 1; d <= 2; ++d) c.drives.push_back({0, d, 100000, {}, {}});
    for (uint32_t d = 3; d <= 5; ++d) c.drives.push_back({0, d, 200000, {}, {}});
    c.drives.push_back({0, 6, 100000, {{"spareType", "1"}}, {}});
    // A mirror holds the data twice, so its data space equals one chunk: 40,960 blocks. Its chunks
    // start at 128, directly behind the reserved blocks.
    XLun mirror{0, 0, 1, 40960, {}, dataChunk(0, 1, 128, 40960) + dataChunk(0, 2, 128, 40960)};
    XLun parity{0, 1, 5, 122880, {{"taskPriority", "0"}}, {}};
    // Three chunks of 61,440 blocks, one chunk's worth of them parity, give the data space above:
    // 2 * 61,440 = 122,880.
    for (uint32_t d = 3; d <= 5; ++d) parity.inner += dataChunk(0, d, 128, 61440);
    // Tests change a LUN by its place here, so the mirror has to stay first and the RAID 5 second.
    c.luns = {mirror, parity};
    return c;
}

inline XController emptyController() {
    XController c{1, "22534", {}, {}, {}, {}};
    // The last size exceeds 2^32 blocks, so a block count cut to 32 bits anywhere on the way would
    // show. Devices number from 0 here, but from 1 on the other controller.
    const uint64_t sizes[] = {50000, 80000, 120000, 5000000000ull};
    for (uint32_t d = 0; d < 4; ++d) c.drives.push_back({0, d, sizes[d], {}, {}});
    return c;
}

// Lets the tests reach the provider behind the COM object. It is a borrowed pointer, set by
// makeVykProvider() and cleared in TearDown(), and there is one for the whole program, so creating
// a second provider replaces the first.
inline vds::VykHwProvider* g_vyk = nullptr;

// Passed as a plain function to CVdsHwProvider::create(), which leaves a global as the way to hand
// the new provider to the fixture.
inline vds::VdsHwProvider* makeVykProvider(CVdsHwProvider* com) {
    auto* provider = vds::VykHwProvider::create(com);
    g_vyk = static_cast<vds::VykHwProvider*>(provider);
    return provider;
}

// Keeps the low byte of each character, which is right for ASCII text alone. Null gives an empty
// string.
inline std::string narrow(const WCHAR* text) {
    std::string result;
    for (; text && *text; ++text) result += static_cast<char>(*text);
    return result;
}

// A test calls start() with its controllers, works on the objects it looks up, and may then
// serve() another configuration and refresh(). Unloading is left to TearDown(), so a test that
// stops early is cleaned up too.
class VykFixture : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        // The retry sleeps are counted on this clock, which is what lets tests check their exact
        // total.
        stor::seam::useVirtualClock();
        // Drops operations recorded by an earlier test, so the first calls() returns this test's
        // own.
        std::filesystem::remove(callsPath());
        loader.load();
    }
    void TearDown() override {
        // Null when the test never called start() or creation failed. The provider is unloaded
        // before the last use of the reference.
        if (com) {
            com->OnUnload(TRUE);
            com->Release();
            com = nullptr;
        }
        g_vyk = nullptr;
    }

    // Writes the configuration storkyx serves from now on.
    void serve(const std::string& xml, const char* name = "config.xml") {
        const std::string path = stor::platform::resolvePath((std::string("/tmp/vyk/") + name).c_str());
        // Opening the file for writing would not create missing directories.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the setting names it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << xml;
        set("STANDIN_CONFIG_FILE", path);
    }
    // The configuration storkyx shows after the next operation that succeeds.
    void serveAfterNextOperation(const std::string& xml) {
        // The path is fixed, so a second call before the operation replaces the first
        // configuration.
        const std::string path = stor::platform::resolvePath("/tmp/vyk/after.xml");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << xml;
        set("STANDIN_CONFIG_AFTER", path);
    }

    void start(const std::vector<XController>& controllers) {
        // Has to come before OnLoad, so that loading finds this configuration.
        serve(configuration(controllers));
        com = CVdsHwProvider::create(&makeVykProvider, &recordEvent);
        ASSERT_NE(com, nullptr);
        // The callback lives until start() returns, while the sink it passes on is a member and
        // remains for the later events.
        TestCallback callback(&sink);
        // A failed ASSERT in a helper leaves the helper, not the test. Tests therefore wrap
        // start() in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(com->OnLoad(nullptr, &callback), S_OK);
        ASSERT_NE(g_vyk, nullptr);
        // Discards the events of loading, so a test sees those its own steps cause.
        sink.takeBatches();
    }
    void refresh() { ASSERT_EQ(g_vyk->RefreshProvider(), S_OK); }

    static std::string callsPath() { return stor::platform::resolvePath("/var/log/standin-calls.txt"); }
    // The operations storkyx received since the last call, one line each.
    static std::vector<std::string> calls() {
        std::vector<std::string> lines;
        // If nothing was recorded there is no file; the stream then fails to open and the list
        // stays empty.
        std::ifstream in(callsPath());
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        // Removing the file is what makes the next call start from here.
        std::filesystem::remove(callsPath());
        return lines;
    }

    vds::VykSubSystem* subSystem(const std::string& serial) {
        // Covers the search only. The pointer returned is borrowed and used after the lock is
        // gone, so look the object up again after a refresh that may replace it. An unknown serial
        // gives null.
        vds::VdsHwProvider::Lock lock(*g_vyk);
        for (vds::VdsSubSystem* s : g_vyk->subSystems())
            if (static_cast<vds::VykSubSystem*>(s)->serial() == serial) return static_cast<vds::VykSubSystem*>(s);
        return nullptr;
    }
    vds::VykDrive* drive(const std::string& serial, uint32_t channel, uint32_t device) {
        vds::VykSubSystem* s = subSystem(serial);
        if (!s) return nullptr;
        // The provider's lock was released when subSystem() returned, so the two locks are never
        // held together here.
        VdsLockGuard guard(s->lock());
        for (vds::VdsDrive* d : s->drives()) {
            auto* vyk = static_cast<vds::VykDrive*>(d);
            if (vyk->address().getChannelID() == channel && vyk->address().getDeviceID() == device) return vyk;
        }
        return nullptr;
    }
    // Finds the LUN by its logical drive number, not by its position. Null means that either the
    // subsystem or the LUN is unknown.
    vds::VykLun* lun(const std::string& serial, uint32_t id) {
        vds::VykSubSystem* s = subSystem(serial);
        if (!s) return nullptr;
        VdsLockGuard guard(s->lock());
        for (vds::VdsLun* l : s->luns())
            if (static_cast<vds::VykLun*>(l)->address().getLogicalDriveID() == id) return static_cast<vds::VykLun*>(l);
        return nullptr;
    }
    // The extents of every plex of a LUN as "channel:device@offset+size".
    std::vector<std::string> extentsOf(vds::VykLun* l) {
        // The plexes follow each other in one flat list without a mark between them. An extent
        // without a drive shows "?" in place of its address, and the LUN passed must not be null.
        std::vector<std::string> list;
        VdsLockGuard guard(l->subSystem()->lock());
        for (vds::VdsLunPlex* plex : l->plexes())
            for (vds::VdsLunExtent* e : plex->extents()) {
                auto* d = static_cast<vds::VykDrive*>(e->drive());
                list.push_back((d ? std::to_string(d->address().getChannelID()) + ":" +
                                        std::to_string(d->address().getDeviceID())
                                  : std::string("?")) +
                               "@" + std::to_string(e->offset()) + "+" + std::to_string(e->size()));
            }
        return list;
    }

    // Runs an asynchronous operation to its end: its result, and the LUN a creation handed out (released).
    static HRESULT finish(IVdsAsync* async, IUnknown** createdLun = nullptr) {
        if (!async) return E_POINTER;
        // Starts as a failure, so a Wait that leaves it untouched does not read as success.
        HRESULT result = E_FAIL;
        VDS_ASYNC_OUTPUT output{};
        HRESULT hr = async->Wait(&result, &output);
        // The caller's reference is used up here, whatever the outcome, so it must not touch async
        // afterwards.
        async->Release();
        // A failed Wait is reported first, because result and output then say nothing about the
        // operation.
        if (FAILED(hr)) return hr;
        // A creation's output carries a reference to the new LUN. It passes to the caller if one
        // asked for it and is released otherwise, or it would leak. In other cases createdLun is
        // not written, so the caller sets it to null beforehand.
        if (output.type == VDS_ASYNCOUT_CREATELUN && output.cl.pLunUnk) {
            if (createdLun)
                *createdLun = output.cl.pLunUnk;
            else
                output.cl.pLunUnk->Release();
        }
        return result;
    }

    StorKyxLoader loader;
    TestSink sink;
    // Holds the reference from create(), given up in TearDown(); null means that no provider is
    // loaded.
    CVdsHwProvider* com = nullptr;
};

}  // namespace vdstest
