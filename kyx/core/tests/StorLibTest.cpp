// The library object: routing of the typed operations to a method of a node, the status read back into a
// Ret, execute over caller buffers, the configuration text and the diagnostic logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingMethods.h"
#include "TestTree.h"
#include "kyx/core/StorLibC.h"
#include "kyx/core/SystemC.h"
#include "platform/machine_root.h"

using testtree::addrOf;
using testtree::Id;
using testtree::Node;
using testtree::textOf;

namespace {

// Leaves a part of an address open in addrOf. addrOf(0, U, U, 1, 2) names device 2 on channel 1 of
// controller 0, and the third place takes a logical drive, as in addrOf(0, U, 3, U, U).
constexpr uint32_t U = Addr::kUnset;

// The library with a system of one controller (0) that carries every recording method, a channel and a
// drive without methods. Its library-level methods record into the same log.
struct Library {
    // Passes the library two factories for its own methods. buildConfig records into build and
    // getControllerCount into calls, so a test can make one fail without touching the other and
    // can check their logs apart.
    explicit Library(bool withSystem = true)
        : lib([this](StorObjectC* owner) { return new recording::RecBuildConfigMethod(owner, build); },
              [this](StorObjectC* owner) {
                  return new recording::RecGetControllerCountMethod(owner, calls);
              }) {
        // Without a system the node pointers stay null, so such a test may use lib but not
        // controller, channel or drive.
        if (!withSystem) return;
        system = new SystemC(&lib);
        lib.setSystem(system);
        controller = new Node(system, "Controller", Id::Adapter, 0);
        // Methods go on the controller alone. The channel and the drive can be found but answer no
        // operation, which lets the tests tell a missing method (-1) from a missing node (-12).
        recording::registerAll(controller, calls);
        channel = new Node(controller, "Channel", Id::Channel, 1);
        drive = new Node(channel, "HardDrive", Id::Device, 2);
    }
    // Both records are declared before lib because the recording methods refer to them: members
    // are destroyed in reverse order, so the records outlive the library.
    recording::Calls calls;
    recording::Calls build;
    KyxStorLibC lib;
    SystemC* system = nullptr;
    Node* controller = nullptr;
    Node* channel = nullptr;
    Node* drive = nullptr;
};

// Tests reach the log files through the platform's path mapping, so they look at the same place
// the library writes to.
std::string logPath(const char* windowsPath) { return stor::platform::resolvePath(windowsPath); }

// Replaces a log left by an earlier test with the given text. The file has to exist beforehand for
// the library to log at all, so a test that expects log lines must call this first.
void createLog(const char* windowsPath, const std::string& text = "") {
    const std::string path = logPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string.
std::string readLog(const char* windowsPath) {
    std::ifstream in(logPath(windowsPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the digits of a negative code printed as unsigned long, whose width depends on the
// platform: -14 is 18446744073709551602 where long has 64 bits.
std::string unsignedText(long code) { return std::to_string(static_cast<unsigned long>(code)); }

// Shows how an operation ends at the different stages: -12 when the system or the node is missing,
// -1 when the node lacks the method, -13 when the method throws, and otherwise the method's own
// result with the numbers from its status.
TEST(StorLibTest, Routing) {
    struct Case {
        const char* what;
        bool withSystem;
        std::function<Ret(Library&)> call;
        int result;
        // Status text the recording method hands back; it must have no effect on the Ret when the
        // method is not reached or throws.
        std::string status;
        bool raise;
        Ret expected;
        // Calls the methods recorded; empty means that none was reached.
        std::string log;
    };
    // Builds the expected Ret. Numbers that are not given are 0, which is what a status without
    // them must leave.
    auto ret = [](int code, int32_t api = 0, uint32_t u = 0, int32_t s = 0) {
        Ret r(code);
        r.setAPIReturn(api);
        r.setUnsignedReturn(u);
        r.setSignedReturn(s);
        return r;
    };
    // The status is read as far as it goes. With "s3" cut off, u32 is still 16 and the signed
    // number stays 0; with the unquoted u32=16, returnCode 4 from the element before it is kept.
    // The method's own result survives in both cases. The hexadecimal "0x10" comes back as 16.
    const Case cases[] = {
        {"no system", false, [](Library& l) { return l.lib.setAlarmState(Addr(0), EnumAlarmState(1)); }, 0,
         "", false, ret(-12), ""},
        {"no node", true, [](Library& l) { return l.lib.syncRescan(Addr(3)); }, 0, "", false, ret(-12), ""},
        {"no method", true,
         [](Library& l) { return l.lib.setAlarmState(addrOf(0, U, U, 1, 2), EnumAlarmState(1)); }, 0,
         "<api returnCode=\"9\"/>", false, ret(-1), ""},
        {"a throwing method", true, [](Library& l) { return l.lib.syncRescan(Addr(0)); }, 0,
         "<api returnCode=\"9\"/>", true, ret(-13), "syncRescan()"},
        {"status read back", true, [](Library& l) { return l.lib.setAlarmState(Addr(0), EnumAlarmState(2)); },
         5, "<api method=\"setAlarmState\" returnCode=\"-3\"/><misc u32=\"0x10\" s32=\"-2\"/>", false,
         ret(5, -3, 16, -2), "setAlarmState(2)"},
        {"a status cut inside an element", true, [](Library& l) { return l.lib.deleteLogicalDrive(Addr(0)); },
         0, "<api returnCode=\"-3\"/><misc u32=\"16\" s3", false, ret(0, -3, 16), "deleteLogicalDrive()"},
        {"a malformed status", true, [](Library& l) { return l.lib.deleteLogicalDrive(Addr(0)); }, 1,
         "<api returnCode=\"4\"/><misc u32=16/>", false, ret(1, 4), "deleteLogicalDrive()"},
        {"the spare count", true, [](Library& l) { return l.lib.testAllSpares(Addr(0)); }, 0, "", false,
         ret(0, 0, 7), "testAllSpares(out)"},
        {"deleteArray is deleteDiskSet", true, [](Library& l) { return l.lib.deleteArray(Addr(0)); }, 3, "",
         false, ret(3), "deleteDiskSet()"},
        {"snapshot with the target address", true,
         [](Library& l) { return l.lib.createSnapshot(Addr(0), Addr(1), true); }, 0, "", false, ret(0),
         "createSnapshot(0.-.-.-.-.-, 1.-.-.-.-.-, true)"},
        {"task priority", true,
         [](Library& l) { return l.lib.setTaskPriority(Addr(0), 9, EnumPriorityLevel(1)); }, 0, "", false,
         ret(0), "setTaskPriority(9, 1)"},
    };
    for (const Case& c : cases) {
        // A fresh library per case keeps logs and settings from leaking into the next one.
        Library l(c.withSystem);
        l.calls.result = c.result;
        l.calls.status = c.status;
        l.calls.raise = c.raise;
        const Ret r = c.call(l);
        EXPECT_EQ(r, c.expected) << c.what << ": got " << r.getReturn() << " api " << r.getAPIReturn();
        EXPECT_EQ(l.calls.log, c.log) << c.what;
    }
}

TEST(StorLibTest, EventAndTaskDataOverflow) {
    Library l;
    // "<data/>" needs seven characters and a NUL, so six bytes overflow and the 16 used further
    // down suffice.
    char small[6];
    ApiXmlWriter data(small, sizeof small);
    EXPECT_EQ(l.lib.getEvents(Addr(0), 0, data).getReturn(), -14);
    EXPECT_EQ(l.lib.getTasks(Addr(0), data).getReturn(), -14);
    // A failing method keeps its own result.
    l.calls.result = 2;
    // The writer is still too small here, yet 2 wins over -14: overflow is reported only for a
    // method that succeeded.
    EXPECT_EQ(l.lib.getTasks(Addr(0), data).getReturn(), 2);

    char room[16];
    ApiXmlWriter fits(room, sizeof room);
    l.calls.result = 0;
    EXPECT_EQ(l.lib.getEvents(Addr(0), 0, fits).getReturn(), 0);
    EXPECT_STREQ(room, "<data/>");
}

TEST(StorLibTest, ControllerLogCleanedUpWhenTheMethodThrows) {
    Library l;
    l.calls.raise = true;
    // Filled beforehand so that the checks can see the buffer and the length being reset, not
    // merely left alone.
    char buffer[8] = "junk";
    unsigned long length = 8;
    EXPECT_EQ(l.lib.getControllerLog(Addr(0), EnumLogTypeRequest(1), buffer, length).getReturn(), -13);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(length, 0UL);
    // Cleaning up after the exception must cope with a null buffer and not write the terminating
    // NUL through it.
    EXPECT_EQ(l.lib.getControllerLog(Addr(0), EnumLogTypeRequest(1), nullptr, length).getReturn(), -13);
}

TEST(StorLibTest, LibraryLevelOperations) {
    Library l;
    // Starts at a value no call returns, so 7 must come from the method. The failing call then has
    // to replace that 7 with 0 and not leave an old count behind.
    unsigned long count = 99;
    EXPECT_EQ(l.lib.getControllerCount(count).getReturn(), 0);
    EXPECT_EQ(count, 7UL);
    l.calls.result = 4;
    EXPECT_EQ(l.lib.getControllerCount(count).getReturn(), 4);
    EXPECT_EQ(count, 0UL);

    // The result and the status of buildConfig travel through the separate build record, while
    // calls still holds the failing result 4.
    l.build.result = 6;
    l.build.status = "<misc u32=\"1\" s32=\"2\"/>";
    const Ret built = l.lib.buildSystemConfig();
    EXPECT_EQ(built.getReturn(), 6);
    EXPECT_EQ(built.getSignedReturn(), 2);

    // The base class, built without factories, has neither library-level method and so answers -1.
    StorLibC plain;
    EXPECT_EQ(plain.buildSystemConfig().getReturn(), -1);
    EXPECT_EQ(plain.getControllerCount(count).getReturn(), -1);

    // Set to true so that the check below proves both failing calls leave the caller's variable
    // alone.
    bool answer = true;
    EXPECT_EQ(l.lib.supportsMethod(Addr(0), "syncRescan", answer).getReturn(), -1);
    EXPECT_EQ(l.lib.supportsMethod(Addr(5), "syncRescan", answer).getReturn(), -12);
    EXPECT_TRUE(answer);

    // Undoes the failing result set above, which would otherwise reach createLogicalDrive.
    l.calls.result = 0;
    // A null text is refused with -2 before a method runs, and the reason is left in the library's
    // status writer.
    EXPECT_EQ(l.lib.createLogicalDriveFromXml(Addr(0), nullptr).getReturn(), -2);
    EXPECT_EQ(textOf(l.lib.getStatusWriter()),
              "<badParam description=\"NULL xml buffer (pXmlBuffer)\" value=\"0\"/>");
    // Two param elements fill one specification: the first gives the RAID level, the second the
    // name. The stripe size of 1 in the log is not in the request. Since reading changes the text
    // it works on, the library must parse a copy, and the request is compared again afterwards.
    const char request[] = "<param raidLevel=\"5\"/><param logicalName=\"Big\"/>";
    EXPECT_EQ(l.lib.createLogicalDriveFromXml(Addr(0), request).getReturn(), 0);
    // The first two entries come from the count calls above; the null request added none.
    EXPECT_EQ(l.calls.log,
              "getControllerCount(out);getControllerCount(out);createLogicalDrive(raid 5 stripe 1 "
              "name 'Big' chunks [])");
    EXPECT_STREQ(request, "<param raidLevel=\"5\"/><param logicalName=\"Big\"/>");
    EXPECT_EQ(l.lib.createLogicalDriveFromXml(Addr(4), request).getReturn(), -12);
    EXPECT_EQ(l.lib.createLogicalDriveFromXml(addrOf(0, U, U, 1, 2), request).getReturn(), -1);
}

TEST(StorLibTest, NamesAndReplacingTheSystem) {
    Library l;
    EXPECT_TRUE(l.lib.isInstanceOf("KyxStorLib"));
    EXPECT_TRUE(l.lib.isInstanceOf("StorLib"));
    EXPECT_TRUE(l.lib.isInstanceOf("StorObject"));
    EXPECT_STREQ(l.lib.serializedName(), "StorLib");

    ApiXmlWriter writer(0);
    l.lib.writeTree(writer, 4, 0);
    const std::string text = textOf(writer);
    // Keeps the first two lines: the inner find locates the first newline, the outer one the
    // second, and the last + 1 includes it.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "<StorLib typeName=\"KyxStorLib\" attachmentType=\"none\" version=\"1.95-2\">\n"
              "    <System typeName=\"System\" attachmentType=\"none\">\n");

    // Created without a parent, so setSystem itself has to link both directions: the library's
    // child list must hold just this system, and its parent must become the library.
    auto* next = new SystemC(nullptr);
    l.lib.setSystem(next);
    EXPECT_EQ(l.lib.getSystem(), next);
    EXPECT_EQ(l.lib.getChildList(), (StorObjectC::Children{next}));
    EXPECT_EQ(next->getParent(), &l.lib);
    // The new system has no controller, so an address that worked before is no longer found.
    EXPECT_EQ(l.lib.syncRescan(Addr(0)).getReturn(), -12);
}

struct ExecCase {
    const char* what;
    const char* exec;  // null: no exec text
    const char* param;
    // A capacity of 0 makes the test pass a null pointer for that buffer; the same goes for
    // statusCapacity.
    unsigned long dataCapacity;
    unsigned long statusCapacity;
    int expected;
    std::string data;
    std::string status;
    bool withSystem = true;
    bool raise = false;
};

// Execute has codes of its own beside the routed ones: -16 when no exec element with a method is
// found, -2 for malformed text or a refused parameter, -14 when the data does not fit and -15 when
// the status does not. Without a system it answers -1, where the typed operations give -12.
TEST(StorLibTest, Execute) {
    const std::string fullTree =
        "<StorLib typeName=\"KyxStorLib\" attachmentType=\"none\" version=\"1.95-2\">\n"
        "    <System typeName=\"System\" attachmentType=\"none\">\n"
        "        <Controller typeName=\"Controller\" attachmentType=\"none\">\n"
        "            <Channel typeName=\"Channel\" attachmentType=\"none\">\n"
        "                <HardDrive typeName=\"HardDrive\" attachmentType=\"none\"/>\n"
        "            </Channel>\n"
        "        </Controller>\n"
        "    </System>\n"
        "</StorLib>\n";
    // In the overflow cases 20 bytes are too few for the 29 characters of data or the 23 of
    // status, and both outputs then come back empty, including the one that would have fitted.
    // getObjectTree works without a system because the library itself carries it.
    const ExecCase cases[] = {
        {"no exec text", nullptr, "", 64, 64, -16, "", ""},
        {"no method", "<exec adapterID=\"0\"/>", "", 64, 64, -16, "", ""},
        {"not an exec element", "<param method=\"syncRescan\"/>", "", 64, 64, -16, "", ""},
        {"malformed exec", "<exec method=syncRescan/>", "", 64, 64, -2, "", ""},
        {"malformed param", "<exec method=\"setAlarmState\" adapterID=\"0\"/>", "<param alarmStateIN=x/>", 64,
         64, -2, "", ""},
        {"no tree", "<exec method=\"syncRescan\" adapterID=\"0\"/>", "", 64, 64, -1, "", "", false},
        {"no tree, library method", "<exec method=\"getObjectTree\"/>", "", 4096, 64, 0,
         "<StorLib typeName=\"KyxStorLib\" attachmentType=\"none\" version=\"1.95-2\"/>\n", "", false},
        {"no tree, unknown method", "<exec method=\"syncRescan\"/>", "", 64, 64, -1, "", "", false},
        {"no node", "<exec method=\"syncRescan\" adapterID=\"7\"/>", "", 64, 64, -12, "", ""},
        {"no such method", "<exec method=\"sync\" adapterID=\"0\"/>", "", 64, 64, -1, "", ""},
        {"the library's own tree", "<exec method=\"getObjectTree\"/>", nullptr, 4096, 64, 0, fullTree, ""},
        {"a system method", "<exec method=\"enumMethods\"/>", "", 4096, 64, 0,
         "<method name=\"buildConfig\" destructive=\"false\" validInContext=\"true\"/>\n"
         "<method name=\"enumMethods\" destructive=\"false\" validInContext=\"true\"/>\n"
         "<method name=\"getControllerCount\" destructive=\"false\" validInContext=\"true\"/>\n"
         "<method name=\"getObject\" destructive=\"false\" validInContext=\"true\"/>\n"
         "<method name=\"getObjectTree\" destructive=\"false\" validInContext=\"true\"/>\n",
         ""},
        {"a node's method with status", "<exec method=\"setDeviceState\" adapterID=\"0\"/>",
         "<param x=\"1\"/>", 64, 128, -2, "",
         "<badParam description=\"Must pass in deviceState variable\" value=\"0\"/>"},
        {"data and status", "<exec method=\"getControllerCount\" adapterID=\"0\"/>", "", 64, 64, 0,
         "<param controllerCount=\"7\"/>\n", "<misc u32=\"1\" s32=\"1\"/>"},
        {"data overflow", "<exec method=\"getControllerCount\" adapterID=\"0\"/>", "", 20, 64, -14, "", ""},
        {"status overflow", "<exec method=\"getControllerCount\" adapterID=\"0\"/>", "", 64, 20, -15, "", ""},
        {"no data buffer", "<exec method=\"getEvents\" adapterID=\"0\"/>", "", 0, 64, -14, "", ""},
        {"no data buffer, D method", "<exec method=\"deleteLogicalDrive\" adapterID=\"0\"/>", "", 0, 64, -14,
         "", ""},
        {"no status buffer", "<exec method=\"getControllerCount\" adapterID=\"0\"/>", "", 64, 0, -15, "", ""},
        {"no output needs no buffers", "<exec method=\"syncRescan\" adapterID=\"0\"/>", "", 0, 0, 0, "", "",
         true, false},
        {"a throwing method", "<exec method=\"syncRescan\" adapterID=\"0\"/>", "", 64, 64, -13, "", "", true,
         true},
    };
    for (const ExecCase& c : cases) {
        Library l(c.withSystem);
        l.calls.status = "<misc u32=\"1\" s32=\"1\"/>";
        l.calls.raise = c.raise;
        // The status of the "no output" case must stay empty.
        if (c.statusCapacity == 0 && c.dataCapacity == 0) l.calls.status.clear();
        // A null text becomes an empty string just to give a size of 0; the call below still
        // passes the null pointer.
        const std::string exec = c.exec ? c.exec : "";
        const std::string param = c.param ? c.param : "";
        // Texts without a NUL behind them: the library reads only its own copies.
        std::vector<char> execText(exec.begin(), exec.end());
        std::vector<char> paramText(param.begin(), param.end());
        // Lies just behind the length passed to execute. It also gives an empty text a real
        // address, so empty and null stay different inputs.
        execText.push_back('#');
        paramText.push_back('#');
        // The extra byte keeps the terminator checks below in bounds, and the '?' filling shows
        // that a NUL found there was written by execute.
        std::vector<char> data(c.dataCapacity + 1, '?'), status(c.statusCapacity + 1, '?');
        // In and out: the capacity goes in, and the length of the text without its NUL comes back.
        unsigned long dataLength = c.dataCapacity, statusLength = c.statusCapacity;
        const int result = l.lib.execute(c.exec ? execText.data() : nullptr, exec.size(),
                                         c.param ? paramText.data() : nullptr, param.size(),
                                         c.dataCapacity ? data.data() : nullptr, &dataLength,
                                         c.statusCapacity ? status.data() : nullptr, &statusLength);
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(std::string(data.data(), dataLength), c.data) << c.what;
        EXPECT_EQ(std::string(status.data(), statusLength), c.status) << c.what;
        // The terminator is checked only when text came back, as an empty result may have no
        // buffer behind it.
        if (dataLength > 0) {
            EXPECT_EQ(data[dataLength], '\0') << c.what;
        }
        if (statusLength > 0) {
            EXPECT_EQ(status[statusLength], '\0') << c.what;
        }
        // The caller's texts must come back unchanged; end() - 1 leaves out the added '#'.
        EXPECT_EQ(std::string(execText.begin(), execText.end() - 1), exec) << c.what;
        EXPECT_EQ(std::string(paramText.begin(), paramText.end() - 1), param) << c.what;
    }
}

TEST(StorLibTest, SystemConfigIntoATooSmallWriter) {
    // The log is optional: the same overflow is run without the file, which must not be created,
    // and with it, where one entry is appended.
    for (bool withLog : {false, true}) {
        Library l;
        if (withLog)
            createLog("/var/log/storcfg.txt", "before");
        else
            std::filesystem::remove(logPath("/var/log/storcfg.txt"));
        // Shorter than the first line of the tree, so the configuration cannot fit.
        char small[32];
        ApiXmlWriter writer(small, sizeof small);
        EXPECT_EQ(l.lib.getSystemConfig(writer).getReturn(), -14);
        // The configuration is built once before it is written, even though the writing then
        // fails.
        EXPECT_EQ(l.build.log, "buildConfig()");
        if (withLog) {
            // regex_match covers the whole file: the old text stays, one entry follows with the
            // code printed as unsigned, and neither a status nor a part of the configuration comes
            // after it.
            EXPECT_TRUE(std::regex_match(
                readLog("/var/log/storcfg.txt"),
                std::regex("before\ntime=[0-9]+ret\\.getReturn\\(\\)==" + unsignedText(-14) + ", ")));
        } else {
            EXPECT_FALSE(std::filesystem::exists(logPath("/var/log/storcfg.txt")));
        }
    }
}

TEST(StorLibTest, SystemConfigText) {
    Library l;
    // Empties the log, since the checks below expect a single entry.
    createLog("/var/log/storcfg.txt");
    ApiXmlWriter writer(0);
    EXPECT_EQ(l.lib.getSystemConfig(writer).getReturn(), 0);
    const std::string text = textOf(writer);
    EXPECT_EQ(text.rfind("<StorLib typeName=\"KyxStorLib\"", 0), 0U);
    const std::string log = readLog("/var/log/storcfg.txt");
    // The entry is a time stamp followed directly by the configuration, so cutting text.size()
    // characters off the end leaves just the stamp.
    EXPECT_TRUE(std::regex_match(log.substr(0, log.size() - text.size()), std::regex("\ntime=[0-9]+")))
        << log;
    EXPECT_EQ(log.substr(log.size() - text.size()), text);

    // A failing build keeps its result 3, and the returnCode in its status becomes the API return.
    // The log then gets the result and the status in place of the configuration.
    l.build.result = 3;
    l.build.status = "<api returnCode=\"5\"/>";
    EXPECT_EQ(l.lib.getSystemConfig(writer).getReturn(), 3);
    EXPECT_EQ(l.lib.getSystemConfig(writer).getAPIReturn(), 5);
    // Searched for anywhere in the file, because entries are appended and the successful one still
    // comes first.
    EXPECT_NE(readLog("/var/log/storcfg.txt").find("ret.getReturn()==3, <api returnCode=\"5\"/>"),
              std::string::npos);
}

TEST(StorLibTest, EventAndTaskLogs) {
    Library l;
    createLog("/var/log/storevt.txt");
    createLog("/var/log/stortsk.txt");
    ApiXmlWriter data(0);
    EXPECT_EQ(l.lib.getEvents(Addr(0), 5, data).getReturn(), 0);
    l.calls.result = 2;
    l.calls.status = "<api returnCode=\"-4\"/>";
    EXPECT_EQ(l.lib.getEvents(Addr(0), 5, data).getReturn(), 2);
    // Not reached: no log line.
    EXPECT_EQ(l.lib.getEvents(Addr(9), 5, data).getReturn(), -12);
    // A success logs the data, a failure the result and the status text. The call to controller 9
    // leaves no trace.
    EXPECT_EQ(readLog("/var/log/storevt.txt"),
              "\n\nctlrNum=0<data/>\n\nctlrNum=0ret.getReturn()==2, <api returnCode=\"-4\"/>");

    l.calls.result = 0;
    // With the status cleared, the failing entry at the end of the task log stops right after its
    // comma and space.
    l.calls.status.clear();
    // Tasks can be asked of a controller, a logical drive or a device, so the last two need
    // methods of their own here.
    Node* ld = new Node(l.controller, "LogicalDrive", Id::LogicalDrive, 3);
    recording::registerAll(ld, l.calls);
    recording::registerAll(l.drive, l.calls);
    EXPECT_EQ(l.lib.getTasks(Addr(0), data).getReturn(), 0);
    EXPECT_EQ(l.lib.getTasks(addrOf(0, U, 3, U, U), data).getReturn(), 0);
    l.calls.result = -5;
    EXPECT_EQ(l.lib.getTasks(addrOf(0, U, U, 1, 2), data).getReturn(), -5);
    EXPECT_EQ(l.lib.getTasks(addrOf(0, U, U, 1, 9), data).getReturn(), -12);
    // An entry names just the address parts that were set. Each successful entry holds one
    // "<data/>" although the same writer serves all the calls, so earlier data does not pile up.
    // The failing code is printed signed here, as -5.
    EXPECT_EQ(readLog("/var/log/stortsk.txt"),
              "\n\nctlrNum=0<data/>"
              "\n\nctlrNum=0, logicalId=3<data/>"
              "\n\nctlrNum=0, busNum=1, devId=2ret.getReturn()==-5, ");
}

}  // namespace
