// Traps from the agent's events: the trap of each event code with its bindings in order, which events are
// reported, and the hand-out to the host through the loaded library.
#include <gtest/gtest.h>

#include "platform/seam_control.h"
#include "snmp/Extension.h"
#include "snmp/Traps.h"
#include "snmp/tests/PyxHost.h"

using namespace pyx_test;
using namespace stor::snmp;

namespace {

// The default ids 3 and 4 differ on purpose of the checks: a binding of 3 or 4 in the tables shows
// which of the two ids went into it. The message is cut to fit the node's array and stays
// terminated.
stor::snmp::EventNode eventNode(int32_t code, int32_t sequence, const char* message, int32_t adapter = 3,
                                int32_t logicalDrive = 4) {
    stor::snmp::EventNode e;
    e.eventCode = code;
    e.sequenceNumber = sequence;
    std::snprintf(e.string, sizeof e.string, "%s", message);
    e.adapter = adapter;
    e.logicalDrive = logicalDrive;
    return e;
}

// Renders a binding as one comparable text, such as view.9000.2=3 for a number or
// view.9000.1="Adapter up" for a text. Any kind other than integer is shown through its text.
std::string show(const MibVarBind& b) {
    std::string name = nameOf(b.name);
    if (b.value.kind == kMibInteger) return name + "=" + std::to_string(b.value.number);
    return name + "=\"" + b.value.text + "\"";
}

// One event and the trap expected from it. The bindings are compared as a list, so their order
// counts as much as their values.
struct TrapCase {
    int32_t code;
    const char* message;
    int32_t specific;  // 0: no trap
    std::vector<std::string> bindings;
};

TEST(Traps, EachEventCodeGivesItsTrapAndBindings) {
    // In the rows with several bindings, view.9000.2 holds adapter 3 for the 2xx and 4xx codes,
    // logical drive 4 for the 3xx codes, and a fixed 1 for 501 to 512, which also end with
    // view.9000.7 after the message. Code 215 gives no trap for four characters but one for five,
    // while 201 reports even an empty message. Codes without a trap of their own, such as 342, 0,
    // -7 and 513, fall back to 1001 with the message alone.
    const TrapCase cases[] = {
        {201, "Adapter up", 1001, {"view.9000.1=\"Adapter up\""}},
        {201, "", 1001, {"view.9000.1=\"\""}},
        {202, "gone", 1012, {"view.9000.2=3", "view.9000.5=4", "view.9000.11=\"gone\""}},
        {203, "m", 1011, {"view.9000.2=3", "view.9000.5=1", "view.9000.11=\"m\""}},
        {401, "m", 1011, {"view.9000.2=3", "view.9000.5=1", "view.9000.11=\"m\""}},
        {406, "m", 1011, {"view.9000.2=3", "view.9000.5=6", "view.9000.11=\"m\""}},
        {207, "m", 1010, {"view.9000.2=3", "view.9000.5=2", "view.9000.11=\"m\""}},
        {218, "m", 1010, {"view.9000.2=3", "view.9000.5=1", "view.9000.11=\"m\""}},
        {408, "m", 1010, {"view.9000.2=3", "view.9000.5=3", "view.9000.11=\"m\""}},
        {301, "m", 1032, {"view.9000.2=4", "view.9000.8=2", "view.9000.11=\"m\""}},
        {302, "m", 1031, {"view.9000.2=4", "view.9000.8=4", "view.9000.11=\"m\""}},
        {327, "m", 1031, {"view.9000.2=4", "view.9000.8=3", "view.9000.11=\"m\""}},
        {341, "m", 1031, {"view.9000.2=4", "view.9000.8=1", "view.9000.11=\"m\""}},
        {311, "LD 4 rebuilt", 1030, {"view.9000.2=4", "view.9000.8=1", "view.9000.11=\"LD 4 rebuilt\""}},
        {347, "m", 1030, {"view.9000.2=4", "view.9000.8=1", "view.9000.11=\"m\""}},
        {325, "m", 1030, {"view.9000.2=4", "view.9000.8=3", "view.9000.11=\"m\""}},
        {331, "m", 1030, {"view.9000.2=4", "view.9000.8=5", "view.9000.11=\"m\""}},
        {501, "m", 1020, {"view.9000.2=1", "view.9000.6=1", "view.9000.11=\"m\"", "view.9000.7=1"}},
        {502, "m", 1022, {"view.9000.2=1", "view.9000.6=2", "view.9000.11=\"m\"", "view.9000.7=1"}},
        {504, "m", 1021, {"view.9000.2=1", "view.9000.6=5", "view.9000.11=\"m\"", "view.9000.7=1"}},
        {506, "m", 1020, {"view.9000.2=1", "view.9000.6=5", "view.9000.11=\"m\"", "view.9000.7=1"}},
        {509, "fan", 1020, {"view.9000.2=1", "view.9000.6=10", "view.9000.11=\"fan\"", "view.9000.7=1"}},
        {510, "m", 1021, {"view.9000.2=1", "view.9000.6=9", "view.9000.11=\"m\"", "view.9000.7=1"}},
        {512, "m", 1021, {"view.9000.2=1", "view.9000.6=11", "view.9000.11=\"m\"", "view.9000.7=1"}},
        {215, "four", 0, {}},
        {215, "five!", 1001, {"view.9000.1=\"five!\""}},
        {342, "something", 1001, {"view.9000.1=\"something\""}},
        {0, "below every code", 1001, {"view.9000.1=\"below every code\""}},
        {-7, "negative", 1001, {"view.9000.1=\"negative\""}},
        {513, "above", 1001, {"view.9000.1=\"above\""}},
    };
    for (const TrapCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.message);
        EventTrap trap;
        const bool given = trapOfEvent(eventNode(c.code, 1, c.message), trap);
        EXPECT_EQ(given, c.specific != 0);
        // A row without a trap ends here, since there is nothing in the trap to compare.
        if (!given) continue;
        EXPECT_EQ(trap.specificCode, c.specific);
        std::vector<std::string> bindings;
        for (const MibVarBind& b : trap.bindings) bindings.push_back(show(b));
        EXPECT_EQ(bindings, c.bindings);
    }
}

