// pyx-snmp's query frame, loaded as the SNMP service loads it: statuses and error indexes, the scalars,
// GETNEXT across tables and past the end, and names of every length the network can bring.
#include <gtest/gtest.h>

#include <limits>

#include "snmp/tests/PyxHost.h"

using namespace pyx_test;

namespace {

// Fetches the raw entry point for a test that builds its own binding list. The cast goes through a
// plain function pointer type because compilers warn about a direct cast between unlike function
// types.
PFNSNMPEXTENSIONQUERY SnmpExtensionQueryOf(const PyxHost& host) {
    return reinterpret_cast<PFNSNMPEXTENSIONQUERY>(
        reinterpret_cast<void (*)()>(GetProcAddress(host.module(), "SnmpExtensionQuery")));
}

// Three drives of sizes 10, 20 and 30 on one channel give table 410 three rows, so
// view.410.1.1.3.2, column 3 of row 2, is 20.
const char kOneAdapter[] =
    "<config><adapter><typeName>T</typeName><overallStatus>1</overallStatus>"
    "<physicalDrives><channel><channelID>0</channelID><type>0</type>"
    "<hardDrive><deviceID>0</deviceID><type>0</type><size>10</size></hardDrive>"
    "<hardDrive><deviceID>1</deviceID><type>0</type><size>20</size></hardDrive>"
    "<hardDrive><deviceID>2</deviceID><type>0</type><size>30</size></hardDrive>"
    "</channel></physicalDrives></adapter></config>";

class PyxQuery : public PyxFixture {
protected:
    // Each test calls this before its first query. It returns void because the ASSERT macros need
    // that; a failing one leaves this function, not the test that called it.
    void start(const std::string& config) {
        agent_ = startAgent(config);
        ASSERT_TRUE(host_.loaded());
        ASSERT_TRUE(host_.init());
    }
    PyxHost host_;
    std::unique_ptr<agent::AgentSim> agent_;
};

struct FrameCase {
    const char* what;
    BYTE type;
    std::vector<std::string> names;
    // SNMP error status: 0 is no error, 2 no such name, 4 read only, 5 general error.
    AsnInteger32 status;
    // Position of the failing binding counted from 1, or 0 when none failed.
    AsnInteger32 index;
    std::vector<std::string> answers;  // Var::str() of each binding after the call
};

TEST_F(PyxQuery, StatusesAndAnswersOfTheFrame) {
    start(kOneAdapter);
    // The answers show "(type 5)", the null type, where a binding got no value. A failing binding
    // does not stop the others: in the case with three, the first and third are answered while the
    // index is 2. SET and an unsupported request type leave their bindings without values and
    // report index 1. GETNEXT past the last variable is no error either: status 0 and the name
    // "end".
    const FrameCase cases[] = {
        {"GET of a missing name", SNMP_PDU_GET, {"view.100.9.0"}, 2, 1, {"view.100.9.0 = (type 5)"}},
        {"three bindings, the second failing", SNMP_PDU_GET, {"view.100.1.0", "view.100.7.0", "view.100.2.0"}, 2, 2,
         {"view.100.1.0 = 1", "view.100.7.0 = (type 5)", "view.100.2.0 = 2"}},
        {"above the upper bound", SNMP_PDU_GET, {"view.7000.1.0"}, 5, 1, {"view.7000.1.0 = (type 5)"}},
        {"below the lower bound", SNMP_PDU_GET, {"view.0.1"}, 5, 1, {"view.0.1 = (type 5)"}},
        {"a scalar without its instance", SNMP_PDU_GET, {"view.100.1"}, 2, 1, {"view.100.1 = (type 5)"}},
        {"a scalar", SNMP_PDU_GET, {"view.100.1.0"}, 0, 0, {"view.100.1.0 = 1"}},
        {"the group-2000 scalar", SNMP_PDU_GET, {"view.2000.1.0"}, 0, 0, {"view.2000.1.0 = 0"}},
        {"a cell", SNMP_PDU_GET, {"view.410.1.1.3.2"}, 0, 0, {"view.410.1.1.3.2 = 20"}},
        {"a row past the last", SNMP_PDU_GET, {"view.410.1.1.3.4"}, 2, 1, {"view.410.1.1.3.4 = (type 5)"}},
        {"a column past the last", SNMP_PDU_GET, {"view.201.1.1.17.1"}, 2, 1, {"view.201.1.1.17.1 = (type 5)"}},
        {"SET changes nothing", SNMP_PDU_SET, {"view.100.1.0"}, 4, 1, {"view.100.1.0 = (type 5)"}},
        {"another request type", SNMP_PDU_GETBULK, {"view.100.1.0", "view.100.2.0"}, 5, 1,
         {"view.100.1.0 = (type 5)", "view.100.2.0 = (type 5)"}},
        {"an empty list", SNMP_PDU_GET, {}, 0, 0, {}},
        {"GETNEXT of the view", SNMP_PDU_GETNEXT, {"view"}, 0, 0, {"view.100.1.0 = 1"}},
        {"GETNEXT of the last agent scalar", SNMP_PDU_GETNEXT, {"view.100.5.0"}, 0, 0,
         {"view.201.1.1.1.1 = 1"}},
        {"GETNEXT of the last variable", SNMP_PDU_GETNEXT, {"view.2000.1.0"}, 0, 0, {"end = (type 5)"}},
        {"GETNEXT past the column of a table", SNMP_PDU_GETNEXT, {"view.201.1.1.17.1"}, 0, 0,
         {"view.300.1.1.1.1 = 1"}},
        {"GETNEXT of a table's first cell", SNMP_PDU_GETNEXT, {"view.410.1.1.1.1"}, 0, 0, {"view.410.1.1.1.2 = 2"}},
        {"GETNEXT from a column's last row", SNMP_PDU_GETNEXT, {"view.410.1.1.1.3"}, 0, 0,
         {"view.410.1.1.2.1 = \"No Additional Description\""}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        Answer answer = host_.query(c.type, PyxHost::oids(c.names));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.index, c.index);
        // Must be an ASSERT: with fewer bindings than expected, the loop below would read past the
        // end of answer.vars.
        ASSERT_EQ(answer.vars.size(), c.answers.size());
        for (size_t i = 0; i < c.answers.size(); ++i) EXPECT_EQ(answer.vars[i].str(), c.answers[i]) << i;
    }
}

TEST_F(PyxQuery, WithoutRowsGetNextPassesEveryTable) {
    start("<config/>");
    EXPECT_EQ(host_.next({"view.100.5.0"}).vars[0].str(), "view.2000.1.0 = 0");
    EXPECT_EQ(host_.get({"view.100.5.0"}).vars[0].str(), "view.100.5.0 = 1") << "overall status without adapters";
    // The name of a table without rows has nothing below it, so GETNEXT goes on to the next
    // variable that exists.
    EXPECT_EQ(host_.next({"view.201.1.1"}).vars[0].str(), "view.2000.1.0 = 0");
}

TEST_F(PyxQuery, ATableIsWalkedColumnByColumn) {
    start(kOneAdapter);
    std::vector<std::string> names;
    for (const Var& var : host_.walk()) {
        // rfind with position 0 tests for a prefix. The final dot keeps out groups whose number
        // merely begins with 410.
        if (var.name.rfind("view.410.", 0) == 0) names.push_back(var.name);
    }
    // Three rows in nine columns make 27 cells. GETNEXT runs through the rows of a column before
    // the next column, so names[3] is column 2, row 1. The size is asserted first because
    // names[26] is read below.
    ASSERT_EQ(names.size(), 27u);
    EXPECT_EQ(names[0], "view.410.1.1.1.1");
    EXPECT_EQ(names[1], "view.410.1.1.1.2");
    EXPECT_EQ(names[2], "view.410.1.1.1.3");
    EXPECT_EQ(names[3], "view.410.1.1.2.1");
    EXPECT_EQ(names[26], "view.410.1.1.9.3");
}

// Names of every length below, at and around the view, with the smallest and largest sub-identifiers:
// no crash, GET answers an error or a value, and GETNEXT always answers a greater name (or the end).
TEST_F(PyxQuery, NamesOfAnyLengthNeverBreakTheLookups) {
    start(kOneAdapter);
    const uint32_t top = std::numeric_limits<uint32_t>::max();
    std::vector<Oid> names;
    const Oid view = host_.view();
    // The view has nine sub-identifiers, so these are its prefixes up to the whole view.
    for (size_t length = 1; length <= 9; ++length) {
        names.push_back(Oid(view.begin(), view.begin() + static_cast<long>(length)));
        // The same prefix with its last number replaced, first by the largest value and then by 0,
        // to get names that sort after and before the view.
        Oid bent(view.begin(), view.begin() + static_cast<long>(length));
        bent.back() = top;
        names.push_back(bent);
        bent.back() = 0;
        names.push_back(bent);
    }
    // 100 and 2000 hold scalars, 201 and 410 are tables with rows here, and 0 lies below the lower
    // bound.
    for (const char* group : {"100", "201", "410", "2000", "6002", "0"}) {
        for (size_t extra : {1u, 2u, 4u, 6u}) {  // 10, 11, 13 and 15 sub-identifiers
            for (uint32_t value : {0u, top, 1u}) {
                Oid name = oid(std::string("view.") + group);
                while (name.size() < view.size() + extra) name.push_back(value);
                names.push_back(name);
                name[view.size() + 1] = 1;
                names.push_back(name);
            }
        }
    }
    // 4294967295 is the largest 32-bit value: a lookup that added 1 to a row or column would wrap
    // to 0 and answer a smaller name.
    names.push_back(oid("view.100.5.4294967295"));
    names.push_back(oid("view.410.1.1.4294967295.4294967295"));
    names.push_back(oid("view.410.1.1.9.4294967295"));
    // The empty name, which sorts before every other name.
    names.push_back({});
    for (const Oid& name : names) {
        SCOPED_TRACE(nameOf(name));
        Answer got = host_.query(SNMP_PDU_GET, {name});
        EXPECT_TRUE(got.status == 0 || got.status == 2 || got.status == 5) << got.status;
        Answer next = host_.query(SNMP_PDU_GETNEXT, {name});
        ASSERT_EQ(next.status, 0);
        const Oid answered = oid(next.vars[0].name);
        // Past the last variable there is no greater name to compare with.
        if (next.vars[0].name == "end") continue;
        // Names are ordered number by number, and a prefix comes before its extensions. The
        // comparison is strict: a GETNEXT that answered the name it was given would keep a walk
        // from ending.
        EXPECT_TRUE(std::lexicographical_compare(name.begin(), name.end(), answered.begin(), answered.end()))
            << next.vars[0].name;
    }
    EXPECT_EQ(host_.next({"view.410.1.1.4294967295.4294967295"}).vars[0].str(), "view.2000.1.0 = 0")
        << "past every column, and no table with rows follows";
}

// The host may pass bindings that already hold values: each old value is freed by its own type before
// the answer is written (AddressSanitizer reports a leak or a wrong free otherwise).
TEST_F(PyxQuery, OldValuesOfTheHostsBindingsAreFreedByTheirType) {
    start(kOneAdapter);
    // Two names answered with text, one with an integer, and a last one that does not exist.
    const Oid names[] = {oid("view.201.1.1.4.1"), oid("view.100.1.0"), oid("view.100.4.0"), oid("view.9.9")};
    SnmpVarBindList list{};
    list.len = 4;
    // The list must come from this allocator, because SnmpUtilVarBindListFree releases it at the
    // end.
    list.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind) * 4));
    for (UINT i = 0; i < 4; ++i) {
        // Only borrows the vector's numbers and must not be freed; SnmpUtilOidCpy makes the copy
        // that the list will own.
        AsnObjectIdentifier from{static_cast<UINT>(names[i].size()), const_cast<UINT*>(names[i].data())};
        AsnObjectIdentifier name{};
        SnmpUtilOidCpy(&name, &from);
        // A byte copy hands the allocated numbers to the list, so the local name is not freed
        // here.
        std::memcpy(&list.list[i].name, &name, sizeof name);
        AsnAny value{};
        // Bindings 0 and 2 hold an object identifier, 1 and 3 an octet string.
        if (i % 2 == 0) {  // an object identifier, answered with text
            value.asnType = ASN_OBJECTIDENTIFIER;
            AsnObjectIdentifier object{};
            SnmpUtilOidCpy(&object, &from);
            value.asnValue.object = object;
        } else {           // a dynamic octet string, answered with an integer (or left as it is)
            value.asnType = ASN_OCTETSTRING;
            value.asnValue.string.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(3));
            value.asnValue.string.length = 3;
            // Tells the release function that the stream was allocated and has to be freed with
            // the value.
            value.asnValue.string.dynamic = TRUE;
        }
        std::memcpy(&list.list[i].value, &value, sizeof value);
    }
    // Both start at -1, a value no expected answer has, so a call that left them unwritten would
    // be noticed.
    AsnInteger32 status = -1;
    AsnInteger32 index = -1;
    ASSERT_TRUE(SnmpExtensionQueryOf(host_)(SNMP_PDU_GET, &list, &status, &index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
    // The missing name is list.list[3], the fourth counted from 1.
    EXPECT_EQ(index, 4);
    EXPECT_EQ(readBinding(list.list[0]).str(), "view.201.1.1.4.1 = \"T\"");
    EXPECT_EQ(readBinding(list.list[1]).str(), "view.100.1.0 = 1");
    EXPECT_EQ(readBinding(list.list[3]).type, ASN_OCTETSTRING) << "a name not found keeps its value";
    // Frees the names, the new answers and the octet string still held by the fourth binding.
    SnmpUtilVarBindListFree(&list);
}

}  // namespace
