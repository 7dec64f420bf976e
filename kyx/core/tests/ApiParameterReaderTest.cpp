// The request readers: the exec element (method and target) and the logical-drive request (members, RAID level, sizes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kyx/core/ApiParameterReader.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

// Stands in the tables for an id the text does not supply.
constexpr uint32_t U = Addr::kUnset;

// The copy is writable and keeps the terminating NUL, which is why the tests pass size() - 1 as
// the text length.
std::vector<char> textOf(const char* text) { return std::vector<char>(text, text + std::strlen(text) + 1); }

struct ExecCase {
    const char* name;
    const char* text;
    const char* method;  // null: none
    uint32_t ids[6];     // adapter, array, logical drive, channel, device, chunk
};

// Runs each text twice, once with an address to fill and once with null, to show that the method
// is found either way.
TEST(ApiParameterReaderTest, ReadExec) {
    // A child element ends the read, so adapterID stays 1 despite the param's 5, but the end tag
    // of exec does not: a second exec still supplies adapterID 2. A repeated method takes the last
    // value, and one without a value counts as none. Ids may be hexadecimal. The sum in
    // SaturatedId is uint32_t arithmetic and always differs from U, so an id too large for 32 bits
    // is not taken for an unset one.
    const ExecCase cases[] = {
        {"MethodAndTarget", "<exec method=\"deleteLogicalDrive\" adapterID=\"0\" logicalDriveID=\"2\"/>",
         "deleteLogicalDrive", {0, U, 2, U, U, U}},
        {"EveryId",
         "<exec method=\"m\" adapterID=\"1\" arrayID=\"2\" logicalDriveID=\"3\" channelID=\"4\" deviceID=\"0x10005\" "
         "chunkID=\"6\"/>",
         "m", {1, 2, 3, 4, 0x10005, 6}},
        {"OnlyIds", "<exec adapterID=\"1\" channelID=\"0\" deviceID=\"3\"/>", nullptr, {1, U, U, 0, 3, U}},
        {"LastMethodWins", "<exec method=\"first\" method='second'/>", "second", {U, U, U, U, U, U}},
        {"UnknownAttributesIgnored", "<exec method=\"m\" colour=\"red\" adapterID=\"7\"/>", "m", {7, U, U, U, U, U}},
        {"LeadingDeclarationEndsTheRead", "<?xml version=\"1.0\"?><exec method=\"m\" adapterID=\"1\"/>", nullptr,
         {U, U, U, U, U, U}},
        {"LeadingCommentEndsTheRead", "<!-- x --><exec method=\"m\"/>", nullptr, {U, U, U, U, U, U}},
        {"AnotherElementEndsTheRead", "<exec method=\"m\" adapterID=\"1\"><param adapterID=\"5\"/></exec>", "m",
         {1, U, U, U, U, U}},
        {"EndTagOfExecDoesNot", "<exec method=\"m\"></exec><exec adapterID=\"2\"/>", "m", {2, U, U, U, U, U}},
        {"SaturatedId", "<exec method=\"m\" adapterID=\"99999999999\"/>", "m", {U + 0x80000000u, U, U, U, U, U}},
        {"MethodWithoutValue", "<exec method adapterID=\"1\"/>", nullptr, {1, U, U, U, U, U}},
        {"NoText", "", nullptr, {U, U, U, U, U, U}},
    };
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> text = textOf(c.text);
        ApiParameterReader reader(text.data(), text.size() - 1);
        // Every id starts at 9, so the U entries prove that readExec clears what the text does not
        // name; an id it left alone would still be 9 and fail. The chunk id needs its own call
        // because the constructor is given only the other five.
        Addr addr(9, 9, 9, 9, 9);
        addr.setChunkID(9);
        const char* method = reader.readExec(&addr);
        // Null is turned into a printable word first, since a std::string must not be built from a
        // null pointer.
        EXPECT_EQ(method == nullptr ? std::string("(none)") : std::string(method),
                  c.method == nullptr ? std::string("(none)") : std::string(c.method));
        EXPECT_EQ(addr.getAdapterID(), c.ids[0]);
        EXPECT_EQ(addr.getArrayID(), c.ids[1]);
        EXPECT_EQ(addr.getLogicalDriveID(), c.ids[2]);
        EXPECT_EQ(addr.getChannelID(), c.ids[3]);
        EXPECT_EQ(addr.getDeviceID(), c.ids[4]);
        EXPECT_EQ(addr.getChunkID(), c.ids[5]);

        // A new copy keeps the second result independent of anything the first read may have done
        // to its text.
        std::vector<char> again = textOf(c.text);
        ApiParameterReader withoutAddr(again.data(), again.size() - 1);
        const char* sameMethod = withoutAddr.readExec(nullptr);
        EXPECT_EQ(sameMethod == nullptr, c.method == nullptr);
    }
}

