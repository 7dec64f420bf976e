// The SOAP reader on well-formed answers, on the faults it records, and on hostile input.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "snmp/SoapParser.h"

using stor::snmp::SOAPElement;
using stor::snmp::SOAPParser;

namespace {

// Start tag only, so a test that uses it has to append the closing tag itself. Its URI differs
// from the SOAP 1.1 one that the fault cases expect to be refused.
const std::string kEnvelopeOpen = "<env:Envelope xmlns:env=\"http://www.w3.org/2002/12/soap-envelope\">";

// The outcome of one parse, held by value so that it outlives the parser. A faultCode of -1 means
// that the parser had no error object, which keeps it apart from 0, a code that real faults carry.
struct Parsed {
    bool ok;
    SOAPElement root;
    std::string faultName;
    int32_t faultCode = -1;
    std::string description;
};

// Uses a new parser for each text, so no error or namespace carries over between calls. The tree
// in root is handed back on failure too, because some tests look at what was read before the
// fault.
Parsed parse(const std::string& text) {
    Parsed result{};
    SOAPParser parser;
    int32_t position = 0;
    result.ok = parser.parseMessage(text, result.root, position);
    if (parser.getError()) {
        result.faultName = parser.getError()->getFaultName();
        result.faultCode = parser.getError()->getFaultCode();
        result.description = parser.getError()->getFaultDescription();
    }
    return result;
}

TEST(SoapParser, HeadersBeforeTheXmlAreSkippedAndTheDeclarationIsTheRoot) {
    // The stated content length of 9 is far shorter than the XML that follows. The checks below
    // therefore pass only if the parser does not cut the text off there.
    Parsed p = parse("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n<?xml version='1.0' ?>" + kEnvelopeOpen +
                     "<env:Body><m:r xmlns:m=\"urn:x\" a=\"1\" b='two'>v</m:r></env:Body></env:Envelope>");
    ASSERT_TRUE(p.ok) << p.description;
    EXPECT_EQ(p.root.getName(), "xml");
    ASSERT_EQ(p.root.getChildCount(), 1);
    SOAPElement& envelope = p.root.elementAt(0);
    EXPECT_EQ(envelope.getName(), "Envelope");
    EXPECT_EQ(envelope.getNamespace(), "env");
    ASSERT_EQ(envelope.getChildCount(), 1);
    EXPECT_EQ(envelope.elementAt(0).getName(), "Body");
    SOAPElement& r = envelope.elementAt(0).elementAt(0);
    EXPECT_EQ(r.getName(), "r");
    EXPECT_EQ(r.getNamespace(), "m");
    EXPECT_EQ(r.getValue(), "v");
    ASSERT_EQ(r.getAttributes().size(), 2u);  // the declaration is not an attribute
    EXPECT_EQ(r.getAttributes()[0].getName(), "a");
    EXPECT_EQ(r.getAttributes()[0].getValue(), "1");
    EXPECT_EQ(r.getAttributes()[1].getValue(), "two");
    ASSERT_EQ(p.root.getAttributes().size(), 1u);
    EXPECT_EQ(p.root.getAttributes()[0].getName(), "version");
    EXPECT_EQ(p.root.getAttributes()[0].getValue(), "1.0");
}

TEST(SoapParser, ChildrenValuesAndCopies) {
    // Covers an empty tag, a value with spaces around it, and a line break between siblings. The
    // count of three shows that the white space before z does not become a child, while the spaces
    // inside y stay in its value.
    Parsed p = parse("<a><x/><y> 7 </y>\n  <z>1</z></a>");
    ASSERT_TRUE(p.ok) << p.description;
    ASSERT_EQ(p.root.getChildCount(), 3);
    EXPECT_EQ(p.root.elementAt(0).getName(), "x");
    EXPECT_EQ(p.root.elementAt(0).getValue(), "");
    EXPECT_EQ(p.root.elementAt(0).getChildCount(), 0);
    EXPECT_EQ(p.root.elementAt(1).getValue(), " 7 ");
    EXPECT_EQ(p.root.elementAt(2).getName(), "z");
    // The original is changed after the copy is made. The copy still reading " 7 " proves that it
    // has children of its own.
    SOAPElement copy(p.root);
    p.root.elementAt(1).setValue("changed");
    EXPECT_EQ(copy.elementAt(1).getValue(), " 7 ");
    // With three children the valid indexes are 0 to 2, so these are the nearest invalid ones on
    // either side.
    for (int32_t index : {-1, 3}) {
        try {
            p.root.elementAt(index);
            ADD_FAILURE() << index;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Invalid index passed to SOAPElement::elementAt");
        }
    }
}

TEST(SoapParser, Faults) {
    struct Case {
        const char* what;
        std::string text;
        int32_t code;
        const char* name;
        std::string description;  // a prefix, or the whole text when `whole`
        bool whole;
    };
    // A reported position counts the characters up to the end of the offending tag. In the nested
    // case that is 3 for the a tag, 3 for the b tag, 1 for the value and 4 for the wrong end tag,
    // which makes 11, although more text follows.
    const Case cases[] = {
        {"no <", "HTTP/1.1 200 OK\r\n\r\nnothing", 0, "ImproperlyFormattedMessage",
         "The message either has no begin tag or is missing the end tag.  In either case, the message was not "
         "formatted correctly.",
         true},
        {"end tag first", "</a>", 0, "EmptyEndTag", "Failed near position 4 within the message.Expected end tag: ", true},
        {"wrong end tag", "<b>1</c>", 0, "WrongEndTag", "Failed near position 8 within the message.Expected end tag: /b",
         true},
        {"soap 1.1", "<?xml version='1.0' ?><env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                     "<env:Body/></env:Envelope>",
         3, "", "Version mismatch found.", true},
        {"wrong end tag below", "<a><b>1</c></a>", 0, "WrongEndTag", "Failed near position 11 within the message.Expected end tag: /b",
         true},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok) << c.what;
        EXPECT_EQ(p.faultCode, c.code) << c.what;
        EXPECT_EQ(p.faultName, c.name) << c.what;
        if (c.whole) EXPECT_EQ(p.description, c.description) << c.what;
        else EXPECT_EQ(p.description.rfind(c.description, 0), 0u) << c.what << ": " << p.description;
    }
}

