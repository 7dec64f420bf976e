// agentsim in-process: the three requests as the client sends them, one wrong detail per refusal, event
// bounds and retention, the waitNextEvent hold and its releases, and every fault seen from a raw socket.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "platform/seam_control.h"
#include "platform/tests/FreshRoot.h"
#include "sim/agent/AgentSim.h"
#include "sim/agent/tests/Client.h"

namespace agent = stor::sim::agent;
using namespace agentsim_test;

namespace {

// The scenario files are found through the source directory the build passes in, so the tests
// don't depend on the working directory. The same folder is later given to parseScenario as the
// place where a scenario's "config one-adapter.xml" is looked up.
const std::string kScenarios = std::string(STOR_SOURCE_DIR) + "/sim/agent/scenarios";

// The search restarts one byte after each match, so overlapping matches would be counted too. The
// tags looked for here, such as "<event>", cannot overlap themselves, so the result is the number
// of elements opened.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Gives each test its own running agent, reached over a real socket through ask(), and the agent's
// log as a second view of the same exchange. Tests compare what the client received with what the
// record says. A test that needs another scenario replaces sim_ before its first request.
class AgentSimTest : public stor_test::FreshRoot {
protected:
    // The base set-up comes first because the agent is started on top of what it prepares. The
    // agent is built with default options, so the tests ask it for its port instead of assuming
    // one.
    void SetUp() override {
        FreshRoot::SetUp();
        sim_ = std::make_unique<agent::AgentSim>(agent::loadScenario(kScenarios + "/one-adapter.txt"));
    }
    void TearDown() override {
        // The agent goes first, while the clock the test chose and the base's set-up are still in
        // place. The real clock is then restored even for tests that never left it, since the
        // clock setting is shared by the process and would otherwise carry over to the next test.
        sim_.reset();
        stor::seam::useRealClock();
        FreshRoot::TearDown();
    }
    // Opens one connection per call and blocks until the exchange is over. A request that the
    // agent will hold must therefore be sent from another thread or through a Connection, or the
    // test could not go on to release it. The port is read on each call, so this keeps working
    // after sim_ is replaced.
    Answer ask(const std::string& request) { return parseAnswer(talk(sim_->port(), request)); }
    // The record of the latest connection, once `expected` connections have ended (records are written in
    // the order connections end, which need not be the order they came in).
    agent::LogRecord lastRecord(size_t expected) {
        // The count covers all connections ended so far, including those whose records the test
        // never looks at. A failed wait is only an EXPECT, because the ASSERT macros cannot be
        // used in a function that returns a value; the search below then works on whatever is
        // there.
        EXPECT_TRUE(sim_->waitForRecords(expected));
        agent::LogRecord latest;
        // Picks the highest connection number, not the last entry: with records in the order 1, 3,
        // 2 the result is record 3.
        for (auto& r : sim_->log())
            if (r.connection >= latest.connection) latest = r;
        return latest;
    }
    // Held by pointer so that a test can put in an agent with its own scenario. In such an
    // assignment the new agent is built before the old one is destroyed, so for a moment both are
    // listening and they need different ports.
    std::unique_ptr<agent::AgentSim> sim_;
};

// Follows each request through both views: status, headers and body as the client gets them, then
// path, method, argument and byte count as logged. The waitNextEvent cases are answered at once,
// because the scenario already has events newer than 0 and -12; a negative number is accepted and
// logged as written.
TEST_F(AgentSimTest, AnswersTheThreeRequestsAsTheClientSendsThem) {
    struct Case {
        std::string request, path, method, lastRetrieved, answer;
        std::vector<std::string> inBody;
    } cases[] = {
        {getConfigRequest(), "/SOAPService/DataProcessor", "getConfig", "-", "config",
         {"<m:getConfigResponse xmlns:m=\"" + kMethodNs + "\">", "<maxDeviceID>15</maxDeviceID>", "<hotSpareDrives>"}},
        {getEventsRequest(), "/SOAPService/RaidMonitor", "getEvents", "-", "events",
         {"<m:getEventsResponse", "<sequenceNumber>7</sequenceNumber>",
          "<event><string>Logical drive 1 is degraded</string><type>warning</type><sequenceNumber>9</sequenceNumber>"
          "<adapter>1</adapter><logicalDrive>1</logicalDrive><eventCode>301</eventCode></event>"}},
        {waitRequest(0), "/SOAPService/RaidMonitor", "waitNextEvent", "0", "event",
         {"<m:waitNextEventResponse", "<sequenceNumber>7</sequenceNumber>"}},
        {waitRequest(-12), "/SOAPService/RaidMonitor", "waitNextEvent", "-12", "event", {"<eventCode>201</eventCode>"}},
    };
    // Connections made so far. Each pass makes exactly one, so the incremented value is the number
    // of records to wait for.
    size_t records = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Answer a = ask(c.request);
        EXPECT_EQ(a.status, 200);
        // The head is kept without the blank line that ends it, so the line end matched after the
        // type also shows that another header line follows.
        EXPECT_NE(a.head.find("\r\nContent-Type: application/soap+xml\r\n"), std::string::npos) << a.head;
        EXPECT_EQ(a.contentLength, static_cast<long>(a.body.size()));
        // A search backwards from position 0 can match only at the very start, so 0 means that the
        // body begins with this text.
        EXPECT_EQ(a.body.rfind("<?xml version='1.0' ?><env:Envelope xmlns:env=\"" + kEnvelopeNs + "\"><env:Body>", 0), 0u);
        for (const auto& part : c.inBody) EXPECT_NE(a.body.find(part), std::string::npos) << part;
        agent::LogRecord r = lastRecord(++records);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.lastRetrieved, c.lastRetrieved);
        EXPECT_EQ(r.refused, "-");
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.request, c.request);  // the exact bytes, line feeds included
        EXPECT_EQ(r.closedBy, "agent");
        // The 4 is the CR LF CR LF between head and body, which parseAnswer leaves out of both.
        // The logged count is thus for the whole answer, headers included.
        EXPECT_EQ(r.bytes, a.head.size() + 4 + a.body.size());
    }
    // Events are answered in list order, not by sequence number.
    Answer events = ask(getEventsRequest());
    EXPECT_LT(events.body.find("<sequenceNumber>9<"), events.body.find("<sequenceNumber>8<"));
}