TEST(Traps, MessagesTravelAsAtMost255Characters) {
    EventNode e = eventNode(201, 1, "");
    // Fills the array up to its last byte, which gives the longest message the node can hold. The
    // text in the trap must then be exactly 255 characters.
    std::memset(e.string, 'x', sizeof e.string - 1);
    EventTrap trap;
    ASSERT_TRUE(trapOfEvent(e, trap));
    EXPECT_EQ(trap.bindings[0].value.text.size(), 255u);
}

// One pass over an event list: the last-seen number before it, the events the pass should report,
// and the last-seen number after it.
struct SequenceCase {
    const char* what;
    int32_t lastSeen;
    std::vector<int32_t> sequences;  // list order
    std::vector<int32_t> reported;
    int32_t newLastSeen;
};

TEST(Traps, EachNewEventIsReportedOnce) {
    // An event is new when its number is above the last-seen number as it stood before the pass.
    // After 7, the list 9, 8 therefore reports both, although 9 comes first, and leaves 9.
    // Starting from 0, the list 3, 0, 1, -2 reports 3 and 1 and leaves 3. An empty list leaves the
    // number as it was.
    const SequenceCase cases[] = {
        {"5, 6, 7 after 6", 6, {5, 6, 7}, {7}, 7},
        {"9 then 8 after 7", 7, {9, 8}, {9, 8}, 9},
        {"the next pass after 9", 9, {9, 8}, {}, 9},
        {"no events", 7, {}, {}, 7},
        {"the first pass after loading", 0, {3, 0, 1, -2}, {3, 1}, 3},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        AgentCache cache;
        for (int32_t sequence : c.sequences) cache.eventList.push(eventNode(201, sequence, "event"));
        // The cache is finished after its last event is pushed and before traps are made from it,
        // the same order as in the queue test below.
        finishAgentCache(cache);
        std::vector<int32_t> reported;
        int32_t lastSeen = c.lastSeen;
        // The callback ignores the trap and serves as a counter, so a row's reported numbers are
        // checked by how many there are. The return value tells whether at least one trap was
        // handed out.
        const bool queued = generateTraps(cache, lastSeen, [&](const EventTrap&) {
            reported.push_back(static_cast<int32_t>(reported.size()));
        });
        EXPECT_EQ(reported.size(), c.reported.size());
        EXPECT_EQ(queued, !c.reported.empty());
        EXPECT_EQ(lastSeen, c.newLastSeen);
    }
}

