// The link to the management agent: port lookup on the simulated machine, the requests as agentsim receives
// them, the result codes, and every exchange bounded against an agent that misbehaves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "platform/machine_root.h"
#include "platform/tests/FreshRoot.h"
#include "platform/win32.h"
#include "sim/agent/AgentSim.h"
#include "snmp/AgentLink.h"
#include "snmp/AgentRegistration.h"

namespace agent = stor::sim::agent;
using namespace stor::snmp;

namespace {

const std::string kScenarios = std::string(STOR_SOURCE_DIR) + "/sim/agent/scenarios";

// Stores a string value below HKEY_LOCAL_MACHINE, creating the key when it is absent. The ASSERT
// macros return from this helper only, so after a failure the calling test runs on with the
// failure recorded.
void setString(const char* keyName, const char* valueName, DWORD type, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The byte count of a registry string includes the terminating NUL, hence the + 1:
    // "pyx-snmp.dll" has 12 characters and is stored as 13 bytes.
    ASSERT_EQ(RegSetValueExA(key, valueName, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Gives a value the wrong type on purpose: the lookup must notice that a Pathname exists but is
// not a string.
void setDword(const char* keyName, const char* valueName, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// Takes the path as the simulated machine names it and maps it below the test's root. Parent
// folders are made first because ofstream creates none. Binary mode keeps "\r\n" and a missing
// last newline exactly as the case gives them, and the temporary stream is closed at the end of
// the statement, so the text is on disk before the lookup reads it.
void writeFile(const std::string& windowsPath, const std::string& text) {
    std::string path = stor::platform::resolvePath(windowsPath.c_str());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Has to lie in the folder of kDefaultPathname: registerDefault registers that pathname, and the
// lookup searches for the properties file beside the registered library.
const std::string kDefaultProperties = "C:\\Program Files\\Corvane\\SNMP\\Wexfold.pps";

// Builds the chain the lookup follows: the extension-agent value holds the name of a key, and the
// Pathname in that key names the library whose folder holds the properties file.
void registerDefault() {
    setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey);
    setString(kAgentKey, kPathnameValue, REG_SZ, kDefaultPathname);
}

using AgentPort = stor_test::FreshRoot;

// Breaks the lookup chain at one link after another, then varies the properties text. Several
// cases with a broken registration still write port 40000 to the default place, so a result of
// 34572 shows that the lookup did not simply try that folder.
TEST_F(AgentPort, FindAgentPort) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
        int32_t port;
    };
    // The returned lambda runs long after this call has ended, so it keeps its own copy of the
    // text; a reference to the parameter would dangle.
    auto file = [](std::string text) {
        return [text] {
            registerDefault();
            writeFile(kDefaultProperties, text);
        };
    };
    // The default 34572 stands for "key not found". Once the key is there its value counts, even a
    // useless one: "abc" gives 0, "40000abc" gives 40000, and twenty nines stop at INT32_MAX.
    // 65536 is passed on unchanged, because the range is checked only when a connection is opened.
    const Case cases[] = {
        {"no registration value", [] { writeFile(kDefaultProperties, "agent.startupPortNum=40000\n"); },
         34572},
        {"no Pathname",
         [] {
             setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey);
             writeFile(kDefaultProperties, "agent.startupPortNum=40000\n");
         },
         34572},
        {"registration value too long for 260 bytes",
         [] {
             // The 280 added characters exceed 260 bytes by themselves, whatever the length of
             // kAgentKey.
             setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, std::string(kAgentKey) + std::string(280, 'x'));
             writeFile(kDefaultProperties, "agent.startupPortNum=40000\n");
         },
         34572},
        {"Pathname as REG_DWORD",
         [] {
             setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey);
             setDword(kAgentKey, kPathnameValue, 7);
             writeFile(kDefaultProperties, "agent.startupPortNum=40000\n");
         },
         34572},
        {"Pathname without a backslash",
         [] {
             setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey);
             setString(kAgentKey, kPathnameValue, REG_SZ, "pyx-snmp.dll");
         },
         34572},
        {"no file", [] { registerDefault(); }, 34572},
        {"plain", file("agent.startupPortNum=40000\n"), 40000},
        {"comment lines", file("# agent.startupPortNum=40000\n  ! agent.startupPortNum=40001\n"), 34572},
        {"blanks around =", file("agent.startupPortNum = 40000\n"), 40000},
        {"colon after blanks", file("  agent.startupPortNum:40000\r\n"), 40000},
        {"blank separator", file("\tagent.startupPortNum 40000"), 40000},
        {"another key", file("xagent.startupPortNum=40000\n"), 34572},
        {"the last of two wins", file("agent.startupPortNum=40000\nother=1\nagent.startupPortNum=40001\n"),
         40001},
        {"zero", file("agent.startupPortNum=0\n"), 0},
        {"65535", file("agent.startupPortNum=65535\n"), 65535},
        {"65536", file("agent.startupPortNum=65536\n"), 65536},
        {"digits then text", file("agent.startupPortNum=40000abc\n"), 40000},
        {"no digits", file("agent.startupPortNum=abc\n"), 0},
        {"huge", file("agent.startupPortNum=99999999999999999999\n"), INT32_MAX},
        {"a 10,000-character line first",
         file("comment=" + std::string(10000, 'y') + "\nagent.startupPortNum=40002\n"), 40002},
        {"REG_EXPAND_SZ with a variable",
         [] {
             ::setenv("STOR_TEST_PYX_HOME", "D:\\Pyx", 1);
             setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey);
             // The registry keeps the %...% text as it is, so the lookup has to expand it to reach
             // D:\Pyx\bin. The variable stays set for the rest of the table and is removed after
             // the loop.
             setString(kAgentKey, kPathnameValue, REG_EXPAND_SZ, "%STOR_TEST_PYX_HOME%\\bin\\pyx-snmp.dll");
             writeFile("D:\\Pyx\\bin\\Wexfold.pps", "agent.startupPortNum=40003\n");
         },
         40003},
        {"a Linux pathname",
         [] {
             setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey);
             // This path has no backslash at all, yet unlike the bare "pyx-snmp.dll" above it does
             // name a folder, so a forward slash must count as a separator too.
             setString(kAgentKey, kPathnameValue, REG_SZ, "/opt/corvane/snmp/libpyx-snmp.so");
             writeFile("/opt/corvane/snmp/Wexfold.pps", "agent.startupPortNum=40004\n");
         },
         40004},
        {"a slash after the last backslash",
         [] {
             setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey);
             // Cutting at the last backslash would give D:\Pyx, where no properties file exists,
             // and the result would be 34572. The folder ends at whichever separator comes last.
             setString(kAgentKey, kPathnameValue, REG_SZ, "D:\\Pyx\\bin/pyx-snmp.dll");
             writeFile("D:\\Pyx\\bin\\Wexfold.pps", "agent.startupPortNum=40005\n");
         },
         40005},
    };
    for (const Case& c : cases) {
        // Without a fresh root a case would see the files of those before it: "no file" would find
        // the default properties file left by an earlier case and return 40000 instead of 34572.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        c.setUp();
        EXPECT_EQ(findAgentPort(), c.port) << c.what;
    }
    ::unsetenv("STOR_TEST_PYX_HOME");
}

