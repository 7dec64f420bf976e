// The Vyk back end: the generic VDS objects (VdsModel.h) filled from storkyx's configuration XML, with
// their operations carried out through kyxx calls.
//
// VykHwProvider refreshes the whole tree from one configuration fetch: one VykSubSystem per Controller
// element, one VykDrive per HardDrive below it, one VykLun per LogicalDrive child, whose plexes
// (VykLunPlex) and extents (VykExtent) follow the logical drive's members and data chunks.
//
// Objects keep copies of what identifies them across refreshes (serial number, wwn, unique id) and of
// every attribute a later operation reads; none keeps a pointer into a configuration document, so a
// refresh that ends early leaves nothing pointing into text the next fetch overwrites. A fetch that fails
// changes nothing: the objects stay as they are and no notification is sent, so one failing storkyx call
// does not make every disk leave and come back under new ids.
//
// storkyx names on an element what it could not read there (readFailures, kyx/core/ReadFailures.h). A
// refresh applies what was read and changes nothing that was not: a subsystem whose controller was not
// read keeps everything; a cut device, container or controller list retires nobody; a stand-in drive
// updates and creates no drive; an unread spare list, cache or member state leaves the hot-spare flag,
// the write-through flag or the status and health as they were (a new LUN's status and health are
// unknown). A refresh that could not read everything reads again at once, up to kReadAttempts reads.
//
// Locks: updates run inside the provider's refresh (provider lock), taking the subsystem lock for the
// fields. Operations read what they need under the subsystem lock and call storkyx with no provider or
// subsystem lock held (vds::callKyxx takes the kyxx lock around the call alone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/vds.h"
#include "storlib/Addr.h"
#include "storlib/Ret.h"
#include "vds/ProductIds.h"
#include "vds/SimpleXml.h"
#include "vds/SystemConfigDocument.h"
#include "vds/VdsModel.h"
#include "vds/VykCapacity.h"

namespace vds {

class VykSubSystem;
class VykDrive;
class VykLun;
class VykLunPlex;

// The provider's identity is the one vykhwprv registers with the Virtual Disk Service (ProductIds.h).

// The values the tables below map from the configuration's numbers.
struct VykStatus {
    int status;
    VDS_HEALTH health;
    VDS_TRANSITION_STATE transition;
};
// A logical drive's state, sub-state and running task as LUN (and plex) status, health and transition.
VykStatus lunStatusOf(int32_t state, int32_t subState, int32_t taskInProgress);
// The same from a LogicalDrive element's state, subState and kyxTaskInProgress.
VykStatus lunStatusOf(const SimpleXmlElement& logicalDrive);
// A hard drive's device state as drive status and health (before the SMART rule).
VykStatus driveStatusOf(int32_t deviceState);
VDS_LUN_TYPE lunTypeOf(int32_t raidLevel);
VDS_LUN_PLEX_TYPE plexTypeOf(int32_t raidLevel);

// What a LUN reads from its disk's answers. The storage device descriptor (IOCTL_STORAGE_QUERY_PROPERTY):
// device type, modifier and command queueing, and the four texts into buffers of the sizes given (each
// cut and terminated; a text whose offset is 0 or outside the answer stays as it was). The extended drive
// geometry (IOCTL_DISK_GET_DRIVE_GEOMETRY_EX): a GPT disk's id becomes the signature, an MBR disk's
// signature its first four bytes. `returned` is what the device said it wrote; nothing past it is read.
struct VykDiskTexts {
    static constexpr size_t kVendor = 32, kProduct = 32, kRevision = 32, kSerial = 64;
    char* vendor;
    char* product;
    char* revision;
    char* serial;
};
void readDeviceDescriptor(const unsigned char* answer, size_t returned, VDS_LUN_INFORMATION& info, VykDiskTexts& texts);
void readDiskSignature(const unsigned char* answer, size_t returned, GUID& signature);

// The text of a GUID as the subsystem shows it: 36 characters, lower case, no braces.
std::string guidText(const GUID& guid);

// A creation or extension the controller made, whose rebuild priority it then refused: storkyx answers 0
// with the refusal's status in the API return. The logical drive keeps the controller's own priority, which
// its LUN shows; the refusal is logged (nothing when the Ret reports no such thing).
void logRefusedPriority(const Ret& ret, const char* function, uint32_t adapter, uint32_t logicalDrive);

// What storkyx could not read at the element (readfailure:: bits of its readFailures attribute).
uint32_t readFailuresOf(const SimpleXmlElement& element);
// The status, health and transition a LUN or plex takes from its LogicalDrive element: none (it keeps what
// it shows) when the element's state counts a member or task storkyx could not read and the object was
// read before; unknown when such an object is new.
std::optional<VykStatus> lunStatusToShow(const SimpleXmlElement& logicalDrive, bool readBefore);
// A wwn that tells drives apart: present and not all zeros.
bool wwnIdentifies(const char* wwn);

class VykHwProvider final : public VdsHwProvider {
public:
    explicit VykHwProvider(CVdsHwProvider* comProvider);
    // The factory the COM provider is created with; null when memory is short.
    static VdsHwProvider* create(CVdsHwProvider* comProvider);

