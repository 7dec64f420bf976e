/*
 * Fetches controller pages and decodes their entries and records. Each concrete page command sends
 * its request from its constructor through readPage, and the later getters only decode the stored
 * answer. Configuration entries are handed out as heap-allocated views that point into the
 * command's data area, whereas device definitions are copied into a caller's object and outlive
 * the page. Bounds are checked where an entry or record is picked, or in the page-level u8, u16
 * and u32; the views themselves read without checks.
 */
#include "tarn/QrnPages.h"

#include <algorithm>
#include <cstring>

#include "storlib/Debug.h"
#include "tarn/ByteOrder.h"

using namespace tarnbytes;

namespace {
constexpr char kPageResult[] = "Result of page retrieval = %d\n";
}

// ---------------------------------------------------------------------------------------------------
// Page commands

QrnPageCommand::QrnPageCommand(int adapter, LDPath path) : Win32QuorinCommand(adapter, path, kPageSize) {}

QrnPageCommand::~QrnPageCommand() = default;

// cdb2 and cdb3 select the page and subpage. The outcome is kept in the command, so the caller
// learns of a failure through isOK().
void QrnPageCommand::readPage(uint8_t cdb2, uint8_t cdb3, const Traces& traces) {
    Packet p;
    p.direction = kDataIn;
    p.cdb[0] = 0x5A;
    p.cdb[2] = cdb2;
    p.cdb[3] = cdb3;
    put16be(p.cdb + 7, kPageSize);
    p.cdbLength = 10;
    buildPacket(p);
    sendTraced(traces);
}

uint8_t QrnPageCommand::u8(int offset) const {
    return isOK() && offset >= 0 && offset + 1 <= getDataSize() ? getData()[offset] : 0;
}

uint16_t QrnPageCommand::u16(int offset) const {
    // The whole field must fit, not just its first byte: in a 2048-byte area offset 2046 is read,
    // but 2047 answers 0. Since 0 can also be a real value, test isOK() to tell a failure apart.
    return isOK() && offset >= 0 && offset + 2 <= getDataSize() ? get16(getData() + offset) : 0;
}

uint32_t QrnPageCommand::u32(int offset) const {
    return isOK() && offset >= 0 && offset + 4 <= getDataSize() ? get32(getData() + offset) : 0;
}

// ---------------------------------------------------------------------------------------------------
// Configuration entries

QrnConfigPage::QrnConfigPage(const uint8_t* entry_) : entry(entry_) { traceConstruct("QrnConfigPage command"); }

QrnConfigPage::~QrnConfigPage() { traceDestruct("QrnConfigPage command"); }

LDPath QrnConfigPage::getLDPath() const {
    LDPath path;
    // Copying the bytes avoids any alignment demand on entry + 4 and gives the caller a path that
    // does not depend on the page.
    std::memcpy(&path, entry + 4, sizeof path);
    return path;
}

// No bounds check here: the constructor's pointer must lead to a full 108-byte entry, which
// entryAt ensures.
uint16_t QrnConfigPage::u16(int offset) const { return get16(entry + offset); }

uint32_t QrnConfigPage::u32(int offset) const { return get32(entry + offset); }

QrnAdapterConfigPage::QrnAdapterConfigPage(const uint8_t* e) : QrnConfigPage(e) {}

QrnAdapterConfigPage::~QrnAdapterConfigPage() { traceDestruct("QrnAdapterConfigPage command"); }

QrnControllerConfigPage::QrnControllerConfigPage(const uint8_t* e) : QrnConfigPage(e) {}

QrnControllerConfigPage::~QrnControllerConfigPage() { traceDestruct("QrnControllerConfigPage command"); }

uint32_t QrnControllerConfigPage::getReservedSectorsAtEnd() const {
    const uint32_t word = getReservedSectorsAtEndWord();
    return word != 0 ? word : getReservedSectorsAtEndByte();
}