// Each case starts from a request the agent accepts and changes one thing, so that the refusal can
// be tied to that detail. The first two cases are harmless variants that must still be accepted.
TEST_F(AgentSimTest, OneWrongDetailPerRequestIsRefusedWith400) {
    sim_->setReadTimeoutMs(300);  // a body shorter than its Content-Length is refused after this
    const std::string body = getConfigBody();
    // The length is a separate argument, not taken from a body, so that a case can declare a wrong
    // one. Lines end in a bare LF; the CRLF case writes out its own head.
    auto head = [](const std::string& path, const std::string& type, size_t length) {
        return "POST " + path + " HTTP/1.1\nContent-Type: " + type + "\nContent-Length: " + std::to_string(length) + "\n\n";
    };
    const std::string type = "application/soap+xml; charset=\"utf-8\"";
    // Changes the first occurrence only. If the text to replace is not found, the request stays
    // valid and is answered with 200, so a case that no longer matches the body fails instead of
    // passing unnoticed.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    // Takes the length from the body after the change, so that an edit which makes it longer or
    // shorter does not add a wrong Content-Length as a second error.
    auto withBody = [&](const std::string& b) { return head("/SOAPService/DataProcessor", type, b.size()) + b; };
    struct Case {
        const char* name;
        std::string request;
        // An empty text accepts a refusal of any wording, because searching for it succeeds at
        // position 0. It is used where the cut or altered XML may be reported in more than one
        // way.
        const char* reason;  // part of the refusal; nullptr: accepted
    } cases[] = {
        {"CRLF line ends are accepted too",
         "POST /SOAPService/DataProcessor HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body,
         nullptr},
        {"the method in a default namespace is the same method",
         withBody(replaced(body, "<m:getConfig xmlns:m=", "<getConfig xmlns=")), nullptr},
        {"Content-Length one more", head("/SOAPService/DataProcessor", type, body.size() + 1) + body, "incomplete"},
        {"Content-Length one less", head("/SOAPService/DataProcessor", type, body.size() - 1) + body, ""},
        {"SOAP 1.1 envelope", withBody(replaced(body, kEnvelopeNs, "http://schemas.xmlsoap.org/soap/envelope/")),
         "SOAP 1.1"},
        {"unknown method", withBody(replaced(body, "m:getConfig", "m:getStatus")), "unknown method getStatus"},
        {"wrong path", head("/SOAPService/RaidMonitor", type, body.size()) + body, "not served on /SOAPService/RaidMonitor"},
        {"unknown path", head("/SOAPService/Other", type, body.size()) + body, "unknown path"},
        {"GET", replaced(withBody(body), "POST", "GET"), "POST expected"},
        {"HTTP/1.0", replaced(withBody(body), "HTTP/1.1", "HTTP/1.0"), "1.1 expected"},
        {"not HTTP", "hello agent\n\n", "not an HTTP request line"},
        {"no Content-Length", "POST /SOAPService/DataProcessor HTTP/1.1\nContent-Type: " + type + "\n\n" + body,
         "no Content-Length"},
        {"Content-Type text/xml", head("/SOAPService/DataProcessor", "text/xml", body.size()) + body, "Content-Type"},
        {"charset latin1", head("/SOAPService/DataProcessor", "application/soap+xml; charset=latin1", body.size()) + body,
         "charset"},
        {"no XML declaration", withBody(body.substr(std::string("<?xml version='1.0' ?>").size())), "no XML declaration"},
        {"method namespace", withBody(replaced(body, kMethodNs, "http://corvane.example/soap/v2/method")),
         "not the method namespace"},
        {"not well-formed", withBody(replaced(body, "</env:Body>", "</env:Bodx>")), "not well-formed"},
        {"undeclared prefix", withBody(replaced(body, "xmlns:m=", "xmlns:n=")), "not declared"},
        {"argument namespace",
         httpRequest("/SOAPService/RaidMonitor", replaced(getEventsBody(), kArgumentNs, "http://corvane.example/soap/v1/arg")),
         "not the argument namespace"},
        {"argument type",
         httpRequest("/SOAPService/RaidMonitor", replaced(getEventsBody(), "xsd:int", "xsd:string")), "not xsd:int"},
        {"argument without type",
         httpRequest("/SOAPService/RaidMonitor", replaced(waitBody(3), " xsi:type=\"xsd:int\"", "")), "no xsi:type"},
        {"argument not a number", httpRequest("/SOAPService/RaidMonitor", replaced(waitBody(3), ">3<", ">three<")),
         "not a 32-bit number"},
        {"nesting deeper than 64 levels",
         withBody(replaced(body, "/></env:Body>", ">" + [] {
             // 70 nested elements exceed the limit of 64 by themselves, before envelope, body and
             // method are counted. As many are closed as opened, and the self-closing method
             // element is rewritten as a pair around them, so the depth is the only thing wrong.
             std::string deep;
             for (int i = 0; i < 70; ++i) deep += "<a>";
             for (int i = 0; i < 70; ++i) deep += "</a>";
             return deep;
         }() + "</m:getConfig></env:Body>")),
         "deeper than 64 levels"},
        {"a DTD", withBody(replaced(body, "<env:Body>", "<env:Body><!DOCTYPE x>")), "DTDs"},
        {"an unclosed quote", withBody(replaced(body, "xmlns:m=\"", "xmlns:m=\"x")).substr(0, 150), ""},
        {"arguments swapped",
         httpRequest("/SOAPService/RaidMonitor",
                     monitorBody("getEvents", "<as:end xsi:type=\"xsd:int\">1</as:end><as:start xsi:type=\"xsd:int\">0</as:start>")),
         "not start"},
    };
    size_t records = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = ask(c.request);
        agent::LogRecord r = lastRecord(++records);
        // The log keeps the bytes as received even when the request is refused. With
        // Content-Length one less, this includes the last byte, which lies beyond the declared
        // length.
        EXPECT_EQ(r.request, c.request);
        if (!c.reason) {
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(r.refused, "-");
            continue;
        }
        EXPECT_EQ(a.status, 400);
        EXPECT_NE(a.body.find("<env:Fault>"), std::string::npos);
        EXPECT_NE(r.refused, "-");
        EXPECT_NE(r.refused.find(c.reason), std::string::npos) << r.refused;
        // The reason must appear in the fault sent to the client as well as in the log, so both
        // sides can tell which detail was wrong.
        EXPECT_NE(a.body.find(c.reason), std::string::npos) << a.body;
        EXPECT_EQ(r.answer, "refusal");
    }
}

