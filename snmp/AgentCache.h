// The agent cache: what the management agent reported in one refresh cycle (its configuration and its event
// list), read from the SOAP trees into lists of fixed-size nodes, one list per kind, in document order.
//
// fetchAgentCache talks to the agent, parses and walks without any lock: it fills a cache of its own, which
// the caller swaps in under the cache mutex. A query never waits on the network. Every list is indexed after
// the walk, so the lookups below answer in constant time and building rows or traps from n nodes costs O(n).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "snmp/SoapParser.h"

namespace stor::snmp {

struct AdapterNode {
    int32_t index = 0;
    char firmwareVersion[200] = {};
    char typeName[200] = {};
    char serialNumber[200] = {};
    int32_t installedMemorySize = 0;
    int32_t adapterStatus = 0;
    int32_t overallStatus = 0;
    int32_t pciDeviceID = 0;
    int32_t maxDeviceID = 0;
    int32_t type = 0;
    int32_t batteryStatus = 0;
    int32_t alarmStatus = 0;
    int32_t pciFunction = 0;
    int32_t pciBus = 0;
    int32_t pciDevice = 0;
    int32_t rebuildRate = 0;
    int32_t physicalSlot = 0;
    int32_t progressType = 0;
    int32_t percentComplete = 0;
    int32_t priority = 0;
    int32_t progressStatus = 0;
};

struct ChannelNode {
    int32_t index = 0;
    int32_t overallStatus = 0;
    int32_t type = 0;
    int32_t channelID = 0;
    int32_t adapter = 0;
    int32_t transferSpeed = 0;
    int32_t initiatorID = 0;
};

// A hard drive or an enclosure on a channel (one numbering for both).
struct DeviceNode {
    int32_t index = 0;
    char arrayId[256] = {};  // always left empty
    int32_t type = 0;
    char vendor[256] = {};
    char model[256] = {};
    char firmwareLevel[256] = {};
    char serialNumber[256] = {};
    int32_t overallStatus = 0;
    int32_t channel = 0;
    int32_t adapter = 0;
    int32_t deviceID = 0;
    int32_t size = 0;
    char smartError[16] = {};
};

struct LogicalDriveNode {
    int32_t index = 0;
    int32_t dataSpace = 0;
    int32_t type = 0;
    int32_t overallStatus = 0;
    int32_t state = 0;
    char name[256] = {};
    int32_t raidLevel = 0;
    int32_t stripeUnitSize = 0;
    int32_t adapter = 0;
    int32_t progressType = 0;
    int32_t percentComplete = 0;
    int32_t priority = 0;
    int32_t substate = -1;
    int32_t writeCacheMode = 0;
    int32_t progressStatus = 0;
};

struct ChunkNode {
    int32_t index = 0;
    int32_t numSectors = 0;
    int32_t startSector = 0;
    int32_t logicalDrive = 0;
    int32_t adapter = 0;
    int32_t deviceID = 0;
    int32_t channelID = 0;
};

struct EventNode {
    int32_t index = 0;
    char date[30] = {};
    char string[258] = {};  // the event's message
    int32_t sequenceNumber = 0;
    char type[32] = {};
    int32_t adapter = 0;
    int32_t logicalDrive = 0;
    int32_t eventCode = 0;
};

struct EnclosureNode {
    int32_t index = 0;
    char model[256] = {};
    int32_t fans = 0;
    int32_t powerSupplies = 0;
    int32_t slots = 0;
    int32_t temperatureSensors = 0;
    int32_t speakerState = 2;
    int32_t doorLockState = 2;
    int32_t device = 0;
    // 0 without temperature sensors, 4 when one of them reported a fault in this refresh, else 3.
    int32_t temperatureState = 0;
};

// Hot spares: index = running number, a = adapter, b = hotSpareType, c = device.
// Fans, power supplies, temperature sensors: index = item number in its enclosure from 1, a = enclosure,
//   b = index - 1, c = status.
// Slots: index = the `index` text without its first character, a = enclosure, b = the whole `index` text,
//   c = slot id (-1 until one is given).
struct ItemNode {
    int32_t index = 0;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
};

// A list in document order, with the position of the last node of each index.
template <typename Node>
class NodeList {
public:
    const std::vector<Node>& nodes() const { return nodes_; }
    size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    Node& push(const Node& node) {
        nodes_.push_back(node);
        return nodes_.back();
    }
    Node* last() { return nodes_.empty() ? nullptr : &nodes_.back(); }
    // The last node whose index matches, or nullptr.
    const Node* byIndex(int32_t index) const {
        auto found = last_.find(index);
        return found == last_.end() ? nullptr : &nodes_[found->second];
    }
    void reindex() {
        last_.clear();
        for (size_t i = 0; i < nodes_.size(); ++i) last_[nodes_[i].index] = i;
    }
    void clear() {
        nodes_.clear();
        nodes_.shrink_to_fit();
        last_.clear();
    }
    std::vector<Node>& mutableNodes() { return nodes_; }

private:
    std::vector<Node> nodes_;
    std::unordered_map<int32_t, size_t> last_;
};

// The adapter type groups the MIB rows are built from.
enum class AdapterGroup { Type1024, Type1280, Type512, Types1To17 };

struct AgentCache {
    int32_t adapters = 0;
    int32_t channels = 0;
    int32_t devices = 0;
    int32_t logicalDrives = 0;
    int32_t enclosures = 0;
    int32_t channelsOfType0 = 0;
    int32_t hardDrives = 0;
    int32_t hotSpares = 0;
    int32_t fans = 0;
    int32_t powerSupplies = 0;
    int32_t temperatureSensors = 0;
    int32_t slots = 0;
    int32_t chunks = 0;
    int32_t events = 0;
    int32_t fetchState = 0;  // -1 when the last answer read was shorter than 3 characters