    // The reads one refresh makes at most while storkyx cannot read everything.
    static constexpr int kReadAttempts = 3;

    HRESULT RescanAll() override;
    HRESULT Refresh() override;
    HRESULT GetProviderType(VDS_HWPROVIDER_TYPE* type) override;
    HRESULT Init() override;

    // Brings the objects in line with a configuration (Refresh does this with each good fetch); false when
    // the configuration says storkyx could not read all of it. Under the provider lock.
    bool Update(const SimpleXmlDocument& configuration);
    // Whether the last refresh read everything (its last fetch succeeded and left nothing unread).
    bool LastReadComplete();

    // The subsystem whose serial number equals the element's serialNum; none when the element has none.
    VykSubSystem* FindSubSystem(const SimpleXmlElement& controller);

private:
    ~VykHwProvider() override = default;

    // The document the objects were last updated from, and the one the next refresh fills.
    SystemConfigDocument m_documents[2];
    int m_current = 0;
    bool m_complete = false;
};

class VykSubSystem final : public VdsSubSystem {
public:
    explicit VykSubSystem(VykHwProvider* provider);

    // Under the provider lock (inside the refresh). False when something of the controller was not read.
    bool update(const SimpleXmlElement& controller);

    HRESULT Rescan() override;
    HRESULT CreateLun(VDS_LUN_TYPE type, ULONGLONG sizeInBytes, const std::vector<VDS_OBJECT_ID>& driveIds,
                      const WCHAR* unmaskingList, const VDS_HINTS& hints, VDS_ASYNC_OUTPUT& output) override;
    HRESULT QueryMaxLunCreateSize(VDS_LUN_TYPE type, const std::vector<VDS_OBJECT_ID>& driveIds,
                                  const VDS_HINTS& hints, ULONGLONG* maxBytes) override;
    HRESULT StartMaintenance(VDS_MAINTENANCE_OPERATION operation) override;
    HRESULT StopMaintenance(VDS_MAINTENANCE_OPERATION operation) override;

    // ---- For the drives and LUNs ----
    bool hasSerial() const { return m_hasSerial; }
    const std::string& serial() const { return m_serial; }
    Addr address();
    bool canExpand(int32_t raidLevel);
    // The most members the controller allows a logical drive of that level: its RAID 0 limit for levels 0
    // and 8, its RAID 5 limit for 5, 6, 7, 11 and 12, its general limit otherwise. Under the subsystem lock.
    uint32_t maxMembers(int32_t raidLevel) const;
    VykDrive* FindDriveByAddr(const Addr& addr);
    VykLun* FindLunByAddr(const Addr& addr);
    // Appends one candidate per drive: the given ids (unknown ids skipped; a hot spare or a drive that is
    // not online raises E_INVALIDARG) or, with none, every usable drive. A drive gives its largest free
    // area, once per channel and device. Takes the provider lock, then the subsystem lock.
    void addDriveCandidates(std::vector<vyk::Candidate>& candidates, const std::vector<VDS_OBJECT_ID>& driveIds);

private:
    ~VykSubSystem() override = default;
    HRESULT setAlarm(VDS_MAINTENANCE_OPERATION operation, int32_t state);
    // Each false when something of its part was not read; unread: the controller's readFailures.
    bool updateDrives(const SimpleXmlElement& controller, uint32_t unread);
    bool updateLuns(const SimpleXmlElement& controller, uint32_t unread);

    // Updated from a controller that was read (not only from what storkyx kept of it).
    bool m_read = false;
    // Copies of the element's attributes (guarded by the subsystem lock).
    std::string m_serial;
    bool m_hasSerial = false;
    Addr m_address;
    uint32_t m_minStripeKiB = 0;
    uint32_t m_maxStripeKiB = 0;
    uint32_t m_maxRaid0Members = 0;
    uint32_t m_maxRaid5Members = 0;
    uint32_t m_maxLogicalDriveMembers = 0;
    int32_t m_expand[16] = {};
};

class VykDrive final : public VdsDrive {
public:
    explicit VykDrive(VykSubSystem* subSystem);

