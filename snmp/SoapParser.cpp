/*
 * Reads a message by recursive descent, one tag at a time, straight from the text, with a position
 * that moves forward past what has been read. parseElement reads a start tag, readValue takes the
 * text behind it and descends into a first child, and parseElement then loops over further
 * children until the matching end tag. Namespace declarations go into one map shared by the whole
 * message, which the envelope check consults, so they must be taken out of a tag before its name
 * is judged. A failure is recorded once where it is found and travels up as false, with the partly
 * built tree left in place.
 */
#include "snmp/SoapParser.h"

#include <climits>
#include <stdexcept>

namespace stor::snmp {

namespace {

const char kQuotes[] = "\"'";

// Plain range tests accept ASCII only, do not depend on the locale and also work for bytes that
// are negative as char.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Callers pass the position behind the tag just read, so the number in the message points past the
// offending tag, not at it.
std::string near(size_t pos) { return "Failed near position " + std::to_string(pos) + " within the message."; }

// For an end tag the name stays empty and rest carries everything, so "</s:Body>" gives rest
// "/s:Body". For a start tag the name still includes its prefix.
struct Tag {
    std::string name;
    std::string rest;  // attribute text of a start tag, or the text of an end tag from its slash
    bool end = false;
    bool empty = false;
};

// Reads one tag from `pos` (normally a "<"); every path stops at the end of the text.
Tag readTag(const std::string& text, size_t& pos) {
    Tag tag;
    bool nameStarted = false;
    bool inAttributes = false;
    size_t i = pos;
    const size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '>') {
            ++i;
            break;
        }
        // Tested before the end tag case and in any state, so "<b/>" and "<b x='1'/>" both count
        // as empty and the slash gets into neither name nor rest.
        if (c == '/' && i + 1 < n && text[i + 1] == '>') {
            tag.empty = true;
            i += 2;
            break;
        }
        // A slash marks an end tag only directly behind "<". The i > pos test comes first so that
        // text[i - 1] is not read before the start of the text.
        if (c == '/' && !nameStarted && i > pos && text[i - 1] == '<') {
            tag.end = true;
            size_t close = text.find('>', i);
            if (close == std::string::npos) close = n;
            tag.rest = text.substr(i, close - i);
            i = close < n ? close + 1 : n;
            break;
        }
        // Characters ahead of the first letter or digit are dropped. This skips the "<" itself and
        // also blanks between two tags, which parseElement may leave in front of it.
        if (!nameStarted) {
            if (isAlnum(c)) {
                nameStarted = true;
                tag.name += c;
            }
        } else if (!inAttributes) {
            // The first blank ends the name and is itself not stored; later blanks belong to the
            // attribute text.
            if (isBlank(c)) inAttributes = true;
            else tag.name += c;
        } else {
            tag.rest += c;
        }
        ++i;
    }
    // Written only here because the end tag test above needs the starting position.
    pos = i;
    return tag;
}

// From `at`, the text between the first quote character and the next one of the same kind; `at` ends behind
// the closing quote (the end of the text when it is missing). Without a quote the value is empty.
std::string readQuoted(const std::string& text, size_t& at) {
    size_t open = text.find_first_of(kQuotes, at);
    if (open == std::string::npos) {
        at = text.size();
        return {};
    }
    // Searching for the same quote character lets the other kind appear inside the value: "it's"
    // in double quotes gives it's.
    size_t close = text.find(text[open], open + 1);
    if (close == std::string::npos) {
        at = text.size();
        return text.substr(open + 1);
    }
    at = close + 1;
    return text.substr(open + 1, close - open - 1);
}

// Splits at the first colon: "s:Body" gives prefix "s" and name "Body", while "Body" gives an
// empty prefix.
void splitName(const std::string& full, std::string& prefix, std::string& name) {
    size_t colon = full.find(':');
    if (colon == std::string::npos) {
        prefix.clear();
        name = full;
    } else {
        prefix = full.substr(0, colon);
        name = full.substr(colon + 1);
    }
}

