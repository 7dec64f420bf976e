// Every text the Kyx writers produce, byte for byte: attribute formats and escaping, param lines, status
// elements and task XML. Other programs parse these texts, so each case pins one exact output.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/Task.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

namespace {

// Pins the writers' output through a table in which each case pairs a function that writes into an
// ApiXmlWriter with the exact text expected. The small helpers build addresses, tasks and byte
// ranges for these cases. A parameterized test runs every case twice, into a growing buffer and
// into a fixed one, and requires the same text from both. Separate tests cover what a single text
// can't show: the range of escaped bytes, the copying of tasks and the trace output of
// construction and destruction.
Addr addrOf(uint32_t adapter, uint32_t array, uint32_t logicalDrive, uint32_t channel, uint32_t device,
            uint32_t chunk) {
    Addr a(adapter, array, logicalDrive, channel, device);
    a.setChunkID(chunk);
    return a;
}

// Marks an id as unset, and unset ids are left out of the XML. Zero is a real id: a channel of 0
// is written as channelID="0".
constexpr uint32_t U = Addr::kUnset;

// Sets every field, so nothing keeps its default; a fresh task, for example, starts with priority
// 2. Type and state are signed and may be negative, the other numbers are unsigned.
Task taskOf(const Addr& addr, int32_t type, int32_t state, uint32_t id, uint32_t priority, uint32_t percent,
            uint32_t info) {
    Task t;
    t.setAddr(addr);
    t.setTaskType(type);
    t.setTaskState(state);
    t.setTaskID(id);
    t.setTaskPriority(priority);
    t.setPercentComplete(percent);
    t.setFurtherInformation(info);
    return t;
}

// Gives the bytes from first to last, both included. Callers start at 1 when they pass the result
// on as a C string, because a zero byte would end it at once.
std::string bytes(int from, int to) {
    std::string s;
    // The counter is an int so that the loop can end after 255; a char could not count past its
    // own largest value.
    for (int c = from; c <= to; ++c) s += static_cast<char>(c);
    return s;
}

// One row of the table. The function is called more than once, so it must write the same text each
// time and keep no state between calls.
struct TextCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::function<void(ApiXmlWriter&)> write;
    std::string text;
};