    // Under the provider lock (inside the refresh). sparesRead: false when the controller's spare lists
    // were not read, so the element cannot say whether the drive is a hot spare.
    void update(const SimpleXmlElement& hardDrive, bool sparesRead = true);

    HRESULT SetFlags(ULONG flags) override;
    HRESULT ClearFlags(ULONG flags) override;
    HRESULT SetStatus(VDS_DRIVE_STATUS status) override;
    HRESULT StartMaintenance(VDS_MAINTENANCE_OPERATION operation) override;
    HRESULT StopMaintenance(VDS_MAINTENANCE_OPERATION operation) override;

    // Under the subsystem lock.
    const Addr& address() const { return m_address; }
    const std::string& wwn() const { return m_wwn; }
    bool isHotSpare() { return (properties().ulFlags & VDS_DRF_HOTSPARE) != 0; }
    // Online and not a hot spare: a drive a new or extended LUN may use.
    bool usableAsMember() { return properties().status == VDS_DRS_ONLINE && !isHotSpare(); }
    // The size of an extent at offset with size blocks, grown by the free area that follows it (if any).
    uint64_t grownSize(uint64_t offset, uint64_t size);

private:
    ~VykDrive() override = default;
    Addr addressCopy();

    Addr m_address;
    std::string m_wwn;
    bool m_read = false;
};

class VykLun final : public VdsLun {
public:
    explicit VykLun(VykSubSystem* subSystem);

    // Under the provider lock (inside the refresh). False when the element says part of it was not read.
    bool update(const SimpleXmlElement& logicalDrive);

    HRESULT Extend(ULONGLONG bytesToAdd, const std::vector<VDS_OBJECT_ID>& driveIds, VDS_ASYNC_OUTPUT& output) override;
    HRESULT Delete() override;
    HRESULT QueryHints(VDS_HINTS* hints) override;
    HRESULT ApplyHints(const VDS_HINTS* hints) override;
    HRESULT SetStatus(VDS_LUN_STATUS status) override;
    HRESULT QueryMaxLunExtendSize(const std::vector<VDS_OBJECT_ID>& driveIds, ULONGLONG* maxBytes) override;
    HRESULT SetFriendlyName(const WCHAR* name) override;
    HRESULT AssociateControllerPorts(const std::vector<VDS_OBJECT_ID>& active,
                                     const std::vector<VDS_OBJECT_ID>& inactive) override;

    // Under the subsystem lock.
    const Addr& address() const { return m_address; }
    const std::string& uniqueId() const { return m_uid; }
    bool hasUniqueId() const { return m_hasUid; }
    const std::string& devicePath() const { return m_devicePath; }

private:
    ~VykLun() override = default;
    void readIdentification();
    void updatePlexes(const SimpleXmlElement& logicalDrive);
    // The extent candidates of every plex; a member drive that is not online raises E_FAIL.
    void addExtentCandidates(std::vector<vyk::Candidate>& candidates);

    Addr m_address;
    std::string m_uid;
    bool m_hasUid = false;
    uint32_t m_diskNumber = 0;
    std::string m_devicePath;
    int32_t m_raidLevel = 0;
    uint64_t m_dataSpace = 0;
    int32_t m_stripeSize = 0;
    int32_t m_readCacheSetting = 0;
    int32_t m_writeCacheSetting = 0;
    int32_t m_writeCacheState = 0;
    int32_t m_taskPriority = 0;
    bool m_read = false;
};

class VykLunPlex final : public VdsLunPlex {
public:
    explicit VykLunPlex(VykLun* lun);

    // Under the provider lock (inside the refresh).
    void update(const SimpleXmlElement& logicalDrive, SHORT rebuildPriority);
    // One candidate per extent that has a drive: its place, grown into a free area that follows it.
    void addExtentCandidates(std::vector<vyk::Candidate>& candidates);

private:
    ~VykLunPlex() override = default;
    void updateExtents(const SimpleXmlElement& logicalDrive);

    bool m_read = false;
};

// One data chunk of a plex on a drive.
class VykExtent final : public VdsLunExtent {
public:
    VykExtent(VykLunPlex* plex, VykDrive* drive, uint64_t offset, uint64_t size)
        : VdsLunExtent(plex, drive, offset, size) {}
};

}  // namespace vds
