// The Vyk LUN: properties from the logical drive, the disk's identification, plexes, and the operations.
#include <cstring>
#include <new>

#include "kyx/core/ReadFailures.h"
#include "vds/StorKyxLoader.h"
#include "vds/VdsHandler.h"
#include "vds/VdsLog.h"
#include "vds/Vyk.h"
#include "vds/VykText.h"

namespace vds {

using vyk::Candidate;

namespace {

// Builds a VDS LUN from a logical drive's XML element and carries out the operations asked of it.
// update() copies the attributes into fields and properties, asks the Windows disk for its
// identification, then matches the plexes to the element's members. The operations take the
// address and settings from those fields and send commands through callKyxx; they do not write the
// fields themselves, so a change shows after a later update(). The fields are shared under the
// subsystem's lock, which is held to copy them and released before disk access and controller
// commands.
constexpr DWORD kQueryProperty = 0x2D1400;    // IOCTL_STORAGE_QUERY_PROPERTY
constexpr DWORD kDriveGeometryEx = 0x700A0;   // IOCTL_DISK_GET_DRIVE_GEOMETRY_EX
constexpr size_t kAnswerSize = 16384;
constexpr int kOpenAttempts = 8;

// Copies the bytes because `at` need not be aligned for a uint32_t. There is no bounds check here:
// the caller must have made sure that at + 4 bytes were returned.
uint32_t read32(const unsigned char* bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes + at, sizeof(value));
    return value;
}

// The NUL-terminated text at `offset` of the answer, within the bytes returned and the buffer's size.
void copyAnswerText(char* buffer, size_t size, const unsigned char* answer, size_t returned, uint32_t offset) {
    // Offset 0 means that the device has no such text. Returning here leaves the buffer untouched,
    // so the caller hands in zeroed buffers, as readIdentification() does.
    if (offset == 0 || offset >= returned) return;
    size_t i = 0;
    // The bound i + 1 < size keeps a byte for the NUL: a 32-byte buffer takes at most 31
    // characters.
    for (; i + 1 < size && offset + i < returned && answer[offset + i] != 0; ++i)
        buffer[i] = static_cast<char>(answer[offset + i]);
    buffer[i] = 0;
}

}  // namespace

void readDeviceDescriptor(const unsigned char* answer, size_t returned, VDS_LUN_INFORMATION& info, VykDiskTexts& texts) {
    // Nothing the device answers is trusted: a field counts only when it lies inside the bytes returned,
    // and a text only when its offset does; a text ends at its NUL, its buffer or the answer's end.
    if (returned >= 12) {
        info.m_DeviceType = answer[8];
        info.m_DeviceTypeModifier = answer[9];
        info.m_bCommandQueueing = answer[11];
    }
    char* buffers[] = {texts.vendor, texts.product, texts.revision, texts.serial};
    const size_t sizes[] = {VykDiskTexts::kVendor, VykDiskTexts::kProduct, VykDiskTexts::kRevision, VykDiskTexts::kSerial};
    // The four offsets stand in a row from byte 12, in the order of `buffers`. The serial's (i =
    // 3) is at 24 and needs 28 bytes returned; a shorter answer loses the later texts and keeps
    // the earlier ones.
    for (size_t i = 0; i < 4; ++i)
        if (returned >= 16 + 4 * i) copyAnswerText(buffers[i], sizes[i], answer, returned, read32(answer, 12 + 4 * i));
    // Set whatever the device answered, even when nothing was returned; the bus type in the answer
    // is not read.
    info.m_BusType = VDSBusTypeRAID;
}

void readDiskSignature(const unsigned char* answer, size_t returned, GUID& signature) {
    // The partition information follows the geometry (24 bytes) and the disk size (8 bytes): its style at
    // 36, then a GPT disk's 16-byte id or an MBR disk's 4-byte signature at 40.
    if (returned < 40) return;
    // Style 0 is MBR. The id starts at 40, so 16 bytes need 56 returned and 4 bytes need 44; with
    // fewer the signature stays as the caller passed it.
    const uint32_t style = read32(answer, 36);
    if (style != 0 && returned >= 56)
        std::memcpy(&signature, answer + 40, 16);
    else if (style == 0 && returned >= 44)
        std::memcpy(&signature, answer + 40, 4);
}

