// The request reader and checker: HTTP head, then a small strict XML reader with namespaces for the SOAP
// body (well-formedness, declared prefixes, at most 64 levels; no DTD, CDATA or processing instructions
// beyond the declaration).
#include "sim/agent/Request.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <vector>

#include "sim/agent/Model.h"

namespace stor::sim::agent {
namespace {

// Decides whether received bytes form one acceptable SOAP request and takes the method name and
// its numbers out of it. requestProgress serves a buffer that is still filling: it parses only the
// head and answers wait, complete or refused. checkRequest takes the complete bytes, splits the
// head again with the same helpers, then gives the body to checkBody, which has XmlReader build an
// Element tree and walks it. No state is kept between calls. Checks run in a fixed order and the
// first failure supplies the reason, so moving a check changes what is reported.
constexpr int kMaxDepth = 64;

// The cast matters where char is signed: std::tolower is undefined for negative values, and bytes
// from 0x80 up would be negative.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips blanks and tabs only, as readHead has already cut off the line ends. For " a b ", a = 1
// and b = 3, which gives "a b"; text of nothing but blanks gives "".
std::string trim(const std::string& text) {
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

// Repeated headers are all kept, in order of arrival, which is how contentLength can notice a
// second Content-Length. bodyStart is an offset into the string that was split and means nothing
// for another one.
struct Head {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case name, trimmed value
    size_t bodyStart = 0;
};

// Splits the head; false when no empty line has come yet. `error` is set for a head that cannot be one.
bool readHead(const std::string& data, Head& head, std::string& error) {
    // In "POST /x HTTP/1.1\r\nA: b\r\n\r\n" the line feeds sit at offsets 17, 23 and 25, so
    // bodyStart becomes 26.
    size_t position = 0;
    bool first = true;
    for (;;) {
        size_t end = data.find('\n', position);
        if (end == std::string::npos) {
            // No further line end: false with an empty `error` means "read on". The size test
            // keeps a sender that never ends its line from being waited for without limit.
            if (data.size() > kMaxHeadBytes) error = "the request head is longer than 64 KiB";
            return false;
        }
        // Covers a line end that was found but lies beyond the limit. A long body does not trip
        // this, because the loop returns at the empty line before looking into it.
        if (end > kMaxHeadBytes) {
            error = "the request head is longer than 64 KiB";
            return false;
        }
        std::string line = data.substr(position, end - position);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        position = end + 1;
        // Taken before the empty-line test, so a request that begins with an empty line does not
        // end its head there; readRequestLine refuses the empty text later.
        if (first) {
            head.requestLine = line;
            first = false;
            continue;
        }
        if (line.empty()) {
            head.bodyStart = position;
            return true;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = "header line without a name: \"" + line + "\"";
            return false;
        }
        // Only the first colon separates, so "Host: a:80" keeps the value "a:80". Lower-casing the
        // name lets later lookups compare with plain ==.
        head.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
}

// The request line "POST <path> HTTP/1.1"; false with `error` when it is no HTTP request line.
bool readRequestLine(const std::string& line, std::string& method, std::string& path, std::string& error) {
    // Exactly two spaces may occur. In "POST /x HTTP/1.1", a = 4 and b = 7, so the path is the 7 -
    // 4 - 1 = 2 characters "/x".
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos || line.find(' ', b + 1) != std::string::npos) {
        error = "not an HTTP request line: \"" + line + "\"";
        return false;
    }
    // Both outputs are filled before the version is judged, so the caller has them even when the
    // answer is false.
    method = line.substr(0, a);
    path = line.substr(a + 1, b - a - 1);
    std::string version = line.substr(b + 1);
    // Capital letters are enough here; that the method must be POST is checked in checkRequest, so
    // requestProgress lets a GET with a Content-Length run to completion.
    bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
        return std::isupper(static_cast<unsigned char>(c));
    });
    if (!token || version.rfind("HTTP/", 0) != 0) {
        error = "not an HTTP request line: \"" + line + "\"";
        return false;
    }
    if (version != "HTTP/1.1") {
        error = "HTTP version " + version.substr(5) + " (1.1 expected)";
        return false;
    }
    return true;
}

// Content-Length of the head; -1 with `error` when missing or not one decimal number.
long long contentLength(const Head& head, std::string& error) {
    // -1 stands for "not seen yet", so the >= 0 test below also catches a repeat after
    // "Content-Length: 0".
    long long length = -1;
    for (const auto& [name, value] : head.headers) {
        if (name == "transfer-encoding") {
            error = "Transfer-Encoding is not accepted; the body needs a Content-Length";
            return -1;
        }
        if (name != "content-length") continue;
        if (length >= 0) {
            error = "more than one Content-Length";
            return -1;
        }
        uint64_t v = 0;
        // The cap of 2^40 keeps the cast to a signed type exact and lets requestProgress add
        // bodyStart without overflow. The actual size limit is applied there.
        if (!parseUint64(value, v) || v > (1ull << 40)) {
            error = "Content-Length \"" + value + "\" is not a number";
            return -1;
        }
        length = static_cast<long long>(v);
    }
    if (length < 0) error = "no Content-Length";
    return length;
}

// ---- XML ----

struct Attribute {
    std::string prefix, local, value;
};

// Each element has its own copy of the scope, so readArgument can resolve a prefix found inside an
// attribute's value after parsing is over. Parents own their children; pointers into the tree,
// like those in checkBody, last only as long as the root.
struct Element {
    std::string prefix, local, ns;
    std::vector<Attribute> attributes;
    std::map<std::string, std::string> scope;  // prefixes in scope ("" the default namespace)
    std::string text;                          // character data directly inside, references resolved
    std::vector<std::unique_ptr<Element>> children;
};

// A recursive-descent reader with p_ as its single cursor: helpers move it past what they accept,
// and a failure ends the whole parse. Use one reader for one document() call. It holds a reference
// to the text, not a copy, so the string must outlive it.
class XmlReader {
public:
    explicit XmlReader(const std::string& text) : s_(text) {}