// In-process frame: one refresh with more new events than the queue holds keeps the newest 10,001 traps.
TEST(TrapQueue, KeepsTheNewestTrapsOfOneRefresh) {
    HANDLE trapEvent = nullptr;
    AsnObjectIdentifier view{};
    // Starts with an empty cache and a last-seen number of 0, so every event numbered from 1
    // counts as new in the refresh below.
    ASSERT_TRUE(extensionInitWithCache(AgentCache{}, 0, &trapEvent, &view));
    AgentCache cache;
    // Four more than the queue holds: with a limit of 10,001 that is 10,005 events. Numbers 1 to 4
    // must give way, which leaves event 5 at the front and event 10005 at the back.
    const int32_t events = static_cast<int32_t>(kTrapQueueLimit) + 4;
    for (int32_t sequence = 1; sequence <= events; ++sequence) {
        cache.eventList.push(eventNode(201, sequence, ("event " + std::to_string(sequence)).c_str()));
    }
    finishAgentCache(cache);
    extensionRefreshWithCache(std::move(cache));
    std::vector<std::string> texts;
    AsnObjectIdentifier enterprise{};
    AsnInteger32 generic = 0, specific = 0;
    AsnTimeticks stamp = 0;
    SnmpVarBindList list{};
    // Each successful call takes one trap from the queue, and the loop ends when the queue has
    // none left. The caller has to free each binding list, and the text is copied out before that
    // happens.
    while (extensionTrap(&enterprise, &generic, &specific, &stamp, &list)) {
        texts.push_back(readBinding(list.list[0]).text);
        SnmpUtilVarBindListFree(&list);
    }
    ASSERT_EQ(texts.size(), kTrapQueueLimit);
    EXPECT_EQ(texts.front(), "event 5") << "the four oldest dropped";
    EXPECT_EQ(texts.back(), "event " + std::to_string(events));
    extensionClose();
}

using PyxTraps = PyxFixture;