void readAttributes(const std::string& text, SOAPElement& element) {
    // Leading blanks must go, or they would become part of the first attribute's name. They occur
    // when a namespace declaration was cut from the front of the text.
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    while (i < text.size()) {
        size_t equals = text.find('=', i);
        if (equals == std::string::npos) break;
        std::string prefix, name;
        splitName(text.substr(i, equals - i), prefix, name);
        size_t at = equals + 1;
        std::string value = readQuoted(text, at);
        element.addAttribute(SOAPAttribute(prefix, name, value));
        // Skips the one separator behind the closing quote. With a="1" b="2" the value ends at
        // index 5 and the next name starts at 6. At the end of the text this passes the size,
        // which ends the loop.
        i = at + 1;
    }
}

}  // namespace

SOAPElement::SOAPElement(const SOAPElement& other)
    : name_(other.name_), namespace_(other.namespace_), value_(other.value_), attributes_(other.attributes_) {
    children_.reserve(other.children_.size());
    // Each child is owned through a unique_ptr, so it is cloned by this same constructor, which
    // recurses through the subtree.
    for (const auto& child : other.children_) children_.push_back(std::make_unique<SOAPElement>(*child));
}

SOAPElement& SOAPElement::operator=(const SOAPElement& other) {
    if (this != &other) {
        // The full copy is made before anything is replaced. An exception while copying leaves
        // this element unchanged, and other may even be one of its own descendants, which
        // replacing children_ destroys.
        SOAPElement copy(other);
        name_ = std::move(copy.name_);
        namespace_ = std::move(copy.namespace_);
        value_ = std::move(copy.value_);
        attributes_ = std::move(copy.attributes_);
        children_ = std::move(copy.children_);
    }
    return *this;
}

SOAPElement& SOAPElement::elementAt(int32_t index) const {
    if (index < 0 || index >= getChildCount()) throw std::out_of_range("Invalid index passed to SOAPElement::elementAt");
    return *children_[static_cast<size_t>(index)];
}

// Replaces any earlier fault. A later successful parse does not clear it, so callers must go by
// the return value and not by getError being non-null.
void SOAPParser::fail(int32_t code, const std::string& name, const std::string& description) {
    fault_ = std::make_unique<SOAPFault>(code, name, description);
}

bool SOAPParser::parseMessage(const std::string& text, SOAPElement& root, int32_t& position) {
    // Without this, a SOAP 1.2 declaration from an earlier message could let the envelope check
    // pass for the next one. Calling parse directly keeps the map.
    namespaces_.clear();
    return parse(text, root, position);
}

bool SOAPParser::parse(const std::string& text, SOAPElement& element, int32_t& position) {
    // Positions are handed back as int32_t, so longer texts cannot be addressed, and a negative
    // position would turn into a huge size_t. The caller's position is left as it was.
    if (text.size() > static_cast<size_t>(INT32_MAX) || position < 0) {
        fail(0, "ImproperlyFormattedMessage",
             "The message either has no begin tag or is missing the end tag.  In either case, the message was not "
             "formatted correctly.");
        return false;
    }
    size_t pos = static_cast<size_t>(position);
    bool ok = parseElement(text, element, pos, 1);
    position = static_cast<int32_t>(pos < text.size() ? pos : text.size());
    return ok;
}

// Moves each prefixed declaration into namespaces_ and leaves the other attributes: xmlns:s="u"
// id="1" binds s to u and leaves id="1" with its leading blank. The map has no scopes, so a prefix
// declared again takes the newer value. A plain xmlns= has no colon and stays an attribute.
void SOAPParser::takeNamespaceDeclarations(std::string& attributeText) {
    static const std::string kDeclaration = "xmlns:";
    // What remains is copied piece by piece, so a tag full of declarations costs one pass, not one per
    // declaration.
    std::string rest;
    size_t from = 0;
    for (;;) {
        size_t start = attributeText.find(kDeclaration, from);
        if (start == std::string::npos) break;
        rest.append(attributeText, from, start - from);
        size_t prefixStart = start + kDeclaration.size();
        size_t equals = attributeText.find('=', prefixStart);
        if (equals == std::string::npos) {
            from = attributeText.size();  // a declaration without a value binds nothing
            break;
        }
        std::string prefix = attributeText.substr(prefixStart, equals - prefixStart);
        size_t at = equals + 1;
        std::string uri = readQuoted(attributeText, at);
        namespaces_[prefix] = uri;
        from = at;
    }
    if (from < attributeText.size()) rest.append(attributeText, from, std::string::npos);
    attributeText = std::move(rest);
}