TEST(ApiParameterReaderTest, ReadExecRaisesOnMalformedXml) {
    // The attribute value has no quotes, which must raise an exception and not count as a missing
    // method.
    std::vector<char> text = textOf("<exec method=deleteLogicalDrive/>");
    ApiParameterReader reader(text.data(), text.size() - 1);
    Addr addr;
    EXPECT_THROW(reader.readExec(&addr), SimpleXmlException);
}

// The values expected of one chunk, in the order in which the cases list them.
struct Chunk {
    uint32_t logicalDrive, channel, device;
    uint64_t start, count;
    uint32_t group;
    int32_t type;
};

// The six numbers stand in declaration order between the text and the name. A text that sets none
// of them is expected to give 0x7FFFFFFF, 1, 2, 2, 0, 2.
struct SpecCase {
    const char* name;
    const char* text;
    int32_t raidLevel, stripeSize, readCache, writeCache, initMethod, taskPriority;
    const char* logicalName;
    std::vector<Chunk> chunks;
};

// Parameters may be spread over several param elements, and the last of a repeated attribute wins,
// so raidLevel 1 followed by 10 gives 10. The same attribute on an element of another name is
// ignored. Names are cut to 31 characters, and entities in them are not decoded. Start and count
// stop at 4294967295, so 4294967296 loses one.
TEST(ApiParameterReaderTest, ReadLogicalDriveSpec) {
    // The chunkType attribute is what adds a chunk, with the values read up to then. In
    // TypeBeforeOtherAttributes the first chunk therefore lacks a device, and the deviceID 4
    // behind its type turns up in the second. Values carry over: in the first case chunk two names
    // only its device and type, and takes channel 0, start 0 and count 1000 from chunk one. A
    // chunk of type 2 keeps the logical drive id and drops channel and device, while types 0 and 1
    // leave the logical drive unset.
    const SpecCase cases[] = {
        {"ChunksInheritWhatTheyOmit",
         "<exec method=\"createLogicalDrive\" adapterID=\"0\"/>\n"
         "<param raidLevel=\"5\" stripeSize=\"64\" logicalName=\"data\"/>\n"
         "<ChunkSpec channelID=\"0\" deviceID=\"1\" startBlock=\"0\" numBlocks=\"1000\" chunkType=\"1\"/>\n"
         "<ChunkSpec deviceID=\"2\" chunkType=\"1\"/>\n",
         5, 64, 2, 2, 0, 2, "data",
         {{U, 0, 1, 0, 1000, 0, 1}, {U, 0, 2, 0, 1000, 0, 1}}},
        {"NothingNamedKeepsDefaults", "<param/><other raidLevel=\"1\"/>", 0x7FFFFFFF, 1, 2, 2, 0, 2, "", {}},
        {"ParamsSplitOverElements",
         "<param readCache=\"0\" writeCache='1'/><param initMethod=\"0x2\" taskPriority=\"-1\"/>"
         "<param raidLevel=\"1\" raidLevel=\"10\" unknown=\"3\"/>",
         10, 1, 0, 1, 2, -1, "", {}},
        {"ChunkWithoutTypeAddsNothing", "<ChunkSpec channelID=\"0\" deviceID=\"1\" numBlocks=\"8\"/>", 0x7FFFFFFF, 1, 2,
         2, 0, 2, "", {}},
        {"TypeBeforeOtherAttributes",
         "<ChunkSpec chunkType=\"0\" deviceID=\"4\"/><ChunkSpec channelID=\"1\" chunkType=\"0\"/>", 0x7FFFFFFF, 1, 2,
         2, 0, 2, "",
         {{U, U, U, 0, 0, 0, 0}, {U, 1, 4, 0, 0, 0, 0}}},
        {"SaturatesAt32Bits",
         "<ChunkSpec channelID=\"0\" deviceID=\"0\" startBlock=\"4294967296\" numBlocks=\"99999999999\" "
         "groupNum=\"3\" chunkType=\"0\"/>",
         0x7FFFFFFF, 1, 2, 2, 0, 2, "",
         {{U, 0, 0, 4294967295u, 4294967295u, 3, 0}}},
        {"LogicalDriveChunk", "<ChunkSpec channelID=\"0\" deviceID=\"1\" logicalDriveID=\"3\" chunkType=\"2\"/>",
         0x7FFFFFFF, 1, 2, 2, 0, 2, "",
         {{3, U, U, 0, 0, 0, 2}}},
        {"LongNameCut", "<param logicalName=\"0123456789012345678901234567890123456789\"/>", 0x7FFFFFFF, 1, 2, 2, 0,
         2, "0123456789012345678901234567890", {}},
        {"NameWithoutValueIsEmpty", "<param logicalName=\"x\"/><param logicalName/>", 0x7FFFFFFF, 1, 2, 2, 0, 2, "",
         {}},
        {"EntitiesStayAsWritten", "<param logicalName=\"a&amp;b\"/>", 0x7FFFFFFF, 1, 2, 2, 0, 2, "a&amp;b", {}},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> text = textOf(c.text);
        ApiParameterReader reader(text.data(), text.size() - 1);
        // A new spec and reader for each case, so that no value or chunk carries over from the
        // case before.
        LogicalDriveSpec spec;
        reader.readLogicalDriveSpec(spec);
        EXPECT_EQ(spec.raidLevel, c.raidLevel);
        EXPECT_EQ(spec.stripeSize, c.stripeSize);
        EXPECT_EQ(spec.readCache, c.readCache);
        EXPECT_EQ(spec.writeCache, c.writeCache);
        EXPECT_EQ(spec.initMethod, c.initMethod);
        EXPECT_EQ(spec.taskPriority, c.taskPriority);
        EXPECT_STREQ(spec.getName(), c.logicalName);
        // Has to be an ASSERT: the loop below indexes the spec by the expected count, and going on
        // with fewer chunks would read past its end. A mismatch ends the whole test, so later
        // cases do not run.
        ASSERT_EQ(spec.getChunkCount(), c.chunks.size());
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            SCOPED_TRACE("chunk " + std::to_string(i));
            const ChunkSpec& got = spec.getChunk(i);
            const Chunk& want = c.chunks[i];
            EXPECT_EQ(got.getLogicalDriveID(), want.logicalDrive);
            EXPECT_EQ(got.getChannelID(), want.channel);
            EXPECT_EQ(got.getDeviceID(), want.device);
            EXPECT_EQ(got.getStartBlock(), want.start);
            EXPECT_EQ(got.getNumBlocks(), want.count);
            EXPECT_EQ(got.getGroupNum(), want.group);
            EXPECT_EQ(got.getChunkType(), want.type);
        }
    }
}

