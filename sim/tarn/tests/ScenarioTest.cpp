// The scenario file: errors name the line and field; a saved state loads back to the same machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/tarn/tests/Scenarios.h"
#include "sim/tarn/tests/Wire.h"

using namespace simtest;

TEST(Scenario, ErrorsNameTheLineAndField) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "line 0: no controller"},
        {"drive id=1 blocks=5", "line 1: 'drive' before the first controller"},
        {"controller port=16", "line 1: field port: '16' is not a number from 0 to 15"},
        {"controller port=1\ncontroller port=1", "line 2: field port: port 1 given twice"},
        {"controller interface=fc", "line 1: field interface: 'fc' is not scsi, sata, sas or sata-on-sas"},
        {"controller\ndrive id=1", "line 2: field blocks: missing"},
        {"controller\ndrive id=1 blocks=x", "line 2: field blocks: 'x' is not a number"},
        {"controller\ndrive id=1 blocks=9 colour=red", "line 2: unknown field 'colour' for drive"},
        {"controller\ndrive channel=1 id=1 blocks=9",
         "line 2: field channel: '1' is not a number from 0 to 0"},
        {"controller\ndrive id=1 blocks=9\ndrive id=1 blocks=9", "line 3: field id: drive 0:1 given twice"},
        {"controller\narray level=5 members=0:1", "line 2: field level: '5' is not 0, 1, 10 or simple"},
        {"controller\ndrive id=1 blocks=9\narray level=1 members=0:1",
         "line 3: field members: 1 members do not suit level 1"},
        {"controller\narray level=0 members=0:7", "line 2: field members: no drive 0:7"},
        {"controller\ndrive id=1 blocks=9 spare=global\narray level=0 members=0:1",
         "line 3: field members: drive 0:1 is already in use"},
        {"controller name=\"open", "line 1: field name: unterminated quote"},
        {"controller\nlimits raid0=3:2", "line 2: field raid0: min above max"},
        {"controller\nfrobnicate", "line 2: unknown keyword 'frobnicate'"},
        {"controller junk", "line 1: expected key=value, found 'junk'"},
        {"controller\narray level=simple members=none:0:99:2", "line 2: field members: a simple volume needs its drive"},
    };
    for (auto& c : cases) {
        tarnsim::Machine m{[] { return int64_t(0); }};
        try {
            m.load(c.text);
            // Reached only if load returned without throwing. The failure quotes the accepted text
            // and the loop goes on to the next case.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const tarnsim::ScenarioError& e) {
            // A substring match leaves room for further text around the message.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Scenario, SavedStateLoadsBackUnchanged) {
    for (const char* scenario : {kScsiScenario, kSataScenario, kSasScenario}) {
        int64_t clock = 100;
        // The clock variable stays at 100 throughout. Time moves only through advance, so the
        // offset has to travel in the saved text.
        tarnsim::Machine a{[&] { return clock; }};
        a.load(scenario);
        // Taken from the machine because the three scenarios use ports 2, 0 and 5.
        int port = a.ports().at(0);
        // change some state: a block, a running stuck verify, an event, a pulled drive
        Request w;
        w.path = drivePath(0, 0);
        w.direction = 1;
        w.dataSize = 512;
        w.dataOut.assign(512, 0xA5);
        // WRITE(10) of one block at address 7: bytes 2-5 hold the address, bytes 7-8 the count,
        // and one block is the 512 bytes above.
        w.cdb = {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0};
        ASSERT_TRUE(send(a, port, w).ok());
        std::string err;
        a.advance(30);
        // The guard protects arrays[0] in case a scenario has none. The number is looked up
        // because it need not be 0: the SAS scenario calls its array 2.
        if (a.inspect([](auto& cs) { return !cs[0].arrays.empty(); })) {
            int number = a.inspect([](auto& cs) { return cs[0].arrays[0].number; });
            ASSERT_TRUE(a.startTask(port, number, 1, true, err)) << err;
        }
        // Drive 0:1 exists in all three scenarios. It is pulled after the write, so the block is
        // stored while the drive is still present.
        ASSERT_TRUE(a.setPresence(port, 0, 1, tarnsim::Presence::Pulled, err)) << err;
        std::string saved = a.save();
        tarnsim::Machine b{[&] { return clock; }};
        b.load(saved);
        // Saving the reloaded machine must give identical text, which exposes any saved item that
        // load drops or alters.
        EXPECT_EQ(b.save(), saved);
        Request r = w;
        r.direction = 0;
        r.dataOut.clear();
        // READ(10) with the address and count of the write. It is sent to the second machine, so
        // the block contents must have come through the saved text.
        r.cdb[0] = 0x28;
        Answer back = send(b, port, r);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.b(0), 0xA5);
        // 100 from the clock plus the 30 advanced before saving.
        EXPECT_EQ(b.now(), 130);
    }
}