    NodeList<AdapterNode> adapterList;
    NodeList<ChannelNode> channelList;
    NodeList<DeviceNode> deviceList;
    NodeList<LogicalDriveNode> logicalDriveList;
    NodeList<ItemNode> hotSpareList;
    NodeList<ChunkNode> chunkList;
    NodeList<EventNode> eventList;
    NodeList<EnclosureNode> enclosureList;
    NodeList<ItemNode> fanList;
    NodeList<ItemNode> powerSupplyList;
    NodeList<ItemNode> temperatureSensorList;
    NodeList<ItemNode> slotList;

    // Built by finishAgentCache from the lists.
    struct Derived {
        std::vector<size_t> adapterGroups[4];           // positions in adapterList, per AdapterGroup
        std::vector<size_t> hardDrivePositions;         // devices of type 0
        std::unordered_map<int32_t, int32_t> channelsOfAdapter;
        std::unordered_map<int32_t, int32_t> largestChannelIdOfAdapter;
        std::unordered_map<int64_t, int32_t> firstChannelByAdapterAndId;   // -> channel index
        std::unordered_map<std::string, int32_t> firstDeviceByKey;         // adapter/channel/deviceID -> device index
    } derived;
};

// Fills `cache` (emptied first) from one element tree; walks the element and its subtree.
void walkAgentElement(const SOAPElement& element, const std::string& parentName, AgentCache& cache);
// Builds the lookup indexes; called once the walks are done.
void finishAgentCache(AgentCache& cache);

// Reads the answer of one exchange (status line, headers and all) into the cache: parses it and walks the
// root's first child. A parse that fails part-way keeps what was read before the failure.
void readAgentAnswer(const std::string& answer, AgentCache& cache);

struct AgentFetch {
    bool configAnswered = false;  // the getConfig exchange succeeded
    bool eventsAnswered = false;  // the getEvents exchange succeeded
};
// Fetches the configuration and the events from the agent into a new cache, without any lock held. An
// exchange that fails, an allocation that fails, or an answer that cannot be read gives no data.
AgentFetch fetchAgentCache(AgentCache& cache);
// The cycle's fetch into `cache`; always 0.
int32_t refreshAgentCache(AgentCache& cache);
// Frees every node; the counts stay until the next refresh.
void freeAgentCacheLists(AgentCache& cache);

// Lookups for the row and trap builders. A lookup by index answers the last node with that index, or
// nullptr (the caller's values stay as they were). n-th lookups count from 1 among matching nodes.
const AdapterNode* adapterByIndex(const AgentCache& cache, int32_t index);
const AdapterNode* nthAdapterOfGroup(const AgentCache& cache, AdapterGroup group, int32_t n);
int32_t adapterCountOfGroup(const AgentCache& cache, AdapterGroup group);
int32_t channelCountOfAdapter(const AgentCache& cache, int32_t adapter);
// The largest channelID among the channels that hold a device of the adapter; 0 when none.
int32_t largestChannelIdOfAdapter(const AgentCache& cache, int32_t adapter);
// The maxDeviceID of the adapter with that index; 0 when none.
int32_t maxDeviceIdOfAdapter(const AgentCache& cache, int32_t adapter);
const ChannelNode* channelByIndex(const AgentCache& cache, int32_t index);
const DeviceNode* deviceByIndex(const AgentCache& cache, int32_t index);
const LogicalDriveNode* logicalDriveByIndex(const AgentCache& cache, int32_t index);
const ChunkNode* chunkByIndex(const AgentCache& cache, int32_t index);
const EventNode* eventByIndex(const AgentCache& cache, int32_t index);
const EnclosureNode* enclosureByIndex(const AgentCache& cache, int32_t index);
const ItemNode* fanByIndex(const AgentCache& cache, int32_t index);
const ItemNode* powerSupplyByIndex(const AgentCache& cache, int32_t index);
const ItemNode* temperatureSensorByIndex(const AgentCache& cache, int32_t index);
const ItemNode* slotByIndex(const AgentCache& cache, int32_t index);
const ItemNode* hotSpareByIndex(const AgentCache& cache, int32_t index);
// The n-th hard drive (device of type 0), or nullptr.
const DeviceNode* nthHardDrive(const AgentCache& cache, int32_t n);
// The index of the device a chunk lies on, or -1.
int32_t deviceOfChunk(const AgentCache& cache, const ChunkNode& chunk);

}  // namespace stor::snmp
