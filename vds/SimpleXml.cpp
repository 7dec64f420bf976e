/*
 * Turns a configuration text into a tree of elements, searches that tree, deletes it and converts
 * attribute texts to numbers. The parse pulls tokens from the reader and hangs each new element
 * under the one still open, or in the document's own list at the top level. The lists own their
 * elements, so clearing the document's list takes the whole tree down through one loop. Names and
 * values stay pointers into the parsed text, with one shared empty text in place of null, which
 * lets the conversions and comparisons run without null checks.
 */
#include "vds/SimpleXml.h"

#include <cstring>
#include <utility>
#include <vector>

const char SimpleXmlText::kEmpty[] = "";

// --- text -------------------------------------------------------------------------------------------------

bool SimpleXmlText::equals(const char* other) const { return std::strcmp(text, other ? other : kEmpty) == 0; }

namespace {

// Six characters count as white space here; toUnsigned64 skips just four of them, without vertical
// tab and form feed.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The decimal part of strtoul/strtol: sign and magnitude, with "too large" once it passes 2^32.
struct Decimal {
    bool negative = false;
    bool tooLarge = false;
    uint64_t magnitude = 0;
};

// Null, or a text without digits after the sign, leaves the magnitude at 0, so both 32-bit
// conversions return 0 for it.
Decimal readDecimal(const char* text) {
    Decimal d;
    if (text == nullptr) return d;
    while (isCSpace(*text)) ++text;
    // One sign at most is taken: "+-5" stops at the second sign and reads as 0.
    if (*text == '+' || *text == '-') d.negative = *text++ == '-';
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (!d.tooLarge) {
            // The magnitude stops growing once it is too large, so the 64-bit sum cannot wrap back
            // into range however many digits follow. "4294967296" reaches 429496729 * 10 + 6, one
            // above the limit, and sets tooLarge; "4294967295" still fits.
            d.magnitude = d.magnitude * 10 + static_cast<uint64_t>(*text - '0');
            if (d.magnitude > 0xFFFFFFFFull) d.tooLarge = true;
        }
    }
    return d;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

uint32_t SimpleXmlText::toUnsigned32(const char* text) {
    const Decimal d = readDecimal(text);
    // Tested before the sign, so "-4294967296" also gives 4294967295 and is not negated.
    if (d.tooLarge) return UINT32_MAX;
    const auto magnitude = static_cast<uint32_t>(d.magnitude);
    return d.negative ? 0u - magnitude : magnitude;
}

int32_t SimpleXmlText::toSigned32(const char* text) {
    const Decimal d = readDecimal(text);
    if (d.negative) {
        // The negative side reaches one further than the positive: "-2147483648" passes this test
        // and is negated in 64 bits, since 2147483648 does not fit an int32_t.
        if (d.tooLarge || d.magnitude > 0x80000000ull) return INT32_MIN;
        return static_cast<int32_t>(-static_cast<int64_t>(d.magnitude));
    }
    if (d.tooLarge || d.magnitude > static_cast<uint64_t>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(d.magnitude);
}

uint64_t SimpleXmlText::toUnsigned64(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    if (*text == '-') ++text;
    bool hex = false;
    // text[1] is read only when text[0] is '0', so an empty text is never read past its NUL.
    if (text[0] == '0' && text[1] == 'x') {
        hex = true;
        text += 2;
    } else if (text[0] == '0') {
        ++text;
    }
    while (*text == '0') ++text;

    uint64_t value = 0;
    if (hex) {
        // The zeros are already skipped, so this catches the end of the text or a character that
        // is no digit: "0x0" and "0xg" both give 0. "0x1F" goes on to 1 * 16 + 15 = 31.
        if (hexDigit(*text) <= 0) return 0;
        for (; hexDigit(*text) >= 0; ++text) value = (value << 4) | static_cast<uint64_t>(hexDigit(*text));
        return value;
    }
    // A comma is accepted only after a first digit: ",5" gives 0, while "1,048,576" gives 1048576.
    if (*text < '1' || *text > '9') return 0;
    // Read forwards, the same sum as reading backwards with a running power of ten; commas are skipped.
    for (; (*text >= '0' && *text <= '9') || *text == ','; ++text)
        if (*text != ',') value = value * 10 + static_cast<uint64_t>(*text - '0');
    return value;
}

// --- attributes -------------------------------------------------------------------------------------------

SimpleXmlAttributeList::SimpleXmlAttributeList() : items(sizeof(Item), 8 * sizeof(Item)) {}

SimpleXmlText SimpleXmlAttributeList::getName(size_t index) const {
    const auto* item = static_cast<const Item*>(items.getItem(index));
    return item ? SimpleXmlText(item->name) : SimpleXmlText();
}

SimpleXmlText SimpleXmlAttributeList::getValue(size_t index) const {
    const auto* item = static_cast<const Item*>(items.getItem(index));
    return item ? SimpleXmlText(item->value) : SimpleXmlText();
}

// Passing both through SimpleXmlText replaces null by the empty text, so stored pointers are never
// null. Only the pointers are copied, not the characters.
void SimpleXmlAttributeList::add(const char* name, const char* value) {
    const Item item{SimpleXmlText(name).get(), SimpleXmlText(value).get()};
    items.append(&item);
}

SimpleXmlText SimpleXmlAttributeList::getValueByName(const char* name) const {
    const SimpleXmlText wanted(name);
    for (size_t i = 0; i < items.getCount(); ++i) {
        const auto* item = static_cast<const Item*>(items.getItem(i));
        if (wanted.equals(item->name)) return SimpleXmlText(item->value);
    }
    return SimpleXmlText();
}

// --- element lists ----------------------------------------------------------------------------------------

// Deletes an element and everything below it without recursion (a deep document must not exhaust the
// stack) and without allocating: descend to a last child, delete it, climb back by its parent link, which
// the descent itself sets.
void SimpleXmlElementList::destroyTree(SimpleXmlElement* root) {
    // The climb ends at a null parent, so the root's own link must be cut or the walk would go on
    // into the tree above it.
    root->setParent(nullptr);
    SimpleXmlElement* current = root;
    while (current != nullptr) {
        SimpleXmlElementList& children = current->getChildren();
        if (children.getCount() > 0) {
            SimpleXmlElement* last = children.getItem(children.getCount() - 1);
            // A null entry has nothing to descend into; it is dropped so that the loop makes
            // progress.
            if (last == nullptr) {
                children.removeLastWithoutDeleting();
                continue;
            }
            last->setParent(current);
            current = last;
            continue;
        }
        // The parent is read before the delete, and the parent's list forgets the child first. By
        // then the element's own list is empty, so its destructor finds no children to delete and
        // does not recurse.
        SimpleXmlElement* up = current->getParent();
        if (up != nullptr) up->getChildren().removeLastWithoutDeleting();
        delete current;
        current = up;
    }
}

SimpleXmlElementList::SimpleXmlElementList(bool owning)
    : owning(owning), items(sizeof(SimpleXmlElement*), 16 * sizeof(SimpleXmlElement*)) {}

SimpleXmlElementList::~SimpleXmlElementList() { clear(); }

// Null can also mean a null pointer stored at a valid index, which is why the walks test for it.
SimpleXmlElement* SimpleXmlElementList::getItem(size_t index) const {
    const auto* item = static_cast<SimpleXmlElement* const*>(items.getItem(index));
    return item ? *item : nullptr;
}

// The array copies the pointer's own bytes, hence its address. An owning list is responsible for
// the element from here on.
void SimpleXmlElementList::append(SimpleXmlElement* element) { items.append(&element); }

void SimpleXmlElementList::removeLastWithoutDeleting() { items.removeLast(); }

void SimpleXmlElementList::clear() {
    if (owning) {
        while (items.getCount() > 0) {
            SimpleXmlElement* last = getItem(items.getCount() - 1);
            // Taken off the list before it is destroyed, so the list never holds a pointer to a
            // deleted element.
            items.removeLast();
            if (last) destroyTree(last);
        }
    }
    items.clear();
}

void SimpleXmlElementList::findAll(SimpleXmlElementList& result, const SimpleXmlElementList& source,
                                   const char* name, bool recursive) {
    // result must be a different list from source, which would otherwise be emptied before the
    // search.
    result.clear();
    const SimpleXmlText wanted(name);
    // Pre-order with an explicit stack of (list, next index), so depth costs heap, not stack.
    std::vector<std::pair<const SimpleXmlElementList*, size_t>> stack{{&source, 0}};
    while (!stack.empty()) {
        auto& [list, index] = stack.back();
        if (index >= list->getCount()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is pushed: emplace_back may move the stack's storage,
        // after which list and index no longer refer to valid entries.
        SimpleXmlElement* element = list->getItem(index++);
        if (element == nullptr) continue;
        if (element->getName().equals(wanted)) result.append(element);
        if (recursive && element->getChildren().getCount() > 0) stack.emplace_back(&element->getChildren(), 0);
    }
}

// --- elements ---------------------------------------------------------------------------------------------

SimpleXmlElement::SimpleXmlElement(const char* name, SimpleXmlElement* parent) : name(name), parent(parent) {}

SimpleXmlElement::~SimpleXmlElement() = default;

// --- document ---------------------------------------------------------------------------------------------

SimpleXmlDocument::SimpleXmlDocument() : reader(nullptr, 0) {}

SimpleXmlDocument::~SimpleXmlDocument() = default;

SimpleXmlElement* SimpleXmlDocument::createElement(const char*) { return nullptr; }

SimpleXmlElement* SimpleXmlDocument::newElement(const char* name, SimpleXmlElement* parent) {
    SimpleXmlElement* element = createElement(name);
    if (element == nullptr) return new SimpleXmlElement(name, parent);
    // createElement receives only the name, so an element it supplies gets its parent here.
    element->setParent(parent);
    return element;
}

namespace {

void addAttribute(SimpleXmlElement& element, const SimpleXmlReader& reader) {
    const char* name = reader.getAttributeName();
    if (name == nullptr || *name == '\0') return;
    element.getAttributes().add(name, reader.getAttributeValue());
}

}  // namespace

void SimpleXmlDocument::parse(char* text, size_t length) {
    // Done before the early return, so a call without text also drops the earlier tree.
    elements.clear();
    if (text == nullptr || length == 0) return;
    reader.init(text, length);

    // current is the element whose content is being read; null at the top level, where only start tags
    // count. Every new element joins the tree before its content is read, so whatever a reader exception
    // interrupts stays in the tree.
    SimpleXmlElement* current = nullptr;
    while (reader.next()) {
        const unsigned flags = reader.getFlags();
        if (flags & SimpleXmlReader::kStartTag) {
            SimpleXmlElement* element = newElement(reader.getElementName(), current);
            if (current)
                current->getChildren().append(element);
            else
                elements.append(element);
            if (flags & SimpleXmlReader::kAttribute) addAttribute(*element, reader);
            // "<name/>" opens and closes in one token.
            if (!(flags & SimpleXmlReader::kEndTag)) current = element;
            continue;
        }
        if (current == nullptr) continue;
        // The attribute goes in before the end tag is handled: with both flags in one token,
        // climbing first would give it to the parent.
        if (flags & SimpleXmlReader::kAttribute) addAttribute(*current, reader);
        if (flags & SimpleXmlReader::kEndTag) current = current->getParent();
    }
}
