// Controller events as XML: one decoder per event kind turns a controller's event record into one
// "event" line (getEvents and the NVRAM event log write them).
//
// Records come from the controller, so every field is read inside the 328-byte record, record texts are
// read only up to the record's end, and a count is bounded by what the record can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kyx/api/kyxapi.h"
#include "storlib/Addr.h"

class ApiXmlWriter;

namespace kyx {

// The attributes one decoder adds to its event line, escaped, at most kCapacity - 1 bytes. An attribute
// that does not fit is left out whole, except a text value, which is cut at a character boundary (never
// inside an escape) so the line stays well-formed.
class EventAttributeText {
public:
    static constexpr size_t kCapacity = 2048;

    void writeUnsigned(const char* name, uint64_t value);
    void writeSigned(const char* name, int64_t value);
    // Up to maxCount bytes of text, stopping at a NUL. Line feeds and carriage returns become spaces, as the
    // other control bytes do: an event is one line, and its readers take it line by line.
    void writeText(const char* name, const char* text, size_t maxCount);
    // Each byte as two lowercase hexadecimal digits, one space between them.
    void writeBytes(const char* name, const uint8_t* bytes, uint32_t count);

    const char* text() const { return buffer; }
    size_t length() const { return used; }

private:
    // Appends one whole attribute when it fits; a text attribute that does not fit is cut.
    void append(const char* attribute, size_t count, bool cuttable);

    char buffer[kCapacity] = {};
    size_t used = 0;
    bool full = false;
};

// One decoded event: the base of every decoder.
class KyxEvent {
public:
    KyxEvent(const char* kindName, uint32_t kindCode);
    KyxEvent(const KyxEvent&) = delete;
    KyxEvent& operator=(const KyxEvent&) = delete;
    virtual ~KyxEvent();

    const char* kindName() const { return name; }
    uint32_t kindCode() const { return code; }
    uint32_t time() const { return seconds; }
    void setTime(uint32_t t) { seconds = t; }
    Addr& addr() { return address; }
    const Addr& addr() const { return address; }
    EventAttributeText& attributes() { return *attrs; }
    const EventAttributeText& attributes() const { return *attrs; }

private:
    const char* name;
    uint32_t code;
    uint32_t seconds;
    Addr address;
    std::unique_ptr<EventAttributeText> attrs;
};

// The name of an event kind ("UNKNOWN" for a code no kind has).
const char* kyxEventKindName(uint32_t kind);

// The decoder of the record's kind, with its attributes and address written; the adapter id is the
// controller's where the kind names the controller.
std::unique_ptr<KyxEvent> decodeKyxEvent(uint32_t adapterId, const KYX_EVENT_RECORD& record);

// The longest line kyxEventToXML writes for any record, its line feed included.
constexpr size_t kKyxEventLineMax = 2400;

// Writes the record's event line to data: "\t<event", Date (the time override when not 0, else the
// clock's time now), eventType, eventCode ("0x" and lowercase hex), the decoder's attributes, the set ids of
// its address, "/>\n". A record of a kind no decoder knows is written as a line of its own (eventType
// "UNKNOWN" and its code) so the events around it are kept. Returns 0.
int kyxEventToXML(uint32_t adapterId, const KYX_EVENT_RECORD& record, ApiXmlWriter& data, uint32_t timeOverride);

}  // namespace kyx