// Two limits, on the declared body length and on the size of the head. Each request here is left
// unfinished, so the agent has to answer without waiting for the rest.
TEST_F(AgentSimTest, ALargeRequestIsRefusedWithoutReadingIt) {
    Connection c(sim_->port());
    ASSERT_TRUE(c.connected());
    // 2000000 is above 1 MiB (1048576), but only the five bytes "<?xml" of the body are sent. The
    // 400 therefore has to come from the header alone.
    c.send("POST /SOAPService/DataProcessor HTTP/1.1\nContent-Type: application/soap+xml\nContent-Length: 2000000\n\n<?xml");
    Answer a = parseAnswer(c.receiveAll());
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(lastRecord(1).refused.find("larger than 1 MiB"), std::string::npos);
    // A head that never ends is refused at 64 KiB.
    Connection endless(sim_->port());
    // 70000 bytes pass the 65536 limit with no blank line to end the head.
    endless.send("POST /SOAPService/DataProcessor HTTP/1.1\nX: " + std::string(70000, 'y'));
    EXPECT_EQ(parseAnswer(endless.receiveAll()).status, 400);
    EXPECT_NE(lastRecord(2).refused.find("64 KiB"), std::string::npos);
}

// With five events and room for three, events 3, 4 and 5 are kept at positions 0, 1 and 2. The
// bounds given to getEvents refer to these positions, not to sequence numbers.
TEST_F(AgentSimTest, EventBoundsArePositionsInTheRetainedList) {
    agent::Scenario scenario;
    scenario.retain = 3;
    // The fields are code, sequence number, message, adapter and logical drive, then two texts
    // left empty. The empty braces leave out adapter and drive. The codes run from 301 to 305.
    for (int seq = 1; seq <= 5; ++seq) scenario.events.push_back({300 + seq, seq, "event " + std::to_string(seq), {}, {}, "", ""});
    sim_ = std::make_unique<agent::AgentSim>(scenario);
    struct Case {
        // Both ends are included, so 1..1 gives event 4. Bounds outside the list are clipped:
        // -5..0 gives event 3 and 2..10000 gives event 5. A start past the end, or an end before
        // the start, gives an empty list and still status 200.
        int start, end;
        std::vector<int> sequences;
    } cases[] = {{0, 10000, {3, 4, 5}}, {1, 1, {4}}, {2, 10000, {5}}, {3, 10000, {}}, {-5, 0, {3}}, {2, 1, {}}};
    for (const Case& c : cases) {
        Answer a = ask(getEventsRequest(c.start, c.end));
        ASSERT_EQ(a.status, 200);
        // The number of events is checked along with each expected one, so an extra event in the
        // answer fails too.
        EXPECT_EQ(count(a.body, "<event>"), c.sequences.size()) << c.start << ".." << c.end;
        for (int seq : c.sequences)
            EXPECT_NE(a.body.find("<sequenceNumber>" + std::to_string(seq) + "<"), std::string::npos);
    }
    // A posted event pushes the oldest out.
    sim_->postEvent({399, 6, "event 6", 1, {}, "", ""});
    // The list is now 4, 5, 6, so position 0 has moved from event 3 to event 4.
    Answer a = ask(getEventsRequest(0, 0));
    EXPECT_NE(a.body.find("<sequenceNumber>4<"), std::string::npos);
}

