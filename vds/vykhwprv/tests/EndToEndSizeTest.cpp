// LUN sizes end to end: vdssim creates and extends LUNs through the provider over storkyx and the simulated
// controller, which computes what each RAID level holds. Each LUN must have the size the RAID arithmetic of
// the request gives, and each member on the controller the chunk that arithmetic plans.
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "vds/vykhwprv/tests/ServerFixture.h"

namespace {

using namespace vykhwprv_test;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kChunkGrain = 2048;  // blocks: members are planned in whole MiB

// One controller with four free drives; it makes RAID 1E and can expand RAID 0, 1, 5 and 10. The clock
// stands still, so a migration ends when the test moves it on.
const char* const kFourDrives =
    "clock at=1800000000\n"
    "controller name=KYX0 product=\"Corvex KR\" serial=30\n"
    "info expansionOptions=27 supportedOptions2=0x08000000\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x51 vendor=HALDEN product=HD1 revision=1 serial=SN1\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x52 vendor=HALDEN product=HD1 revision=1 serial=SN2\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x53 vendor=HALDEN product=HD1 revision=1 serial=SN3\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x54 vendor=HALDEN product=HD1 revision=1 serial=SN4\n";

enum class Level { Stripe, Mirror, Parity, Span };

// Each member's bytes for a request of `bytes` over n drives: the level's share of the request, in whole
// blocks, rounded up to whole MiB.
uint64_t memberBytes(Level level, uint64_t bytes, uint64_t n) {
    const uint64_t blocks = bytes / 512;
    uint64_t share = 0;
    switch (level) {
        case Level::Stripe: share = blocks / n; break;
        case Level::Mirror: share = 2 * blocks / n; break;   // every block twice
        case Level::Parity: share = blocks / (n - 1); break; // one member's worth of parity
        case Level::Span: share = blocks / n; break;         // equal drives: an equal share each
    }
    return (share + kChunkGrain - 1) / kChunkGrain * kChunkGrain * 512;
}

// What the LUN holds over n members of `member` bytes.
uint64_t lunBytes(Level level, uint64_t member, uint64_t n) {
    switch (level) {
        case Level::Stripe:
        case Level::Span: return member * n;
        case Level::Mirror: return member * n / 2;
        case Level::Parity: return member * (n - 1);
    }
    return 0;
}

class EndToEndSizes : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        stor::seam::useVirtualClock();
        kyxsim::installScenario(kFourDrives);
        ASSERT_EQ(run("-RegServer"), 0u);
        ASSERT_TRUE(loaded_ = service_->load());
    }
    void TearDown() override {
        if (loaded_) releaseAndExpectTheServerToEnd();
        EndToEndTest::TearDown();
    }

    // Runs a script; the log lines it added.
    std::vector<std::string> script(const std::string& text) {
        const size_t before = callLog().size();
        std::string error;
        EXPECT_TRUE(service_->runScript(text, error)) << error;
        const auto log = callLog();
        return std::vector<std::string>(log.begin() + static_cast<long>(std::min(before, log.size())), log.end());
    }

    // The first capture of `pattern` in the lines; empty when none matches.
    static std::string find(const std::vector<std::string>& lines, const std::string& pattern) {
        const std::regex re(pattern);
        std::smatch m;
        for (const std::string& line : lines)
            if (std::regex_search(line, m, re)) return m[1];
        return "";
    }

    // Creates a LUN and waits for it; its label.
    std::string create(const std::string& args) {
        const auto made = script("createlun S1 " + args + "\n");
        const std::string async = find(made, "-> S_OK async=(A[0-9]+)");
        EXPECT_NE(async, "") << args;
        return find(script("wait " + async + "\n"), "result=S_OK output=50 lun=(L[0-9]+)");
    }

    // Extends a LUN, waits for it and lets its migration end.
    void extend(const std::string& lun, const std::string& args) {
        const std::string async = find(script("extend " + lun + " " + args + "\n"), "-> S_OK async=(A[0-9]+)");
        ASSERT_NE(async, "");
        ASSERT_NE(find(script("wait " + async + "\n"), "(result=S_OK)"), "");
        kyxsim::control("advance seconds=1000");
        script("reenumerate S1\n");
    }

    uint64_t lunSize(const std::string& lun) {
        const std::string size = find(script("properties " + lun + "\n"), "GetProperties\\(" + lun + "\\) -> S_OK size=([0-9]+)");
        return size.empty() ? 0 : std::stoull(size);
    }

    // The member lengths of the controller's containers on drives, in the order it lists them.
    static std::vector<uint64_t> members() {
        std::vector<uint64_t> lengths;
        std::istringstream state(kyxsim::control("state"));
        static const std::regex length(" length=([0-9]+)");
        std::smatch m;
        for (std::string line; std::getline(state, line);)
            if (line.rfind("partition ", 0) == 0 && std::regex_search(line, m, length)) lengths.push_back(std::stoull(m[1]));
        return lengths;
    }

    void remove(const std::string& lun) {
        EXPECT_NE(find(script("delete " + lun + "\n"), "(Delete\\(" + lun + "\\) -> S_OK)"), "") << lun;
        EXPECT_TRUE(members().empty());
    }

    bool loaded_ = false;
};

