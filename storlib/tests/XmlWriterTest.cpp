/*
 * Pins down the exact characters an XmlWriter appends to a text for attributes, elements and
 * object trees. Most tests hand a lambda to a helper that runs it on a writer over a new text and
 * returns a copy, so whole strings can be compared. Two tests hold the text themselves, to look at
 * the caller's variable while the writer is still alive.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "storlib/RaidObject.h"
#include "storlib/XmlWriter.h"

namespace {

// Runs fn on a writer over a fresh text and returns what the caller's variable holds afterwards.
std::string written(const std::function<void(Writer&)>& fn) {
    char* text = newXmlText();
    {
        // The writer gets the address of the pointer, so the result is read back through the
        // variable, after the inner scope has ended the writer.
        XmlWriter writer(&text);
        fn(writer);
    }
    std::string out = text;
    freeXmlText(text);
    return out;
}

TEST(XmlWriterTest, NumberAttributes) {
    struct Case {
        const char* what;
        std::function<void(Writer&)> write;
        const char* expected;
    };
    // Integers come out as signed 32-bit values: 0x80000000 prints as -2147483648, and
    // 0xFFFFFFFFUL as -1 even where long has 64 bits. An unsigned short of 65535 fits and stays
    // positive.
    const Case cases[] = {
        {"int", [](Writer& w) { w.writeAttribute("n", -42); }, " n =\"-42\""},
        {"unsigned int past 2^31", [](Writer& w) { w.writeAttribute("n", 0x80000000u); },
         " n =\"-2147483648\""},
        {"unset id", [](Writer& w) { w.writeAttribute("n", 0x7FFFFFFFu); }, " n =\"2147483647\""},
        {"long", [](Writer& w) { w.writeAttribute("n", -7L); }, " n =\"-7\""},
        {"unsigned long all ones", [](Writer& w) { w.writeAttribute("n", 0xFFFFFFFFUL); }, " n =\"-1\""},
        {"short", [](Writer& w) { w.writeAttribute("n", static_cast<short>(-300)); }, " n =\"-300\""},
        {"unsigned short", [](Writer& w) { w.writeAttribute("n", static_cast<unsigned short>(65535)); },
         " n =\"65535\""},
        {"float", [](Writer& w) { w.writeAttribute("f", 1.5f); }, " f =\"1.500000\""},
        {"double", [](Writer& w) { w.writeAttribute("f", -0.25); }, " f =\"-0.250000\""},
        {"true", [](Writer& w) { w.writeAttribute("b", true); }, " b =\"true\""},
        {"false", [](Writer& w) { w.writeAttribute("b", false); }, " b =\"false\""},
        {"two in a row", [](Writer& w) { w.writeAttribute("a", 1), w.writeAttribute("b", 2); },
         " a =\"1\" b =\"2\""},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.write), c.expected) << c.what;
}

TEST(XmlWriterTest, LongDoubleIsWrittenWhole) {
    const std::string text = written([](Writer& w) { w.writeAttribute("f", 1e300); });
    // 1e300 has 301 digits before the point; the point and six decimals add 7, and the empty
    // attribute 6, giving 314. Only the leading digit is compared below, because the double
    // nearest 1e300 is not followed by zeros alone.
    EXPECT_EQ(text.size(), std::string(" f =\"\"").size() + 301 + 7);
    EXPECT_EQ(text.substr(0, 6), " f =\"1");
}

TEST(XmlWriterTest, TextEscaping) {
    struct Case {
        const char* value;
        const char* expected;
    };
    // The control bytes 0x01, 0x09 and 0x1f each become the word DELIM, while 0x20, 0x7f and 0xe9
    // pass unchanged.
    const Case cases[] = {
        {"<a & \"b\">", " t =\"&lt;a &amp; &quot;b&quot;&gt;\""},
        {"it's", " t =\"it&apos;s\""},
        {"a\tb", " t =\"aDELIMb\""},
        {"\x01\x1f", " t =\"DELIMDELIM\""},
        {" ~\x7f\xe9", " t =\" ~\x7f\xe9\""},
        {"", " t =\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written([&](Writer& w) { w.writeAttribute("t", c.value); }), c.expected);
}

TEST(XmlWriterTest, CharacterForms) {
    struct Case {
        char value;
        const char* expected;
    };
    const Case cases[] = {
        {'x', " c =\"x\""},   {'&', " c =\"&amp;\""}, {'"', " c =\"&quot;\""},
        {'\t', " c =\"\t\""},  // the character forms write control bytes as themselves
        {'\0', " c =\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written([&](Writer& w) { w.writeAttribute("c", c.value); }), c.expected);
        EXPECT_EQ(written([&](Writer& w) { w.writeAttribute("c", static_cast<unsigned char>(c.value)); }),
                  c.expected);
    }
}

TEST(XmlWriterTest, ModifiableTextLosesBit7InPlace) {
    // The array is not const, which selects the form that edits its argument: 0xe9 without bit 7
    // is 0x69, the letter i. Escapes go to the output only, so the array keeps its plain angle
    // brackets.
    char name[] = "Caf\xe9 <1>";
    EXPECT_EQ(written([&](Writer& w) { w.writeAttribute("t", name); }), " t =\"Cafi &lt;1&gt;\"");
    EXPECT_STREQ(name, "Cafi <1>");
}

TEST(XmlWriterTest, LongValuesAreWrittenWhole) {
    const std::string serial(255, 'S');
    const std::string text = written([&](Writer& w) { w.writeAttribute("serialNumber", serial.c_str()); });
    EXPECT_EQ(text, " serialNumber =\"" + serial + "\"");
}

TEST(XmlWriterTest, CallerVariableAlwaysHoldsTheWholeText) {
    char* text = newXmlText();
    XmlWriter writer(&text);
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        writer.writeAttribute("i", i);
        expected += " i =\"" + std::to_string(i) + "\"";
        // Measured after each append, so the text must be complete and terminated between calls,
        // not just at the end.
        ASSERT_EQ(std::strlen(text), expected.size());
    }
    EXPECT_EQ(text, expected);
    freeXmlText(text);
}

TEST(XmlWriterTest, StartsFromAnEmptiedCallerText) {
    char* text = static_cast<char*>(std::malloc(8));
    std::strcpy(text, "stale");
    {
        XmlWriter writer(&text);
        // Construction alone must clear the old content, before anything is written.
        EXPECT_STREQ(text, "");
        writer.writeRaw("<a/>");
    }
    EXPECT_STREQ(text, "<a/>");
    freeXmlText(text);
}

TEST(XmlWriterTest, AddressElementAndAttributes) {
    // Unset ids are still written, as 2147483647, whereas a chunk id of all ones prints as -1.
    Addr a(1, Addr::kUnset, 3, Addr::kUnset, Addr::kUnset);
    a.setChunkID(0xFFFFFFFF);
    const char* attributes =
        " adapterID =\"1\" arrayID =\"2147483647\" logicalDriveID =\"3\" channelID =\"2147483647\""
        " deviceID =\"2147483647\" chunkID =\"-1\"";
    EXPECT_EQ(written([&](Writer& w) { w.writeAddrAttributes(a); }), attributes);
    EXPECT_EQ(written([&](Writer& w) { w.writeElement(a); }), std::string("<Addr") + attributes + "/>");
    EXPECT_EQ(written([&](Writer& w) { w.writeElement(&a); }), std::string("<Addr") + attributes + "/>");
}

// A node writing one attribute, named as the element it stands for.
class Node : public RaidObject {
public:
    Node(const char* element, int id) : element(element), id(id) {}
    const char* serializedName() const override { return element; }
    void writeTo(Writer* w) const override { w->writeAttribute("id", id); }

private:
    // Only the pointer is kept, so the name must outlive the node; the string literals used here
    // do.
    const char* element;
    int id;
};

TEST(XmlWriterTest, ObjectsAndTrees) {
    Node root("System", 0);
    Node controller("Controller", 1);
    Node channel("Channel", 2);
    Node disk("HardDrive", 3);
    Node array("Array", 4);
    root.addChild(&controller);
    controller.addChild(&channel);
    channel.addChild(&disk);
    controller.addChild(&array);

    // The controller has children here, yet writeObject writes it alone, self-closed and without a
    // newline. writeTree ends each tag with a newline, self-closes leaves and nests children in
    // the order they were added.
    EXPECT_EQ(written([&](Writer& w) { w.writeObject(controller); }), "<Controller id =\"1\"/>");
    EXPECT_EQ(written([&](Writer& w) { w.writeTree(disk); }), "<HardDrive id =\"3\"/>\n");
    EXPECT_EQ(written([&](Writer& w) { w.writeTree(&root); }),
              "<System id =\"0\">\n"
              "<Controller id =\"1\">\n"
              "<Channel id =\"2\">\n"
              "<HardDrive id =\"3\"/>\n"
              "</Channel>\n"
              "<Array id =\"4\"/>\n"
              "</Controller>\n"
              "</System>\n");
}

}  // namespace