    // The document's root element, or nullptr with error().
    std::unique_ptr<Element> document() {
        // The character after "<?xml" must be white space, so a longer name such as "<?xmlfoo" is
        // not taken for the declaration.
        if (s_.compare(0, 5, "<?xml") != 0 || (s_.size() > 5 && !isSpace(s_[5]))) return fail("no XML declaration");
        size_t end = s_.find("?>");
        if (end == std::string::npos) return fail("the XML declaration is not closed");
        std::string declaration = s_.substr(5, end - 5);
        if (declaration.find("version") == std::string::npos) return fail("the XML declaration has no version");
        p_ = end + 2;
        skipSpace();
        std::map<std::string, std::string> scope{{"xml", "http://www.w3.org/XML/1998/namespace"}};
        auto root = element(scope, 1);
        if (!root) return nullptr;
        skipMisc();
        // skipMisc returns nothing, so an unclosed comment after the root shows only in error_.
        if (!error_.empty()) return nullptr;
        // With trailing space and comments passed, the cursor must stand at the very end; a second
        // root element is refused here too.
        if (p_ != s_.size()) return fail("text after the root element");
        return root;
    }
    const std::string& error() const { return error_; }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Bytes from 0x80 up are accepted undecoded, so UTF-8 names pass. A colon is no start
    // character, which rules out a name with an empty prefix.
    static bool nameStart(char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }
    static bool nameChar(char c) {
        return nameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':';
    }
    // Keeps the first reason, the one closest to the cause, and returns nullptr so that callers
    // can fail in a single return statement.
    std::unique_ptr<Element> fail(const std::string& why) {
        if (error_.empty()) error_ = why;
        return nullptr;
    }
    void skipSpace() {
        while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
    }
    // White space and comments between elements.
    void skipMisc() {
        for (;;) {
            skipSpace();
            // Comparing at p_ == size() is allowed and just finds no match; std::string::compare
            // throws only for a start beyond the end.
            if (s_.compare(p_, 4, "<!--") != 0) return;
            size_t end = s_.find("-->", p_ + 4);
            if (end == std::string::npos) {
                fail("a comment is not closed");
                return;
            }
            p_ = end + 3;
        }
    }
    bool name(std::string& out) {
        size_t start = p_;
        if (p_ >= s_.size() || !nameStart(s_[p_])) return false;
        while (p_ < s_.size() && nameChar(s_[p_])) ++p_;
        out = s_.substr(start, p_ - start);
        // With at most one colon and none at the end, split gets two non-empty parts or a plain
        // name: "a:b" passes, "a:" and "a:b:c" do not.
        return std::count(out.begin(), out.end(), ':') <= 1 && out.back() != ':';
    }
    static void split(const std::string& qname, std::string& prefix, std::string& local) {
        size_t colon = qname.find(':');
        prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
        local = colon == std::string::npos ? qname : qname.substr(colon + 1);
    }
    // Character data up to `stop`, with the five entities and character references resolved.
    bool characters(char stop, std::string& out) {
        // Running out of text also ends in true, so callers must test p_ afterwards. `out` is
        // appended to and not cleared, which element() relies on.
        while (p_ < s_.size() && s_[p_] != stop) {
            char c = s_[p_];
            // Can only be met inside an attribute value; for element content '<' is the stop
            // character and ends the loop first.
            if (c == '<') return false;
            if (c != '&') {
                out += c;
                ++p_;
                continue;
            }
            size_t semicolon = s_.find(';', p_);
            // A semicolon further off than 10 is not taken as the end of this reference. The
            // longest code point in hex still fits: in "&#x10FFFF;" the distance is 9.
            if (semicolon == std::string::npos || semicolon - p_ > 10) return false;
            std::string entity = s_.substr(p_ + 1, semicolon - p_ - 1);
            if (entity == "lt") out += '<';
            else if (entity == "gt") out += '>';
            else if (entity == "amp") out += '&';
            else if (entity == "quot") out += '"';
            else if (entity == "apos") out += '\'';
            else if (entity.size() > 1 && entity[0] == '#') {
                bool hex = entity[1] == 'x';
                std::string digits = entity.substr(hex ? 2 : 1);
                if (digits.empty()) return false;
                unsigned long v = 0;
                // "&#x41;" has the digits "41": v is 4, then 4 * 16 + 1 = 65, an 'A'. The range
                // test after each digit keeps v small enough for the next multiplication.
                for (char d : digits) {
                    if (!(hex ? std::isxdigit(static_cast<unsigned char>(d)) : std::isdigit(static_cast<unsigned char>(d))))
                        return false;
                    v = v * (hex ? 16 : 10) + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10);
                    if (v > 0x10FFFF) return false;
                }
                if (v < 0x80) out += static_cast<char>(v);
                else out += '?';  // nothing the agent reads needs more
            } else {
                return false;
            }
            p_ = semicolon + 1;
        }
        return true;
    }