// One reader serves two texts in turn, with init switching it to the second. The exec text holds
// neither a RAID level nor a chunk, so finding both shows that the second text was read from its
// start.
TEST(ApiParameterReaderTest, SameReaderReadsExecThenParamText) {
    std::vector<char> exec = textOf("<exec method=\"createLogicalDrive\" adapterID=\"1\"/>");
    std::vector<char> param = textOf("<param raidLevel=\"1\"/><ChunkSpec channelID=\"0\" deviceID=\"0\" chunkType=\"0\"/>");
    ApiParameterReader reader(exec.data(), exec.size() - 1);
    Addr addr;
    EXPECT_STREQ(reader.readExec(&addr), "createLogicalDrive");
    reader.init(param.data(), param.size() - 1);
    LogicalDriveSpec spec;
    reader.readLogicalDriveSpec(spec);
    EXPECT_EQ(spec.raidLevel, 1);
    EXPECT_EQ(spec.getChunkCount(), 1u);
}

TEST(ApiParameterReaderTest, TracesUnderTheDebugMask) {
    std::vector<char> text = textOf("<exec/>");
    // Capturing begins before the mask is set, so the first constructor line is caught as well.
    testing::internal::CaptureStderr();
    setDebugMaskValue(kDebugConstruct | kDebugDestruct);
    { ApiParameterReader reader(text.data(), text.size() - 1); }
    // Cleared only after the inner block has destroyed the reader, or the two destructor lines
    // would be missing; cleared at all so that tests run afterwards do not trace. The expected
    // text also fixes the order: the SimpleXmlReader part is constructed first and destroyed last.
    setDebugMaskValue(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Constructing SimpleXmlReader\nConstructing ApiParameterReader\n"
              "Destructing ApiParameterReader\nDestructing SimpleXmlReader\n");
}

}  // namespace
