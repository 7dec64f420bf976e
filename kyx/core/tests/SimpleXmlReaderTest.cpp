// The pull reader: token sequences, malformed tags, number conversions, and walks over texts cut at every
// byte (run under the sanitizers, they show any read or write outside the text).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyx/core/ApiParameterReader.h"
#include "kyx/core/SimpleXmlReader.h"
#include "storlib/Addr.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

// The expected flags add up bits: 1 opens an element, 2 carries an attribute, 4 marks a
// self-closing tag and 8 ends the element. So "<b/>" is one token of 13 (1+4+8), while a tag with
// attributes gives 3 (1+2) first, 2 for a further attribute and 12 (4+8) for the closing "/>". A
// plain ">" after an attribute adds no token.
struct Token {
    unsigned flags;
    const char* element;
    const char* attribute;
    const char* value;
};

struct Failure {
    char character;
    // Counted in bytes from the start of the text, so "<a/b>" fails at 2, on the slash and not on
    // the letter behind it.
    size_t offset;
};

struct TokenCase {
    const char* name;
    const char* text;
    std::vector<Token> tokens;
    std::optional<Failure> failure;  // raised after the tokens; none: next() answers false
};

// Turns a pointer into text so that EXPECT_EQ compares contents instead of addresses. The added
// quotes keep a missing value, (none), apart from an empty one, "".
std::string show(const char* text) { return text == nullptr ? "(none)" : std::string("\"") + text + "\""; }

// The cut-off cases differ by where the text stops. A name that runs to the end still gives a
// token ("<bc" yields bc with flag 1), but "<b c" yields nothing for b, because its attribute is
// unfinished. A lost closing quote or a missing value keeps the attribute and reports its value as
// null.
std::vector<TokenCase> tokenCases() {
    return {
        {"SelfClosingWithTwoAttributes",
         "<param a=\"1\" b='2'/>",
         {{3, "param", "a", "1"}, {2, "param", "b", "2"}, {12, "param", nullptr, nullptr}},
         {}},
        {"StartAndEndTag", "<exec method=\"x\"></exec>", {{3, "exec", "method", "x"}, {8, "exec", nullptr, nullptr}}, {}},
        {"TextBetweenTagsIsSkipped",
         "lead<a>text<b/>more</a>tail",
         {{1, "a", nullptr, nullptr}, {13, "b", nullptr, nullptr}, {8, "a", nullptr, nullptr}},
         {}},
        {"OnlyText", "just some text", {}, {}},
        {"EmptyText", "", {}, {}},
        {"DeclarationReadAsTag",
         "<?xml version=\"1.0\"?><a/>",
         {{3, "?xml", "version", "1.0"}, {2, "?xml", "?", nullptr}, {13, "a", nullptr, nullptr}},
         {}},
        {"CommentReadAsTag",
         "<!-- note --><a/>",
         {{3, "!--", "note", nullptr}, {2, "!--", "--", nullptr}, {13, "a", nullptr, nullptr}},
         {}},
        {"WhiteSpaceAroundEquals",
         "<a\n\tb = \"x y\" >",
         {{3, "a", "b", "x y"}},
         {}},
        {"AttributeWithoutValueThenOneWith",
         "<a b c=\"1\"/>",
         {{3, "a", "b", nullptr}, {2, "a", "c", "1"}, {12, "a", nullptr, nullptr}},
         {}},
        {"AttributeWithoutValueBeforeClose", "<a b>", {{3, "a", "b", nullptr}}, {}},
        {"EmptyValue", "<a b=\"\"/>", {{3, "a", "b", ""}, {12, "a", nullptr, nullptr}}, {}},
        {"EntitiesComeBackAsWritten", "<a t=\"&amp;&lt;\"/>", {{3, "a", "t", "&amp;&lt;"}, {12, "a", nullptr, nullptr}}, {}},
        {"EndTagWithWhiteSpace", "</a  >x<b>", {{8, "a", nullptr, nullptr}, {1, "b", nullptr, nullptr}}, {}},
        {"StartTagWithTrailingSpace", "<a >", {{1, "a", nullptr, nullptr}}, {}},
        {"MissingClosingQuote", "<a b=\"1>", {{3, "a", "b", nullptr}}, {}},
        {"MissingValueAtEnd", "<a b=", {{3, "a", "b", nullptr}}, {}},
        {"UnterminatedFinalTagWithAttribute", "<a/><b c", {{13, "a", nullptr, nullptr}}, {}},
        {"UnterminatedFinalSelfClose", "<a/>text<b/", {{13, "a", nullptr, nullptr}}, {}},
        {"UnterminatedFinalSelfCloseAfterAttribute", "<b c=\"1\"/", {{3, "b", "c", "1"}}, {}},
        {"NameRunningToTheEnd", "<a/><bc", {{13, "a", nullptr, nullptr}, {1, "bc", nullptr, nullptr}}, {}},
        {"EndTagRunningToTheEnd", "<a></a", {{1, "a", nullptr, nullptr}, {8, "a", nullptr, nullptr}}, {}},
        {"LongNamesAndValues",
         "<ControllerConfigurationElement attributeName0123456789With-Digits.and:Marks=\"a value longer than "
         "sixteen bytes, with a 'quote'\"                    adapterID='0123456789012345678901234567890'/>"
         "                                        </ControllerConfigurationElement>",
         {{3, "ControllerConfigurationElement", "attributeName0123456789With-Digits.and:Marks",
           "a value longer than sixteen bytes, with a 'quote'"},
          {2, "ControllerConfigurationElement", "adapterID", "0123456789012345678901234567890"},
          {12, "ControllerConfigurationElement", nullptr, nullptr},
          {8, "ControllerConfigurationElement", nullptr, nullptr}},
         {}},
        {"UnquotedValue", "<a b=1>", {}, Failure{'1', 5}},
        {"UnquotedValueAfterWhiteSpace", "<a x='0' b= yes>", {{3, "a", "x", "0"}}, Failure{'y', 12}},
        {"SlashFollowedByLetterInStartTag", "<a/b>", {}, Failure{'/', 2}},
        {"SlashFollowedByLetterAfterAttribute", "<a b=\"1\"/c>", {{3, "a", "b", "1"}}, Failure{'/', 8}},
    };
}

