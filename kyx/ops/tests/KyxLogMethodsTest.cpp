// getEvents, getControllerLog and clearControllerLog on a controller built from the simulated controller
// library, through the library object as its callers reach them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/SystemC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxEvent.h"
#include "kyx/ops/KyxLibraryMethods.h"
#include "kyx/ops/KyxLogMethods.h"
#include "platform/seam_control.h"
#include "sim/kyxapi/Store.h"
#include "storlib/Addr.h"

namespace {

// The time the virtual clock is set to. It reappears as the date of polled events and as the time
// in the log header.
constexpr time_t kNow = 1700000000;

// Counts logged calls of one function since the last "clearlog". The spaces around the name make
// it match as a whole, so KyxOpenAdapter would not count KyxOpenAdapter2A. The second argument is
// a plain substring that narrows the match, which is why callers write "op=1 " with its trailing
// space, to keep op=10 out. Empty means no further condition.
size_t countCalls(const std::string& fn, const std::string& also = "") {
    // A local copy, so both iterators belong to the same sequence.
    const auto log = kyxsim::callLog();
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(" fn=" + fn + " ") != std::string::npos &&
               (also.empty() || line.find(also) != std::string::npos);
    }));
}

// The stream's text can be null, and building a string from a null pointer is undefined, so that
// case becomes an empty string.
std::string textOf(ApiXmlWriter& writer) {
    const VStream& s = writer.getStream();
    return s.getText() == nullptr ? std::string() : std::string(s.getText(), s.getLength());
}

// The default attribute names adapter 0, the single controller of the scenario. An unknown kind
// names no adapter, so its test passes an empty string.
std::string eventLine(const char* type, const char* code, const std::string& rest = " adapterID=\"0\"") {
    return "\t<event Date=\"" + std::to_string(kNow) + "\" eventType=\"" + type + "\" eventCode=\"" + code + "\"" +
           rest + "/>\n";
}

const std::string kPaused = eventLine("KYX_EM_ADAPTER_PAUSED", "0x400");
const std::string kResumed = eventLine("KYX_EM_ADAPTER_RESUMED", "0x800");

// Gives each test a newly built tree over one simulated controller, with an empty call log and a
// sleep total of 0, so that the counts in a test are its own.
class LogMethods : public ::testing::Test {
protected:
    // The order matters: the clock and the scenario must be in place before the tree is built from
    // them, and the call log and sleep total are reset last so that the building itself is not
    // counted.
    void SetUp() override {
        stor::seam::useVirtualClock(kNow);
        // The second dead drive leaves out its entry type and clock fields, which the expected log
        // shows as 0, and its serial number needs escaping. The log entry with time 0 is expected
        // with the current clock time.
        kyxsim::installScenario(
            "controller name=KYX0 product=P serial=1 nvramLog=1\n"
            "nvram time=1650000000 kind=1024\n"
            "nvram time=0 kind=32 container=3\n"
            "deaddrive deviceId=5 channelId=2 entryType=1 rtcSeconds=10 rtcMinutes=20 rtcHours=3 rtcDay=17 "
            "rtcMonth=12 rtcYear=2026 serialNumber=SN000001 vendorProductId=\"VENDOR  PRODUCT1\" "
            "failureReasonCode=0x04031100 deviceAddress=0x5000C500DEADBEEF\n"
            "deaddrive deviceId=1 channelId=0 serialNumber=\"<&>\" vendorProductId=ABCDEFGHIJKLMNOP "
            "failureReasonCode=0x02000005 deviceAddress=7\n"
            "driveerror location=0x1A3 numParityErrors=7 linkFailures=8 hwErrors=9\n");
        library.reset(newKyxStorLib());
        ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
        // The cast gives null if the first child is some other kind of node, which the next check
        // turns into a failure of the setup.
        controller = dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(0));
        ASSERT_NE(controller, nullptr);
        kyxsim::control("clearlog");
        stor::seam::resetSleepTotal();
    }
    // The tree is released while the API is still loaded, so a handle it holds can still be closed
    // through that API.
    void TearDown() override {
        library.reset();
        KyxUnloadAPI();
        stor::seam::useRealClock();
    }
    // Adds an event to the simulated controller's queue, where it waits for a poll. Events come
    // out in the order they were queued.
    static void queue(const std::string& fields) { kyxsim::control("event adapter=KYX0 " + fields); }
    template <class M>
    M* method(const char* name) {
        // The cast gives null both for a missing method and for one of another class, so a single
        // null check by the caller covers the two.
        return dynamic_cast<M*>(controller->findMethod(name));
    }
    // getControllerLog as the library object runs it.
    int log(int32_t type, std::vector<char>& buffer, unsigned long& length) {
        // The length carries the capacity in and the text length out. It is set here, so callers
        // can pass any starting value. The type is a plain integer so that tests can loop over
        // numbers.
        length = buffer.size();
        return library->getControllerLog(Addr(0), static_cast<EnumLogTypeRequest>(type), buffer.data(), length)
            .getReturn();
    }

    std::unique_ptr<KyxStorLibC> library;
    // Borrowed from the tree that the library object owns. A rebuild makes a new tree, so look the
    // controller up again before using it after one.
    KyxAdapterC* controller = nullptr;
};