bool SOAPParser::parseElement(const std::string& text, SOAPElement& element, size_t& pos, int depth) {
    const size_t n = text.size();
    size_t first = text.find('<', pos);
    if (first == std::string::npos) {
        pos = n;
        fail(0, "ImproperlyFormattedMessage",
             "The message either has no begin tag or is missing the end tag.  In either case, the message was not "
             "formatted correctly.");
        return false;
    }
    pos = first;
    // Empty means the start tag has not been read yet; afterwards it holds at least the slash.
    std::string expectedEnd;
    while (pos < n) {
        size_t tagStart = pos;
        Tag tag = readTag(text, pos);
        if (expectedEnd.empty()) {
            if (tag.end) {
                fail(0, "EmptyEndTag", near(pos) + "Expected end tag: ");
                return false;
            }
            // Must come before the envelope check, since the envelope usually declares its
            // namespace on its own tag, and before readAttributes, which would otherwise store the
            // declarations as attributes.
            takeNamespaceDeclarations(tag.rest);
            std::string prefix, name;
            splitName(tag.name, prefix, name);
            element.setNamespace(prefix);
            element.setName(name);
            if (name == "Envelope") {
                bool soap12 = false;
                for (const auto& [declared, uri] : namespaces_) soap12 = soap12 || uri == kSoap12EnvelopeNamespace;
                if (!soap12) {
                    fail(3, "", "Version mismatch found.");
                    return false;
                }
            }
            // Built with the prefix and slash to match the form readTag gives an end tag, so
            // "s:Body" is closed by "/s:Body".
            expectedEnd = "/" + tag.name;
            readAttributes(tag.rest, element);
            // An empty element has no end tag. Going on to readValue would take the following
            // siblings as its children.
            if (tag.empty) return true;
            // A child that failed has recorded what went wrong; that fault names the real problem, so it is
            // kept rather than replaced by a vaguer one at every level above it.
            if (!readValue(text, element, pos, depth)) return false;
        } else if (tag.end) {
            if (tag.rest == expectedEnd) return true;
            fail(0, "WrongEndTag", near(pos) + "Expected end tag: " + expectedEnd);
            return false;
        } else {
            // The root is at depth 1, so an element at depth 63 may still get a child and one at
            // 64 may not. readValue applies the same limit to a first child.
            if (depth >= kMaxSoapDepth) {
                fail(0, "ImproperlyFormattedMessage",
                     "Value extraction: Failed near position " + std::to_string(tagStart) + " within the message.");
                return false;
            }
            // The tag was read only to learn its kind; going back lets the child's own call read
            // it again.
            pos = tagStart;
            auto child = std::make_unique<SOAPElement>();
            SOAPElement& added = *child;
            // Attached before it is parsed, so a child that fails halfway still stays in the tree.
            // The reference remains valid because the vector moves only pointers.
            element.addChild(std::move(child));
            if (!parseElement(text, added, pos, depth + 1)) return false;
        }
        // Steps over one character behind a tag, such as a line break; readTag skips the remaining
        // blanks.
        if (pos < n && text[pos] != '<') ++pos;
    }
    return true;  // an element whose end tag is missing is taken as it stands
}

// Only text up to the first "<" becomes the value, untrimmed. For "<a>x<b>1</b></a>" it sets "x"
// on a, parses b, and leaves pos at "</a>" for the loop in parseElement.
bool SOAPParser::readValue(const std::string& text, SOAPElement& element, size_t& pos, int depth) {
    const size_t n = text.size();
    size_t lt = text.find('<', pos);
    if (lt == std::string::npos) {
        element.setValue(text.substr(pos));
        pos = n;
        return true;
    }
    element.setValue(text.substr(pos, lt - pos));
    pos = lt;
    // Looks ahead without moving pos, so whichever reader comes next starts at the "<".
    for (size_t j = lt + 1; j < n; ++j) {
        char c = text[j];
        if (c == '/') return true;  // the element's own end tag (or another) follows
        if (isAlnum(c) || c == '_') {
            if (depth >= kMaxSoapDepth) {
                pos = lt;
                fail(0, "ImproperlyFormattedMessage",
                     "Value extraction: Failed near position " + std::to_string(pos) + " within the message.");
                return false;
            }
            auto child = std::make_unique<SOAPElement>();
            SOAPElement& added = *child;
            element.addChild(std::move(child));
            return parseElement(text, added, pos, depth + 1);
        }
    }
    pos = n;  // a "<" with nothing readable behind it ends the text
    return true;
}

}  // namespace stor::snmp
