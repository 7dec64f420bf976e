// The SimpleXml document: the three text conversions, the element tree a parse builds, the search, and the
// growable array under the lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kyx/core/DynamicBuffer.h"
#include "vds/DynamicArray.h"
#include "vds/SimpleXml.h"

namespace {

// --- conversions ------------------------------------------------------------------------------------------

TEST(SimpleXmlTextTest, Conversions) {
    // Each row sends one text through all three conversions. The 32-bit forms read base 10 and
    // clamp: "4294967296" gives 4294967295 unsigned and 2147483647 signed. The unsigned one also
    // takes a minus and wraps it, so "-12" gives 2^32 - 12 = 4294967284. The 64-bit form skips
    // commas, drops one leading minus, gives 0 for a plus and wraps modulo 2^64 instead of
    // clamping.
    const struct {
        const char* text;
        uint32_t u32;
        int32_t s32;
        uint64_t u64;
    } cases[] = {
        {"1,048,576", 1, 1, 1048576},  // the 32-bit forms stop at the comma
        {"1,,024", 1, 1, 1024},
        {"0x1F", 0, 0, 31},
        {"0X1F", 0, 0, 0},  // only a lower-case x selects hexadecimal
        {"0x001f", 0, 0, 31},
        {"0xg", 0, 0, 0},
        {"-12", 4294967284u, -12, 12},
        {"--5", 0, 0, 0},
        {"+5", 5, 5, 0},
        {"007", 7, 7, 7},
        {"0", 0, 0, 0},
        {"0,5", 0, 0, 0},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"12abc", 12, 12, 12},
        {" \t\r\n42", 42, 42, 42},
        {"\v42", 42, 42, 0},  // vertical tab: white space to strtoul, not to the 64-bit form
        {"4294967295", 4294967295u, 2147483647, 4294967295u},
        {"4294967296", 4294967295u, 2147483647, 4294967296u},
        {"2147483648", 2147483648u, 2147483647, 2147483648u},
        {"-2147483648", 2147483648u, INT32_MIN, 2147483648u},
        {"-2147483649", 2147483647u, INT32_MIN, 2147483649u},
        {"-4294967296", 4294967295u, INT32_MIN, 4294967296u},
        {"99999999999999999999", 4294967295u, 2147483647, 7766279631452241919u},  // 10^20 - 1 wraps
        {"18446744073709551616", 4294967295u, 2147483647, 0},
        {"0xFFFFFFFFFFFFFFFF", 0, 0, UINT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SimpleXmlText text(c.text);
        EXPECT_EQ(text.toUnsigned32(), c.u32);
        EXPECT_EQ(text.toSigned32(), c.s32);
        EXPECT_EQ(text.toUnsigned64(), c.u64);
    }
    // The static forms take a raw pointer, and null counts as 0. The constructor turns null into
    // the empty text, so get() can be handed to string functions without a check.
    EXPECT_EQ(SimpleXmlText::toUnsigned64(nullptr), 0u);
    EXPECT_EQ(SimpleXmlText::toUnsigned32(nullptr), 0u);
    EXPECT_STREQ(SimpleXmlText(nullptr).get(), "");
}

// --- document ---------------------------------------------------------------------------------------------

// A parsed text that lives as long as its document, NUL after its length.
struct Parsed {
    // Declared before the document, so it is destroyed after it: whatever the document still
    // refers to in the buffer stays valid to the end.
    std::vector<char> text;
    SimpleXmlDocument document;