// Opens the dead drive and drive error logs. The event log, type 6, has its own eventlog element
// and no such header.
std::string controllerLogHead(int type) {
    return "<ControllerLog controllerID=\"0\" type=\"" + std::to_string(type) + "\" time=\"" + std::to_string(kNow) +
           "\">\n";
}

// ---- getEvents ------------------------------------------------------------------------------------------

TEST_F(LogMethods, EveryControllerCarriesTheThreeMethods) {
    EXPECT_NE(method<KyxGetEventsMethod>("getEvents"), nullptr);
    EXPECT_NE(method<KyxGetControllerLogMethod>("getControllerLog"), nullptr);
    EXPECT_NE(method<KyxClearControllerLogMethod>("clearControllerLog"), nullptr);
}

// An empty first poll after the open is followed by one wait and one more poll, which makes two
// polls with status 336, the answer to an empty queue. Later calls poll once and return at once.
TEST_F(LogMethods, FirstPollAfterTheOpenWaitsOnceForEvents) {
    ApiXmlWriter data(256);
    EXPECT_EQ(library->getEvents(Addr(0), 0, data).getReturn(), 0);
    EXPECT_EQ(textOf(data), "<eventlog>\n</eventlog>\n");
    EXPECT_EQ(stor::seam::sleepTotal(), 1000u);
    EXPECT_EQ(countCalls("KyxPollForEvent", "status=336"), 2u);

    // The same writer is passed again and still ends up with a single list, so a call replaces the
    // text of the one before.
    EXPECT_EQ(library->getEvents(Addr(0), 0, data).getReturn(), 0);
    EXPECT_EQ(textOf(data), "<eventlog>\n</eventlog>\n");
    EXPECT_EQ(stor::seam::sleepTotal(), 1000u);  // no second wait
    // The call log was not cleared in between: two polls from the first call and one from this.
    EXPECT_EQ(countCalls("KyxPollForEvent", "status=336"), 3u);
}

TEST_F(LogMethods, AnEventOnTheFirstPollEndsTheWaitingAndARebuildKeepsTheFlag) {
    // Queued before the first call, so the first poll finds it. The empty poll that follows then
    // ends the list without a wait.
    queue("kind=1024");
    ApiXmlWriter data(256);
    EXPECT_EQ(library->getEvents(Addr(0), 0, data).getReturn(), 0);
    EXPECT_EQ(textOf(data), "<eventlog>\n" + kPaused + "</eventlog>\n");
    EXPECT_EQ(stor::seam::sleepTotal(), 0u);

    // The next tree takes the open handle over, and with it the knowledge that the first poll was made.
    ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
    EXPECT_EQ(library->getEvents(Addr(0), 0, data).getReturn(), 0);
    EXPECT_EQ(textOf(data), "<eventlog>\n</eventlog>\n");
    EXPECT_EQ(stor::seam::sleepTotal(), 0u);
}

// The unknown event gets a line of its own without an adapter id, and draining goes on to the
// event behind it.
TEST_F(LogMethods, AnUnknownKindKeepsTheEventsAroundIt) {
    queue("kind=1024");
    queue("kind=3 code=9");
    queue("kind=2048");
    ApiXmlWriter data(256);
    EXPECT_EQ(library->getEvents(Addr(0), 0, data).getReturn(), 0);
    EXPECT_EQ(textOf(data), "<eventlog>\n" + kPaused + eventLine("UNKNOWN", "0x3", "") + kResumed + "</eventlog>\n");
}