QrnControllerConfig::QrnControllerConfig(int adapter, LDPath path, int subpage) : QrnPageCommand(adapter, path) {
    traceConstruct("QrnControllerConfig command");
    Traces t;
    t.inputTitle = "\n\nInput buffer\n";
    t.inputFormat = DumpFormat::Bytes8;
    t.resultFormat = kPageResult;
    t.outputTitle = "\n\nOutput buffer\n";
    t.outputBytes = kPageSize;
    // The subpage travels in one CDB byte, so only values 0 to 255 arrive unchanged.
    readPage(0, static_cast<uint8_t>(subpage), t);
}

QrnControllerConfig::~QrnControllerConfig() { traceDestruct("QrnControllerConfig command"); }

// A reported count of 30 becomes 18. After a failed read u16 answers 0, which makes every entry
// getter return null.
int QrnControllerConfig::getCount() const { return std::min<int>(u16(0), kMaxEntries); }

const uint8_t* QrnControllerConfig::entryAt(int i) const {
    if (i < 0 || i >= getCount()) return nullptr;
    // Entries follow a 4-byte header. The last possible one, 17, starts at 4 + 108 * 17 = 1840 and
    // ends at 1948, inside the page.
    return getData() + 4 + QrnConfigPage::kEntrySize * i;
}

QrnConfigPage* QrnControllerConfig::getEntry(int i) const {
    const uint8_t* e = entryAt(i);
    return e ? new QrnConfigPage(e) : nullptr;
}

// The entry's type is not compared here, so the caller should look at getEntryType() before
// relying on adapter fields.
QrnAdapterConfigPage* QrnControllerConfig::getAdapterEntry(int i) const {
    const uint8_t* e = entryAt(i);
    return e ? new QrnAdapterConfigPage(e) : nullptr;
}

QrnControllerConfigPage* QrnControllerConfig::getControllerEntry(int i) const {
    const uint8_t* e = entryAt(i);
    return e ? new QrnControllerConfigPage(e) : nullptr;
}

QrnControllerFuncPage::QrnControllerFuncPage(int adapter, LDPath path) : QrnPageCommand(adapter, path) {
    traceConstruct("QrnControllerFuncPage command");
    Traces t;
    t.inputTitle = "QrnControllerFuncPage input buffer\n";
    t.resultFormat = kPageResult;
    t.outputTitle = "QrnControllerFuncPage output buffer\n";
    readPage(3, 0, t);
}

QrnControllerFuncPage::~QrnControllerFuncPage() { traceDestruct("QrnControllerFuncPage command"); }

QrnDeviceFuncPage::QrnDeviceFuncPage(int adapter, LDPath path) : QrnPageCommand(adapter, path) {
    traceConstruct("QrnDeviceFuncPage command");
    Traces t;
    t.inputTitle = "\nQrnDeviceFuncPage input buffer\n";
    t.resultFormat = kPageResult;
    t.outputTitle = "QrnDeviceFuncPage output buffer\n";
    t.outputBytes = 36;
    // These are the same CDB bytes as for configuration subpage 0; the logical-drive path is what
    // makes this a different request.
    readPage(0, 0, t);
}

QrnDeviceFuncPage::~QrnDeviceFuncPage() { traceDestruct("QrnDeviceFuncPage command"); }

uint16_t QrnDeviceFuncPage::getMemberState(int i) const {
    // The lower bound matters because i = -1 would give offset 18, which u16 accepts. The last
    // member, 1013, sits at 2046 and just fits.
    if (i < 0 || i >= kMaxMembers) return 0;
    return u16(20 + 2 * i);
}

// ---------------------------------------------------------------------------------------------------
// Device-definition records

QrnDeviceDef::QrnDeviceDef() { traceConstruct("QrnDeviceDef command"); }

QrnDeviceDef::QrnDeviceDef(const uint8_t* record, bool longLayout_) {
    traceConstruct("QrnDeviceDef command");
    assign(record, longLayout_);
}

// Written out so that a copy is traced on construction too, matching the destructor's trace;
// assignment creates no object and can stay defaulted.
QrnDeviceDef::QrnDeviceDef(const QrnDeviceDef& other) : longLayout(other.longLayout), bytes(other.bytes) {
    traceConstruct("QrnDeviceDef command");
}

QrnDeviceDef& QrnDeviceDef::operator=(const QrnDeviceDef& other) = default;