VykLun::VykLun(VykSubSystem* subSystem) : VdsLun(subSystem) {}

// Returns false when the element reports anything unread, though whatever could be read has been
// taken over by then. The lock covers the fields and properties together, so another thread
// holding it does not see half an update.
bool VykLun::update(const SimpleXmlElement& logicalDrive) {
    setRefreshed(true);
    const uint32_t unread = readFailuresOf(logicalDrive);
    // What storkyx could not read stays as it was read before: the cache settings without the cache flags,
    // status and health without every member's state. A new LUN shows the cache as the element has it and
    // its status and health unknown.
    const bool cacheRead = (unread & readfailure::kCache) == 0 || !m_read;
    {
        VdsLockGuard guard(subSystem()->lock());
        addrFromElement(&logicalDrive, m_address);
        SimpleXmlText uid = logicalDrive.getAttribute("kyxUID");
        m_uid = uid.get();
        m_hasUid = !uid.isEmpty();
        m_diskNumber = logicalDrive.getAttribute("kyxDiskNumber").toUnsigned32();
        m_devicePath = vyk::format("\\\\.\\PhysicalDrive%u", static_cast<unsigned>(m_diskNumber));
        m_raidLevel = logicalDrive.getAttribute("raidLevel").toSigned32();
        m_dataSpace = logicalDrive.getAttribute("dataSpace").toUnsigned64();
        m_stripeSize = logicalDrive.getAttribute("stripeSize").toSigned32();
        if (cacheRead) {
            m_readCacheSetting = logicalDrive.getAttribute("readCacheSetting").toSigned32();
            m_writeCacheSetting = logicalDrive.getAttribute("writeCacheSetting").toSigned32();
            m_writeCacheState = logicalDrive.getAttribute("writeCacheState").toSigned32();
        }
        m_taskPriority = logicalDrive.getAttribute("taskPriority").toSigned32();

        VDS_LUN_PROP& prop = properties();
        // dataSpace counts 512-byte sectors: 2097152 of them make 1 GiB. Extend() and
        // QueryMaxLunExtendSize() calculate in the same unit.
        prop.ullSize = m_dataSpace * 512;
        vyk::setProperty(friendlyNameBuffer(), vyk::wideOf(logicalDrive.getAttribute("logicalName")));
        vyk::setProperty(identificationBuffer(),
                         vyk::wideOf(vyk::format("Adapter:%d  Container:%d  OS:%s", static_cast<int>(m_address.getAdapterID()),
                                                 static_cast<int>(m_address.getLogicalDriveID()), m_devicePath.c_str())
                                         .c_str()));
        unmaskingListBuffer()[0] = 0;
        // The flag follows the state the cache is in now, while QueryHints() reports the chosen
        // setting, so the two can differ. When the cache was not read, m_writeCacheState still
        // holds its earlier value and so does the flag.
        prop.ulFlags = m_writeCacheState == 2 ? VDS_LF_WRITE_THROUGH_CACHING_ENABLED : 0;
        prop.type = lunTypeOf(m_raidLevel);
        // An empty result leaves status, health and transition as they were.
        if (const std::optional<VykStatus> status = lunStatusToShow(logicalDrive, m_read)) {
            prop.status = static_cast<VDS_LUN_STATUS>(status->status);
            prop.health = status->health;
            prop.TransitionState = status->transition;
        }
        prop.sRebuildPriority = vyk::rebuildPriorityFromTask(m_taskPriority);
        // Set only after cacheRead and lunStatusToShow() have used the old value: they need to
        // know whether this is the first read.
        m_read = true;
    }
    // Both calls take the lock themselves and run after it is released. updatePlexes() has to
    // follow the block above because it hands on the rebuild priority set there.
    readIdentification();
    updatePlexes(logicalDrive);
    return unread == 0;
}