TEST_F(LogMethods, ARefusedPollStillClosesTheList) {
    queue("kind=1024");
    // The injected fault hits one call: the second getEvents below succeeds without anything being
    // reset.
    kyxsim::control("fault fn=KyxPollForEvent status=3");
    auto* m = method<KyxGetEventsMethod>("getEvents");
    ASSERT_NE(m, nullptr);
    ApiXmlWriter data(256), status(256);
    // Called on the method itself, not through the library object, so the test can read the status
    // text. That text carries the controller library's own code 3, while the result is the general
    // -5.
    EXPECT_EQ(m->getEvents(data, status), -5);
    EXPECT_EQ(textOf(data), "<eventlog>\n</eventlog>\n");
    EXPECT_EQ(textOf(status), "<api method=\"KyxPollForEvent(x,x,x)\" returnCode=\"3\"/>");
    // Nothing was lost: the event comes with the next call.
    ApiXmlWriter again(256);
    EXPECT_EQ(library->getEvents(Addr(0), 0, again).getReturn(), 0);
    EXPECT_EQ(textOf(again), "<eventlog>\n" + kPaused + "</eventlog>\n");
}

// A caller's fixed buffer: only as many events are drained as can be delivered, the rest stay queued.
TEST_F(LogMethods, AFixedBufferDrainsOnlyWhatItCanDeliver) {
    for (const char* kind : {"kind=1024", "kind=2048", "kind=1024"}) queue(kind);
    const size_t minimum = KyxGetEventsMethod::kMinFixedCapacity;
    // 11 bytes for the opening tag with its newline, one line of the greatest length, 12 for the
    // closing tag with its newline, and 4 more.
    ASSERT_EQ(minimum, 11 + kyx::kKyxEventLineMax + 12 + 4);

    // One byte under the minimum. The refusal has to come before the first poll, because a polled
    // event is gone from the queue and could not be delivered.
    std::vector<char> tooSmall(minimum - 1, 'x');
    ApiXmlWriter none(tooSmall.data(), int32_t(tooSmall.size()));
    EXPECT_EQ(library->getEvents(Addr(0), 0, none).getReturn(), -14);
    EXPECT_EQ(countCalls("KyxPollForEvent"), 0u);

    // Room for the framing and the longest line, then for one more line of this kind: two events.
    std::vector<char> two(minimum + kPaused.size());
    ApiXmlWriter fixed(two.data(), int32_t(two.size()));
    EXPECT_EQ(library->getEvents(Addr(0), 0, fixed).getReturn(), 0);
    EXPECT_EQ(textOf(fixed), "<eventlog>\n" + kPaused + kResumed + "</eventlog>\n");
    // Two polls and not three: the method stops for lack of room, without asking whether the queue
    // is empty.
    EXPECT_EQ(countCalls("KyxPollForEvent"), 2u);

    ApiXmlWriter rest(256);
    EXPECT_EQ(library->getEvents(Addr(0), 0, rest).getReturn(), 0);
    EXPECT_EQ(textOf(rest), "<eventlog>\n" + kPaused + "</eventlog>\n");
}

TEST_F(LogMethods, ANodeThatIsNoControllerIsRefused) {
    // The method classes on a node below the controller (the library's own methods never put them there).
    SystemC* system = library->getSystem();
    // The methods are attached to the system node, which is not a controller, to reach a check
    // that the regular tree never triggers.
    auto* events = new KyxGetEventsMethod(system);
    auto* get = new KyxGetControllerLogMethod(system);
    auto* clear = new KyxClearControllerLogMethod(system);
    ApiXmlWriter data(256), s1(256), s2(256), s3(256);
    std::vector<char> buffer(1024, 'x');
    unsigned long length = buffer.size();
    EXPECT_EQ(events->getEvents(data, s1), -2);
    EXPECT_EQ(get->getControllerLog(LOG_TYPE_DEAD_DRIVES, buffer.data(), length, s2), -2);
    EXPECT_EQ(clear->clearControllerLog(LOG_TYPE_DEAD_DRIVES, s3), -2);
    EXPECT_EQ(textOf(s1), "<badParam description=\"Could not find KyxController Object\" value=\"0\"/>");
    EXPECT_EQ(textOf(s2), "<badParam description=\"Object not an adapter\" value=\"0\"/>");
    EXPECT_EQ(textOf(s3), "<badParam description=\"Object not an adapter\" value=\"0\"/>");
    // Not even the empty list is written here, unlike after a refused poll, where the list is
    // still opened and closed.
    EXPECT_EQ(textOf(data), "");
    EXPECT_EQ(buffer, std::vector<char>(1024, 'x'));
}