    // Expects the cursor on '<' and on success leaves it just behind the element. The start tag is
    // read whole, then its prefixes are resolved, then the content is read, with a recursive call
    // per child. The depth limit therefore bounds the call stack as well; the root is level 1, so
    // level 64 is accepted and 65 refused.
    std::unique_ptr<Element> element(const std::map<std::string, std::string>& parentScope, int depth) {
        if (depth > kMaxDepth) return fail("elements nested deeper than 64 levels");
        if (p_ >= s_.size() || s_[p_] != '<') return fail("an element was expected");
        ++p_;
        std::string qname;
        if (!name(qname)) return fail("a bad element name");
        auto e = std::make_unique<Element>();
        // A copy, so that declarations made on this element reach its children but not its
        // siblings.
        e->scope = parentScope;
        // Attributes wait here until the tag is complete, since a declaration may come after the
        // name that uses it, as in <a:x xmlns:a="...">.
        std::vector<std::pair<std::string, std::string>> raw;
        for (;;) {
            // Recorded before the space is skipped: an attribute must be set off by white space,
            // so x="1"y="2" is refused.
            bool spaced = p_ < s_.size() && isSpace(s_[p_]);
            skipSpace();
            if (p_ >= s_.size()) return fail("the start tag of " + qname + " is not closed");
            // Leaves the cursor on the tag's end, because the code after the attributes still has
            // to tell "/>" from '>'.
            if (s_[p_] == '>' || s_.compare(p_, 2, "/>") == 0) break;
            std::string attribute;
            if (!spaced || !name(attribute)) return fail("a bad attribute in " + qname);
            skipSpace();
            if (p_ >= s_.size() || s_[p_] != '=') return fail("attribute " + attribute + " has no value");
            ++p_;
            skipSpace();
            if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return fail("attribute " + attribute + " is not quoted");
            char quote = s_[p_++];
            std::string value;
            if (!characters(quote, value) || p_ >= s_.size()) return fail("the value of " + attribute + " is not closed");
            ++p_;
            // Names are compared as written, xmlns declarations included, so one tag cannot
            // declare the same prefix twice.
            for (const auto& [n, v] : raw)
                if (n == attribute) return fail("attribute " + attribute + " given twice");
            raw.emplace_back(attribute, value);
        }
        for (const auto& [n, v] : raw) {
            // xmlns="" stores an empty name, which gives the same result as having no default
            // namespace.
            if (n == "xmlns") e->scope[""] = v;
            else if (n.rfind("xmlns:", 0) == 0) {
                if (v.empty()) return fail("prefix " + n.substr(6) + " declared with an empty namespace");
                e->scope[n.substr(6)] = v;
            }
        }
        split(qname, e->prefix, e->local);
        auto found = e->scope.find(e->prefix);
        if (found == e->scope.end() && !e->prefix.empty())
            return fail("prefix \"" + e->prefix + "\" of " + qname + " is not declared");
        e->ns = found == e->scope.end() ? "" : found->second;  // no prefix and no default: no namespace
        for (const auto& [n, v] : raw) {
            if (n == "xmlns" || n.rfind("xmlns:", 0) == 0) continue;
            Attribute a;
            split(n, a.prefix, a.local);
            // An attribute without a prefix is not looked up, as the default namespace does not
            // apply to attributes.
            if (!a.prefix.empty() && !e->scope.count(a.prefix))
                return fail("prefix \"" + a.prefix + "\" of attribute " + n + " is not declared");
            a.value = v;
            e->attributes.push_back(a);
        }
        if (s_.compare(p_, 2, "/>") == 0) {
            p_ += 2;
            return e;
        }
        ++p_;  // '>'
        for (;;) {
            // Each pass appends to the same text, so pieces around comments and children are
            // joined: "1<!-- x -->2" reads as "12".
            if (!characters('<', e->text)) return fail("bad character data in " + qname);
            if (p_ >= s_.size()) return fail("element " + qname + " is not closed");
            // Has to come before the "<!" test, which would match a comment too.
            if (s_.compare(p_, 4, "<!--") == 0) {
                size_t end = s_.find("-->", p_ + 4);
                if (end == std::string::npos) return fail("a comment is not closed");
                p_ = end + 3;
                continue;
            }
            if (s_.compare(p_, 2, "<!") == 0 || s_.compare(p_, 2, "<?") == 0)
                return fail("CDATA, DTDs and processing instructions are not accepted");
            if (s_.compare(p_, 2, "</") == 0) {
                p_ += 2;
                std::string endName;
                // Compared as written, prefix included: "b:x" does not close "a:x" even when both
                // prefixes stand for the same namespace.
                if (!name(endName) || endName != qname) return fail("end tag of " + qname + " expected");
                skipSpace();
                if (p_ >= s_.size() || s_[p_] != '>') return fail("end tag of " + qname + " is not closed");
                ++p_;
                return e;
            }
            // Passes this element's scope, not the parent's, so the child sees the declarations
            // made here. A failed child has already set the reason.
            auto child = element(e->scope, depth + 1);
            if (!child) return nullptr;
            e->children.push_back(std::move(child));
        }
    }

