// Requests of random bytes never break a device model: every answer is a status with at most the room the
// host gave, and the models stay usable.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sim/tarn/csmi.h"
#include "sim/tarn/safte.h"
#include "sim/tarn/sasmodepage.h"
#include "sim/tarn/ses2.h"

namespace tarnsim {
namespace {

// Takes the generator by reference, so each call continues one sequence and a fixed seed replays
// the same run. A size of 0 gives an empty vector.
std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& v : b) v = uint8_t(rng());
    return b;
}

// The smallest enclosure with some variety: one slot with a phy, one with none, and an alarm. The
// groups are filled before they are copied into e.types, as later changes to the locals would not
// reach the result.
Ses2Enclosure smallSes2() {
    Ses2Enclosure e;
    SesTypeGroup slots;
    slots.elementType = kSesDevice;
    slots.elements.resize(2);
    slots.elements[0].phys.push_back(SesPhy{0, 1, 0, 8, 0x5000EE0000000010ull, 0});
    SesTypeGroup alarm;
    alarm.elementType = kSesAudibleAlarm;
    alarm.elements.resize(1);
    e.types = {slots, alarm};
    return e;
}

// The three models live through all 3000 rounds, so whatever a random request changes stays in
// place for the next ones.
TEST(RandomInput, DeviceModelsAnswerEveryRequestWithinTheRoomGiven) {
    std::mt19937 rng(20261217);
    SafteEnclosure safte;
    safte.fans = {0};
    safte.slots.resize(3);
    Ses2Enclosure ses2 = smallSes2();
    SasPortModePage page;
    page.phys = standardDrivePhys(0x5000EE0000000010ull, 0, 2);
    // Opcodes the models take, with their likely first bytes, so random requests reach the deeper checks.
    const uint8_t opcodes[] = {0x3C, 0x3B, 0x1C, 0x1D, 0x1A, 0x15, 0x12, 0x00};
    for (int round = 0; round < 3000; ++round) {
        // A third of the commands have 0 to 12 bytes, to try cut-off CDBs; the others have the
        // usual 6 or 10.
        auto cdb = randomBytes(rng, (rng() % 3 == 0) ? rng() % 13 : (rng() % 2 ? 6 : 10));
        // Three in four non-empty commands get a listed opcode. The emptiness test must come
        // first, as cdb[0] does not exist in an empty vector.
        if (!cdb.empty() && rng() % 4) cdb[0] = opcodes[rng() % 8];
        auto data = randomBytes(rng, rng() % 300);
        if (data.size() > 4 && rng() % 2) data[0] = uint8_t(rng() % 2 ? 0x0E : 0x02);
        // From 0 to 2099, so both no room at all and more than 2048 bytes occur.
        const uint32_t room = rng() % 2100;
        ScsiRequest req{cdb, data, room};
        for (ScsiReply r : {safteCommand(safte, req), ses2Command(ses2, req), sasPortModeCommand(page, req)}) {
            // The assertion ends the test at the first violation.
            ASSERT_LE(r.data.size(), room);
            ASSERT_TRUE(r.status == kStatusGood || r.status == kStatusCheckCondition);
        }
    }
    // Still answering as before.
    std::vector<uint8_t> cdb{0x1C, 1, 2, 0x08, 0, 0};
    // CDB bytes 3 and 4 are 0x08 and 0, a length of 2048 that matches the room given.
    ScsiReply status = ses2Command(ses2, ScsiRequest{cdb, {}, 2048});
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.data[0], 2);
}

TEST(RandomInput, CsmiAnswersEveryBufferWithoutStrayingOutsideIt) {
    std::mt19937 rng(17122026);
    CsmiController ctl;
    ctl.flash = FlashStore::standard(0, 1u << 16);
    // Runs in parallel with the signatures: one index k picks both, so the order of the two lists
    // must stay in step.
    const uint32_t codes[] = {2, 20, 0x8001, 0x8003, 0x8004, 1, 0x8002, 99};
    const char* signatures[] = {"CSMIALL", "CSMISAS", "CSMIKVN", "CSMIKVN", "CSMIKVN", "CSMIALL", "CSMIKVN", "CSMIXYZ"};
    for (int round = 0; round < 3000; ++round) {
        size_t size = rng() % 2200;
        auto in = randomBytes(rng, size);
        if (size >= 28 && rng() % 4) {
            int k = int(rng() % 8);
            in[0] = 28, in[1] = in[2] = in[3] = 0;
            // Each signature has seven characters, so eight bytes include the terminating zero and
            // stay inside the literal.
            std::memcpy(&in[4], signatures[k], 8);
            for (int i = 0; i < 4; ++i) in[16 + i] = uint8_t(codes[k] >> (8 * i));
            // Half the lengths fit the buffer exactly; the others, up to 3999, may fall short of
            // it or claim more than it holds.
            uint32_t length = uint32_t(rng() % 2 ? size - 28 : rng() % 4000);
            for (int i = 0; i < 4; ++i) in[24 + i] = uint8_t(length >> (8 * i));
            // Needs 44 bytes because the lines below write up to index 43.
            if (size >= 44 && rng() % 2) {
                uint32_t seg = rng() % 2 ? kFirmwareSegment : kCheckFlagsSegment;
                for (int i = 0; i < 4; ++i) in[32 + i] = uint8_t(seg >> (8 * i));
                in[38] = in[39] = in[42] = in[43] = 0;
            }
        }
        // The output area is followed by a guard the model must not touch.
        std::vector<uint8_t> out(size + 16, 0xA5);
        std::copy(in.begin(), in.end(), out.begin());
        // The model sees only the first size bytes of out; the 16 guard bytes lie behind the span,
        // and the loop below checks them in each round.
        CsmiOutcome r = csmiRequest(ctl, in, std::span<uint8_t>(out.data(), size));
        ASSERT_LE(r.bytesReturned, size);
        for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5);
    }
}

}  // namespace
}  // namespace tarnsim