// The version mismatch fails the parse but does not discard the tree: the envelope hangs below the
// declaration under its own name, without the Body that the text gives it.
TEST(SoapParser, TheSoap11EnvelopeIsKeptChildless) {
    Parsed p = parse("<?xml version='1.0' ?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/>"
                     "</e:Envelope>");
    ASSERT_FALSE(p.ok);
    ASSERT_EQ(p.root.getChildCount(), 1);
    EXPECT_EQ(p.root.elementAt(0).getName(), "Envelope");
    EXPECT_EQ(p.root.elementAt(0).getChildCount(), 0);
}

// Puts one x inside the given number of nested a elements, so the expected tree depth equals the
// argument.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

// Follows the first child at each level and counts the starting element, so a leaf gives 1. It
// loops instead of recursing, so the helper needs no more stack for a deep tree.
int depthOf(const SOAPElement& element) {
    int depth = 1;
    const SOAPElement* at = &element;
    while (at->getChildCount() > 0) {
        at = &at->elementAt(0);
        ++depth;
    }
    return depth;
}

TEST(SoapParser, NestingIsBoundedAndTheTreeReadSoFarIsKept) {
    Parsed ok = parse(nested(64));
    EXPECT_TRUE(ok.ok) << ok.description;
    EXPECT_EQ(depthOf(ok.root), 64);
    // 65 is the first depth refused, and 100000 would exhaust the stack of a reader that recursed
    // without a limit. Both must leave a tree of exactly 64 levels.
    for (int depth : {65, 100000}) {
        Parsed p = parse(nested(depth));
        EXPECT_FALSE(p.ok) << depth;
        EXPECT_EQ(p.faultName, "ImproperlyFormattedMessage");
        // Only the start is compared, because the position that follows is not part of what this
        // test fixes.
        EXPECT_EQ(p.description.rfind("Value extraction: Failed near position ", 0), 0u) << p.description;
        EXPECT_EQ(depthOf(p.root), 64);
    }
    std::string declarations = "<a";  // a tag of a hundred thousand declarations is read in one pass
    // The remainder gives 100 different prefixes, p0 to p99, each declared 1,000 times, so
    // repeated declarations are covered as well.
    for (int i = 0; i < 100000; ++i) declarations += " xmlns:p" + std::to_string(i % 100) + "='u'";
    declarations += " b='1'/>";
    Parsed many = parse(declarations);
    EXPECT_TRUE(many.ok);
    ASSERT_EQ(many.root.getAttributes().size(), 1u);
    EXPECT_EQ(many.root.getAttributes()[0].getName(), "b");
    std::string unclosed;  // a MiB of start tags without a single end tag
    while (unclosed.size() < (1u << 20)) unclosed += "<a>";
    // Missing end tags alone do not fail a parse, as the next test shows. This text nests about
    // 350,000 levels deep, far beyond the 64 allowed.
    EXPECT_FALSE(parse(unclosed).ok);
}

TEST(SoapParser, ReadersStopAtTheEndOfTheText) {
    // The texts break off at different places: inside a quoted value, after a lone bracket, within
    // a name, or in a declaration without its value. The loop asks only that the parser returns;
    // two of the outcomes are fixed after it.
    const std::string cases[] = {
        "<a b=\"unclosed>text",
        "<a b='x' c=\"open",
        "<a>value<",
        "<a><",
        "<a",
        "<",
        "<a>text",
        "<a><b>1",
        "<a xmlns:p",
        "<a xmlns:p=",
        "</",
    };
    for (const std::string& text : cases) {
        Parsed p = parse(text);  // no crash, no read past the end (the sanitizers watch)
        (void)p;
    }
    Parsed p = parse("<a>value<");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.root.getValue(), "value");
    Parsed missingEnd = parse("<a><b>1");
    EXPECT_TRUE(missingEnd.ok);  // a missing end tag is accepted as it stands
    ASSERT_EQ(missingEnd.root.getChildCount(), 1);
    EXPECT_EQ(missingEnd.root.elementAt(0).getValue(), "1");
}

// Prefixes are kept in one map per parser and not per element. The inner declaration of p is
// therefore still in force after the parse, although its element has ended.
TEST(SoapParser, ALaterDeclarationOfAPrefixReplacesTheUri) {
    SOAPParser parser;
    SOAPElement root;
    int32_t position = 0;
    ASSERT_TRUE(parser.parseMessage("<a xmlns:p=\"one\"><b xmlns:p='two' xmlns:q=\"three\"/></a>", root, position));
    EXPECT_EQ(parser.getNamespaces().at("p"), "two");
    EXPECT_EQ(parser.getNamespaces().at("q"), "three");
    SOAPElement again;
    // The second text has to be read from its own beginning, wherever the first parse left the
    // position.
    position = 0;
    // The same parser reads a text without declarations, and the empty map shows that each new
    // message starts without the prefixes of the one before.
    ASSERT_TRUE(parser.parseMessage("<c/>", again, position));
    EXPECT_TRUE(parser.getNamespaces().empty());
}

}  // namespace