// Expected texts can be worked out byte by byte. For bytes 1 to 31, the first 8 become spaces, 9
// and 10 stay as tab and line feed, 11 and 12 become spaces, 13 stays as return, and 14 to 31
// become 18 spaces: 8 + 2 + 2 + 1 + 18 = 31. Counted text limits the source bytes and not the
// output, so a count of 2 on "<<<" yields two whole entities. Text in a param line, unlike
// attribute text, is written unescaped.
std::vector<TextCase> textCases() {
    return {
        // Row 1: the ids that are set, in a fixed order.
        {"AddrControllerAndDevice", [](ApiXmlWriter& w) { w.writeAddr(Addr(1, U, U, U, 3)); },
         " adapterID=\"1\" deviceID=\"3\""},
        {"AddrEveryId", [](ApiXmlWriter& w) { w.writeAddr(addrOf(6, 5, 4, 3, 2, 1)); },
         " adapterID=\"6\" arrayID=\"5\" logicalDriveID=\"4\" channelID=\"3\" deviceID=\"2\" chunkID=\"1\""},
        {"AddrNoId", [](ApiXmlWriter& w) { w.writeAddr(Addr()); }, ""},
        {"AddrLargestIds", [](ApiXmlWriter& w) { w.writeAddr(Addr(0xFFFFFFFF, 0x7FFFFFFE, U, 0, U)); },
         " adapterID=\"4294967295\" arrayID=\"2147483646\" channelID=\"0\""},
        // Row 2: counted text.
        {"CountedTextCut", [](ApiXmlWriter& w) { w.writeCountedText("n", 3, "abcdef"); }, " n=\"abc\""},
        {"CountedTextStopsAtNul", [](ApiXmlWriter& w) { w.writeCountedText("n", 10, "ab\0cd"); }, " n=\"ab\""},
        {"CountedTextCountsSourceBytes", [](ApiXmlWriter& w) { w.writeCountedText("n", 2, "<<<"); },
         " n=\"&lt;&lt;\""},
        {"CountedTextUnterminatedField",
         [](ApiXmlWriter& w) {
             // Four characters without a closing zero byte, so the count alone must stop the
             // reading. The count is the size of the array; a larger one would read past its end.
             const char field[4] = {'W', 'D', 'C', '1'};
             w.writeCountedText("model", sizeof field, field);
         },
         " model=\"WDC1\""},
        {"CountedTextNone", [](ApiXmlWriter& w) { w.writeCountedText("n", 5, nullptr); }, " n=\"\""},
        // Row 3 and the escaping.
        {"TextEscapesMarkup", [](ApiXmlWriter& w) { w.writeText("name", "a<b & 'c'"); },
         " name=\"a&lt;b &amp; &apos;c&apos;\""},
        {"TextEscapesQuotesAndGreaterThan", [](ApiXmlWriter& w) { w.writeText("t", "\"x\">"); },
         " t=\"&quot;x&quot;&gt;\""},
        {"TextHighByteAndBellBecomeSpaces", [](ApiXmlWriter& w) { w.writeText("t", "caf\xE9\x07" "!"); },
         " t=\"caf  !\""},
        {"TextKeepsTabLineFeedReturn", [](ApiXmlWriter& w) { w.writeText("t", "a\tb\nc\rd"); },
         " t=\"a\tb\nc\rd\""},
        {"TextControlBytes", [](ApiXmlWriter& w) { w.writeText("t", bytes(1, 31).c_str()); },
         " t=\"" + std::string(8, ' ') + "\t\n  \r" + std::string(18, ' ') + "\""},
        {"TextPrintableBytesUnchanged", [](ApiXmlWriter& w) { w.writeText("t", "az AZ 09 !#$%()*+,-./:;=?@[\\]^_`{|}~\x7F"); },
         " t=\"az AZ 09 !#$%()*+,-./:;=?@[\\]^_`{|}~\x7F\""},
        {"TextBytesAbove127", [](ApiXmlWriter& w) { w.writeText("t", bytes(128, 255).c_str()); },
         " t=\"" + std::string(128, ' ') + "\""},
        {"TextNone", [](ApiXmlWriter& w) { w.writeText("t", nullptr); }, " t=\"\""},
        {"NameWrittenAsGiven", [](ApiXmlWriter& w) { w.writeText("a&b", "v"); }, " a&b=\"v\""},
        // Rows 4 to 11.
        {"BoolTrue", [](ApiXmlWriter& w) { w.writeBool("ok", true); }, " ok=\"true\""},
        {"BoolFalse", [](ApiXmlWriter& w) { w.writeBool("ok", false); }, " ok=\"false\""},
        {"CharPlain", [](ApiXmlWriter& w) { w.writeChar("c", 'x'); }, " c=\"x\""},
        {"CharEscaped", [](ApiXmlWriter& w) { w.writeChar("c", '&'); }, " c=\"&amp;\""},
        {"CharNul", [](ApiXmlWriter& w) { w.writeChar("c", '\0'); }, " c=\" \""},
        {"CharHigh", [](ApiXmlWriter& w) { w.writeChar("c", '\xE9'); }, " c=\" \""},
        {"Double", [](ApiXmlWriter& w) { w.writeDouble("d", 2.5); }, " d=\"2.5\""},
        {"Unsigned64", [](ApiXmlWriter& w) { w.writeUnsigned64("size", 4294967295u); }, " size=\"4294967295\""},
        {"Unsigned64Largest", [](ApiXmlWriter& w) { w.writeUnsigned64("size", UINT64_MAX); },
         " size=\"18446744073709551615\""},
        {"Signed64MinusOne", [](ApiXmlWriter& w) { w.writeSigned64("s", -1); }, " s=\"-1\""},
        {"Signed64Smallest", [](ApiXmlWriter& w) { w.writeSigned64("s", INT64_MIN); }, " s=\"-9223372036854775808\""},
        {"ByteList",
         [](ApiXmlWriter& w) {
             // Each byte becomes two lower-case hex digits with one space between bytes, so 0x0A
             // gives "0a" with its leading zero.
             const uint8_t b[] = {0x00, 0x0A, 0xFF};
             w.writeBytes("sense", b, 3);
         },
         " sense=\"00 0a ff\""},
        {"ByteListEmptyThenDecimalAgain",
         [](ApiXmlWriter& w) {
             const uint8_t b[] = {0xAB};
             // A count of 0 gives an empty value even though the pointer is valid.
             w.writeBytes("none", b, 0);
             w.writeBytes("one", b, 1);
             // Written straight after a hex list to show that the number base does not carry over:
             // 255 must come out as "255" and not as "ff".
             w.writeUnsigned("n", 255);
         },
         " none=\"\" one=\"ab\" n=\"255\""},
        {"Unsigned32", [](ApiXmlWriter& w) { w.writeUnsigned("u", 4294967295u); }, " u=\"4294967295\""},
        {"Signed32", [](ApiXmlWriter& w) { w.writeSigned("s", INT32_MIN); }, " s=\"-2147483648\""},
        // Param lines.
        {"ParamUnsigned", [](ApiXmlWriter& w) { w.writeParam("count", uint64_t{4}); }, "<param count=\"4\"/>\n"},
        {"ParamUnsignedLong", [](ApiXmlWriter& w) { w.writeParam("count", 4000000000ul); },
         "<param count=\"4000000000\"/>\n"},
        {"ParamBool", [](ApiXmlWriter& w) { w.writeParam("paused", true); }, "<param paused=\"true\"/>\n"},
        {"ParamTextRaw", [](ApiXmlWriter& w) { w.writeParam("name", "a<b"); }, "<param name=\"a<b\"/>\n"},
        {"ParamTextNone", [](ApiXmlWriter& w) { w.writeParam("name", static_cast<const char*>(nullptr)); },
         "<param name=\"\"/>\n"},
        // Status elements.
        {"Api", [](ApiXmlWriter& w) { w.writeApiResult("KyxGetTaskDetails(x,x,x)", -5); },
         "<api method=\"KyxGetTaskDetails(x,x,x)\" returnCode=\"-5\"/>"},
        {"ApiWithoutMethod", [](ApiXmlWriter& w) { w.writeApiResult(nullptr, 1); }, "<api returnCode=\"1\"/>"},
        {"BadParam", [](ApiXmlWriter& w) { w.writeBadParam("Must pass in fix variable", 0); },
         "<badParam description=\"Must pass in fix variable\" value=\"0\"/>"},
        {"BadParamWithoutDescription", [](ApiXmlWriter& w) { w.writeBadParam(nullptr, -3); },
         "<badParam value=\"-3\"/>"},
        {"Misc", [](ApiXmlWriter& w) { w.writeMisc(4294967295u, -1); }, "<misc u32=\"4294967295\" s32=\"-1\"/>"},
        {"StatusSequence",
         [](ApiXmlWriter& w) {
             // Status elements follow each other without a line break, whereas every param line
             // ends with one.
             w.writeApiResult("KyxOpen", 1);
             w.writeMisc(2, 3);
         },
         "<api method=\"KyxOpen\" returnCode=\"1\"/><misc u32=\"2\" s32=\"3\"/>"},
        // Task XML.
        {"FreshTask", [](ApiXmlWriter& w) { Task().writeXml(w); },
         "<task taskType=\"0\" taskState=\"0\" taskID=\"0\" taskPriority=\"2\" percentComplete=\"0\" "
         "furtherInformation=\"0\"/>"},
        {"TaskOfLogicalDrive", [](ApiXmlWriter& w) { taskOf(Addr(0, U, 1, U, U), 4, -1, 7, 1, 45, 2).writeXml(w); },
         "<task adapterID=\"0\" logicalDriveID=\"1\" taskType=\"4\" taskState=\"-1\" taskID=\"7\" taskPriority=\"1\" "
         "percentComplete=\"45\" furtherInformation=\"2\"/>"},
        {"EmptyTaskCollection", [](ApiXmlWriter& w) { TaskCollection().writeXml(w); },
         "<TaskCollection>\n</TaskCollection>\n"},
        {"TaskCollection",
         [](ApiXmlWriter& w) {
             // The collection adds the indent of 4 spaces and the line break around each task,
             // since a task written by itself has neither. The tasks passed in are temporaries, so
             // the collection has to hold its own copies by the time it writes them.
             TaskCollection tasks;
             tasks.add(taskOf(Addr(0, U, 2, U, U), 1, 2, 3, 2, 50, 0));
             // Covers the edges of a task's fields: channel 0 is written because it is set, while
             // the unset array and logical drive are left out, and the largest 32-bit value
             // appears as 4294967295 and not as -1.
             tasks.add(taskOf(Addr(1, U, U, 0, 4), 8, 4, 9, 0, 100, 4294967295u));
             tasks.writeXml(w);
         },
         "<TaskCollection>\n"
         "    <task adapterID=\"0\" logicalDriveID=\"2\" taskType=\"1\" taskState=\"2\" taskID=\"3\" taskPriority=\"2\" "
         "percentComplete=\"50\" furtherInformation=\"0\"/>\n"
         "    <task adapterID=\"1\" channelID=\"0\" deviceID=\"4\" taskType=\"8\" taskState=\"4\" taskID=\"9\" "
         "taskPriority=\"0\" percentComplete=\"100\" furtherInformation=\"4294967295\"/>\n"
         "</TaskCollection>\n"},
    };
}