// Works in three steps: copy path and information under the lock, talk to the disk without it,
// store the result under the lock again. Opening may take several tries with sleeps between them,
// and holding the lock meanwhile would stall other users of the subsystem. The local texts start
// empty, so a disk that does not answer leaves empty texts.
void VykLun::readIdentification() {
    std::string path;
    VDS_LUN_INFORMATION info{};
    char vendor[32] = {}, product[32] = {}, revision[32] = {}, serial[64] = {};
    {
        VdsLockGuard guard(subSystem()->lock());
        path = m_devicePath;
        info = information();
    }
    info.m_version = 1;

    HANDLE disk = INVALID_HANDLE_VALUE;
    const vyk::WideText widePath = vyk::wideOf(path.c_str());
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Sharing for read and write lets the open succeed while others have the disk open for
        // writing.
        disk = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (disk != INVALID_HANDLE_VALUE) break;
        // The wait doubles from 1 ms to 128 ms, 255 ms in all if every try fails. After that the
        // LUN does without the disk's answers and the update goes on.
        Sleep(1u << attempt);
    }
    if (disk != INVALID_HANDLE_VALUE) {
        std::vector<unsigned char> answer(kAnswerSize, 0);
        unsigned char query[12] = {};  // device property, standard query
        DWORD returned = 0;
        VykDiskTexts texts{vendor, product, revision, serial};
        if (DeviceIoControl(disk, kQueryProperty, query, sizeof(query), answer.data(), kAnswerSize, &returned, nullptr))
            readDeviceDescriptor(answer.data(), returned < kAnswerSize ? returned : kAnswerSize, info, texts);
        // Clears the first answer and its length, so that nothing of the descriptor can be taken
        // for geometry.
        std::fill(answer.begin(), answer.end(), 0);
        returned = 0;
        if (DeviceIoControl(disk, kDriveGeometryEx, nullptr, 0, answer.data(), kAnswerSize, &returned, nullptr))
            readDiskSignature(answer.data(), returned < kAnswerSize ? returned : kAnswerSize, info.m_diskSignature);
        CloseHandle(disk);
    }

    VdsLockGuard guard(subSystem()->lock());
    VDS_LUN_INFORMATION& mine = information();
    char* texts[] = {vendorBuffer(), productBuffer(), revisionBuffer(), serialBuffer()};
    const char* read[] = {vendor, product, revision, serial};
    const size_t sizes[] = {32, 32, 32, 64};
    // The structure holds pointers to its texts. They must go on pointing to the LUN's own
    // buffers, so they are put into `info` before it replaces the whole structure.
    info.m_szVendorId = mine.m_szVendorId;
    info.m_szProductId = mine.m_szProductId;
    info.m_szProductRevision = mine.m_szProductRevision;
    info.m_szSerialNumber = mine.m_szSerialNumber;
    mine = info;
    // The sizes must match both the local arrays and the LUN's buffers, since whole arrays are
    // copied, including the zeros after the text.
    for (size_t i = 0; i < 4; ++i) {
        std::memset(texts[i], 0, sizes[i]);
        std::memcpy(texts[i], read[i], sizes[i]);
    }
}

// Matches plexes to members by position: with one plex and two members, the first is reused and a
// second is created. A logical drive without nested members is its own single plex.
void VykLun::updatePlexes(const SimpleXmlElement& logicalDrive) {
    SHORT rebuildPriority = 0;
    std::vector<VdsLunPlex*> existing;
    {
        VdsLockGuard guard(subSystem()->lock());
        rebuildPriority = properties().sRebuildPriority;
        existing = plexes();
    }
    // `existing` is a snapshot and does not grow when a plex is created, so an index past its end
    // must be asked for only once per update, as the loop below does.
    auto plexAt = [&](size_t index) -> VykLunPlex* {
        if (index < existing.size()) return static_cast<VykLunPlex*>(existing[index]);
        try {
            return new VykLunPlex(this);
        } catch (const std::bad_alloc&) {
            throw static_cast<HRESULT>(E_OUTOFMEMORY);
        }
    };
    SimpleXmlElementList members;
    SimpleXmlElementList::findAll(members, logicalDrive.getChildren(), "LogicalDrive", false);
    if (members.getCount() == 0) {
        plexAt(0)->update(logicalDrive, rebuildPriority);
    } else {
        for (size_t i = 0; i < members.getCount(); ++i) plexAt(i)->update(*members.getItem(i), rebuildPriority);
    }
    // The list is fetched again to include plexes created above. Those beyond the member count got
    // no update() in this pass and are left to DeleteUnrefreshed().
    std::vector<VdsLunPlex*> all;
    {
        VdsLockGuard guard(subSystem()->lock());
        all = plexes();
    }
    provider()->DeleteUnrefreshed(all, VDS_OT_LUN_PLEX);
}