QrnDeviceDef::~QrnDeviceDef() { traceDestruct("QrnDeviceDef command"); }

void QrnDeviceDef::assign(const uint8_t* record, bool longLayout_) {
    longLayout = longLayout_;
    // Clears what a longer earlier record left behind. A null record leaves a zeroed definition in
    // the chosen layout.
    bytes.fill(0);
    if (record != nullptr) std::memcpy(bytes.data(), record, longLayout ? kLongSize : kShortSize);
}

// The short layout has no channel field, so 0 stands in for it. In the following getters, too, a
// field that one layout lacks gets a fixed value.
uint32_t QrnDeviceDef::getChannel() const { return longLayout ? bytes[0] : 0; }
uint32_t QrnDeviceDef::getTargetID() const { return longLayout ? bytes[1] : get16(&bytes[0]); }
uint32_t QrnDeviceDef::getLUN() const { return longLayout ? bytes[2] : get16(&bytes[2]); }
uint32_t QrnDeviceDef::getSize() const { return longLayout ? get32(&bytes[16]) : get32(&bytes[4]); }
uint32_t QrnDeviceDef::getDeviceType() const { return longLayout ? bytes[3] : get16(&bytes[8]); }
uint8_t QrnDeviceDef::getAttributes() const { return longLayout ? bytes[4] : bytes[10]; }
uint32_t QrnDeviceDef::getRequestedRate() const { return longLayout ? bytes[6] : get32(&bytes[12]); }
uint32_t QrnDeviceDef::getNegotiatedRate() const { return longLayout ? bytes[7] : get32(&bytes[16]); }
uint8_t QrnDeviceDef::getByte20() const { return longLayout ? 0 : bytes[20]; }
uint8_t QrnDeviceDef::getBusWidth() const { return longLayout ? 1 : bytes[21]; }
uint8_t QrnDeviceDef::getFlags() const { return longLayout ? bytes[8] : bytes[22]; }
// A long record holds the phy in one byte, at most 255, so this value cannot be mistaken for a
// real phy number.
uint32_t QrnDeviceDef::getPhyNumber() const { return longLayout ? bytes[9] : 0x7FFFFFFFu; }
uint32_t QrnDeviceDef::getSASAddress0() const { return longLayout ? get32(&bytes[24]) : 0; }
uint32_t QrnDeviceDef::getSASAddress1() const { return longLayout ? get32(&bytes[28]) : 0; }

QrnAdapterPhysDevicePage::QrnAdapterPhysDevicePage(int adapter, LDPath path, int pageIndex)
    : QrnPageCommand(adapter, path) {
    traceConstruct("QrnAdapterPhysDevicePage command");
    Traces t;
    t.inputTitle = "\n\nInput buffer\n";
    t.resultFormat = kPageResult;
    t.outputTitle = "\n\nOutput buffer (AdapterPhysDevicePage)\n";
    readPage(1, static_cast<uint8_t>(pageIndex), t);
}

QrnAdapterPhysDevicePage::~QrnAdapterPhysDevicePage() { traceDestruct("QrnAdapterPhysDevicePage command"); }

bool QrnAdapterPhysDevicePage::getEntry(int i, QrnDeviceDef& out) const {
    // getCount() is the raw reported number here, so the separate limit is what keeps the read in
    // the page: record 84 ends at 4 + 24 * 85 = 2044. On false, out is untouched.
    if (!isOK() || i < 0 || i >= getCount() || i >= kMaxShortRecords) return false;
    out.assign(getData() + 4 + QrnDeviceDef::kShortSize * i, false);
    return true;
}

bool QrnAdapterPhysDevicePage::getEntry32(int i, QrnDeviceDef& out) const {
    if (!isOK() || i < 0 || i >= getCount() || i >= kMaxLongRecords) return false;
    // The caller picks the layout by choosing this method or getEntry; the same page bytes would
    // decode differently. Record 31, the last allowed, ends at 4 + 32 * 32 = 1028.
    out.assign(getData() + 4 + QrnDeviceDef::kLongSize * i, true);
    return true;
}