    const std::string& s_;
    size_t p_ = 0;
    std::string error_;
};

// Also true for empty text, which is what an element without character data has.
bool isXmlSpace(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// An argument of the method: in the argument namespace, typed xsd:int, holding a 32-bit number.
bool readArgument(const Element& e, int32_t& value, std::string& error) {
    if (e.ns != kArgumentNamespace) {
        error = "argument " + e.local + " is in namespace \"" + e.ns + "\", not the argument namespace";
        return false;
    }
    const Attribute* type = nullptr;
    // Looks for the namespace rather than the prefix "xsi", so a sender may bind any prefix to it.
    // `type` points into e.attributes.
    for (const auto& a : e.attributes) {
        auto ns = e.scope.find(a.prefix);
        if (a.local == "type" && !a.prefix.empty() && ns != e.scope.end() && ns->second == kSchemaInstanceNamespace)
            type = &a;
    }
    if (!type) {
        error = "argument " + e.local + " has no xsi:type";
        return false;
    }
    // The value is itself a prefixed name: "xsd:int" splits into "xsd" and "int", and the prefix
    // is resolved in the scope of this element. Without a colon the empty prefix finds the default
    // namespace, if one is declared.
    size_t colon = type->value.find(':');
    std::string prefix = colon == std::string::npos ? "" : type->value.substr(0, colon);
    std::string local = colon == std::string::npos ? type->value : type->value.substr(colon + 1);
    auto ns = e.scope.find(prefix);
    bool schema = ns != e.scope.end() &&
                  (ns->second == "http://www.w3.org/2001/XMLSchema" || ns->second == "http://www.w3.org/2001/XMLSchema-datatypes");
    if (!schema || local != "int") {
        error = "argument " + e.local + " has type \"" + type->value + "\", not xsd:int";
        return false;
    }
    // Children are refused because the text around them is joined: "1<b/>2" would otherwise read
    // as 12.
    if (!e.children.empty() || !parseInt32(e.text, value)) {
        error = "argument " + e.local + " holds \"" + e.text + "\", not a 32-bit number";
        return false;
    }
    return true;
}

// The caller must have set result.path, since each method is tied to one path. result.method is
// filled as soon as the method element is found, so later refusals still carry it; result.ok is
// left to the caller.
bool checkBody(const std::string& body, CheckedRequest& result) {
    XmlReader reader(body);
    auto root = reader.document();
    if (!root) {
        result.reason = "the body is not well-formed XML: " + reader.error();
        return false;
    }
    if (root->local != "Envelope") {
        result.reason = "the root element is " + root->local + ", not a SOAP Envelope";
        return false;
    }
    if (root->ns == kSoap11Namespace) {
        result.reason = "SOAP 1.1 envelope; SOAP 1.2 expected";
        return false;
    }
    if (root->ns != kSoap12Namespace) {
        result.reason = "the Envelope is in namespace \"" + root->ns + "\", not SOAP 1.2";
        return false;
    }
    if (!isXmlSpace(root->text)) {
        result.reason = "text inside the Envelope";
        return false;
    }
    const Element* body_ = nullptr;
    for (const auto& child : root->children) {
        // A Header is passed over unread, but only ahead of the Body. Once body_ is set, a late
        // Header or a second Body falls through to the refusal.
        if (child->ns == kSoap12Namespace && child->local == "Header" && !body_) continue;
        if (child->ns == kSoap12Namespace && child->local == "Body" && !body_) {
            body_ = child.get();
            continue;
        }
        result.reason = "unexpected element " + child->local + " in the Envelope";
        return false;
    }
    if (!body_) {
        result.reason = "the Envelope has no Body";
        return false;
    }
    if (body_->children.size() != 1 || !isXmlSpace(body_->text)) {
        result.reason = "the Body must hold exactly one method element";
        return false;
    }
    const Element& method = *body_->children[0];
    result.method = method.local;
    if (method.ns != kMethodNamespace) {
        result.reason = "method " + method.local + " is in namespace \"" + method.ns + "\", not the method namespace";
        return false;
    }
    // Argument names in the order they must arrive. The list stays empty for getConfig, which may
    // then have no child elements.
    std::vector<std::string> expected;
    std::string path;
    if (method.local == "getConfig") {
        path = kDataPath;
    } else if (method.local == "getEvents") {
        path = kMonitorPath;
        expected = {"start", "end"};
    } else if (method.local == "waitNextEvent") {
        path = kMonitorPath;
        expected = {"lastRetrieved"};
    } else {
        result.reason = "unknown method " + method.local;
        return false;
    }
    if (result.path != path) {
        result.reason = "method " + method.local + " is not served on " + result.path;
        return false;
    }
    if (!isXmlSpace(method.text)) {
        result.reason = "text inside the method element";
        return false;
    }
    if (method.children.size() != expected.size()) {
        result.reason = "method " + method.local + " takes " + std::to_string(expected.size()) + " arguments, not " +
                        std::to_string(method.children.size());
        return false;
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        const Element& argument = *method.children[i];
        if (argument.local != expected[i]) {
            result.reason = "argument " + std::to_string(i + 1) + " of " + method.local + " is " + argument.local +
                            ", not " + expected[i];
            return false;
        }
        int32_t value = 0;
        if (!readArgument(argument, value, result.reason)) return false;
        // Stored one by one: a getEvents with a good start and a bad end is refused with
        // result.start already set.
        if (expected[i] == "start") result.start = value;
        if (expected[i] == "end") result.end = value;
        if (expected[i] == "lastRetrieved") result.lastRetrieved = value;
    }
    return true;
}

}  // namespace