// A plain TEST without the fixture, so it installs its own scenario and unloads the API itself.
// The system has no parent, so the search for the library object finds nothing and the call is
// refused before any poll.
TEST(KyxGetEvents, AControllerOutsideTheLibraryObjectIsRefused) {
    kyxsim::installScenario("controller name=KYX9 product=P serial=9\n");
    KYX_ADAPTER_INFO record{};
    const char name[] = "KYX9";
    // Widens the name one character at a time. The terminator is not copied, but the record was
    // zeroed and supplies it.
    for (size_t i = 0; name[i] != '\0'; ++i) record.name[i] = static_cast<WCHAR>(name[i]);
    SystemC system(nullptr);
    auto* controller = new KyxAdapterC(record, &system, 0);  // the system owns it
    auto* m = dynamic_cast<KyxGetEventsMethod*>(controller->findMethod("getEvents"));
    ASSERT_NE(m, nullptr);
    ApiXmlWriter data(256), status(256);
    EXPECT_EQ(m->getEvents(data, status), -2);
    EXPECT_EQ(textOf(status), "<badParam description=\"Could not find KyxStorLib Object\" value=\"0\"/>");
    EXPECT_EQ(kyxsim::control("log").find("KyxPollForEvent"), std::string::npos);
    KyxUnloadAPI();
}

// ---- getControllerLog -----------------------------------------------------------------------------------

TEST_F(LogMethods, RefusedRequestsLeaveTheBufferUntouched) {
    auto* m = method<KyxGetControllerLogMethod>("getControllerLog");
    ASSERT_NE(m, nullptr);
    struct Case {
        // Both the type and the size are checked: 511 is one byte short, and a size of 0 is
        // refused with the same message.
        int32_t type;
        unsigned long capacity;
        const char* status;
    };
    for (const Case& c : {
             Case{6, 511, "<badParam description=\"Buffer must be at least 512 bytes in size\" value=\"0\"/>"},
             Case{0, 0, "<badParam description=\"Buffer must be at least 512 bytes in size\" value=\"0\"/>"},
             Case{7, 4096, "<badParam description=\"Invalid log type\" value=\"7\"/>"},
             Case{1, 4096, "<badParam description=\"Invalid log type\" value=\"1\"/>"},
             Case{-1, 4096, "<badParam description=\"Invalid log type\" value=\"-1\"/>"},
         }) {
        // The real buffer is 4096 bytes whatever capacity is claimed, so a write past the claimed
        // size would show as a changed 'x' and not corrupt memory.
        std::vector<char> buffer(4096, 'x');
        unsigned long length = c.capacity;
        ApiXmlWriter status(256);
        EXPECT_EQ(m->getControllerLog(static_cast<EnumLogTypeRequest>(c.type), buffer.data(), length, status), -2)
            << c.type;
        EXPECT_EQ(textOf(status), c.status);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(buffer, std::vector<char>(4096, 'x'));
    }
    // A null buffer is refused even when its stated length would be large enough.
    unsigned long length = 4096;
    ApiXmlWriter status(256);
    EXPECT_EQ(m->getControllerLog(LOG_TYPE_DEAD_DRIVES, nullptr, length, status), -2);
    EXPECT_EQ(countCalls("KyxGetDeadDriveLog") + countCalls("KyxGetNvramEventLog"), 0u);
}

