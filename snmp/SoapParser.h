// The reader for the management agent's SOAP answers: a small, forgiving XML reader that turns one message
// into a tree of SOAPElement (local name, prefix, text value, attributes, children), keeps the message's
// namespace declarations, insists on a SOAP 1.2 envelope and records what went wrong in a SOAPFault.
// It knows no entities, comments, CDATA or processing instructions: it works on the characters as they are.
//
// The agent is outside the system, so every reader stops at the end of the text and nesting is bounded
// (kMaxSoapDepth): a hostile or broken answer gives a fault and the tree read so far, never a crash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace stor::snmp {

// Elements nested deeper than this fail the parse; the recursion of the parser and the walker is bounded by it.
inline constexpr int kMaxSoapDepth = 64;

inline constexpr char kSoap12EnvelopeNamespace[] = "http://www.w3.org/2002/12/soap-envelope";

class SOAPAttribute {
public:
    SOAPAttribute() = default;
    SOAPAttribute(std::string prefix, std::string name, std::string value)
        : prefix_(std::move(prefix)), name_(std::move(name)), value_(std::move(value)) {}
    virtual ~SOAPAttribute() = default;
    SOAPAttribute(const SOAPAttribute&) = default;
    SOAPAttribute& operator=(const SOAPAttribute&) = default;

    const std::string& getPrefix() const { return prefix_; }
    const std::string& getName() const { return name_; }
    const std::string& getValue() const { return value_; }

private:
    std::string prefix_;
    std::string name_;
    std::string value_;
};

class SOAPElement {
public:
    SOAPElement() = default;
    virtual ~SOAPElement() = default;
    // A copy is deep: the children are copied too.
    SOAPElement(const SOAPElement& other);
    SOAPElement& operator=(const SOAPElement& other);

    const std::string& getName() const { return name_; }
    const std::string& getNamespace() const { return namespace_; }
    const std::string& getValue() const { return value_; }
    int32_t getChildCount() const { return static_cast<int32_t>(children_.size()); }
    // The child at a 0-based index; throws std::out_of_range("Invalid index passed to SOAPElement::elementAt").
    SOAPElement& elementAt(int32_t index) const;
    void addChild(std::unique_ptr<SOAPElement> child) { children_.push_back(std::move(child)); }
    void addAttribute(const SOAPAttribute& attribute) { attributes_.push_back(attribute); }
    const std::vector<SOAPAttribute>& getAttributes() const { return attributes_; }

    void setName(std::string name) { name_ = std::move(name); }
    void setNamespace(std::string ns) { namespace_ = std::move(ns); }
    void setValue(std::string value) { value_ = std::move(value); }

private:
    std::string name_;
    std::string namespace_;
    std::string value_;
    std::vector<SOAPAttribute> attributes_;
    std::vector<std::unique_ptr<SOAPElement>> children_;
};

// The parser's record of the last thing that went wrong.
class SOAPFault : public SOAPElement {
public:
    SOAPFault(int32_t code, std::string faultName, std::string description)
        : code_(code), faultName_(std::move(faultName)), description_(std::move(description)) {}

    int32_t getFaultCode() const { return code_; }
    const std::string& getFaultName() const { return faultName_; }
    const std::string& getFaultDescription() const { return description_; }
    const std::string& getFaultActor() const { return actor_; }
    const std::string& getFaultDetail() const { return detail_; }

private:
    int32_t code_;
    std::string faultName_;
    std::string description_;
    std::string actor_;   // never filled by the parser
    std::string detail_;  // never filled by the parser
};

class SOAPParser {
public:
    SOAPParser() = default;
    virtual ~SOAPParser() = default;
    SOAPParser(const SOAPParser&) = delete;
    SOAPParser& operator=(const SOAPParser&) = delete;

    // Reads one element (with its subtree) starting at `position` into `element`; the position ends behind
    // what was read. False after a fault; what was appended before it stays in the tree.
    virtual bool parse(const std::string& text, SOAPElement& element, int32_t& position);
    // Forgets the namespace declarations of an earlier message, then parses.
    virtual bool parseMessage(const std::string& text, SOAPElement& root, int32_t& position);

    // The last fault, or nullptr before the first.
    const SOAPFault* getError() const { return fault_.get(); }
    const std::map<std::string, std::string>& getNamespaces() const { return namespaces_; }

private:
    bool parseElement(const std::string& text, SOAPElement& element, size_t& pos, int depth);
    bool readValue(const std::string& text, SOAPElement& element, size_t& pos, int depth);
    void takeNamespaceDeclarations(std::string& attributeText);
    void fail(int32_t code, const std::string& name, const std::string& description);

    std::map<std::string, std::string> namespaces_;
    std::unique_ptr<SOAPFault> fault_;
};

}  // namespace stor::snmp