// Serves the parameterized test alone. The plain tests below share its name but not its class, and
// they run as a suite of their own, without the "Texts/" prefix.
class XmlTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(XmlTextTest, WritesExactly) {
    const TextCase& c = GetParam();
    // Size 0 without a buffer selects the growing buffer, which gives the reference result free of
    // any size limit.
    ApiXmlWriter growable(0);
    c.write(growable);
    EXPECT_EQ(std::string(growable.getStream().terminate()), c.text);

    // The same text through a caller's buffer just large enough for it and its spare bytes.
    std::string buffer(c.text.size() + 4, '#');
    ApiXmlWriter fixed(buffer.data(), static_cast<int32_t>(buffer.size()));
    c.write(fixed);
    EXPECT_FALSE(fixed.getStream().isOverflow());
    EXPECT_EQ(std::string(fixed.getStream().terminate()), c.text);
}

// The table is built when the tests are registered, and each row's name is taken over as the
// test's suffix. A failing case can therefore be run by itself under its name.
INSTANTIATE_TEST_SUITE_P(Texts, XmlTextTest, testing::ValuesIn(textCases()),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Sends every byte value through the text writers and checks the result for bytes that plain ASCII
// XML can't hold.
TEST(XmlTextTest, EveryEscapedTextIsPlainAscii) {
    // Starts at 1 because both calls below take a C string. The value 0 is covered by the loop
    // over writeChar.
    std::string all = bytes(1, 255);
    ApiXmlWriter writer(0);
    writer.writeText("t", all.c_str());
    // The count of 255 equals the length of the string, so the cut does not hide any byte.
    writer.writeCountedText("c", 255, all.c_str());
    for (int c = 0; c < 256; ++c) writer.writeChar("x", static_cast<char>(c));
    const std::string text = writer.getStream().terminate();
    // Read as unsigned, since a byte above 127 in a signed char would be negative and pass the
    // check for less than 128.
    for (unsigned char c : text) {
        ASSERT_LT(c, 128);
        ASSERT_TRUE(c >= 32 || c == '\t' || c == '\n' || c == '\r') << int(c);
    }
}

TEST(XmlTextTest, TaskCopiesCarryEveryField) {
    // The six numbers after the address all differ, so a copy that mixed up two fields would fail.
    // The negative type also shows that its sign survives.
    Task original = taskOf(Addr(3, U, U, 1, 2), -7, 5, 11, 3, 99, 8);
    Task copy(original);
    // Built first and assigned on the next line, so that the assignment operator runs; an
    // initializer would use the copy constructor again.
    Task assigned;
    assigned = original;
    TaskCollection tasks;
    tasks.add(original);
    // Copies the whole collection, which puts the task through one more copy than the other two
    // objects.
    TaskCollection copied(tasks);
    for (const Task* t : {&copy, &assigned, &copied.getTask(0)}) {
        EXPECT_EQ(t->getAddr(), Addr(3, U, U, 1, 2));
        EXPECT_EQ(t->getTaskType(), -7);
        EXPECT_EQ(t->getTaskState(), 5);
        EXPECT_EQ(t->getTaskID(), 11u);
        EXPECT_EQ(t->getTaskPriority(), 3u);
        EXPECT_EQ(t->getPercentComplete(), 99u);
        EXPECT_EQ(t->getFurtherInformation(), 8u);
    }
    EXPECT_EQ(copied.getTaskCount(), 1u);
}

// The expected order is that of C++ construction: the buffer first, then the stream and the
// attribute writer, the complete writer last, and the exact reverse on destruction.
TEST(XmlTextTest, ConstructorsAndDestructorsTraceUnderTheDebugMask) {
    testing::internal::CaptureStderr();
    // Set after the capture has begun and before the writer is built, because the constructors
    // write their lines as they run.
    setDebugMaskValue(kDebugConstruct | kDebugDestruct);
    {
        // The inner block ends the writer's life while the mask is still set. Without it the four
        // destructor lines would be missing.
        ApiXmlWriter writer(0);
    }
    // The mask outlives the test, so it is put back to 0. The writer that follows must leave no
    // line in the captured text.
    setDebugMaskValue(0);
    { ApiXmlWriter quiet(0); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Constructing DynamicBuffer\nConstructing VStream\nConstructing XmlAttributeWriter\n"
              "Constructing ApiXmlWriter\nDestructing ApiXmlWriter\nDestructing XmlAttributeWriter\n"
              "Destructing VStream\nDestructing DynamicBuffer\n");
}

}  // namespace