TEST_F(AgentSimTest, WaitNextEventIsHeldUntilANewerEventIsPosted) {
    std::string answer;
    // The request runs on its own thread because talk() does not return while the agent holds it.
    std::thread client([&] { answer = talk(sim_->port(), waitRequest(9)); });
    // Without this wait the events could be posted before the request arrives. It would then be
    // answered at once and the test would say nothing about the hold.
    ASSERT_TRUE(sim_->waitForHeld(1));
    sim_->postEvent({302, 5, "older than asked", 1, 1, "", ""});   // not newer: keeps waiting
    sim_->postEvent({302, 10, "Logical drive 1 rebuilt", 1, 1, "", ""});
    // The client thread writes the answer, so it may be read only after the join.
    client.join();
    Answer a = parseAnswer(answer);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("<sequenceNumber>10<"), std::string::npos);
    EXPECT_EQ(a.body.find("<sequenceNumber>5<"), std::string::npos);
    EXPECT_EQ(lastRecord(1).answer, "event");
}

TEST_F(AgentSimTest, AConfigurationChangeReleasesEveryWaiter) {
    std::vector<std::string> answers(3);
    std::vector<std::thread> clients;
    // Each thread writes to its own element of a vector that already has its final size, so the
    // references stay valid and no lock is needed.
    for (auto& answer : answers) clients.emplace_back([&] { answer = talk(sim_->port(), waitRequest(100)); });
    // All three must be held before the change, since a request arriving after it would have
    // nothing to release it.
    ASSERT_TRUE(sim_->waitForHeld(3));
    sim_->setConfig("<config/>");
    for (auto& t : clients) t.join();
    for (const auto& answer : answers) {
        Answer a = parseAnswer(answer);
        EXPECT_EQ(a.status, 200);
        // A release without an event is a normal 200 answer with an empty response element, not a
        // fault.
        EXPECT_NE(a.body.find("<m:waitNextEventResponse xmlns:m=\"" + kMethodNs + "\"></m:waitNextEventResponse>"),
                  std::string::npos);
    }
    ASSERT_TRUE(sim_->waitForRecords(3));
    for (const auto& r : sim_->log()) EXPECT_EQ(r.answer, "no-event");
}