TEST(Scenario, ShippedScenariosLoadAndServeTheirControllers) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(STOR_SOURCE_DIR) / "sim" / "tarn" / "scenarios";
    struct Expect {
        const char* file;
        int port;
        uint16_t interfaceType;
        size_t drives;
        size_t arrays;
    } cases[] = {{"scsi.txt", 2, 0, 6, 2}, {"sata.txt", 1, 7, 4, 1}, {"sas.txt", 3, 5, 6, 1}};
    for (auto& c : cases) {
        std::ifstream in(dir / c.file);
        ASSERT_TRUE(in) << c.file;
        std::stringstream text;
        text << in.rdbuf();
        tarnsim::Machine m{[] { return int64_t(0); }};
        m.load(text.str());
        // Comparing the whole list also proves that the file defines exactly one controller.
        ASSERT_EQ(m.ports(), std::vector<int>{c.port}) << c.file;
        EXPECT_EQ(m.inspect([](auto& cs) { return cs[0].drives.size(); }), c.drives) << c.file;
        EXPECT_EQ(m.inspect([](auto& cs) { return cs[0].arrays.size(); }), c.arrays) << c.file;
        Request r;
        r.cdb = pageCdb(0, 0);
        Answer a = send(m, c.port, r);
        ASSERT_TRUE(a.ok()) << c.file;
        EXPECT_EQ(a.u(4 + 108 + 86, 2), c.interfaceType) << c.file;
        // every array's record reads back with the signature from its path
        for (size_t k = 0; k < c.arrays; ++k) {
            Request rec;
            rec.path = arrayPath(int(k));
            // MODE SENSE(10) whose allocation length in bytes 7-8 is 0x00FF, the same 255 as
            // dataSize.
            rec.cdb = {0x5A, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0};
            rec.dataSize = 255;
            Answer ra = send(m, c.port, rec);
            ASSERT_TRUE(ra.ok()) << c.file << " array " << k;
            EXPECT_EQ(std::string(ra.buffer.begin() + 684, ra.buffer.begin() + 684 + 13), "CORVANE ARRAY");
        }
    }
}

TEST(Scenario, ShippedScenariosServeTogether) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(STOR_SOURCE_DIR) / "sim" / "tarn" / "scenarios";
    std::string all;
    // The texts are joined as they are, so each file has to end with a newline or its last line
    // would merge with the first line of the next.
    for (const char* file : {"scsi.txt", "sata.txt", "sas.txt"}) {
        std::ifstream in(dir / file);
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    tarnsim::Machine m{[] { return int64_t(0); }};
    m.load(all);
    // Ports are listed in the order the controllers were loaded, not by number.
    EXPECT_EQ(m.ports(), (std::vector<int>{2, 1, 3}));
    // That is one disk more than the 2 + 1 + 1 arrays the previous test counts in the same files,
    // so disks() is not simply the sum of the arrays.
    EXPECT_EQ(m.disks().size(), 5u);  // two SCSI arrays, the SATA mirror and single volume, the SAS RAID 10
}

TEST(Scenario, ArrayWithAMissingMemberLoadsAndSavesBack) {
    tarnsim::Machine m{[] { return int64_t(0); }};
    // The none entry still counts as a member: a level 1 array listing a single member is refused
    // in the error table above. Drive 0:2 is present but not part of the array.
    m.load("controller\ndrive id=1 blocks=1000\ndrive id=2 blocks=1000\n"
           "array level=1 members=0:1:0:99,none:0:99:2");
    std::string saved = m.save();
    EXPECT_NE(saved.find("none"), std::string::npos) << saved;
    tarnsim::Machine again{[] { return int64_t(0); }};
    // The none entry written by save must be readable by load and come out the same the second
    // time.
    again.load(saved);
    EXPECT_EQ(again.save(), saved);
}
