// Answer documents and document faults.
#include "sim/agent/Documents.h"

#include "sim/agent/Request.h"

namespace stor::sim::agent {
namespace {

// Where inserted material goes: just before the method element's end tag (or the Body's, or the end).
size_t insertionPoint(const std::string& body) {
    // The start tag written by answerBody goes on with an xmlns attribute after "Response", so
    // this search matches the end tag. Stepping back to "</" then takes in its prefix and method
    // name.
    size_t at = body.rfind("Response>");
    if (at != std::string::npos) {
        size_t open = body.rfind("</", at);
        if (open != std::string::npos) return open;
    }
    // A body from faultBody has no such element, so its insertion lands before the Body's end tag.
    at = body.rfind("</env:Body>");
    return at == std::string::npos ? body.size() : at;
}

}  // namespace

// Works in one pass, so the "&" of an entity just written is not escaped again: "a<b&c" gives
// "a&lt;b&amp;c". Quotes stay as they are, which suits element text but not attribute values.
std::string escapeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string renderEvent(const Event& e) {
    std::string out = "<event>";
    if (!e.date.empty()) out += "<date>" + escapeText(e.date) + "</date>";
    out += "<string>" + escapeText(e.message) + "</string>";
    if (!e.type.empty()) out += "<type>" + escapeText(e.type) + "</type>";
    out += "<sequenceNumber>" + std::to_string(e.sequence) + "</sequenceNumber>";
    // Tests presence, not value, so adapter 0 is still written.
    if (e.adapter) out += "<adapter>" + std::to_string(*e.adapter) + "</adapter>";
    if (e.logicalDrive) out += "<logicalDrive>" + std::to_string(*e.logicalDrive) + "</logicalDrive>";
    out += "<eventCode>" + std::to_string(e.code) + "</eventCode>";
    out += "</event>";
    return out;
}

// The inner part goes in unescaped because it is markup; text inside it must already have passed
// through escapeText, as renderEvent does.
std::string answerBody(const std::string& method, const std::string& inner, bool soap11) {
    return std::string("<?xml version='1.0' ?><env:Envelope xmlns:env=\"") +
           (soap11 ? kSoap11Namespace : kSoap12Namespace) + "\"><env:Body><m:" + method +
           "Response xmlns:m=\"" + kMethodNamespace + "\">" + inner + "</m:" + method +
           "Response></env:Body></env:Envelope>";
}

std::string faultBody(const std::string& code, const std::string& reason) {
    return std::string("<?xml version='1.0' ?><env:Envelope xmlns:env=\"") + kSoap12Namespace +
           "\"><env:Body><env:Fault><env:Code><env:Value>" + code +
           "</env:Value></env:Code><env:Reason><env:Text xml:lang=\"en\">" + escapeText(reason) +
           "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
}

// Content-Length counts the body as passed in, so a document fault has to be applied before this
// call for the length to match. A status other than 200 or 400 keeps its number but gets the 500
// wording.
std::string httpAnswer(int status, const std::string& body) {
    const char* text = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Internal Server Error";
    return "HTTP/1.1 " + std::to_string(status) + " " + text +
           "\r\nContent-Type: application/soap+xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

std::string cutBody(const std::string& body, size_t bytes) { return body.substr(0, bytes); }

std::string swapFirstEndTags(const std::string& body) {
    // The first two end tags that follow each other directly, "</a></b>", become "</b></a>".
    size_t at = 0;
    while ((at = body.find("</", at)) != std::string::npos) {
        size_t close = body.find('>', at);
        if (close == std::string::npos) break;
        // close + 1 may equal the body's size; compare accepts that position and simply finds no
        // match.
        if (body.compare(close + 1, 2, "</") == 0) {
            size_t close2 = body.find('>', close + 1);
            if (close2 == std::string::npos) break;
            std::string first = body.substr(at, close + 1 - at);
            std::string second = body.substr(close + 1, close2 - close);
            // Equal neighbours such as "</d></d>" are passed over, since swapping them would
            // change nothing.
            if (first != second) return body.substr(0, at) + second + first + body.substr(close2 + 1);
        }
        at = close;
    }
    return body;
}

// The two tags take 19 bytes, so a 100-byte body grown to 150 gets 31 fill characters, while a
// target of 119 or less returns it unchanged.
std::string padBody(const std::string& body, size_t bytes) {
    const std::string open = "<padding>", close = "</padding>";
    if (bytes <= body.size() + open.size() + close.size()) return body;
    size_t at = insertionPoint(body);
    std::string out;
    out.reserve(bytes);
    out.append(body, 0, at);
    out += open;
    out.append(bytes - body.size() - open.size() - close.size(), 'x');
    out += close;
    out.append(body, at, std::string::npos);
    return out;
}

std::string deepenBody(const std::string& body, size_t levels) {
    size_t at = insertionPoint(body);
    std::string out;
    // Each level costs 7 bytes, 3 for "<d>" and 4 for "</d>".
    out.reserve(body.size() + levels * 7);
    out.append(body, 0, at);
    for (size_t i = 0; i < levels; ++i) out += "<d>";
    for (size_t i = 0; i < levels; ++i) out += "</d>";
    out.append(body, at, std::string::npos);
    return out;
}

}  // namespace stor::sim::agent