TEST_F(AgentSimTest, TheHoldEndsOnTheSeamClockWithNoEvent) {
    // The virtual clock is set before the request is sent, so that the hold is measured on it from
    // the start.
    stor::seam::useVirtualClock();
    std::string answer;
    std::thread client([&] { answer = talk(sim_->port(), waitRequest(100)); });
    ASSERT_TRUE(sim_->waitForHeld(1));
    // The two steps add up to 60000 ms, the hold time in force here. The test takes no real
    // minute, as the time passes only through these calls.
    stor::seam::advanceClock(59999);
    stor::seam::advanceClock(1);
    client.join();
    EXPECT_EQ(parseAnswer(answer).status, 200);
    agent::LogRecord r = lastRecord(1);
    EXPECT_EQ(r.answer, "no-event");
    // Unsigned subtraction gives the right span even if the tick count wraps to 0 between the two
    // readings.
    EXPECT_GE(r.closedTick - r.openedTick, 60000u);
}

TEST_F(AgentSimTest, AWaiterThatGoesAwayIsLoggedAsClosedByTheClient) {
    {
        // The inner block ends the connection: c is destroyed at its end, while the agent still
        // holds the request. With nothing sent, the record has the answer "none".
        Connection c(sim_->port());
        c.send(waitRequest(100));
        ASSERT_TRUE(sim_->waitForHeld(1));
    }
    agent::LogRecord r = lastRecord(1);
    EXPECT_EQ(r.closedBy, "client");
    EXPECT_EQ(r.answer, "none");
}

// ---- faults ----

struct FaultCase {
    std::vector<std::string> fault;
    // The raw bytes are passed beside the parsed answer for faults that leave nothing to parse,
    // such as "empty".
    std::function<void(const Answer& faulty, const Answer& normal, const std::string& raw)> check;
};