// Runs one test per TokenCase, so a failing text is reported under its own name.
class TokenTest : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTest, ReadsTheTokensInOrder) {
    const TokenCase& c = GetParam();
    // The reader terminates names and values inside the text it is given, so it needs a writable
    // copy and not the string literal. The copy includes the NUL, which the length passed below
    // leaves out.
    std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
    SimpleXmlReader reader(text.data(), text.size() - 1);
    for (size_t i = 0; i < c.tokens.size(); ++i) {
        const Token& want = c.tokens[i];
        SCOPED_TRACE("token " + std::to_string(i));
        // ASSERT stops the test here, since the getters have no token to describe once next() has
        // answered false.
        ASSERT_TRUE(reader.next());
        EXPECT_EQ(reader.getFlags(), want.flags);
        EXPECT_EQ(show(reader.getElementName()), show(want.element));
        EXPECT_EQ(show(reader.getAttributeName()), show(want.attribute));
        EXPECT_EQ(show(reader.getAttributeValue()), show(want.value));
    }
    if (c.failure) {
        try {
            reader.next();
            // FAIL also returns from the test, so the check after the catch runs only when the
            // exception was raised.
            FAIL() << "no exception";
        } catch (const SimpleXmlException& e) {
            EXPECT_EQ(e.getCharacter(), c.failure->character);
            EXPECT_EQ(e.getOffset(), c.failure->offset);
        }
        EXPECT_FALSE(reader.next());  // nothing more is read from a malformed text
    } else {
        EXPECT_FALSE(reader.next());
        // Asked a second time because the end must hold: a caller may call next() again after it
        // has answered false.
        EXPECT_FALSE(reader.next());
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Texts, TokenTest, testing::ValuesIn(tokenCases()),
                         [](const testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

TEST(SimpleXmlReaderTest, NoTextYieldsNoToken) {
    // The null pointer outweighs the length of 10; reading by the length alone would go through
    // address zero.
    SimpleXmlReader reader(nullptr, 10);
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.getElementName(), nullptr);
}

TEST(SimpleXmlReaderTest, InitStartsOverOnAnotherText) {
    char first[] = "<a x=\"1\" y>";
    char second[] = "<b/>";
    SimpleXmlReader reader(first, sizeof first - 1);
    ASSERT_TRUE(reader.next());
    ASSERT_TRUE(reader.next());  // y, with the ">" behind it saved for the next token
    // The new text must not inherit the saved ">" or the element a. Its single tag has to come out
    // as a fresh start, flags 13.
    reader.init(second, sizeof second - 1);
    ASSERT_TRUE(reader.next());
    EXPECT_STREQ(reader.getElementName(), "b");
    EXPECT_EQ(reader.getFlags(), 13u);
    EXPECT_FALSE(reader.next());
}

TEST(SimpleXmlReaderTest, NamesAndValuesPointIntoTheText) {
    char text[] = "<param name=\"value\"/>";
    SimpleXmlReader reader(text, sizeof text - 1);
    ASSERT_TRUE(reader.next());
    // These compare addresses on purpose. In the text "<" is at 0, param at 1, name at 7 and value
    // at 13, just behind its quote. Names and values therefore live no longer than the caller's
    // buffer.
    EXPECT_EQ(reader.getElementName(), text + 1);
    EXPECT_EQ(reader.getAttributeName(), text + 7);
    EXPECT_EQ(reader.getAttributeValue(), text + 13);
}

struct NumberCase {
    const char* value;  // null: no value
    uint32_t asUnsigned;
    int32_t asSigned;
};

// A "0x" prefix in lower case selects base 16. "0X1f" is read as decimal and stops at the X,
// giving 0, and "007" is 7, not octal. Parsing ends at the first character that does not fit, so
// "12abc" is 12.
TEST(SimpleXmlReaderTest, NumberConversionsFollowTheCLibraryAt32Bits) {
    // Limits are those of 32 bits even where long is wider: "4294967296" clamps to 4294967295
    // unsigned and 2147483647 signed. A minus sign wraps the unsigned result, so "-7" is
    // 4294967296 - 7 = 4294967289, but a magnitude that is itself too large clamps first, as
    // "-4294967296" shows.
    const NumberCase cases[] = {
        {"0x1f", 31, 31},
        {"0X1f", 0, 0},
        {"12abc", 12, 12},
        {nullptr, 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"-7", 4294967289u, -7},
        {"-1", 4294967295u, -1},
        {" \t+42", 42, 42},
        {"007", 7, 7},
        {"0x", 0, 0},
        {"0xg", 0, 0},
        {"0xFFFFFFFF", 4294967295u, 2147483647},
        {"0x100000000", 4294967295u, 2147483647},
        {"2147483647", 2147483647u, 2147483647},
        {"2147483648", 2147483648u, 2147483647},
        {"4294967295", 4294967295u, 2147483647},
        {"4294967296", 4294967295u, 2147483647},
        {"99999999999999999999999", 4294967295u, 2147483647},
        {"-2147483648", 2147483648u, INT32_MIN},
        {"-2147483649", 2147483647u, INT32_MIN},
        {"-4294967295", 1u, INT32_MIN},
        {"-4294967296", 4294967295u, INT32_MIN},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(show(c.value));
        EXPECT_EQ(SimpleXmlReader::parseUnsigned(c.value), c.asUnsigned);
        EXPECT_EQ(SimpleXmlReader::parseSigned(c.value), c.asSigned);
        // A null value cannot be appended to a std::string; the attribute without a value is
        // covered after the loop.
        if (c.value == nullptr) continue;
        std::string xml = std::string("<a v=\"") + c.value + "\"/>";
        std::vector<char> text(xml.begin(), xml.end());
        text.push_back('\0');
        SimpleXmlReader reader(text.data(), xml.size());
        ASSERT_TRUE(reader.next());
        // The member conversions work on the value of the current token and must agree with the
        // static ones above.
        EXPECT_EQ(reader.toUnsigned(), c.asUnsigned);
        EXPECT_EQ(reader.toSigned(), c.asSigned);
    }
    char noValue[] = "<a v/>";
    SimpleXmlReader reader(noValue, sizeof noValue - 1);
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.toUnsigned(), 0u);
    EXPECT_EQ(reader.toSigned(), 0);
}

// Texts of every kind the readers meet, well formed and not.
const char* const kSamples[] = {
    "<exec method=\"createLogicalDrive\" adapterID=\"0\" logicalDriveID='2' chunkID=\"0x1f\"/>",
    "<param raidLevel=\"5\" stripeSize=\"64\" logicalName=\"data &amp; logs\"/>\n"
    "<ChunkSpec channelID=\"0\" deviceID=\"1\" startBlock=\"0\" numBlocks=\"1000\" chunkType=\"1\"/>\n"
    "<ChunkSpec deviceID=\"2\" chunkType=\"1\"/>",
    "<api method=\"KyxGetTaskDetails(x,x,x)\" returnCode=\"-5\"/><badParam value=\"0\"/><misc u32=\"1\" s32=\"-1\"/>",
    "<?xml version=\"1.0\"?>\n<!-- comment --><StorLib typeName=\"KyxStorLib\">\n    <System>text</System>\n</StorLib>\n",
    "<a b c = 'x' d/><e\tf=\"g\" >h</e >",
    "<a b=1>",
    "<a/b>",
    "<a b=\"1\"/c>",
    "<a b=\"unterminated",
    "</",
    "<<<>>>///===\"\"''",
    // Long names, values and gaps, read in wide steps until the last bytes.
    "<ControllerConfigurationElementName attributeNameLongerThanSixteenBytes=\"a value that is longer than "
    "sixteen bytes\"                                        >\n                                </ControllerConfigurationElementName"
    "                                   >",
};

TEST(SimpleXmlReaderTest, StaysInsideTextsCutAtEveryByte) {
    for (const char* sample : kSamples) {
        const size_t full = std::strlen(sample);
        // Runs from the empty text up to and including the whole sample.
        for (size_t cut = 0; cut <= full; ++cut) {
            SCOPED_TRACE(std::string(sample, cut));
            // Exactly the text, nothing behind it: any access past its end is a sanitizer error.
            std::vector<char> exact(sample, sample + cut);
            // Spare capacity would be memory the vector owns, where an overrun could go unnoticed.
            exact.shrink_to_fit();
            // An empty vector may return a null or a non-null data(), so the empty text is passed
            // as null explicitly.
            SimpleXmlReader raw(cut == 0 ? nullptr : exact.data(), cut);
            try {
                // The guard ends the walk after 1000 tokens, so a reader that kept answering true
                // could not hang the test.
                for (int guard = 0; raw.next() && guard < 1000; ++guard) {
                }
            } catch (const SimpleXmlException& e) {
                // The offset must name a byte that exists in the cut text.
                EXPECT_LT(e.getOffset(), cut);
            }

            // With the NUL callers keep after the text: every name and value is a terminated string
            // inside it, and the NUL itself is never touched.
            auto terminated = [&] {
                // Each walk gets a fresh copy, because reading changes the text and a second
                // reader would meet the terminators left by the first.
                auto copy = std::make_unique<char[]>(cut + 1);
                std::memcpy(copy.get(), sample, cut);
                copy[cut] = '\0';
                return copy;
            };
            auto walk = terminated();
            SimpleXmlReader reader(walk.get(), cut);
            try {
                for (int guard = 0; reader.next() && guard < 1000; ++guard) {
                    for (const char* s : {reader.getElementName(), reader.getAttributeName(), reader.getAttributeValue()})
                        if (s != nullptr) {
                            EXPECT_GE(s, walk.get());
                            // The last terminator allowed is the NUL at offset cut, so a string
                            // may end exactly there but not beyond.
                            EXPECT_LE(s + std::strlen(s), walk.get() + cut);
                        }
                    // The results do not matter here; the calls make the conversions read values
                    // that were cut short.
                    reader.toUnsigned();
                    reader.toSigned();
                }
            } catch (const SimpleXmlException&) {
            }
            EXPECT_EQ(walk[cut], '\0');

            auto exec = terminated();
            Addr addr;
            try {
                // What is read from a cut request is not checked. The call must stay inside the
                // buffer and may fail with nothing but SimpleXmlException, since another exception
                // would fail the test.
                ApiParameterReader(exec.get(), cut).readExec(&addr);
            } catch (const SimpleXmlException&) {
            }
            auto spec = terminated();
            LogicalDriveSpec ld;
            try {
                ApiParameterReader(spec.get(), cut).readLogicalDriveSpec(ld);
            } catch (const SimpleXmlException&) {
            }
            EXPECT_EQ(exec[cut], '\0');
            EXPECT_EQ(spec[cut], '\0');
        }
    }
}

}  // namespace