    // The NUL goes in before data() is taken, because push_back may move the buffer. The length
    // given to parse is that of the XML alone, without the NUL.
    explicit Parsed(const std::string& xml) : text(xml.begin(), xml.end()) {
        text.push_back('\0');
        document.parse(text.data(), xml.size());
    }
};

// Shared by the tree and search tests. It mixes both quote styles, puts text beside a child
// element, has chunks under a drive and under a logical drive, and hangs one drive directly under
// a controller, so searches meet the same name at different depths.
const char* const kConfiguration =
    "<System>\n"
    " <Controller controllerID=\"0\" vendor='V' model=\"M\">\n"
    "  <Channel adapterID=\"0\" channelID=\"0\">\n"
    "   <HardDrive channelID=\"0\" deviceID=\"1\"/>\n"
    "   <HardDrive channelID=\"0\" deviceID=\"2\">text<Chunk chunkID=\"0\"/></HardDrive>\n"
    "  </Channel>\n"
    "  <Channel adapterID=\"0\" channelID=\"1\"><HardDrive channelID=\"1\" deviceID=\"3\"/></Channel>\n"
    "  <LogicalDrive adapterID=\"0\" logicalDriveID=\"4\"><Chunk chunkID=\"5\"/></LogicalDrive>\n"
    " </Controller>\n"
    " <Controller controllerID=\"1\"><HardDrive deviceID=\"9\"/></Controller>\n"
    "</System>\n";

// Renders one level of a list and does not descend: the name, a colon, then "name=value," for each
// attribute in order, and a space after each element. An element b with x='1' gives "b:x=1, ", and
// one without attributes gives "b: ".
std::string describe(const SimpleXmlElementList& list) {
    std::string out;
    for (size_t i = 0; i < list.getCount(); ++i) {
        const SimpleXmlElement* e = list.getItem(i);
        out += std::string(e->getName()) + ":";
        for (size_t a = 0; a < e->getAttributes().getCount(); ++a)
            out += std::string(e->getAttributes().getName(a)) + "=" + e->getAttributes().getValue(a).get() + ",";
        out += " ";
    }
    return out;
}

TEST(SimpleXmlDocumentTest, BuildsTheTree) {
    Parsed p(kConfiguration);
    const SimpleXmlElementList& top = p.document.getElements();
    ASSERT_EQ(top.getCount(), 1u);
    const SimpleXmlElement* system = top.getItem(0);
    EXPECT_STREQ(system->getName(), "System");
    EXPECT_EQ(system->getParent(), nullptr);
    // An index past the end yields null instead of failing, which callers can use as an end test.
    EXPECT_EQ(top.getItem(1), nullptr);
    EXPECT_EQ(describe(system->getChildren()), "Controller:controllerID=0,vendor=V,model=M, Controller:controllerID=1, ");
    const SimpleXmlElement* controller = system->getChildren().getItem(0);
    EXPECT_EQ(controller->getParent(), system);
    EXPECT_EQ(describe(controller->getChildren()),
              "Channel:adapterID=0,channelID=0, Channel:adapterID=0,channelID=1, "
              "LogicalDrive:adapterID=0,logicalDriveID=4, ");
    const SimpleXmlElement* drive = controller->getChildren().getItem(0)->getChildren().getItem(1);
    EXPECT_EQ(describe(drive->getChildren()), "Chunk:chunkID=0, ");  // the text beside it is not kept
    EXPECT_EQ(drive->getChildren().getItem(0)->getParent(), drive);
    EXPECT_STREQ(controller->getAttribute("model"), "M");
    // A missing attribute reads as the empty text, so it can be converted without a check and
    // gives 0. The caller cannot tell it from an attribute that is present but empty.
    EXPECT_STREQ(controller->getAttribute("serialNum"), "");
    EXPECT_EQ(controller->getAttribute("serialNum").toUnsigned32(), 0u);
}

TEST(SimpleXmlDocumentTest, FindAllInDocumentOrder) {
    Parsed p(kConfiguration);
    const SimpleXmlElementList& controllers = p.document.getElements().getItem(0)->getChildren();
    SimpleXmlElementList found;
    const struct {
        const char* name;
        bool recursive;
        const SimpleXmlElementList* source;
        const char* expected;
    } cases[] = {
        {"HardDrive", true, &controllers,
         "HardDrive:channelID=0,deviceID=1, HardDrive:channelID=0,deviceID=2, HardDrive:channelID=1,deviceID=3, "
         "HardDrive:deviceID=9, "},
        {"HardDrive", false, &controllers, ""},  // the drives sit under Channel elements
        {"Controller", false, &controllers, "Controller:controllerID=0,vendor=V,model=M, Controller:controllerID=1, "},
        {"Chunk", true, &p.document.getElements(), "Chunk:chunkID=0, Chunk:chunkID=5, "},
        {"chunk", true, &p.document.getElements(), ""},  // names are case-sensitive
        {"System", true, &p.document.getElements(), "System: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.recursive ? " recursive" : ""));
        // System is put in on purpose: if findAll added to the list instead of replacing it,
        // "System:" would show up in front of the expected result.
        found.append(p.document.getElements().getItem(0));  // cleared first
        SimpleXmlElementList::findAll(found, *c.source, c.name, c.recursive);
        EXPECT_EQ(describe(found), c.expected);
    }
    // Pre-order: a parent comes before its children, and both before the parent's next sibling.
    Parsed nested("<a id='1'><a id='2'><a id='3'/></a><a id='4'/></a><a id='5'/>");
    // The search starts with the listed elements themselves, so the outer a is a hit too. It goes
    // down 1, 2, 3, comes back up to 4, the sibling of 2, and ends with 5 at the top level.
    SimpleXmlElementList::findAll(found, nested.document.getElements(), "a", true);
    EXPECT_EQ(describe(found), "a:id=1, a:id=2, a:id=3, a:id=4, a:id=5, ");
    // The hits belong to their document. nested is destroyed before found at the end of this test,
    // so an owning result list would delete elements that are already gone.
    EXPECT_FALSE(found.isOwning());
}

TEST(SimpleXmlDocumentTest, TagsAndAttributesAsTheReaderGivesThem) {
    // Both expected texts are in the form describe() gives. In the row with the wrong end tag, b
    // opens under a, the end tag closes b, and c therefore becomes a second child of a, which is
    // itself left open. An end tag with nothing open is skipped.
    const struct {
        const char* xml;
        const char* top;       // the top-level elements
        const char* children;  // the first top-level element's children
    } cases[] = {
        {"<a =\"x\" b=\"1\" =''/>", "a:b=1, ", ""},  // empty names are dropped
        {"<a x y='2'>", "a:x=,y=2, ", ""},          // no value: the empty text
        {"<a/><b/>", "a: b: ", ""},
        {"<a><b/><c></c></a>", "a: ", "b: c: "},
        {"<a><b></x>text<c/>", "a: ", "b: c: "},  // an end tag ends the open element whatever its name
        {"</z>text<a><!-- note --></a>", "a: ", "!--:note=,--=, "},  // a comment is a tag
        {"<a k='v' k='w'/>", "a:k=v,k=w, ", ""},
        {"text only", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        Parsed p(c.xml);
        EXPECT_EQ(describe(p.document.getElements()), c.top);
        // The last two rows build no element. getItem(0) is null there, and asking it for children
        // would crash the test.
        if (p.document.getElements().getCount() > 0) {
            EXPECT_EQ(describe(p.document.getElements().getItem(0)->getChildren()), c.children);
        }
    }
    // A repeated attribute stays in the list twice, as the table shows, but a lookup by name
    // returns the first one.
    Parsed twice("<a k='v' k='w'/>");
    EXPECT_STREQ(twice.document.getElements().getItem(0)->getAttribute("k"), "v");
}

// The value of y has no quotes, which makes the reader throw. The exception carries the offending
// character and its offset from the start of the text, here 18. Elements finished before that
// point remain in the document.
TEST(SimpleXmlDocumentTest, AReaderExceptionKeepsWhatWasBuilt) {
    std::string xml = "<a><b x='1'/><c y=2/></a>";
    std::vector<char> text(xml.begin(), xml.end());
    text.push_back('\0');
    SimpleXmlDocument document;
    try {
        document.parse(text.data(), xml.size());
        FAIL() << "no exception";
    } catch (const SimpleXmlException& e) {
        EXPECT_EQ(e.getCharacter(), '2');
        EXPECT_EQ(e.getOffset(), xml.find('2'));
    }
    ASSERT_EQ(document.getElements().getCount(), 1u);
    // c's start tag and its bad attribute are one token: c never came.
    EXPECT_EQ(describe(document.getElements().getItem(0)->getChildren()), "b:x=1, ");

    // The next parse replaces everything; no text empties the document.
    char other[] = "<d/>";
    document.parse(other, 4);
    EXPECT_EQ(describe(document.getElements()), "d: ");
    // With a null text the length of 10 is not used: the call leaves an empty document and reads
    // nothing.
    document.parse(nullptr, 10);
    EXPECT_EQ(document.getElements().getCount(), 0u);
}

// Shows that a derived document can supply its own element class. The counter goes up in the
// constructor of Named and down in its destructor, so it tells how many such elements exist at a
// given moment.
TEST(SimpleXmlDocumentTest, TheDocumentMakesItsElements) {
    struct Named : SimpleXmlElement {
        // The parent is passed as null because createElement only learns the name. The parse links
        // the element to its parent afterwards, as the getParent() check below shows.
        Named(const char* name, int* alive) : SimpleXmlElement(name, nullptr), alive(alive) { ++*alive; }
        ~Named() override { --*alive; }
        int* alive;
    };
    struct Document : SimpleXmlDocument {
        int alive = 0;
        // Returning null leaves the choice to the document, which then makes a plain element:
        // Channel still appears in the tree, with its children.
        SimpleXmlElement* createElement(const char* name) override {
            return std::strcmp(name, "HardDrive") == 0 ? new Named(name, &alive) : nullptr;
        }
    };
    char xml[] = "<Channel><HardDrive deviceID='1'/><HardDrive/></Channel><HardDrive/>";
    Document document;
    document.parse(xml, std::strlen(xml));
    EXPECT_EQ(document.alive, 3);
    const SimpleXmlElement* channel = document.getElements().getItem(0);
    const SimpleXmlElement* first = channel->getChildren().getItem(0);
    EXPECT_NE(dynamic_cast<const Named*>(first), nullptr);
    EXPECT_EQ(first->getParent(), channel);
    EXPECT_STREQ(first->getAttribute("deviceID"), "1");
    EXPECT_EQ(document.getElements().getItem(1)->getParent(), nullptr);
    // Clearing destroys all three, the two nested drives and the one at the top level. It is done
    // while the document is whole, since alive is a member of the derived class that the elements
    // write to.
    document.clear();
    EXPECT_EQ(document.alive, 0);
}

TEST(SimpleXmlDocumentTest, DeepNestingCostsNoStack) {
    // Deeper than any stack holds frames of a recursive parse, search or deletion.
    constexpr size_t kDepth = 50000;
    // No end tags are written, so each a opens inside the one before it and b ends up innermost,
    // with 50000 ancestors. The tree is also torn down at the end of the test, which covers
    // deletion at that depth.
    std::string xml;
    xml.reserve(kDepth * 3 + 8);
    for (size_t i = 0; i < kDepth; ++i) xml += "<a>";
    xml += "<b/>";
    Parsed p(xml);
    SimpleXmlElementList found;
    SimpleXmlElementList::findAll(found, p.document.getElements(), "b", true);
    ASSERT_EQ(found.getCount(), 1u);
    size_t depth = 0;
    for (const SimpleXmlElement* e = found.getItem(0)->getParent(); e; e = e->getParent()) ++depth;
    EXPECT_EQ(depth, kDepth);
    SimpleXmlElementList::findAll(found, p.document.getElements(), "a", true);
    EXPECT_EQ(found.getCount(), kDepth);
}

// --- DynamicArray -----------------------------------------------------------------------------------------

std::vector<int> contents(const DynamicArray& array) {
    std::vector<int> out;
    for (size_t i = 0; i < array.getCount(); ++i) out.push_back(*static_cast<const int*>(array.getItem(i)));
    return out;
}

TEST(DynamicArrayTest, GrowsAndInsertsInTheMiddle) {
    // The second argument is a number of bytes, not of items: with 4-byte ints, 10 becomes 12.
    DynamicArray array(sizeof(int), 10);  // rounded up to three items
    EXPECT_EQ(array.getGrowBytes(), 3 * sizeof(int));
    EXPECT_EQ(array.getItem(0), nullptr);
    for (int v : {1, 2, 4}) array.append(&v);
    EXPECT_EQ(array.getCapacityBytes(), 3 * sizeof(int));
    const int three = 3, zero = 0, nine = 9, five = 5;
    array.insert(2, &three);  // full: grows, then shifts 4 up
    array.insert(0, &zero);
    array.insert(99, &nine);  // past the end: appended
    array.insert(6, &five);   // at the end: appended
    EXPECT_EQ(contents(array), (std::vector<int>{0, 1, 2, 3, 4, 9, 5}));
    // Growth may take more than one step at a time, so only a whole number of steps and room for
    // the seven items are required here, not an exact capacity.
    EXPECT_EQ(array.getCapacityBytes() % array.getGrowBytes(), 0u);
    EXPECT_GE(array.getCapacityBytes(), 7 * sizeof(int));
    EXPECT_EQ(array.getItem(7), nullptr);

    // Seven items need 28 bytes, which rounds up to three steps of 12, or nine items. Spare
    // capacity beyond that is given back.
    array.resize(1);  // never below what is used
    EXPECT_EQ(array.getCapacityBytes(), 9 * sizeof(int));
    EXPECT_EQ(contents(array), (std::vector<int>{0, 1, 2, 3, 4, 9, 5}));
    // This asks for 161 bytes. Thirteen steps hold 156, so it takes fourteen, 168 bytes or 42
    // items.
    array.resize(40 * sizeof(int) + 1);  // rounded up to the step
    EXPECT_EQ(array.getCapacityBytes(), 42 * sizeof(int));
    EXPECT_EQ(contents(array), (std::vector<int>{0, 1, 2, 3, 4, 9, 5}));

    array.removeLast();
    EXPECT_EQ(contents(array), (std::vector<int>{0, 1, 2, 3, 4, 9}));
    // Clearing releases the storage as well as the items, and a resize to 0 afterwards must not
    // allocate a step.
    array.clear();
    EXPECT_EQ(array.getCount(), 0u);
    EXPECT_EQ(array.getCapacityBytes(), 0u);
    array.resize(0);
    EXPECT_EQ(array.getCapacityBytes(), 0u);
    DynamicArray oneByOne(sizeof(int));  // no step given: one item
    EXPECT_EQ(oneByOne.getGrowBytes(), sizeof(int));
}

// The step is a single item. Growing by just that much each time would copy about 200000² / 2, or
// 2 * 10^10, items. No clock is read, so such a change would show as a very slow test and not as a
// failed check.
TEST(DynamicArrayTest, ManyItemsCostLinearTime) {
    DynamicArray array(sizeof(size_t));
    for (size_t i = 0; i < 200000; ++i) array.insert(i, &i);
    ASSERT_EQ(array.getCount(), 200000u);
    for (size_t i = 0; i < array.getCount(); i += 9973) EXPECT_EQ(*static_cast<const size_t*>(array.getItem(i)), i);
}

}  // namespace