// Each fault is set for one request and compared with the normal answer taken at the start. The
// request after it must get that normal answer again, which shows that a fault given without
// "once" or "always" is used up by one request.
TEST_F(AgentSimTest, DocumentAndDeliveryFaultsAsARawClientSeesThem) {
    const Answer normal = ask(getConfigRequest());
    ASSERT_EQ(normal.status, 200);
    FaultCase cases[] = {
        {{"slow", "30"}, [](const Answer& a, const Answer& n, const std::string&) { EXPECT_EQ(a.body, n.body); }},
        {{"trickle", "7", "0"}, [](const Answer& a, const Answer& n, const std::string&) { EXPECT_EQ(a.body, n.body); }},
        {{"cut", "40"},
         [](const Answer& a, const Answer& n, const std::string&) {
             // The declared length shrinks with the body, to 40. To HTTP the answer is complete;
             // only the XML inside breaks off.
             EXPECT_EQ(a.body, n.body.substr(0, 40));
             EXPECT_EQ(a.contentLength, 40);
         }},
        {{"swap-tag"},
         [](const Answer& a, const Answer&, const std::string&) {
             // The closing tag of the outer element comes before that of maxDeviceID, so the
             // document is not well-formed although no tag is missing.
             EXPECT_NE(a.body.find("<maxDeviceID>15</limits></maxDeviceID>"), std::string::npos) << a.body.substr(0, 900);
         }},
        {{"oversized", "100000"},
         [](const Answer& a, const Answer& n, const std::string&) {
             // 100000 is the size of the whole body, not of the padding. The start of the
             // configuration and the last 40 bytes are still the normal ones, so the filler lies
             // between them.
             EXPECT_EQ(a.body.size(), 100000u);
             EXPECT_EQ(a.contentLength, 100000);
             EXPECT_NE(a.body.find("<maxDeviceID>15</maxDeviceID>"), std::string::npos);
             EXPECT_EQ(a.body.substr(a.body.size() - 40), n.body.substr(n.body.size() - 40));
         }},
        {{"deep", "1000"}, [](const Answer& a, const Answer&, const std::string&) { EXPECT_EQ(count(a.body, "<d>"), 1000u); }},
        {{"soap11"},
         [](const Answer& a, const Answer&, const std::string&) {
             EXPECT_NE(a.body.find("xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\""), std::string::npos);
         }},
        {{"http500"},
         [](const Answer& a, const Answer&, const std::string&) {
             // Receiver is the SOAP 1.2 fault code for an error on the server's side.
             EXPECT_EQ(a.status, 500);
             EXPECT_NE(a.body.find("env:Receiver"), std::string::npos);
         }},
        {{"empty"}, [](const Answer&, const Answer&, const std::string& raw) { EXPECT_EQ(raw, ""); }},
    };
    // Starts at 1 for the connection that fetched the normal answer.
    size_t records = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault[0]);
        sim_->addFault(agent::parseFault(c.fault));
        std::string raw = talk(sim_->port(), getConfigRequest());
        c.check(parseAnswer(raw), normal, raw);
        agent::LogRecord r = lastRecord(++records);
        // The log names only the kind of fault, without its numbers: "cut", not "cut 40".
        EXPECT_EQ(r.faults, c.fault[0]);
        // "once": the next request is answered normally.
        EXPECT_EQ(ask(getConfigRequest()).body, normal.body);
        // Counts the normal request just made. Its record is not waited for here; the next
        // lastRecord() includes it in the number it expects.
        ++records;
    }
}