TEST_F(LogMethods, TheThreeLogs) {
    // The first entry keeps its recorded time, the second was stored with time 0 and gets the
    // current one. Both go through the same line format as polled events.
    const std::string nvram =
        "<eventlog>\n"
        "\t<event Date=\"1650000000\" eventType=\"KYX_EM_ADAPTER_PAUSED\" eventCode=\"0x400\" adapterID=\"0\"/>\n" +
        eventLine("KYX_EM_CONTAINER_CHANGE", "0x20", " adapterID=\"0\" logicalDriveID=\"3\"") + "</eventlog>\n";
    // The reason code is split by bytes: 0x04031100 gives major 4, sense key 3, ASC 0x11 = 17 and
    // ASCQ 0. Major 2 in the second entry prints no sense fields. The three-character serial
    // number is padded with five spaces to its eight, and then escaped.
    const std::string dead =
        controllerLogHead(5) +
        "    <deadDriveEntry adapterID=\"0\" channelID=\"2\" deviceID=\"5\" entryType=\"1\" rtcSeconds=\"10\" "
        "rtcMinutes=\"20\" rtcHours=\"3\" rtcDay=\"17\" rtcMonth=\"12\" rtcYear=\"2026\" serialNumber=\"SN000001\" "
        "vendorProductID=\"VENDOR  PRODUCT1\" failureReasonCode=\"67309824\" majorReasonCode=\"4\" senseKey=\"3\" "
        "senseASC=\"17\" senseASCQ=\"0\" deviceAddress=\"5764824130560835311\"/>\n"
        "    <deadDriveEntry adapterID=\"0\" channelID=\"0\" deviceID=\"1\" entryType=\"0\" rtcSeconds=\"0\" "
        "rtcMinutes=\"0\" rtcHours=\"0\" rtcDay=\"0\" rtcMonth=\"0\" rtcYear=\"0\" serialNumber=\"&lt;&amp;&gt;     \" "
        "vendorProductID=\"ABCDEFGHIJKLMNOP\" failureReasonCode=\"33554437\" majorReasonCode=\"2\" "
        "deviceAddress=\"7\"/>\n"
        "</ControllerLog>\n";
    // The location 0x1A3 is 3 * 128 + 2 * 16 + 3: channel 3, LUN 2, target 3. The device id joins
    // the last two as 2 * 65536 + 3 = 131075.
    const std::string errors =
        controllerLogHead(0) +
        "    <driveErrorEntry adapterID=\"0\" channelID=\"3\" deviceID=\"131075\" numParityErrors=\"7\" "
        "linkFailures=\"8\" hwErrors=\"9\"/>\n"
        "</ControllerLog>\n";
    struct Case {
        int32_t type;
        const char* fn;
        std::string text;
    };
    for (const Case& c : {Case{6, "KyxGetNvramEventLog", nvram}, Case{5, "KyxGetDeadDriveLog", dead},
                          Case{0, "KyxGetDriveErrorTable", errors}}) {
        // Filled with 'x', so the comparison below fails unless the method writes its own
        // terminator. The returned length does not count that terminator.
        std::vector<char> buffer(4096, 'x');
        unsigned long length = 0;
        EXPECT_EQ(log(c.type, buffer, length), 0) << c.type;
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(length, c.text.size());
        // The controller is read through its own handle, opening nothing.
        EXPECT_EQ(countCalls(c.fn, "access=ro"), 1u) << kyxsim::control("log");
    }
    EXPECT_EQ(countCalls("KyxOpenAdapter2A"), 0u);
}

TEST_F(LogMethods, EmptyLogs) {
    // Clearing has to succeed first, since the scenario fills the three logs. The reads then
    // expect just the frame, in a buffer of 512 bytes, the smallest size accepted.
    for (int type : {0, 5, 6})
        ASSERT_EQ(library->clearControllerLog(Addr(0), static_cast<EnumLogTypeRequest>(type)).getReturn(), 0);
    for (int type : {0, 5, 6}) {
        std::vector<char> buffer(512, 'x');
        unsigned long length = 0;
        EXPECT_EQ(log(type, buffer, length), 0);
        const std::string text = type == 6 ? "<eventlog>\n</eventlog>\n" : controllerLogHead(type) + "</ControllerLog>\n";
        EXPECT_EQ(std::string(buffer.data()), text);
        EXPECT_EQ(length, text.size());
    }
}

// Once a request is accepted, a failure does touch the buffer: it becomes an empty string with
// length 0. That differs from a refused request, which leaves the bytes alone. An overflow gives
// -14 with no status text and no partial log.
TEST_F(LogMethods, RefusedReadsAndOverflowsLeaveAnEmptyText) {
    auto* m = method<KyxGetControllerLogMethod>("getControllerLog");
    ASSERT_NE(m, nullptr);
    struct Case {
        int32_t type;
        const char* fault;
        unsigned long capacity;
        int result;
        const char* status;
    };
    for (const Case& c : {
             Case{6, "KyxGetNvramEventLog", 4096, -5, "<api method=\"KyxGetNvsramEventLog(x, x, x)\" returnCode=\"2\"/>"},
             Case{5, "KyxGetDeadDriveLog", 4096, -5, "<api method=\"KyxGetDeadDriveLog()\" returnCode=\"2\"/>"},
             Case{0, "KyxGetDriveErrorTable", 4096, -5, "<api method=\"KyxGetDriveErrorTable()\" returnCode=\"2\"/>"},
             Case{5, nullptr, 512, -14, ""},  // the two dead-drive lines do not fit
         }) {
        // The overflow case has no fault to inject; its small capacity alone makes it fail.
        if (c.fault != nullptr) kyxsim::control(std::string("fault fn=") + c.fault + " status=2");
        std::vector<char> buffer(c.capacity, 'x');
        unsigned long length = c.capacity;
        ApiXmlWriter status(256);
        EXPECT_EQ(m->getControllerLog(static_cast<EnumLogTypeRequest>(c.type), buffer.data(), length, status),
                  c.result)
            << c.type;
        EXPECT_EQ(textOf(status), c.status);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(length, 0u);
    }
}

