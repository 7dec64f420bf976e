// The configuration fetch against the stand-in storkyx (buffer growth, refusals, the stale tail of a
// longer configuration), and the Addr of every kind of configuration element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vds/StorKyxLoader.h"
#include "vds/SystemConfigDocument.h"
#include "vds/tests/LogFixture.h"
#include "vds/tests/StandIn.h"

namespace {

class SystemConfigDocumentTest : public vdstest::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        loader.load();
    }

    // The sizes offered to kyxxGetSystemConfig since the record was last cleared.
    static std::string offered() {
        std::string sizes;
        std::istringstream lines(record());
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("kyxxGetSystemConfig ", 0) == 0) sizes += line.substr(20) + " ";
        std::filesystem::remove(recordPath());
        return sizes;
    }

    static size_t controllers(const SystemConfigDocument& document) {
        SimpleXmlElementList found;
        SimpleXmlElementList::findAll(found, document.getElements(), "Controller", true);
        return found.getCount();
    }

    StorKyxLoader loader;
};

TEST_F(SystemConfigDocumentTest, TheBufferGrowsUntilTheConfigurationFits) {
    const struct {
        const char* size;  // of the configuration, its NUL not counted
        const char* result;
        bool valid;
        const char* offered;
    } cases[] = {
        {"1000", nullptr, true, "65536 "},
        {"65535", nullptr, true, "65536 "},
        {"65536", nullptr, true, "65536 131072 "},  // no room for the NUL
        {"614400", nullptr, true, "65536 131072 262144 524288 1048576 "},
        {"1048575", nullptr, true, "65536 131072 262144 524288 1048576 "},
        {"1048576", nullptr, false, "65536 131072 262144 524288 1048576 "},
        {"3000000", nullptr, false, "65536 131072 262144 524288 1048576 "},
        {"1000", "-5", false, "65536 "},
        {"1000", "-11", false, "65536 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + (c.result ? std::string(" answering ") + c.result : ""));
        set("STANDIN_CONFIG_SIZE", c.size);
        set("STANDIN_CONTROLLERS", "3");
        if (c.result)
            set("STANDIN_CONFIG_RESULT", c.result);
        else
            ::unsetenv("STANDIN_CONFIG_RESULT");
        SystemConfigDocument document;
        EXPECT_EQ(document.fetch(), c.valid);
        EXPECT_EQ(document.isValid(), c.valid);
        EXPECT_EQ(offered(), c.offered);
        EXPECT_EQ(controllers(document), c.valid ? 3u : 0u);
    }
}

TEST_F(SystemConfigDocumentTest, TheBufferKeepsItsSizeAndOnlyTheNewTextCounts) {
    SystemConfigDocument document;
    set("STANDIN_CONFIG_SIZE", "600000");
    set("STANDIN_CONTROLLERS", "5000");
    ASSERT_TRUE(document.fetch());
    EXPECT_EQ(controllers(document), 5000u);
    EXPECT_EQ(document.getBufferSize(), 1048576u);
    offered();

    // Behind the new text's NUL the buffer still holds thousands of the old controllers.
    set("STANDIN_CONFIG_SIZE", "100");
    set("STANDIN_CONTROLLERS", "2");
    ASSERT_TRUE(document.fetch());
    EXPECT_EQ(offered(), "1048576 ");
    ASSERT_EQ(document.getElements().getCount(), 1u);
    const SimpleXmlElement* system = document.getElements().getItem(0);
    EXPECT_STREQ(system->getName(), "System");
    EXPECT_EQ(controllers(document), 2u);
    EXPECT_STREQ(system->getChildren().getItem(1)->getAttribute("controllerID"), "1");

    // A failed fetch empties the document.
    set("STANDIN_CONFIG_RESULT", "-5");
    EXPECT_FALSE(document.fetch());
    EXPECT_EQ(document.getElements().getCount(), 0u);
}

TEST_F(SystemConfigDocumentTest, AFailureIsLoggedWithTheFunctionName) {
    vdstest::createLog();
    SystemConfigDocument document;
    set("STANDIN_CONFIG_SIZE", "2000000");
    EXPECT_FALSE(document.fetch());
    set("STANDIN_CONFIG_RESULT", "-5");
    EXPECT_FALSE(document.fetch());
    // The growth steps are no failures; the answers that end a fetch are.
    EXPECT_EQ(vdstest::readLog(),
              "\n***StorLib function error: getReturn()=-14, getAPIReturn()=0, getSenseKey()=0, "
              "function=kyxxGetSystemConfig"
              "\n***StorLib function error: getReturn()=-5, getAPIReturn()=0, getSenseKey()=0, "
              "function=kyxxGetSystemConfig");
}

// storkyx answers a failed adapter listing with result 0, no controller and the listing's status as the API
// return: a failed fetch. A configuration that holds controllers stays good whatever API return it carries
// (another read of the controller library failed), and so does one without controllers and without a
// failure (a machine whose controllers are gone).
TEST_F(SystemConfigDocumentTest, NoControllerWithTheLibrarysFailureIsAFailedFetch) {
    const struct {
        const char* controllers;
        const char* api;
        bool valid;
        const char* logged;
    } cases[] = {
        {"0", "2", false,
         "\n***StorLib function error: getReturn()=0, getAPIReturn()=2, getSenseKey()=0, function=kyxxGetSystemConfig"},
        {"0", "-1", false,
         "\n***StorLib function error: getReturn()=0, getAPIReturn()=-1, getSenseKey()=0, function=kyxxGetSystemConfig"},
        {"2", "2", true, ""},
        {"0", "0", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.controllers) + " controllers, API return " + c.api);
        vdstest::createLog();
        set("STANDIN_CONTROLLERS", "2");
        SystemConfigDocument document;
        ASSERT_TRUE(document.fetch());
        set("STANDIN_CONTROLLERS", c.controllers);
        set("STANDIN_CONFIG_API", c.api);
        EXPECT_EQ(document.fetch(), c.valid);
        EXPECT_EQ(document.isValid(), c.valid);
        EXPECT_EQ(document.getElements().getCount(), c.valid ? 1u : 0u);  // the System element, or nothing
        EXPECT_EQ(controllers(document), c.valid ? std::stoul(c.controllers) : 0u);
        EXPECT_EQ(vdstest::readLog(), c.logged);
        ::unsetenv("STANDIN_CONFIG_API");
    }
    vdstest::removeLog();
}

