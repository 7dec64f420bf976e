// The controller node of a Tarn controller and the tree builder that makes it, with everything below it,
// from the controller's pages.
//
// The base Adapter holds the controller's identity, versions, limits, stripe sizes, member limit, PCI
// identity, model name and reserved sectors; TarnAdapter adds only what the base lacks: the controller path
// every command carries, the spare and member limits, the driver file name, the device-definition records,
// the paging of the configuration and the persistent event store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "storlib/Adapter.h"
#include "storlib/Addr.h"
#include "storlib/LDPath.h"
#include "tarn/QrnPages.h"

class Channel;
class LogicalDriveSpec;
class StorShMem;
class TarnAdapterFeatures;
struct TarnControllerEvent;

class TarnAdapter : public Adapter {
public:
    // Interface kinds of the controller's channels (channelType).
    static constexpr int kChannelParallelSCSI = 0;
    static constexpr int kChannelSATA = 1;
    static constexpr int kChannelSAS = 4;

    // Event store of each controller: number 512, suffix "-<controller id>-evt".
    static constexpr int kEventStoreNumber = 512;

    // The first fourteen arguments go to Adapter (unattended is always true). `features` becomes the
    // features link; the caller adds it as a child.
    TarnAdapter(int type, int id, EnumControllerStatus status, const char* biosVersion, const char* firmwareVersion,
                const char* driverVersion, int physicalSlot, int maxLogicalDrives, int maxArrays, int maxSpannedArrays,
                int maxChannels, int maxID, int maxDevicesPerArray, int maxControllers, int maxConfiguredDrives,
                int maxGlobalSpares, int maxAssignedSparesPerArray, uint16_t scsiPort, uint32_t uniqueID, LDPath ldPath,
                TarnAdapterFeatures* features, uint32_t reservedSectorsAtStart, uint32_t reservedSectorsAtEnd);
    ~TarnAdapter() override;
    TarnAdapter(const TarnAdapter&) = delete;
    TarnAdapter& operator=(const TarnAdapter&) = delete;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "TarnAdapter"; }

    // The first answer of a logical drive below the controller with return code 0 and a running task;
    // otherwise the progress is reset (type 0, state 0) and the answer is return code 0.
    Ret getProgress(Progress& progress) override;
    // Not supported, as in the base.
    Ret setDefective() override;
    // Limits 9, 10 and 11 are the controller's own; the others are the base's.
    int getLimit(Limit which) const override;
    // The base forwards both to the features node.
    using Adapter::getFeature;
    using Adapter::setFeature;

    // Events: each call first takes the controller's new events into the event store (pollEvents), runs
    // the enclosure poll, then answers from the store the events numbered fromSequence and later.
    using Adapter::getEvents;
    Ret getEvents(uint32_t fromSequence, std::vector<GenericRecord>& records) override;
    Ret getEvents(uint32_t fromSequence, std::string& xml) override;
    // Reads the controller's event queue into the event store, numbering on from the store's last event,
    // and answers the events that call for a maintenance command; the read's result.
    Ret pollEvents();

    // Creates a logical drive of RAID level 0, 1, 10 or a simple volume from the spec (-1 for any other
    // level, nothing sent). The base's createLogicalDrive keeps its own answer.
    Ret createLogicalDriveFromSpec(Addr addr, const LogicalDriveSpec& spec);
    // The controller's answer to a rescan of its buses.
    Ret scanForDrives(bool async) override;
    // Identifies (or stops identifying) every disk of the controller; always 0.
    Ret identifyDevice(bool on) override;
    // Removes the hot spares that answer TEST UNIT READY with "not ready"; the unsigned return counts
    // them.
    Ret testAllSpares() override;
    // The enclosure poll of the event fetch, at most once in 15 seconds per controller: refreshes the
    // SAF-TE slots (ending identifications that ran out), rescans when a slot changed and, when no task
    // runs and the controller does not rebuild by itself, puts spares into degraded logical drives.
    void pollEnclosures();
    // Puts a spare (dedicated ones first) into the failed slot of each degraded logical drive until one
    // takes: that spare's answer, else 0. -2 with API return 20 when the controller allows no spares.
    Ret takeOverSpares();
    // Forgets when each controller was last polled (a fresh process).
    static void clearPollTimes();

    // The configuration blob: the metadata records of the controller's drives (parallel SCSI and SATA) or
    // of its arrays, spares and single-drive volumes (SAS), and their restore: rewritten onto the same
    // drives, or rebuilt on free drives of matching type and size. A restore in which some records failed
    // (the others are still applied) answers -9 with the number of the first that failed (from 1) in the
    // signed return and that record's failure in the other words: the failed command's answer with its
    // step, or an API return of tarnblob when nothing could be sent for it.
    Ret getConfiguration(Buffer& blob) override;
    Ret setConfiguration(Buffer& blob) override;

    // Writes a controller flash image file into the controller's firmware memory and reads it back; unless
    // skipChecks, the image's PCI identity must first match the controller as its check flags demand.
    // API return 26 means the whole image was written but not verified: the signed return value is then
    // the number of bytes written when reading them back failed, and 0 when the copy read back differs.
    // API return 25 (a write failed) carries the number of bytes written before it in the signed return
    // value. A request that failed names its step in the unsigned return value (the kFlashStep values).
    Ret upgradeControllerFirmware(const char* file, bool skipChecks) override;
    static constexpr uint32_t kFlashStepControllerFacts = 1;  // reading the controller's flash facts
    static constexpr uint32_t kFlashStepWrite = 2;            // writing a piece of the image
    static constexpr uint32_t kFlashStepReadBack = 3;         // reading a piece back

    // The channel below the controller with the given number, or null.
    Channel* findChannel(int channelNumber) const;
    // A copy of the first device-definition record of (channel, target id, lun); false when none.
    bool getDeviceDef(int channel, int targetID, int lun, QrnDeviceDef& out) const;
    void addDeviceDef(const QrnDeviceDef& def);
    const std::vector<QrnDeviceDef>& getDeviceDefs() const { return deviceDefs; }

    // Logical-drive ids and the drives without a serial-number page, kept per controller (by PCI location)
    // for the life of the process.
    int allocateLogicalDriveID(LDPath path);
    bool releaseLogicalDriveID(LDPath path);
    bool hasNoSerialPage(LDPath path);
    void markNoSerialPage(LDPath path);

    uint32_t getReservedSectorsAtStart() const { return reservedInBeginning; }
    uint32_t getReservedSectorsAtEnd() const { return reservedInEnd; }
    uint16_t getScsiPort() const { return scsiPort; }
    uint32_t getUniqueID() const { return uniqueID; }
    LDPath getLDPath() const { return ldPath; }
    int getMaxRaid0Members() const { return maxRaid0Members; }
    int getMaxRaid1Members() const { return maxRaid1Members; }
    int getMaxRaid10Members() const { return maxRaid10Members; }
    const char* getDriverName() const { return driverName; }
    bool hasRecoveredConfigErrors() const { return recoveredConfigErrors; }
    int getMetadataMembers() const { return metadataMembers; }
    int getEntriesPerPage() const { return entriesPerPage; }
    int getChannelType() const { return channelType; }
    StorShMem* getEventStore() const { return eventStore.get(); }

    // The builder fills the figures it reads from the controller's pages.
    friend class TarnAdapterBuilder;