void VykLun::addExtentCandidates(std::vector<Candidate>& candidates) {
    // The provider's lock is taken before the subsystem's. Code that needs both must keep this
    // order, or two threads could each wait for the other.
    VdsHwProvider::Lock providerLock(*provider());
    VdsLockGuard guard(subSystem()->lock());
    for (VdsLunPlex* plex : plexes()) {
        for (VdsLunExtent* extent : plex->extents()) {
            // An extent without a drive object is passed over; a drive that is not online ends the
            // whole call. The list may already hold earlier plexes' candidates by then, so a
            // caller must drop it after the exception.
            auto* drive = static_cast<VykDrive*>(extent->drive());
            if (drive && drive->properties().status != VDS_DRS_ONLINE)
                throw VdsException("VykLun::Extend()", "A member drive of the LUN is not online", E_FAIL);
        }
        static_cast<VykLunPlex*>(plex)->addExtentCandidates(candidates);
    }
}

// Grows the LUN by bytesToAdd, or as far as the space allows when that is 0. Exceptions from the
// helpers end in the catch below and become the returned HRESULT.
HRESULT VykLun::Extend(ULONGLONG bytesToAdd, const std::vector<VDS_OBJECT_ID>& driveIds, VDS_ASYNC_OUTPUT&) {
    constexpr const char* kWhere = "VykLun::Extend()";
    auto* owner = static_cast<VykSubSystem*>(subSystem());
    try {
        int32_t level = 0;
        uint64_t current = 0;
        LogicalDriveSpec spec;
        Addr addr;
        {
            VdsLockGuard guard(owner->lock());
            level = m_raidLevel;
            current = m_dataSpace;
            addr = m_address;
            spec.stripeSize = static_cast<EnumStripeSize>(m_stripeSize);
            spec.readCache = m_readCacheSetting;
            // The setting, not the state the cache is in now (a controller without its battery runs a
            // write-back LUN write-through): an extension keeps the LUN's cache mode as it was chosen.
            spec.writeCache = m_writeCacheSetting;
            spec.taskPriority = m_taskPriority;
        }
        if (!owner->canExpand(level)) return VDS_E_NOT_SUPPORTED;
        // Rounds down to whole sectors: 1048576 bytes give 2048, while 1 to 511 give 0 and succeed
        // without a command. The test on bytesToAdd keeps such a small request apart from 0, which
        // asks for the maximum.
        const uint64_t add = bytesToAdd / 512;
        if (bytesToAdd != 0 && add == 0) return S_OK;

        std::vector<Candidate> candidates;
        addExtentCandidates(candidates);
        // Kept so that a second try can start from the LUN's own extents, without the named
        // drives.
        const std::vector<Candidate> members = candidates;
        if (!driveIds.empty()) owner->addDriveCandidates(candidates, driveIds);
        const uint64_t target = add != 0 ? current + add : vyk::kUnlimited;
        // fitToSize() may change the level it is given, and the fitted one goes into the command.
        // It is therefore set back to the LUN's level before the second try.
        uint32_t fitted = static_cast<uint32_t>(level);
        uint64_t capacity = vyk::fitToSize(fitted, target, candidates, false);
        if (capacity < target) {
            // Not enough on the drives named: try every usable drive of the subsystem.
            candidates = members;
            owner->addDriveCandidates(candidates, {});
            fitted = static_cast<uint32_t>(level);
            capacity = vyk::fitToSize(fitted, target, candidates, false);
            // With no size asked the target is unlimited, so falling short of it is no error and
            // the capacity found is used.
            if (add != 0 && capacity < target)
                throw VdsException(kWhere, "Not enough free space for the requested size", VDS_E_NOT_ENOUGH_SPACE);
        }

        spec.raidLevel = static_cast<EnumRaidLevel>(fitted);
        spec.initMethod = 0;
        for (const Candidate& c : candidates)
            spec.addChunk(c.channel, c.device, c.offset, c.size, 0, static_cast<EnumChunkType>(0));
        const Ret ret = callKyxx<KyxxSlot::kyxxModifyLogicalDrive>(addr, spec);
        // The result is held until the provider has been refreshed, so a failure reported in hr
        // does not skip the refresh.
        HRESULT hr = checkRet(ret, "kyxxModifyLogicalDrive");
        logRefusedPriority(ret, "kyxxModifyLogicalDrive", addr.getAdapterID(), addr.getLogicalDriveID());
        provider()->RefreshProvider();
        return hr;
    } catch (...) {
        logCaughtException(kWhere);
        return resultOfCaughtException();
    }
}

