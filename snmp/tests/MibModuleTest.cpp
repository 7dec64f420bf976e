// The MIB module, read by the SNMP library's own parser (snmptranslate): it loads without a word on standard
// error, over the tests' stand-ins of the base modules or, where a machine has them, the real ones.
#include <gtest/gtest.h>

#include <string>

#include "snmp/tests/SnmpdFixture.h"

namespace stor_test::snmp {
namespace {

// The module's folder first, the system's MIB folders next, the stand-ins last.
std::string mibPath() {
    ToolResult defaults = runProgram({"net-snmp-config", "--default-mibdirs"});
    std::string system = defaults.out.substr(0, defaults.out.find('\n'));
    return std::string(STOR_SOURCE_DIR) + "/snmp/mib:" + system + ":" + STOR_SOURCE_DIR + "/snmp/tests/mibs";
}

TEST(MibModule, LoadsWithoutErrorOrWarning) {
    for (const char* form : {"-Tp", "-Tz"}) {
        ToolResult result = runProgram({"snmptranslate", "-M", mibPath(), "-m", "CORVANE-PYX-MIB", form});
        EXPECT_EQ(result.exitCode, 0) << form;
        EXPECT_EQ(result.err, "") << form;
        EXPECT_NE(result.out.find("pyxView"), std::string::npos) << form;
    }
}

TEST(MibModule, NamesTheViewTheNotificationsAndTheirObjects) {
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

}  // namespace
}  // namespace stor_test::snmp