// Where the port came from, for the line that says why the agent cannot be reached.
TEST_F(AgentPort, LookupSaysWhereThePortCameFrom) {
    using Origin = AgentPortLookup::Origin;
    struct Case {
        const char* what;
        std::function<void()> setUp;
        int32_t port;
        Origin origin;
        std::string propertiesFile;  // a Windows path, resolved under the root; "" for none
        // An entry that ends in a blank is only the beginning: the loop appends the resolved file
        // path, which depends on the test's root and so cannot stand in the table.
        std::string reason;
    };
    const std::string linuxProperties = "/opt/corvane/snmp/Wexfold.pps";
    // Serves as a complete setup for "no file" and as the first step of the two cases that also
    // write the file.
    auto linuxRegistration = [] {
        setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey);
        setString(kAgentKey, kPathnameValue, REG_SZ, "/opt/corvane/snmp/libpyx-snmp.so");
    };
    const Case cases[] = {
        {"nothing registered", [] {}, 34572, Origin::Default, "",
         "no extension-agent value \"pyxsnmp\" under HKLM\\" + std::string(kExtensionAgentsKey)},
        {"no Pathname", [] { setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey); },
         34572, Origin::Default, "", "no \"Pathname\" under HKLM\\" + std::string(kAgentKey)},
        {"no folder",
         [] {
             setString(kExtensionAgentsKey, kExtensionAgentValue, REG_SZ, kAgentKey);
             setString(kAgentKey, kPathnameValue, REG_SZ, "pyx-snmp.dll");
         },
         34572, Origin::Default, "", "the registered pathname \"pyx-snmp.dll\" names no folder"},
        {"no file", linuxRegistration, 34572, Origin::Default, linuxProperties, "no properties file "},
        {"no key",
         [&] {
             linuxRegistration();
             writeFile(linuxProperties, "other=1\n");
         },
         34572, Origin::Default, linuxProperties, "no agent.startupPortNum in "},
        {"the key",
         [&] {
             linuxRegistration();
             writeFile(linuxProperties, "agent.startupPortNum=40000\n");
         },
         40000, Origin::PropertiesFile, linuxProperties, ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        c.setUp();
        const AgentPortLookup lookup = lookupAgentPort();
        // The lookup reports the path on the real file system, so the expected Windows path is
        // resolved the same way. It stays empty for the cases that fail before a folder is known.
        const std::string file =
            c.propertiesFile.empty() ? "" : stor::platform::resolvePath(c.propertiesFile.c_str());
        EXPECT_EQ(lookup.port, c.port) << c.what;
        EXPECT_EQ(lookup.origin, c.origin) << c.what;
        EXPECT_EQ(lookup.propertiesFile, file) << c.what;
        // A reason that names the file ends with it.
        std::string reason = c.reason.empty() || c.reason.back() != ' ' ? c.reason : c.reason + file;
        EXPECT_EQ(lookup.reason, reason) << c.what;
    }
}