// Both faults leave the connection open, one before any answer and one after a complete answer.
// The loop uses the same agent twice, so the first connection must be closed and logged before the
// second starts.
TEST_F(AgentSimTest, StallAndNoCloseHoldTheConnectionUntilTheClientLeaves) {
    for (const char* kind : {"stall", "no-close"}) {
        SCOPED_TRACE(kind);
        size_t before = sim_->log().size();
        sim_->addFault(agent::parseFault({kind}));
        Connection c(sim_->port());
        c.send(getConfigRequest());
        ASSERT_TRUE(sim_->waitForHeld(1));
        if (std::string(kind) == "stall") {
            // An empty result alone does not tell an open connection from a closed one, so
            // closedByPeer() is checked as well further down.
            EXPECT_EQ(c.receiveFor(50), "");  // nothing, and no close
        } else {
            // Reads one answer instead of reading until the close, which does not come with this
            // fault.
            Answer a = parseAnswer(c.receiveAnswer());  // the whole answer, and then no close
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.contentLength, static_cast<long>(a.body.size()));
            EXPECT_EQ(c.receiveFor(50), "");
        }
        EXPECT_FALSE(c.closedByPeer());
        c.close();
        agent::LogRecord r = lastRecord(before + 1);
        EXPECT_EQ(r.closedBy, "client");
        EXPECT_EQ(r.faults, kind);
    }
}

// The counterpart of the test above: here the client stays and the agent gives up. The limit is
// set before the connection is made, and advancing the clock by exactly 5000 ms is enough to reach
// it.
TEST_F(AgentSimTest, AStalledConnectionEndsAtItsLimitOnTheSeamClock) {
    stor::seam::useVirtualClock();
    sim_->setLingerLimitMs(5000);
    sim_->addFault(agent::parseFault({"stall"}));
    Connection c(sim_->port());
    c.send(getConfigRequest());
    ASSERT_TRUE(sim_->waitForHeld(1));
    stor::seam::advanceClock(5000);
    EXPECT_EQ(c.receiveAll(), "");
    EXPECT_TRUE(c.closedByPeer());
    // The record tells the two endings apart: "agent" when the limit ran out, "client" when the
    // other side left.
    EXPECT_EQ(lastRecord(1).closedBy, "agent");
}

TEST_F(AgentSimTest, DownRefusesConnectionsUntilCleared) {
    // With "always" the connection attempt itself fails, so no connection is made and nothing is
    // logged for it.
    sim_->addFault(agent::parseFault({"down", "always"}));
    {
        Connection c(sim_->port());
        EXPECT_FALSE(c.connected());
        EXPECT_EQ(c.error(), ECONNREFUSED);
    }
    sim_->clearFaults();
    EXPECT_EQ(ask(getConfigRequest()).status, 200);

    // Once: the next connection is reset without an answer; the one after is served.
    sim_->addFault(agent::parseFault({"down", "once"}));
    // With "once" the connection is accepted and then dropped, so unlike the refused attempt it
    // gets a record.
    EXPECT_EQ(talk(sim_->port(), getConfigRequest()), "");
    EXPECT_EQ(ask(getConfigRequest()).status, 200);
    // The three records are the request after the clear, the one dropped and the one served after
    // it. The refused attempt is not among them, which is why the dropped connection has number 2.
    ASSERT_TRUE(sim_->waitForRecords(3));
    auto log = sim_->log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& r : log) EXPECT_EQ(r.refused, r.connection == 2 ? "down" : "-") << r.connection;
}

TEST_F(AgentSimTest, AlwaysAndPerMethodFaults) {
    sim_->addFault(agent::parseFault({"http500", "always", "on", "getEvents"}));
    // A request for another method is answered normally and does not use up the fault.
    EXPECT_EQ(ask(getConfigRequest()).status, 200);
    EXPECT_EQ(ask(getEventsRequest()).status, 500);
    EXPECT_EQ(ask(getEventsRequest()).status, 500);
    // An empty reply from control() means that the request was carried out; errors are thrown.
    EXPECT_EQ(sim_->control({"fault", "clear"}), "");
    EXPECT_EQ(ask(getEventsRequest()).status, 200);
}