// Only sends the command; unlike Extend(), it does not refresh the provider.
HRESULT VykLun::Delete() {
    Addr addr;
    {
        VdsLockGuard guard(subSystem()->lock());
        addr = m_address;
    }
    return checkRet(callKyxx<KyxxSlot::kyxxDeleteLogicalDrive>(addr), "kyxxDeleteLogicalDrive");
}

HRESULT VykLun::QueryHints(VDS_HINTS* hints) {
    VdsLockGuard guard(subSystem()->lock());
    *hints = VDS_HINTS{};
    // Only write-through is marked as a valid hint, the same one that ApplyHints() acts on,
    // although more members are filled in below.
    hints->ullHintMask = VDS_HINT_WRITETHROUGHCACHINGENABLED;
    hints->ullExpectedMaximumSize = 0x20000000000ull;
    hints->ulOptimalReadSize = 65536;
    hints->ulOptimalReadAlignment = 65536;
    hints->ulOptimalWriteSize = 65536;
    hints->ulOptimalWriteAlignment = 65536;
    // The member limits are the controller's: a logical drive's element does not carry them.
    hints->ulMaximumDriveCount = static_cast<VykSubSystem*>(subSystem())->maxMembers(m_raidLevel);
    // m_stripeSize is in KiB and the hint in bytes: 64 becomes 65536.
    hints->ulStripeSize = static_cast<ULONG>(m_stripeSize) * 1024;
    hints->bWriteThroughCachingEnabled = m_writeCacheSetting == 2;
    hints->sRebuildPriority = vyk::rebuildPriorityFromTask(m_taskPriority);
    return S_OK;
}

// Acts on the write-through hint alone and ignores the others. The command sets both cache modes
// at once, so the read setting is passed back unchanged.
HRESULT VykLun::ApplyHints(const VDS_HINTS* hints) {
    if ((hints->ullHintMask & VDS_HINT_WRITETHROUGHCACHINGENABLED) == 0) return S_OK;
    Addr addr;
    int32_t read = 0, current = 0;
    {
        VdsLockGuard guard(subSystem()->lock());
        addr = m_address;
        read = m_readCacheSetting;
        current = m_writeCacheSetting;
    }
    // Setting 2 is write-through and any other value counts as not. Asking for write-through at 1
    // sends 2, asking for it off at 2 sends 1, and a request that already holds sends nothing.
    int32_t wanted = 0;
    if (hints->bWriteThroughCachingEnabled && current != 2)
        wanted = 2;
    else if (!hints->bWriteThroughCachingEnabled && current == 2)
        wanted = 1;
    else
        return S_OK;
    return checkRet(callKyxx<KyxxSlot::kyxxSetLogicalDriveCache>(addr, static_cast<EnumLogicalDriveCacheMode>(read),
                                                                  static_cast<EnumLogicalDriveCacheMode>(wanted)),
                    "kyxxSetLogicalDriveCache");
}