// Remembers nothing between calls, so `received` must hold the request from its first byte each
// time. A return that sets no state means NeedMore.
RequestProgress requestProgress(const std::string& received) {
    RequestProgress progress;
    Head head;
    std::string error;
    if (!readHead(received, head, error)) {
        if (!error.empty()) {
            progress.state = RequestProgress::Refused;
            progress.reason = error;
        }
        return progress;
    }
    std::string method, path;
    long long length = -1;
    // The order of the two calls counts: a bad request line is reported ahead of a bad length, and
    // length is set only when the line was good.
    if (!readRequestLine(head.requestLine, method, path, error) || (length = contentLength(head, error)) < 0) {
        progress.state = RequestProgress::Refused;
        progress.reason = error;
        return progress;
    }
    // Judged by the announced length, so an oversized request is refused before its body arrives.
    // A total of exactly 1048576 bytes still passes.
    if (head.bodyStart + static_cast<unsigned long long>(length) > kMaxRequestBytes) {
        progress.state = RequestProgress::Refused;
        progress.reason = "the request is larger than 1 MiB";
        return progress;
    }
    size_t total = head.bodyStart + static_cast<size_t>(length);
    // With bodyStart 200 and length 50 the total is 250: 249 bytes wait, 250 are complete, 251 are
    // refused.
    if (received.size() < total) return progress;
    if (received.size() > total) {
        progress.state = RequestProgress::Refused;
        progress.reason = "more bytes than Content-Length " + std::to_string(length);
        return progress;
    }
    progress.state = RequestProgress::Complete;
    progress.totalBytes = total;
    return progress;
}