// ---- clearControllerLog ---------------------------------------------------------------------------------

struct ClearCase {
    int32_t type;
    // Serves twice: as the function name in the call log, and with "()" added as the method name
    // in the status text.
    const char* fn;
    // The start of an entry of this log. Finding it tells a filled log from a cleared one, as the
    // frame alone doesn't contain it.
    const char* read;
};
const ClearCase kClearCases[] = {
    {0, "KyxClearDriveErrorTable", "<driveErrorEntry "},
    {5, "KyxClearDeadDriveLog", "<deadDriveEntry "},
    {6, "KyxResetNvramEventLog", "<event "},
};

TEST_F(LogMethods, ClearingALogOpensAHandleForTheCallAndClosesIt) {
    for (const ClearCase& c : kClearCases) {
        // Cleared for each log type, so the counts below are per type. The read that follows opens
        // no handle and so doesn't disturb them.
        kyxsim::control("clearlog");
        std::vector<char> buffer(4096);
        unsigned long length = 0;
        ASSERT_EQ(log(c.type, buffer, length), 0);
        // Makes sure there was an entry to clear; without this the last check could pass on a log
        // that was empty from the start.
        EXPECT_NE(std::string(buffer.data()).find(c.read), std::string::npos);

        EXPECT_EQ(library->clearControllerLog(Addr(0), static_cast<EnumLogTypeRequest>(c.type)).getReturn(), 0);
        EXPECT_EQ(countCalls("KyxOpenAdapter2A", "op=1 "), 1u) << kyxsim::control("log");
        // Reading uses the controller's own read-only handle, while clearing needs write access,
        // hence the separate open for this one call.
        EXPECT_EQ(countCalls(c.fn, "access=rw"), 1u);
        EXPECT_EQ(countCalls("KyxCloseAdapter"), 1u);
        EXPECT_EQ(log(c.type, buffer, length), 0);
        EXPECT_EQ(std::string(buffer.data()).find(c.read), std::string::npos) << buffer.data();
    }
}

TEST_F(LogMethods, ClearingRefusals) {
    auto* m = method<KyxClearControllerLogMethod>("clearControllerLog");
    ASSERT_NE(m, nullptr);
    for (const ClearCase& c : kClearCases) {
        kyxsim::control("clearlog");
        kyxsim::control(std::string("fault fn=") + c.fn + " status=9");
        ApiXmlWriter status(256);
        EXPECT_EQ(m->clearControllerLog(static_cast<EnumLogTypeRequest>(c.type), status), -5);
        EXPECT_EQ(textOf(status), std::string("<api method=\"") + c.fn + "()\" returnCode=\"9\"/>");
        EXPECT_EQ(countCalls("KyxCloseAdapter"), 1u);  // closed on the refusal too
    }
    kyxsim::control("clearlog");
    // With the open refused the result is -6 instead of -5, and the clear function must not be
    // reached, as there is no handle to call it with.
    kyxsim::control("fault fn=KyxOpenAdapter2A op=1 status=8");
    ApiXmlWriter refused(256);
    EXPECT_EQ(m->clearControllerLog(LOG_TYPE_DEAD_DRIVES, refused), -6);
    EXPECT_EQ(countCalls("KyxClearDeadDriveLog"), 0u);

    // An invalid type is turned down before a handle is opened, which the count after the loop
    // confirms.
    for (int32_t type : {7, 1}) {
        ApiXmlWriter status(256);
        EXPECT_EQ(m->clearControllerLog(static_cast<EnumLogTypeRequest>(type), status), -2);
        EXPECT_EQ(textOf(status), "<badParam description=\"Invalid log type\" value=\"" + std::to_string(type) + "\"/>");
    }
    EXPECT_EQ(countCalls("KyxOpenAdapter2A"), 1u);  // only the refused open
}

}  // namespace