// The lookup hands on any number, and open is where the TCP range is enforced. Cut to 16 bits,
// 70000 would turn into port 4464, so such a value must be refused with -1111 and leave the port
// at -1. Nothing listens in this test: a successful open only means that a usable port was found.
TEST_F(AgentPort, OpenAcceptsOnlyATcpPort) {
    struct Case {
        std::string value;
        int32_t code;
        int32_t port;
    };
    const Case cases[] = {{"40000", 0, 40000}, {"0", -1111, -1}, {"65536", -1111, -1}, {"70000", -1111, -1}};
    for (const Case& c : cases) {
        registerDefault();
        writeFile(kDefaultProperties, "agent.startupPortNum=" + c.value + "\n");
        AgentConnection connection;
        EXPECT_EQ(connection.open(kAgentTcpConnection), c.code) << c.value;
        EXPECT_EQ(connection.port(), c.port) << c.value;
        // Tried after a good open as well as after failed ones, so the port that must survive is
        // 40000 in the first case and -1 in the others.
        EXPECT_EQ(connection.open(1112), -1112);
        EXPECT_EQ(connection.port(), c.port) << "an unknown kind leaves the port alone";
    }
}

// Runs each test against its own AgentSim, which the link finds through the registration like a
// real agent. The limits and the stop request belong to the process and not to a connection, so
// they are reset both before and after a test; otherwise a short limit or a pending stop would
// leak into the next one.
class AgentLinkTest : public stor_test::FreshRoot {
protected:
    // The base class comes first because the simulator registers itself on the simulated machine
    // whose root is prepared there.
    void SetUp() override {
        FreshRoot::SetUp();
        setAgentLinkLimits(AgentLinkLimits{});
        clearAgentLinkStop();
        agent::Options options;
        options.registerAgent = true;
        sim_ = std::make_unique<agent::AgentSim>(agent::loadScenario(kScenarios + "/one-adapter.txt"), options);
    }
    // Undoes SetUp in reverse: the simulator ends while the root it registered in still exists.
    void TearDown() override {
        sim_.reset();
        setAgentLinkLimits(AgentLinkLimits{});
        clearAgentLinkStop();
        FreshRoot::TearDown();
    }
    // One open + call; the connection is returned for its response and result.
    AgentConnection call(const std::string& method, int32_t lastSeen = 0) {
        AgentConnection connection;
        EXPECT_EQ(connection.open(kAgentTcpConnection), 0);
        // A 0 here means only that the exchange was carried out. Whether it succeeded is told by
        // exchangeResult(): with nobody listening, call still returns 0 and the exchange result is
        // -1.
        EXPECT_EQ(connection.call(method, lastSeen), 0);
        return connection;
    }
    // Held by pointer so that a test can end the simulator halfway through, as ResultCodes does to
    // get a refused connection.
    std::unique_ptr<agent::AgentSim> sim_;
};