CheckedRequest checkRequest(const std::string& request) {
    CheckedRequest result;
    Head head;
    std::string error;
    if (!readHead(request, head, error)) {
        result.reason = error.empty() ? "the request head has no end" : error;
        return result;
    }
    std::string verb;
    // The path goes straight into the result, so refusals further down still report it.
    if (!readRequestLine(head.requestLine, verb, result.path, error)) {
        result.reason = error;
        return result;
    }
    if (verb != "POST") {
        result.reason = "method " + verb + " (POST expected)";
        return result;
    }
    if (result.path != kDataPath && result.path != kMonitorPath) {
        result.reason = "unknown path " + result.path;
        return result;
    }
    long long length = contentLength(head, error);
    if (length < 0) {
        result.reason = error;
        return result;
    }
    // bodyStart is one past a line feed found in this string, so it is at most size() and the
    // subtraction cannot wrap.
    if (request.size() - head.bodyStart != static_cast<unsigned long long>(length)) {
        result.reason = "Content-Length " + std::to_string(length) + " but the body has " +
                        std::to_string(request.size() - head.bodyStart) + " bytes";
        return result;
    }
    // Points into head.headers; if the header is repeated, the last one counts.
    const std::string* contentType = nullptr;
    for (const auto& [name, value] : head.headers)
        if (name == "content-type") contentType = &value;
    if (!contentType) {
        result.reason = "no Content-Type";
        return result;
    }
    // application/soap+xml, with an optional charset that must be utf-8 (quoted or not).
    std::string type = *contentType;
    size_t semicolon = type.find(';');
    if (lower(trim(type.substr(0, semicolon))) != "application/soap+xml") {
        result.reason = "Content-Type \"" + type + "\" (application/soap+xml expected)";
        return result;
    }
    // In "application/soap+xml; charset=UTF-8" the semicolon is at 20, the parameter is
    // "charset=UTF-8", and next is npos, which ends the loop. Parameters other than charset need
    // an '=' but are otherwise ignored.
    while (semicolon != std::string::npos) {
        size_t next = type.find(';', semicolon + 1);
        std::string parameter = trim(type.substr(semicolon + 1, next == std::string::npos ? std::string::npos : next - semicolon - 1));
        size_t eq = parameter.find('=');
        if (eq == std::string::npos) {
            result.reason = "Content-Type parameter \"" + parameter + "\" has no value";
            return result;
        }
        std::string name = lower(trim(parameter.substr(0, eq)));
        std::string value = trim(parameter.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (name == "charset" && lower(value) != "utf-8") {
            result.reason = "charset \"" + value + "\" (utf-8 expected)";
            return result;
        }
        semicolon = next;
    }
    if (!checkBody(request.substr(head.bodyStart), result)) return result;
    result.ok = true;
    return result;
}

}  // namespace stor::sim::agent