HRESULT VykLun::SetStatus(VDS_LUN_STATUS status) {
    Addr addr;
    {
        VdsLockGuard guard(subSystem()->lock());
        // Tested first, so asking for the status the LUN already has succeeds even if it is not
        // online. Otherwise online is the only status that can be requested.
        if (status == properties().status) return S_OK;
        if (status != VDS_LS_ONLINE) return VDS_E_NOT_SUPPORTED;
        addr = m_address;
    }
    return checkRet(callKyxx<KyxxSlot::kyxxSetLogicalDriveState>(addr, static_cast<EnumLogicalDeviceState>(2)),
                    "kyxxSetLogicalDriveState");
}

// Reports how many bytes the LUN could grow by, and sends no command. Unlike Extend(), which first
// tries the LUN's own drives when none are named, it calls addDriveCandidates() even with an empty
// list, which stands for every usable drive.
HRESULT VykLun::QueryMaxLunExtendSize(const std::vector<VDS_OBJECT_ID>& driveIds, ULONGLONG* maxBytes) {
    *maxBytes = 0;
    auto* owner = static_cast<VykSubSystem*>(subSystem());
    int32_t level = 0;
    uint64_t current = 0;
    {
        VdsLockGuard guard(owner->lock());
        level = m_raidLevel;
        current = m_dataSpace;
    }
    if (!owner->canExpand(level)) return VDS_E_NOT_SUPPORTED;
    std::vector<Candidate> candidates;
    try {
        addExtentCandidates(candidates);
        owner->addDriveCandidates(candidates, driveIds);
    } catch (const VdsException& e) {
        // The same refusals as the extension itself, with their own codes.
        logVdsException("VykLun::QueryMaxLunExtendSize()", e);
        return e.getResult();
    }
    uint32_t fitted = static_cast<uint32_t>(level);
    const uint64_t capacity = vyk::fitToSize(fitted, vyk::kUnlimited, candidates, true);
    // The values are unsigned, so they are compared before subtracting; without gain the answer
    // stays 0. A current 2097152 sectors and a capacity of 6291456 give 2 GiB.
    if (capacity * 512 > current * 512) *maxBytes = capacity * 512 - current * 512;
    return S_OK;
}

// Refuses a bad name by throwing, not by a returned code, so the caller has to catch VdsException.
// The name must not be null, and its length counts UTF-16 units, so a surrogate pair takes two of
// the 16.
HRESULT VykLun::SetFriendlyName(const WCHAR* name) {
    constexpr const char* kWhere = "VykLun::SetFriendlyName()";
    size_t length = 0;
    while (name[length]) ++length;
    if (length == 0) throw VdsException(kWhere, "wcslen(pwszFriendlyNameIN)==0", E_INVALIDARG);
    if (length > 16) throw VdsException(kWhere, "wcslen(pwszFriendlyNameIN)>16", E_INVALIDARG);
    // The conversion is given one byte less than the buffer has, and with an explicit length it
    // writes no NUL. The last zero therefore ends the text: 5 characters give 11 bytes, of which
    // at most 10 are written.
    std::vector<char> text(2 * length + 1, 0);
    const int written = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), text.data(),
                                            static_cast<int>(2 * length), nullptr, nullptr);
    if (written <= 0) throw VdsException(kWhere, "WideCharToMultiByte() failed", E_INVALIDARG);
    Addr addr;
    {
        VdsLockGuard guard(subSystem()->lock());
        addr = m_address;
    }
    return checkRet(callKyxx<KyxxSlot::kyxxSetLogicalDriveName>(addr, text.data()), "kyxxSetLogicalDriveName");
}

// Answers success for any lists and changes nothing.
HRESULT VykLun::AssociateControllerPorts(const std::vector<VDS_OBJECT_ID>&, const std::vector<VDS_OBJECT_ID>&) {
    return S_OK;
}

}  // namespace vds
