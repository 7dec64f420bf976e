/*
 * Builds task records for a logical drive or a device and turns them, singly or as a list, into
 * XML. Both toXML methods pass a lambda to writeXml, which owns the text buffer and outlives the
 * writer working on it. A collection's writeTo calls toXML on each element, so an element is
 * rendered in a buffer of its own and then passed as raw text to the caller's writer.
 */
#include "storlib/Progress.h"

#include <cstddef>

#include "storlib/XmlWriter.h"

// A friend of Progress because offsetof needs its private fields; a change in field order or size
// stops the build.
struct ProgressLayout {
    static_assert(sizeof(Progress) == 52);
    static_assert(offsetof(Progress, type) == 0);
    static_assert(offsetof(Progress, logicalDrive) == 4);
    static_assert(offsetof(Progress, deviceAddr) == 8);
    static_assert(offsetof(Progress, status) == 32);
    static_assert(offsetof(Progress, percent) == 36);
    static_assert(offsetof(Progress, explanation) == 40);
    static_assert(offsetof(Progress, priority) == 44);
    static_assert(offsetof(Progress, taskID) == 48);
};

namespace {

// Runs fn with an XmlWriter over a fresh text and returns the text.
template <typename Fn>
std::string writeXml(Fn fn) {
    char* text = newXmlText();
    std::string out;
    // The buffer is a raw pointer without an owner, so it is freed on both paths, and only after
    // its text was copied to out.
    try {
        XmlWriter writer(&text);
        fn(writer);
        out = text;
    } catch (...) {
        freeXmlText(text);
        throw;
    }
    freeXmlText(text);
    return out;
}

}  // namespace

Progress::Progress(EnumTaskType t, uint32_t ld, EnumTaskState s, uint32_t p)
    : type(t), logicalDrive(ld), status(s), percent(p) {}

Progress::Progress(EnumTaskType t, const Addr& device, EnumTaskState s, uint32_t p)
    : type(t), logicalDrive(kUnset), deviceAddr(device), status(s), percent(p) {}

bool Progress::operator==(const Progress& o) const {
    return type == o.type && logicalDrive == o.logicalDrive && status == o.status && percent == o.percent &&
           deviceAddr == o.deviceAddr && priority == o.priority && taskID == o.taskID;
}

std::string Progress::toXML() const {
    return writeXml([this](XmlWriter& w) {
        w.writeRaw("<Progress ");
        w.writeAttribute("type", static_cast<int>(type));
        // The device constructor stores kUnset here to select the address form; a
        // default-constructed record holds 0 and is written as logical drive 0.
        if (logicalDrive == kUnset)
            w.writeAddrAttributes(deviceAddr);
        else
            w.writeAttribute("logicalDrive", static_cast<unsigned long>(logicalDrive));
        w.writeAttribute("status", static_cast<int>(status));
        w.writeAttribute("percent", static_cast<unsigned long>(percent));
        w.writeAttribute("furtherInformation", static_cast<unsigned long>(explanation));
        w.writeAttribute("priority", static_cast<int>(priority));
        w.writeAttribute("taskID", static_cast<unsigned long>(taskID));
        w.writeRaw(" />");
    });
}

void ProgressCollection::writeTo(Writer* writer) const {
    for (const Progress& p : items) writer->writeRaw(p.toXML().c_str());
}

std::string ProgressCollection::toXML() const {
    return writeXml([this](XmlWriter& w) {
        w.writeRaw("<ProgressCollection> ");
        writeTo(&w);
        w.writeRaw(" </ProgressCollection>");
    });
}