TEST_F(AgentSimTest, ControlRequestsAndTheirErrors) {
    // These are the words that the agentsim command line passes on. No logical drive is given, so
    // the answer below goes straight from adapter to eventCode. Sequence number 20 is newer than
    // 9, so the wait is answered without a hold.
    sim_->control({"post-event", "508", "20", "Enclosure fan failed", "adapter", "1", "type", "error"});
    Answer a = ask(waitRequest(9));
    EXPECT_NE(a.body.find("<string>Enclosure fan failed</string><type>error</type><sequenceNumber>20</sequenceNumber>"
                          "<adapter>1</adapter><eventCode>508</eventCode>"),
              std::string::npos);
    struct Case {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"post-event", "x", "1", "m"}, "event code"},
        {{"post-event", "1", "2"}, "MESSAGE"},
        {{"post-event", "1", "2", "m", "adapter"}, "needs a value"},
        {{"post-event", "1", "2", "m", "color", "red"}, "unknown event field"},
        {{"fault", "melt"}, "unknown fault"},
        {{"fault", "slow"}, "needs a number"},
        {{"fault", "slow", "5", "sometimes"}, "cannot read"},
        {{"fault", "cut", "5", "on", "getStatus"}, "unknown method"},
        {{"hold", "a"}, "hold"},
        {{"dance"}, "unknown request"},
    };
    for (const auto& c : cases) {
        try {
            sim_->control(c.words);
            // Reached only when control() did not throw. The failure does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE() << c.words[0] << " was accepted";
        } catch (const agent::AgentSimError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST_F(AgentSimTest, ScenarioErrorsNameTheLine) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"config one-adapter.xml\nbogus\n", "scenario line 2: cannot read \"bogus\""},
        {"# c\n\nconfig missing.xml\n", "scenario line 3: cannot read"},
        {"event 301 5 message x\nevent 301 y message z\n", "scenario line 2: sequence number \"y\""},
        {"event 301 5 adapter\n", "scenario line 1: an event line ends with \"message TEXT\""},
        {"hold forever\n", "scenario line 1: hold needs"},
        {"retain 20000\n", "scenario line 1: retain needs"},
        {"answer getStatus x.xml\n", "scenario line 1: unknown method"},
    };
    for (const auto& c : cases) {
        try {
            agent::parseScenario(c.text, kScenarios);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const agent::AgentSimError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    agent::Scenario s = agent::parseScenario("event 501 3 adapter 2 date 2026-12-17 message  two  blanks \n", "");
    ASSERT_EQ(s.events.size(), 1u);
    // One blank after "message" is the separator; the rest of the line is the text, with its inner
    // and trailing blanks kept.
    EXPECT_EQ(s.events[0].message, " two  blanks ");
    EXPECT_EQ(*s.events[0].adapter, 2);
}

TEST_F(AgentSimTest, AVerbatimAnswerIsSentAsWritten) {
    agent::Scenario s;
    // The elements are left open on purpose, to show that the text goes out without being parsed
    // or completed.
    s.answers["getConfig"] = "<?xml version='1.0' ?><env:Envelope><adapter><type>";
    sim_ = std::make_unique<agent::AgentSim>(s);
    Answer a = ask(getConfigRequest());
    EXPECT_EQ(a.body, s.answers["getConfig"]);
    EXPECT_EQ(lastRecord(1).answer, "verbatim");
}

TEST_F(AgentSimTest, ATakenPortIsAClearError) {
    agent::Options options;
    options.port = sim_->port();
    try {
        // The port is taken in the constructor, so the error comes from here and no second agent
        // is left to stop.
        agent::AgentSim second(agent::Scenario{}, options);
        ADD_FAILURE() << "a second agent listened on the same port";
    } catch (const agent::AgentSimError& e) {
        EXPECT_NE(std::string(e.what()).find("already in use"), std::string::npos) << e.what();
    }
}

TEST(AgentSimLog, FieldsEscapeAndReadBack) {
    // The explicit length of 10 counts each escape as one byte: a, tab, b, backslash, c, CR, LF,
    // d, 0x01, 0xFF.
    const std::string bytes = std::string("a\tb\\c\r\nd\x01\xff", 10);
    EXPECT_EQ(agent::escapeField(bytes), "a\\tb\\\\c\\r\\nd\\x01\\xFF");
    EXPECT_EQ(agent::unescapeField(agent::escapeField(bytes)), bytes);
    // When no hex digits follow \x, only the backslash is dropped and the rest is kept, so a
    // damaged field can still be read.
    EXPECT_EQ(agent::unescapeField("\\xZZ"), "xZZ");
}

}  // namespace