private:
    void handleEvent(const TarnControllerEvent& event);

    std::vector<QrnDeviceDef> deviceDefs;
    // Where the first record of each (channel, target id, lun) stands in deviceDefs: every drive of a
    // tree build looks its record up, and a walk over all of them per drive grew with the drives squared.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, size_t> firstDeviceDef;
    uint16_t scsiPort;
    uint32_t uniqueID;
    LDPath ldPath;
    int maxConfiguredDrives;
    int maxGlobalSpares;
    int maxAssignedSparesPerArray;
    int maxRaid0Members = 0;
    int maxRaid1Members = 0;
    int maxRaid10Members = 0;
    char driverName[32] = {};
    bool recoveredConfigErrors = false;
    int metadataMembers = 5;
    int entriesPerPage = 0;
    int channelType = kChannelParallelSCSI;
    std::unique_ptr<StorShMem> eventStore;
};

// The node under which the builder hangs the controller's logical drives.
class TarnConfig : public Config {
public:
    explicit TarnConfig(RaidObject* parent = nullptr);
    ~TarnConfig() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnConfig"; }
};

// Builds the controller of adapter number `adapterNumber` with its whole subtree: a bare controller (status
// 1) when even the root page cannot be read, null when the controller's own pages cannot be read.
// What could not be read is kept with the controller (getUnreadParts); `failure` is the answer of the
// first request whose failure left something out, 0 when the controller was read whole.
TarnAdapter* buildTarnAdapter(int adapterNumber, Ret& failure);
TarnAdapter* buildTarnAdapter(int adapterNumber);