// Through the loaded library: the first cycle after loading reports every listed event, the host collects
// them oldest first with their time stamps, and frees them.
TEST_F(PyxTraps, TheFirstCycleReportsEveryEventAndTheHostCollectsThemInOrder) {
    // The destructor restores the real clock even when an ASSERT leaves the test early. Being
    // declared before the agent and the host, this object is destroyed after both, so neither sees
    // the clock change while it lives.
    struct RealClockAfterwards {
        ~RealClockAfterwards() { stor::seam::useRealClock(); }
    } realClockAfterwards;
    stor::seam::useVirtualClock();
    auto agent = startAgent("<config/>", {event(301, 5, "Logical drive 1 is degraded", 1, 1),
                                           event(509, 2, "fan failed"), event(215, 3, "shrt")});
    PyxHost host;
    ASSERT_TRUE(host.loaded());
    const DWORD uptimeAtInit = SnmpSvcGetUptime();
    ASSERT_TRUE(host.init(uptimeAtInit));
    EXPECT_EQ(nameOf(host.view()), "view");
    // The thread has run its cycle once it waits for the agent's next event.
    ASSERT_TRUE(agent->waitForHeld(1));
    // The timeout of 0 means that the event must already be signalled at this point; the test does
    // not wait for it.
    ASSERT_EQ(WaitForSingleObject(host.trapEvent(), 0), WAIT_OBJECT_0);
    // The 12,340 milliseconds are the 1,234 hundredths of a second expected below. Moving the
    // clock before the traps are collected shows that a stamp is taken at collection and not when
    // the trap was queued.
    stor::seam::advanceClock(12340);

    std::vector<Trap> traps = host.traps();
    // Three events are listed, but 215 with a message of four characters gives no trap. The other
    // two come in list order, not by number: 301 with number 5 stands before 509 with number 2.
    ASSERT_EQ(traps.size(), 2u);
    EXPECT_EQ(traps[0].specific, 1032);
    EXPECT_EQ(traps[1].specific, 1020);
    for (const Trap& trap : traps) {
        EXPECT_EQ(nameOf(trap.enterprise), "view");
        EXPECT_EQ(trap.generic, SNMP_GENERICTRAP_ENTERSPECIFIC);
        EXPECT_EQ(trap.timeStamp, SnmpSvcGetUptime()) << "hundredths of a second of the host's uptime";
        EXPECT_GE(trap.timeStamp, uptimeAtInit + 1234);
    }
    ASSERT_EQ(traps[0].vars.size(), 3u);
    EXPECT_EQ(traps[0].vars[0].str(), "view.9000.2 = 1");
    EXPECT_EQ(traps[0].vars[1].str(), "view.9000.8 = 2");
    EXPECT_EQ(traps[0].vars[2].str(), "view.9000.11 = \"Logical drive 1 is degraded\"");
    ASSERT_EQ(traps[1].vars.size(), 4u);
    EXPECT_EQ(traps[1].vars[3].str(), "view.9000.7 = 1");
    Trap none;
    EXPECT_FALSE(host.trap(none));

    // The last-seen number the agent is asked with is the largest reported.
    const auto log = agent->log();
    ASSERT_GE(log.size(), 3u);
    // Closing must bring one more record to the agent than the log held before. It carries 5, the
    // largest of the listed numbers 5, 2 and 3, and not the last one in the list.
    host.close();
    ASSERT_TRUE(agent->waitForRecords(log.size() + 1));
    EXPECT_EQ(agent->log().back().lastRetrieved, "5");
}

TEST_F(PyxTraps, ANewEventAfterTheFirstCycleGivesOneTrap) {
    auto agent = startAgent("<config/>", {event(201, 6, "first")});
    PyxHost host;
    ASSERT_TRUE(host.init());
    ASSERT_TRUE(agent->waitForHeld(1));
    // Collecting here also empties the queue, so the count after the second cycle covers new traps
    // alone.
    EXPECT_EQ(host.traps().size(), 1u);
    // The last argument is the adapter, which comes back as view.9000.2 = 2 in the trap.
    agent->postEvent(event(202, 7, "second", 2));
    ASSERT_TRUE(agent->waitForRecords(8));  // config, events, wait, config, events (first cycle); wait, config, events
    // The records show that the second cycle has asked for its events; the held request shows that
    // it has finished with them, so the traps are queued by now.
    ASSERT_TRUE(agent->waitForHeld(1));
    std::vector<Trap> traps = host.traps();
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].specific, 1012);
    EXPECT_EQ(traps[0].vars[0].str(), "view.9000.2 = 2");
}

// A loaded library is not yet an initialised one: asking for a trap before init has to answer
// false.
TEST_F(PyxTraps, WithoutInitialisationThereIsNoTrap) {
    PyxHost host;
    ASSERT_TRUE(host.loaded());
    Trap none;
    EXPECT_FALSE(host.trap(none));
}

}  // namespace