TEST_F(EndToEndSizes, CreatedLunsHoldTheSizeAskedForOnTheChunksPlanned) {
    const struct {
        const char* what;
        const char* type;  // the VDS LUN type
        uint64_t bytes;
        std::vector<const char*> drives;
        Level level;
    } cases[] = {
        {"parity on three drives: RAID 5", "14", 512 * kMiB, {"S1.D1", "S1.D2", "S1.D3"}, Level::Parity},
        {"parity on four drives", "14", 600 * kMiB, {"S1.D1", "S1.D2", "S1.D3", "S1.D4"}, Level::Parity},
        {"a size that is no whole MiB per member", "14", 100 * kMiB + 512 * 1024, {"S1.D1", "S1.D2", "S1.D3"},
         Level::Parity},
        {"mirror on two drives: RAID 1", "13", 300 * kMiB, {"S1.D1", "S1.D2"}, Level::Mirror},
        {"mirror on three drives: RAID 1E", "13", 300 * kMiB, {"S1.D1", "S1.D2", "S1.D3"}, Level::Mirror},
        {"mirror on four drives: RAID 10", "13", 300 * kMiB, {"S1.D1", "S1.D2", "S1.D3", "S1.D4"}, Level::Mirror},
        {"stripe on three drives: RAID 0", "12", 300 * kMiB, {"S1.D1", "S1.D2", "S1.D3"}, Level::Stripe},
        {"span on two drives", "11", 300 * kMiB, {"S1.D1", "S1.D2"}, Level::Span},
        {"simple on one drive", "10", 100 * kMiB, {"S1.D4"}, Level::Span},
        {"fault tolerant on two drives: RAID 1", "2", 256 * kMiB, {"S1.D3", "S1.D4"}, Level::Mirror},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string args = std::string(c.type) + " " + std::to_string(c.bytes);
        for (const char* d : c.drives) args += std::string(" ") + d;
        const std::string lun = create(args);
        ASSERT_NE(lun, "");
        const uint64_t n = c.drives.size();
        const uint64_t member = memberBytes(c.level, c.bytes, n);
        EXPECT_EQ(members(), std::vector<uint64_t>(n, member));
        EXPECT_EQ(lunSize(lun), lunBytes(c.level, member, n));
        EXPECT_GE(lunSize(lun), c.bytes);
        remove(lun);
    }
}

TEST_F(EndToEndSizes, ALunAsLargeAsTheDrivesAllow) {
    // Without a size, each member takes a drive's whole free area.
    const std::string free = find(callLog(), "QueryExtents\\(S1\\.D1\\) -> S_OK 1 extents \\[drive=S1\\.D1 lun=- size=([0-9]+) used=0\\]");
    ASSERT_NE(free, "");
    const uint64_t area = std::stoull(free);
    const std::string lun = create("14 0 S1.D1 S1.D2 S1.D3");
    ASSERT_NE(lun, "");
    EXPECT_EQ(members(), std::vector<uint64_t>(3, area));
    EXPECT_EQ(lunSize(lun), 2 * area);
}

TEST_F(EndToEndSizes, ExtendedLunsGrowByTheSizeAskedForOnTheChunksPlanned) {
    const struct {
        const char* what;
        const char* create;  // type, bytes and drives
        Level level;
        uint64_t created;    // bytes
        uint64_t n;          // drives at creation
        const char* extend;  // bytes and drives
        uint64_t added;      // bytes
        uint64_t grownTo;    // drives after the extension
    } cases[] = {
        {"RAID 5: every member grows", "14 536870912 S1.D1 S1.D2 S1.D3", Level::Parity, 512 * kMiB, 3, "67108864",
         64 * kMiB, 3},
        {"RAID 5 grown by a drive", "14 536870912 S1.D1 S1.D2 S1.D3", Level::Parity, 512 * kMiB, 3,
         "268435456 S1.D4", 256 * kMiB, 4},
        {"RAID 1: both members grow", "13 314572800 S1.D1 S1.D2", Level::Mirror, 300 * kMiB, 2, "104857600",
         100 * kMiB, 2},
        {"RAID 0: every member grows", "12 314572800 S1.D1 S1.D2 S1.D3", Level::Stripe, 300 * kMiB, 3,
         "157286400", 150 * kMiB, 3},
        {"RAID 10: every member grows", "13 314572800 S1.D1 S1.D2 S1.D3 S1.D4", Level::Mirror, 300 * kMiB, 4,
         "104857600", 100 * kMiB, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lun = create(c.create);
        ASSERT_NE(lun, "");
        const uint64_t before = memberBytes(c.level, c.created, c.n);
        ASSERT_EQ(members(), std::vector<uint64_t>(c.n, before));
        ASSERT_EQ(lunSize(lun), lunBytes(c.level, before, c.n));
        extend(lun, c.extend);
        const uint64_t after = memberBytes(c.level, lunBytes(c.level, before, c.n) + c.added, c.grownTo);
        EXPECT_EQ(members(), std::vector<uint64_t>(c.grownTo, after));
        EXPECT_EQ(lunSize(lun), lunBytes(c.level, after, c.grownTo));
        EXPECT_EQ(lunSize(lun), c.created + c.added);
        remove(lun);
    }
}

}  // namespace
