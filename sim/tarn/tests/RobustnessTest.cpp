// Requests built from random bytes over every opcode and path shape the controller knows never crash the
// simulator, never write beyond the caller's buffer and always leave a consistent state behind.
#include <gtest/gtest.h>

#include <random>

#include "sim/tarn/tests/Scenarios.h"
#include "sim/tarn/tests/Wire.h"

using namespace simtest;

// Sends the same 3000 requests to each scenario: the generator restarts from one seed and no draw
// depends on an answer. A failure can thus be repeated for one scenario alone.
TEST(Robustness, RandomRequestsAreAnsweredOrRefused) {
    const uint8_t opcodes[] = {0x00, 0x03, 0x12, 0x17, 0x25, 0x28, 0x2A, 0x4A, 0x4C, 0x4D, 0x55, 0x5A,
                               0x98, 0x99, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xBB, 0xBC, 0xBD, 0xBF, 0xEE};
    const std::vector<std::vector<uint8_t>> paths = {
        {0},          {0, 0},          {0, 1, 0},       {0, 1, 1},       {0, 1, 2}, {0, 1, 0, 0},
        {0, 1, 0, 7}, {0, 0, 0, 0, 1}, {0, 1, 0, 0, 4}, {0, 0, 0, 0, 9}, {},        {7, 7, 7}};
    for (const char* scenario : {kScsiScenario, kSataScenario, kSasScenario}) {
        int64_t clock = 0;
        // Reads clock by reference, so the steps of 0 to 4 added after each request let time pass
        // for the machine.
        tarnsim::Machine m{[&] { return clock; }};
        m.load(scenario);
        int port = m.ports().at(0);
        std::mt19937 rng(1234);
        auto byte = [&] { return uint8_t(rng()); };
        for (int i = 0; i < 3000; ++i) {
            Request r;
            r.path = paths[rng() % paths.size()];
            r.direction = uint8_t(rng() % 4);
            r.cdb.assign(rng() % 2 ? 10 : 12, 0);
            // Two bytes in three are 0 to 3, which makes plausible page numbers and paths common
            // enough to get past the first checks.
            for (auto& b : r.cdb) b = rng() % 3 ? uint8_t(rng() % 4) : byte();
            // Must follow the random fill, which would otherwise overwrite the opcode.
            r.cdb[0] = opcodes[rng() % std::size(opcodes)];
            r.dataSize = std::vector<uint32_t>{0, 4, 52, 60, 228, 512, 1412, 2048, 4096}[rng() % 9];
            r.noData = r.dataSize == 0;
            r.dataOut.resize(r.dataSize);
            for (auto& b : r.dataOut) b = rng() % 4 ? 0 : byte();
            // Copies 13 characters without the terminator, and only where the data has at least 92
            // bytes.
            if (r.dataSize >= 92 && rng() % 2) std::memcpy(r.dataOut.data(), "CORVANE ARRAY", 13);
            auto in = r.build();
            // a caller may hand a shorter output buffer; the simulator must stay inside it
            std::vector<uint8_t> out(in.size() -
                                     (rng() % 3 == 0 ? std::min<size_t>(in.size(), rng() % 64) : 0));
            // One output in three is up to 63 bytes shorter than the input, so only as much as
            // fits is copied. The min in the size above keeps the unsigned subtraction from
            // wrapping.
            std::copy(in.begin(), in.begin() + long(out.size()), out.begin());
            auto result = m.ioctl(port, 0x4D008, in, out);
            EXPECT_LE(result.bytesReturned, out.size());
            clock += rng() % 5;
        }
        int good = 0, refused = 0, failed = 0;
        // The inner choice yields one of three counters and the ++ outside applies to it. The
        // IOCTL error is tested first, so an entry that has one counts as failed whatever its
        // status.
        for (auto& e : m.requestLog()) (e.error ? failed : e.status ? refused : good)++;
        // the random requests reach the commands, not only the envelope checks
        EXPECT_GT(good, 0);
        EXPECT_GT(refused, 0);
        // whatever happened, the state still saves and loads back
        tarnsim::Machine again{[&] { return clock; }};
        again.load(m.save());
        // Saving, loading and saving again must give identical text, so state lost or altered on
        // the way shows up.
        EXPECT_EQ(again.save(), m.save());
    }
}

TEST(Robustness, MangledScenariosAreRefusedOrLoadConsistently) {
    const std::string bases[] = {kScsiScenario, kSataScenario, kSasScenario};
    const char* splices[] = {"=",  " ", ":",  ",",  "0",           "9",    "x",
                             "\"", "#", "\n", "-1", "99999999999", "none", "0x"};
    std::mt19937 rng(99);
    for (int i = 0; i < 1500; ++i) {
        std::string text = bases[rng() % 3];
        // One to three edits, each erasing up to four characters or inserting a splice, keep the
        // text near enough to a scenario that some versions still load.
        for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) {
            size_t at = rng() % text.size();
            if (rng() % 2)
                text.erase(at, 1 + rng() % 4);
            else
                text.insert(at, splices[rng() % std::size(splices)]);
        }
        tarnsim::Machine m{[] { return int64_t(0); }};
        try {
            m.load(text);
        } catch (const tarnsim::ScenarioError& e) {
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with "line ". Another exception type is not caught here and fails the test.
            EXPECT_EQ(std::string(e.what()).rfind("line ", 0), 0u) << e.what();
            continue;
        }
        tarnsim::Machine again{[] { return int64_t(0); }};
        // Outside the try on purpose of the check: text written by save must load, so a
        // ScenarioError here is a failure. The saves are compared with each other because the
        // mangled input need not be in the form save writes.
        again.load(m.save());
        EXPECT_EQ(again.save(), m.save()) << text;
    }
}
