// The MIB module, read by the SNMP library's own parser (snmptranslate): it loads without a word on standard
// error, over the stand-ins of the base modules beside it or, where a machine has them, the real ones. The
// tool runs on the test's own configuration and state folder, as on a machine where it never ran.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "snmp/Mib.h"

#include "snmp/tests/SnmpdFixture.h"

namespace stor_test::snmp {
namespace {

// The module's folder, which also holds the stand-ins, before the system's MIB folders: a later folder takes
// precedence, so the system's own base modules win where the machine has them.
std::string mibPath() { return "-" + std::string(STOR_SOURCE_DIR) + "/snmp/mib"; }

class MibModule : public PrivateSnmpState {};

TEST_F(MibModule, LoadsWithoutErrorOrWarning) {
    for (const char* form : {"-Tp", "-Tz"}) {
        ToolResult result = runProgram({"snmptranslate", "-M", mibPath(), "-m", "CORVANE-PYX-MIB", form});
        EXPECT_EQ(result.exitCode, 0) << form;
        EXPECT_EQ(complaints(result), "") << form;
        EXPECT_NE(result.out.find("pyxView"), std::string::npos) << form;
    }
}

TEST_F(MibModule, NamesTheViewTheNotificationsAndTheirObjects) {
    struct Case {
        std::string name, oid;
    };
    const Case cases[] = {
        {"pyxMib", ".1.3.6.1.4.1.32473.14"},
        {"pyxView", ".1.3.6.1.4.1.32473.14.1"},
        {"agentInfoNotice", ".1.3.6.1.4.1.32473.14.1.100.4"},
        {"pyxGroup2000Value", ".1.3.6.1.4.1.32473.14.1.2000.1"},
        {"adapterEntry", ".1.3.6.1.4.1.32473.14.1.201.1.1"},
        {"hotSpareAdapterIndex", ".1.3.6.1.4.1.32473.14.1.1002.1.1.4"},
        {"trapEventText", ".1.3.6.1.4.1.32473.14.1.9000.11"},
        {"enclosureEvent1020", ".1.3.6.1.4.1.32473.14.1.0.1020"},
    };
    for (const auto& c : cases) {
        ToolResult result =
            runProgram({"snmptranslate", "-M", mibPath(), "-m", "CORVANE-PYX-MIB", "-On", "CORVANE-PYX-MIB::" + c.name});
        EXPECT_EQ(result.out, c.oid + "\n") << c.name << ": " << result.err;
    }
    ToolResult objects = runProgram({"snmptranslate", "-M", mibPath(), "-m", "CORVANE-PYX-MIB", "-Td",
                                     "CORVANE-PYX-MIB::enclosureEvent1020"});
    EXPECT_NE(objects.out.find("OBJECTS\t{ trapObjectIndex, trapEnclosureEventCode, trapEventText, trapEnclosureAttribute }"),
              std::string::npos)
        << objects.out;
}

// Every object pyx-snmp answers has a name in the module, and the module names nothing it does not answer:
// the module read by the SNMP library, against the library's own registration table and column counts.
TEST_F(MibModule, MatchesTheRegistrationTable) {
    ToolResult result = runProgram({"snmptranslate", "-M", mibPath(), "-m", "CORVANE-PYX-MIB", "-Tz"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string view = "1.3.6.1.4.1.32473.14.1";
    std::set<std::string> named;  // below the view, relative to it: "201.1.1.3"
    for (const auto& line : lines(result.out)) {
        size_t last = line.rfind('"'), first = line.rfind('"', last - 1);
        std::string oid = line.substr(first + 1, last - first - 1);
        if (oid.rfind(view + ".", 0) == 0) named.insert(oid.substr(view.size() + 1));
    }
    const std::set<uint32_t> neverFilled = {200, 202, 301, 412, 499};
    std::set<std::string> answered = {"100.1", "100.2", "100.3", "100.4", "100.5", "2000.1"};
    std::map<std::string, uint32_t> tables;
    for (const auto& table : stor::snmp::registeredTables()) {
        if (neverFilled.count(table.number)) continue;
        std::string entry = std::to_string(table.number) + ".1.1";
        tables[entry] = table.columns;
        for (uint32_t column = 1; column <= table.columns; ++column) answered.insert(entry + "." + std::to_string(column));
    }
    EXPECT_EQ(tables.size(), 17u);
    for (const auto& name : answered) EXPECT_TRUE(named.count(name)) << "view." << name << " has no name";
    for (const auto& name : named) {
        std::istringstream parts(name);
        std::string first;
        std::getline(parts, first, '.');
        bool notification = first == "0" || first == "9000";
        bool structure = name == "100" || name == "2000" || tables.count(name + ".1.1") || tables.count(name + ".1") ||
                         tables.count(name);
        EXPECT_TRUE(answered.count(name) || notification || structure) << "view." << name << " is named but not answered";
        EXPECT_FALSE(neverFilled.count(static_cast<uint32_t>(std::stoul(first)))) << "view." << name;
    }
}

}  // namespace
}  // namespace stor_test::snmp