TEST_F(AgentLinkTest, TheThreeRequestsAsTheAgentReceivesThem) {
    // The start tag is left open on purpose: getConfig closes it at once with ">", while the other
    // requests first add the schema attributes.
    const std::string envelope =
        "<?xml version='1.0' ?><env:Envelope xmlns:env=\"http://www.w3.org/2002/12/soap-envelope\"";
    const std::string schemas =
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema-datatypes\">";
    const std::string ns =
        " xmlns:m=\"http://corvane.example/soap/v1/method\" xmlns:as=\"http://corvane.example/soap/v1/argSimple\">";
    struct Case {
        std::string method;
        int32_t lastSeen;
        std::string path;
        std::string body;
    };
    const Case cases[] = {
        {"getConfig", 0, "/SOAPService/DataProcessor",
         envelope + "><env:Body><m:getConfig xmlns:m=\"http://corvane.example/soap/v1/method\"/></env:Body></env:Envelope>"},
        {"getEvents", 0, "/SOAPService/RaidMonitor",
         envelope + schemas + "<env:Body><m:getEvents" + ns +
             "<as:start xsi:type=\"xsd:int\">0</as:start><as:end xsi:type=\"xsd:int\">10000</as:end></m:getEvents>"
             "</env:Body></env:Envelope>"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The method is called waitEvents by the caller but travels as waitNextEvent. The negative
    // number checks that the sign reaches the agent unchanged.
    for (int32_t lastSeen : {0, 7, -12}) {
        all.push_back({"waitEvents", lastSeen, "/SOAPService/RaidMonitor",
                       envelope + schemas + "<env:Body><m:waitNextEvent" + ns + "<as:lastRetrieved xsi:type=\"xsd:int\">" +
                           std::to_string(lastSeen) + "</as:lastRetrieved></m:waitNextEvent></env:Body></env:Envelope>"});
    }
    for (size_t i = 0; i < all.size(); ++i) {
        AgentConnection connection = call(all[i].method, all[i].lastSeen);
        EXPECT_EQ(connection.exchangeResult(), 0) << all[i].method;
        // The call uses up the port that open had found, which is why a second call without a new
        // open fails.
        EXPECT_EQ(connection.port(), 0);
        // The simulator logs on its own side of the connection, so its record may arrive after the
        // response. The log grows across the loop, hence i + 1 records before reading number i.
        ASSERT_TRUE(sim_->waitForRecords(i + 1));
        agent::LogRecord record = sim_->log().at(i);
        EXPECT_EQ(record.refused, "-") << all[i].method;
        EXPECT_EQ(record.path, all[i].path);
        // The whole request is compared, headers included, with Content-Length computed from the
        // expected body, so a change to the body and a wrong length both show.
        EXPECT_EQ(record.request, "POST " + all[i].path + " HTTP/1.1\nContent-Type: application/soap+xml; charset=\"utf-8\"\n"
                                  "Content-Length: " + std::to_string(all[i].body.size()) + "\n\n" + all[i].body);
        if (all[i].method == "waitEvents") {
            EXPECT_EQ(record.lastRetrieved, std::to_string(all[i].lastSeen));
        } else {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // starts-with test.
            EXPECT_EQ(connection.response().rfind("HTTP/1.1 200 OK", 0), 0u);
            EXPECT_NE(connection.response().find("</env:Envelope>"), std::string::npos);
        }
    }
}

TEST_F(AgentLinkTest, ResultCodes) {
    AgentConnection connection;
    EXPECT_EQ(connection.call("getConfig", 0), -1115) << "never opened";
    ASSERT_EQ(connection.open(kAgentTcpConnection), 0);
    EXPECT_EQ(connection.port(), sim_->port());
    EXPECT_EQ(connection.call("getConfig", 0), 0);
    EXPECT_EQ(connection.call("getConfig", 0), -1115) << "a second call needs a new open";

    agent::writePropertiesFile(0);
    AgentConnection zero;
    EXPECT_EQ(zero.open(kAgentTcpConnection), -1111);
    EXPECT_EQ(zero.call("getConfig", 0), -1115);
    ASSERT_TRUE(sim_->waitForRecords(1));
    // The one record belongs to the successful getConfig. The calls that returned -1115 never
    // reached the agent.
    EXPECT_EQ(sim_->log().size(), 1u) << "no connection was made for the failed open";

    // Read before the reset, since sim_ is null afterwards. The port is then written back because
    // the properties file was last set to 0.
    uint16_t port = sim_->port();
    sim_.reset();  // nobody listens there any more
    agent::writePropertiesFile(port);
    AgentConnection refused;
    ASSERT_EQ(refused.open(kAgentTcpConnection), 0);
    EXPECT_EQ(refused.call("getConfig", 0), 0);
    EXPECT_EQ(refused.exchangeResult(), -1);
    EXPECT_EQ(refused.response(), "");
    EXPECT_EQ(waitForAgentEvent(0), AgentWait::Failed);
}

TEST_F(AgentLinkTest, AMisbehavingAgentGivesNoDataAndNeverHangs) {
    // The reference answer: the trickled response below must equal it byte for byte.
    AgentConnection normal = call("getConfig");
    ASSERT_EQ(normal.exchangeResult(), 0);
    ASSERT_FALSE(normal.response().empty());

    // Short limits only where the agent never answers, so a slow machine cannot turn a normal answer into a
    // time-out.
    AgentLinkLimits shortLimits;
    shortLimits.receiveMs = 150;
    shortLimits.exchangeMs = 400;
    // A marker for the table and not a code of the link: any result except 0 satisfies such a row.
    const int32_t kAnyFailure = 1;
    struct Case {
        std::vector<std::string> fault;
        bool shortLimits;
        int32_t result;
        bool sameAsNormal;
    };
    // An agent that closes without sending gives result 0 and an empty response, so a result of 0
    // alone does not promise data. A time-out leaves the response empty too, while an answer that
    // arrives in small pieces must be put together completely.
    const Case cases[] = {
        {{"stall"}, true, kAgentExchangeTimedOut, false},
        {{"no-close"}, true, kAgentExchangeTimedOut, false},
        {{"down"}, false, kAnyFailure, false},  // reset at once: while connecting or at the first read
        {{"empty"}, false, 0, false},
        {{"trickle", "4096", "1"}, false, 0, true},
    };
    for (const Case& c : cases) {
        setAgentLinkLimits(c.shortLimits ? shortLimits : AgentLinkLimits{});
        sim_->clearFaults();
        sim_->addFault(agent::parseFault(c.fault));
        AgentConnection connection = call("getConfig");
        if (c.result == kAnyFailure) {
            EXPECT_NE(connection.exchangeResult(), 0) << c.fault[0];
        } else {
            EXPECT_EQ(connection.exchangeResult(), c.result) << c.fault[0];
        }
        if (c.sameAsNormal) {
            EXPECT_EQ(connection.response(), normal.response()) << c.fault[0];
        } else {
            EXPECT_EQ(connection.response(), "") << c.fault[0];
        }
    }
    sim_->clearFaults();
    // With the fault in force for every connection the result is exactly -1, the same as with no
    // listener at all; the single "down" above may fail with other codes.
    sim_->addFault(agent::parseFault({"down", "always"}));
    EXPECT_EQ(call("getConfig").exchangeResult(), -1);
}

// The cap is 1,048,576 bytes. One byte more fails the exchange and leaves no partial response;
// 1,044,480 bytes pass, with 4,096 left for the HTTP head.
TEST_F(AgentLinkTest, AnAnswerBeyondTheCapIsDropped) {
    AgentLinkLimits limits;
    limits.maxAnswerBytes = 1u << 20;  // the same rule as the 16 MiB default, on a smaller answer
    setAgentLinkLimits(limits);
    sim_->addFault(agent::parseFault({"oversized", std::to_string((1u << 20) + 1)}));
    AgentConnection connection = call("getConfig");
    EXPECT_EQ(connection.exchangeResult(), kAgentExchangeFailed);
    EXPECT_EQ(connection.response(), "");
    // Added without clearing the first fault, so the test relies on that one having applied to a
    // single exchange.
    sim_->addFault(agent::parseFault({"oversized", std::to_string((1u << 20) - 4096)}));
    EXPECT_EQ(call("getConfig").exchangeResult(), 0) << "just below the cap, head included";
}

TEST_F(AgentLinkTest, WaitForAgentEvent) {
    EXPECT_EQ(waitForAgentEvent(0), AgentWait::Answered) << "newer events answer at once";

    // The wait blocks, so it needs a thread of its own. If an ASSERT below returns early, the
    // destructor of the future still waits for that thread to finish before TearDown runs.
    auto held = std::async(std::launch::async, [] { return waitForAgentEvent(9); });
    // The event may be posted only once the agent holds the request. Posted earlier, it would be
    // answered at once like the first wait, and waking a held request would go untested.
    ASSERT_TRUE(sim_->waitForHeld(1));
    agent::Event event;
    event.code = 301;
    // One above the 9 the waiter has seen, which makes it new; the next wait passes 10 and is held
    // again.
    event.sequence = 10;
    event.message = "new";
    sim_->postEvent(event);
    EXPECT_EQ(held.get(), AgentWait::Answered);

    auto stopped = std::async(std::launch::async, [] { return waitForAgentEvent(10); });
    ASSERT_TRUE(sim_->waitForHeld(1));
    requestAgentLinkStop();
    EXPECT_EQ(stopped.get(), AgentWait::Stopped);
    // The last wait expects a time-out, so the stop request must be withdrawn first.
    clearAgentLinkStop();

    AgentLinkLimits limits;
    // Nothing newer than 10 exists and no stop is requested, so only this limit can end the wait.
    limits.waitEventMs = 100;
    setAgentLinkLimits(limits);
    EXPECT_EQ(waitForAgentEvent(10), AgentWait::TimedOut);
}

}  // namespace