// --- Addr from element ------------------------------------------------------------------------------------

constexpr uint32_t U = Addr::kUnset;

TEST(AddrFromElementTest, EachKindOfElement) {
    std::string xml =
        "<Controller controllerID=\"3\">"
        " <Channel adapterID=\"3\" channelID=\"1\">"
        "  <HardDrive channelID=\"1\" deviceID=\"65538\"><Chunk chunkID=\"2\"/></HardDrive>"
        "  <PhysicalDevice channelID=\"1\" deviceID=\"4\"/><Enclosure channelID=\"1\" deviceID=\"15\"/>"
        "  <SESEnclosureDevice channelID=\"1\" deviceID=\"16\"/><TapeDrive channelID=\"1\" deviceID=\"5\"/>"
        "  <CDROMDrive channelID=\"1\" deviceID=\"6\"/><HardDrive/>"
        " </Channel>"
        " <LogicalDrive adapterID=\"3\" logicalDriveID=\"7\"><Chunk chunkID=\"4\"/><Chunk/></LogicalDrive>"
        " <Array adapterID=\"3\" arrayID=\"1\"><Chunk chunkID=\"8\"/></Array>"
        "</Controller>"
        "<HardDrive channelID=\"1\" deviceID=\"2\"><Chunk chunkID=\"5\"/></HardDrive>"
        "<Chunk chunkID=\"6\"/>"
        "<Controller/><Channel channelID=\"x\"/><LogicalDrive adapterID=\"-1\" logicalDriveID=\"0x10\"/>";
    std::vector<char> text(xml.begin(), xml.end());
    text.push_back('\0');
    SimpleXmlDocument document;
    document.parse(text.data(), xml.size());

    const struct {
        const char* name;
        size_t index;  // among the elements of that name, in document order
        uint32_t adapter, array, logicalDrive, channel, device, chunk;
    } cases[] = {
        {"Controller", 0, 3, U, U, U, U, U},
        {"Channel", 0, 3, U, U, 1, U, U},
        {"HardDrive", 0, 3, U, U, 1, 65538, U},
        {"PhysicalDevice", 0, 3, U, U, 1, 4, U},
        {"Enclosure", 0, 3, U, U, 1, 15, U},
        {"SESEnclosureDevice", 0, 3, U, U, 1, 16, U},
        {"TapeDrive", 0, 3, U, U, 1, 5, U},
        {"CDROMDrive", 0, 3, U, U, 1, 6, U},
        {"HardDrive", 1, 3, U, U, 0, 0, U},  // missing attributes read as 0
        {"Chunk", 0, 3, U, U, 1, 65538, 2},  // under a HardDrive under a Channel
        {"LogicalDrive", 0, 3, U, 7, U, U, U},
        {"Chunk", 1, 3, U, 7, U, U, 4},  // under a LogicalDrive
        {"Chunk", 2, 3, U, 7, U, U, 0},
        {"Array", 0, U, U, U, U, U, U},
        {"Chunk", 3, U, U, U, U, U, U},  // under an Array
        {"HardDrive", 2, U, U, U, U, U, U},  // no parent
        {"Chunk", 4, U, U, U, U, U, U},      // under a HardDrive without a parent
        {"Chunk", 5, U, U, U, U, U, U},      // no parent
        {"Controller", 1, 0, U, U, U, U, U},
        {"Channel", 1, 0, U, U, 0, U, U},
        {"LogicalDrive", 1, 4294967295u, U, 0, U, U, U},  // strtoul in base 10
    };
    SimpleXmlElementList found;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
        SimpleXmlElementList::findAll(found, document.getElements(), c.name, true);
        ASSERT_LT(c.index, found.getCount());
        Addr addr(9);
        addrFromElement(found.getItem(c.index), addr);
        EXPECT_EQ(addr.getAdapterID(), c.adapter);
        EXPECT_EQ(addr.getArrayID(), c.array);
        EXPECT_EQ(addr.getLogicalDriveID(), c.logicalDrive);
        EXPECT_EQ(addr.getChannelID(), c.channel);
        EXPECT_EQ(addr.getDeviceID(), c.device);
        EXPECT_EQ(addr.getChunkID(), c.chunk);
    }
    Addr none(9);
    addrFromElement(nullptr, none);
    EXPECT_EQ(none, Addr());
}

}  // namespace
