/*
 * Turns the agent's SOAP answers into the node lists of an AgentCache and answers lookups on them.
 * A fetch runs two exchanges, configuration then events, parses each answer and walks its tree
 * recursively into one fresh cache. During the walk the running counts and the last node of each
 * list stand for the current adapter, channel, device or drive, so document order decides which
 * parent a node is tied to. Once both walks are done, finishAgentCache indexes the lists and
 * builds the derived maps; the lookups rely on that step and find nothing new before it. The
 * caller's cache is replaced in one move at the end.
 */
#include "snmp/AgentCache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "snmp/AgentLink.h"

namespace stor::snmp {

namespace {

// The leading decimal number of a value (blanks and a sign allowed first); 0 without digits, held at the
// 32-bit limits when it does not fit.
int32_t number(const std::string& text) {
    // Digits are read up to the first other character, so "12abc" gives 12.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stops before the 64-bit value can overflow on a long digit string. The bound is one
        // above INT32_MAX so that "-2147483648" is still read exactly; "99999999999" stops at
        // 9999999999 and is clamped to 2147483647 below.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) break;
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
int32_t number(const SOAPElement& element) { return number(element.getValue()); }

// A NUL-terminated copy cut to the field.
template <size_t N>
void copyText(char (&field)[N], const std::string& value) {
    // One byte is kept for the terminator: a 300-byte text in a char[200] field keeps its first
    // 199 bytes. The cut counts bytes, so it can fall inside a multi-byte character.
    size_t length = std::min(value.size(), N - 1);
    std::memcpy(field, value.data(), length);
    field[length] = '\0';
}

// Visits direct children only. The field setters use it for values nested one level deeper, which
// the main walk would otherwise pass by.
template <typename Each>
void eachChild(const SOAPElement& element, Each each) {
    for (int32_t i = 0; i < element.getChildCount(); ++i) each(element.elementAt(i));
}

// Takes one direct child of an adapter element and stores it by name; unknown names are ignored
// and a repeated name overwrites the earlier value. "limits" and "progress" are opened here
// because walk has no step for children whose parent bears those names.
void setAdapterField(AdapterNode& adapter, const SOAPElement& e) {
    const std::string& n = e.getName();
    if (n == "typeName") copyText(adapter.typeName, e.getValue());
    else if (n == "firmwareVersion") copyText(adapter.firmwareVersion, e.getValue());
    else if (n == "serialNumber") copyText(adapter.serialNumber, e.getValue());
    else if (n == "installedMemorySize") adapter.installedMemorySize = number(e);
    else if (n == "overallStatus") adapter.overallStatus = number(e);
    else if (n == "adapterStatus") adapter.adapterStatus = number(e);
    else if (n == "pciDeviceID") adapter.pciDeviceID = number(e);
    else if (n == "type") adapter.type = number(e);
    else if (n == "alarmStatus") adapter.alarmStatus = number(e);
    else if (n == "batteryStatus") adapter.batteryStatus = number(e);
    else if (n == "pciBus") adapter.pciBus = number(e);
    else if (n == "pciFunction") adapter.pciFunction = number(e);
    else if (n == "pciDevice") adapter.pciDevice = number(e);
    else if (n == "rebuildRate") adapter.rebuildRate = number(e);
    else if (n == "physicalSlot") adapter.physicalSlot = number(e);
    else if (n == "limits") {
        eachChild(e, [&](const SOAPElement& c) {
            if (c.getName() == "maxDeviceID") adapter.maxDeviceID = number(c);
        });
    } else if (n == "progress") {
        eachChild(e, [&](const SOAPElement& c) {
            const std::string& cn = c.getName();
            if (cn == "type") adapter.progressType = number(c);
            else if (cn == "status") adapter.progressStatus = number(c);
            else if (cn == "percentComplete") adapter.percentComplete = number(c);
            else if (cn == "priority") adapter.priority = number(c);
        });
    }
}

// Works like setAdapterField for one child of a logicalDrive element. Values under "progress"
// replace those the node took over from its adapter when it was created.
void setLogicalDriveField(LogicalDriveNode& drive, const SOAPElement& e) {
    const std::string& n = e.getName();
    if (n == "name") copyText(drive.name, e.getValue());
    else if (n == "dataSpace") drive.dataSpace = number(e);
    else if (n == "overallStatus") drive.overallStatus = number(e);
    else if (n == "raidLevel") drive.raidLevel = number(e);
    else if (n == "state") drive.state = number(e);
    else if (n == "stripeUnitSize") drive.stripeUnitSize = number(e);
    else if (n == "type") drive.type = number(e);
    else if (n == "writeCacheMode") drive.writeCacheMode = number(e);
    else if (n == "progress") {
        eachChild(e, [&](const SOAPElement& c) {
            const std::string& cn = c.getName();
            if (cn == "type") drive.progressType = number(c);
            else if (cn == "status") drive.progressStatus = number(c);
            else if (cn == "percentComplete") drive.percentComplete = number(c);
            else if (cn == "priority") drive.priority = number(c);
        });
    } else if (n == "substate") {
        // A substate of 1 sticks, which makes the result independent of the order of the two
        // elements: with r5eeSubstate 1 and substate 5, either order ends at 1. Any other
        // r5eeSubstate value changes nothing.
        if (drive.substate != 1) drive.substate = number(e);
    } else if (n == "r5eeSubstate") {
        if (number(e) == 1) drive.substate = 1;
    }
}

// One enclosure item (fan, power supply, temperature sensor): numbered within its enclosure.
void addItem(NodeList<ItemNode>& list, int32_t& cacheCount, int32_t& enclosureCount, const EnclosureNode& enclosure,
             int32_t status) {
    // The enclosure's own count serves as the numbering: its third fan finds the count at 2 and
    // gets index 3 and b 2. The count must therefore be raised after the node is filled. Numbers
    // restart in each enclosure, while cacheCount follows the whole list.
    ItemNode item;
    item.index = enclosureCount + 1;
    item.a = enclosure.index;
    item.b = enclosureCount;
    item.c = status;
    list.push(item);
    ++enclosureCount;
    cacheCount = static_cast<int32_t>(list.size());
}

// Handles one element, then its children, with p the name of the parent element. The numbered
// steps are not exclusive and run in order: a step that opens a node comes into play on the
// element itself, and the steps that fill it match later, when the children arrive with that
// element as parent and find the node last in its list. lastZeroSlot is shared by the whole
// recursion.
void walk(const SOAPElement& e, const std::string& p, AgentCache& cache, int32_t& lastZeroSlot) {
    const std::string& name = e.getName();

    if (name == "event") {  // 1
        EventNode event;
        // Counting up first makes the index start at 1 and equal the count so far. The other
        // running numbers below work the same way.
        event.index = ++cache.events;
        cache.eventList.push(event);
    }
    if (p == "event") {  // 2
        if (EventNode* event = cache.eventList.last()) {
            if (name == "date") copyText(event->date, e.getValue());
            else if (name == "string") copyText(event->string, e.getValue());
            else if (name == "type") copyText(event->type, e.getValue());
            else if (name == "sequenceNumber") event->sequenceNumber = number(e);
            else if (name == "logicalDrive") event->logicalDrive = number(e);
            else if (name == "adapter") event->adapter = number(e);
            else if (name == "eventCode") event->eventCode = number(e);
        }
    }
    // Inside an event, "adapter" is a plain number that step 2 has already stored; without the
    // parent test each such event would add an empty adapter and shift the numbering.
    if (name == "adapter" && p != "event") {  // 3
        AdapterNode adapter;
        adapter.index = ++cache.adapters;
        cache.adapterList.push(adapter);
    }
    if (p == "adapter") {  // 4
        if (AdapterNode* adapter = cache.adapterList.last()) setAdapterField(*adapter, e);
    }
    if (name == "chunk") {  // 5
        ChunkNode chunk;
        chunk.index = ++cache.chunks;
        // The link is the number of the adapter and logical drive opened most recently, or 0 when
        // none has been opened yet. It holds as long as chunks come after the start of their drive
        // in the document.
        chunk.adapter = cache.adapters;
        chunk.logicalDrive = cache.logicalDrives;
        cache.chunkList.push(chunk);
    }
    if (p == "chunk") {  // 6
        if (ChunkNode* chunk = cache.chunkList.last()) {
            if (name == "numSectors") chunk->numSectors = number(e);
            else if (name == "startSector") chunk->startSector = number(e);
            else if (name == "deviceID") {
                // The outer deviceID element wraps a channelID and an inner deviceID. Both are
                // read here, since the recursion reaches them with parent "deviceID", for which
                // there is no step.
                eachChild(e, [&](const SOAPElement& c) {
                    if (c.getName() == "channelID") chunk->channelID = number(c);
                    else if (c.getName() == "deviceID") chunk->deviceID = number(c);
                });
            }
        }
    }
    if (name == "channel" && p == "physicalDrives") {  // 7
        ChannelNode channel;
        channel.index = ++cache.channels;
        channel.adapter = cache.adapters;
        cache.channelList.push(channel);
    }
    if (p == "channel") {  // 8
        if (ChannelNode* channel = cache.channelList.last()) {
            if (name == "overallStatus") channel->overallStatus = number(e);
            else if (name == "channelID") channel->channelID = number(e);
            else if (name == "transferSpeed") channel->transferSpeed = number(e);
            else if (name == "initiatorID") channel->initiatorID = number(e);
            else if (name == "type") {
                channel->type = number(e);
                // Counted when the type element is read, so a channel without one keeps type 0 but
                // is not included in this count.
                if (channel->type == 0) ++cache.channelsOfType0;
            }
        }
    }
    if (p == "hardDrive" && name == "hotSpareType") {  // 9
        // A hotSpareType of 0, or text without digits, adds no spare. The spare refers to the
        // current device count, which is the enclosing drive because step 10 numbered that drive
        // before its children were walked.
        int32_t value = number(e);
        if (value != 0) {
            ItemNode spare;
            spare.index = ++cache.hotSpares;
            spare.a = cache.adapters;
            spare.b = value;
            spare.c = cache.devices;
            cache.hotSpareList.push(spare);
        }
    }
    if (p == "channel" && (name == "hardDrive" || name == "enclosure")) {  // 10
        // Hard drives and enclosures share one device numbering. An enclosure gets a second node
        // in its own list, linked back through the device number: if it is the fifth device but
        // the first enclosure, its index is 1 and its device is 5.
        DeviceNode device;
        device.index = ++cache.devices;
        device.channel = cache.channels;
        device.adapter = cache.adapters;
        cache.deviceList.push(device);
        if (name == "hardDrive") {
            ++cache.hardDrives;
        } else {
            EnclosureNode enclosure;
            enclosure.index = ++cache.enclosures;
            enclosure.device = cache.devices;
            cache.enclosureList.push(enclosure);
        }
    }
    if (p == "enclosure") {  // 11
        // Step 10 pushed the device and the enclosure together, so the last device is the
        // enclosure's own as long as its fields are read before another device opens. The model
        // goes to both nodes.
        if (DeviceNode* device = cache.deviceList.last()) {
            device->arrayId[0] = '\0';
            if (name == "firmwareLevel") copyText(device->firmwareLevel, e.getValue());
            else if (name == "vendor") copyText(device->vendor, e.getValue());
            else if (name == "serialNumber") copyText(device->serialNumber, e.getValue());
            else if (name == "type") device->type = number(e);
            else if (name == "overallStatus") device->overallStatus = number(e);
            else if (name == "deviceID") device->deviceID = number(e);
            else if (name == "model") {
                copyText(device->model, e.getValue());
                if (EnclosureNode* enclosure = cache.enclosureList.last()) copyText(enclosure->model, e.getValue());
            }
        }
    }
    // Must be taken after step 10, which can push an enclosure and so move the vector's nodes. The
    // pointer is not used once the recursion in step 18 begins, where further pushes could leave
    // it dangling.
    EnclosureNode* enclosure = cache.enclosureList.last();
    if (name == "status" && enclosure) {  // 12, 13
        if (p == "speaker") enclosure->speakerState = number(e);
        else if (p == "doorLock") enclosure->doorLockState = number(e);
        else if (p == "fan") addItem(cache.fanList, cache.fans, enclosure->fans, *enclosure, number(e));
        else if (p == "powerSupply")
            addItem(cache.powerSupplyList, cache.powerSupplies, enclosure->powerSupplies, *enclosure, number(e));
        else if (p == "tempSensor") {
            int32_t status = number(e);
            addItem(cache.temperatureSensorList, cache.temperatureSensors, enclosure->temperatureSensors, *enclosure,
                    status);
            // A nonzero status sets 4, and 4 is never lowered again: sensors reporting 0, 2, 0
            // take the state through 3, 4, 4.
            if (status != 0) enclosure->temperatureState = 4;
            else if (enclosure->temperatureState != 4) enclosure->temperatureState = 3;
        }
    }
    if (p == "deviceSlotID" && enclosure) {  // 14
        if (name == "index") {
            const std::string& text = e.getValue();
            ItemNode slot;
            // The text "105" gives index 5 and b 105, while "005" gives 5 for both. The empty case
            // is split off because substr(1) on an empty string throws std::out_of_range.
            slot.index = number(text.empty() ? text : text.substr(1));
            slot.a = enclosure->index;
            slot.b = number(text);
            slot.c = -1;
            cache.slotList.push(slot);
            // Remembers a position rather than a pointer, because later pushes can move the nodes.
            // Text without digits also reads as 0 and counts as such a slot.
            if (slot.b == 0) lastZeroSlot = static_cast<int32_t>(cache.slotList.size()) - 1;
            ++enclosure->slots;
            cache.slots = static_cast<int32_t>(cache.slotList.size());
        } else if (name == "slotID") {
            const ChannelNode* channel = cache.channelList.last();
            // The id goes to the latest slot whose b is 0, which need not be the newest slot. It
            // is dropped while there is no such slot or when the current channel's type is not 0;
            // a channel whose type has not been read yet still has its default 0 and passes.
            if (channel && channel->type == 0 && lastZeroSlot >= 0) {
                cache.slotList.mutableNodes()[static_cast<size_t>(lastZeroSlot)].c = number(e);
            }
        }
    }
    if (p == "hardDrive") {  // 15
        // The last device is this drive, pushed in step 10 when the hardDrive element itself was
        // visited. Numbers too large for 32 bits, size included, are held at the limit by number.
        if (DeviceNode* device = cache.deviceList.last()) {
            if (name == "firmwareLevel") copyText(device->firmwareLevel, e.getValue());
            else if (name == "vendor") copyText(device->vendor, e.getValue());
            else if (name == "model") copyText(device->model, e.getValue());
            else if (name == "serialNumber") copyText(device->serialNumber, e.getValue());
            else if (name == "smartError") copyText(device->smartError, e.getValue());
            else if (name == "type") device->type = number(e);
            else if (name == "overallStatus") device->overallStatus = number(e);
            else if (name == "size") device->size = number(e);
            else if (name == "deviceID") device->deviceID = number(e);
            else if (name == "arrayUniqueID") device->arrayId[0] = '\0';
        }
    }
    if (p == "logicalDrives" && name == "logicalDrive") {  // 16
        LogicalDriveNode drive;
        drive.index = ++cache.logicalDrives;
        // Copies the adapter's progress as read so far; an adapter progress element that follows
        // the drives in the document does not reach them. Without an adapter the fields keep their
        // defaults.
        if (const AdapterNode* adapter = cache.adapterList.last()) {
            drive.adapter = adapter->index;
            drive.progressType = adapter->progressType;
            drive.percentComplete = adapter->percentComplete;
            drive.priority = adapter->priority;
            drive.progressStatus = adapter->progressStatus;
        }
        cache.logicalDriveList.push(drive);
    }
    if (p == "logicalDrive") {  // 17
        if (LogicalDriveNode* drive = cache.logicalDriveList.last()) setLogicalDriveField(*drive, e);
    }
    // The subtrees of these two elements are left out. Several steps match by name whatever the
    // parent, step 5 for one, so a chunk beneath them would otherwise be listed and numbered with
    // the rest.
    if (name != "hotSpareDrives" && name != "arrays") {  // 18
        eachChild(e, [&](const SOAPElement& child) { walk(child, name, cache, lastZeroSlot); });
    }
}

// Packs the adapter into the upper 32 bits and the channel id into the lower: adapter 1 with
// channel 2 gives 4294967298. The cast to unsigned keeps a negative id from spreading its sign
// bits over the adapter's half.
int64_t channelKey(int32_t adapter, int32_t channelID) {
    return (static_cast<int64_t>(adapter) << 32) | static_cast<uint32_t>(channelID);
}

// The separators keep different triples apart: 1, 12, 3 and 11, 2, 3 would both read "1123"
// without them. The middle part is the channel's running index, not its channelID.
std::string deviceKey(int32_t adapter, int32_t channel, int32_t deviceID) {
    return std::to_string(adapter) + "/" + std::to_string(channel) + "/" + std::to_string(deviceID);
}

// The groups do not overlap, so an adapter falls into one group at most, and one of another type,
// such as 0 or 18, into none.
bool inGroup(const AdapterNode& adapter, AdapterGroup group) {
    switch (group) {
    case AdapterGroup::Type1024: return adapter.type == 1024;
    case AdapterGroup::Type1280: return adapter.type == 1280;
    case AdapterGroup::Type512: return adapter.type == 512;
    case AdapterGroup::Types1To17: return adapter.type >= 1 && adapter.type <= 17;
    }
    return false;
}

// Each value also serves as the subscript into Derived::adapterGroups, which has four entries. A
// new group needs an entry here, a case in inGroup and a larger array.
constexpr AdapterGroup kGroups[] = {AdapterGroup::Type1024, AdapterGroup::Type1280, AdapterGroup::Type512,
                                    AdapterGroup::Types1To17};

}  // namespace

// Appends to what the cache already holds and continues its counts, which lets the configuration
// and the events end up in one cache. For a second walk the latest slot with b 0 is found again by
// searching from the end.
void walkAgentElement(const SOAPElement& element, const std::string& parentName, AgentCache& cache) {
    int32_t lastZeroSlot = -1;
    for (size_t i = cache.slotList.size(); i-- > 0;) {
        if (cache.slotList.nodes()[i].b == 0) {
            lastZeroSlot = static_cast<int32_t>(i);
            break;
        }
    }
    walk(element, parentName, cache, lastZeroSlot);
}

void finishAgentCache(AgentCache& cache) {
    // The lists must be indexed before the loops below, since the device loop looks channels up
    // with byIndex. Where an index occurs twice, the later node wins.
    cache.adapterList.reindex();
    cache.channelList.reindex();
    cache.deviceList.reindex();
    cache.logicalDriveList.reindex();
    cache.hotSpareList.reindex();
    cache.chunkList.reindex();
    cache.eventList.reindex();
    cache.enclosureList.reindex();
    cache.fanList.reindex();
    cache.powerSupplyList.reindex();
    cache.temperatureSensorList.reindex();
    cache.slotList.reindex();

    // Built from empty and moved in at the end, so a repeated call replaces the counts instead of
    // adding to them. Positions refer to the lists as they stand now and lose their meaning when a
    // list is changed.
    AgentCache::Derived derived;
    const auto& adapters = cache.adapterList.nodes();
    for (size_t i = 0; i < adapters.size(); ++i) {
        for (AdapterGroup group : kGroups) {
            if (inGroup(adapters[i], group)) derived.adapterGroups[static_cast<int>(group)].push_back(i);
        }
    }
    for (const ChannelNode& channel : cache.channelList.nodes()) {
        ++derived.channelsOfAdapter[channel.adapter];
        // emplace leaves an existing key alone, so the first channel in document order keeps the
        // key, unlike byIndex, which answers the last. The device keys below follow the same rule.
        derived.firstChannelByAdapterAndId.emplace(channelKey(channel.adapter, channel.channelID), channel.index);
    }
    const auto& devices = cache.deviceList.nodes();
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceNode& device = devices[i];
        // A device whose type was never reported has the default 0 and is included too.
        if (device.type == 0) derived.hardDrivePositions.push_back(i);
        derived.firstDeviceByKey.emplace(deviceKey(device.adapter, device.channel, device.deviceID), device.index);
        if (const ChannelNode* channel = cache.channelList.byIndex(device.channel)) {
            // A new map entry starts at 0, so the result is never negative. Channels without a
            // device do not take part, because the loop runs over devices.
            int32_t& largest = derived.largestChannelIdOfAdapter[device.adapter];
            largest = std::max(largest, channel->channelID);
        }
    }
    cache.derived = std::move(derived);
}

void readAgentAnswer(const std::string& answer, AgentCache& cache) {
    // Each call overwrites the state, so after a fetch that read both answers it describes the
    // events answer. If no connection opens, it stays 0.
    cache.fetchState = answer.size() > 2 ? 0 : -1;
    SOAPParser parser;
    SOAPElement root;
    int32_t position = 0;
    parser.parseMessage(answer, root, position);  // a partial tree is still read
    if (root.getChildCount() > 0) walkAgentElement(root.elementAt(0), root.getName(), cache);
}

AgentFetch fetchAgentCache(AgentCache& cache) {
    AgentFetch fetch;
    try {
        // Filled apart from the caller's cache, with counts from 0, so that numbering begins at 1
        // on every fetch.
        AgentCache fresh;
        AgentConnection config;
        if (config.open(kAgentTcpConnection) == kAgentOk) {
            config.call(kGetConfig, 0);
            // The flag reports the outcome but does not gate the reading: the response is passed
            // on whatever the result was.
            fetch.configAnswered = config.exchangeResult() == kAgentOk;
            readAgentAnswer(config.response(), fresh);
        }
        // The events are asked for even if the configuration could not be fetched, over a
        // connection of their own, and are added to the same fresh cache.
        AgentConnection events;
        if (events.open(kAgentTcpConnection) == kAgentOk) {
            events.call(kGetEvents, 0);
            fetch.eventsAnswered = events.exchangeResult() == kAgentOk;
            readAgentAnswer(events.response(), fresh);
        }
        finishAgentCache(fresh);
        // Runs even when neither connection opened, in which case the caller is left with an empty
        // cache and both flags false.
        cache = std::move(fresh);
    } catch (const std::bad_alloc&) {
        // A cache missing some nodes would answer rows of zeros; no data is the honest answer.
        cache = AgentCache{};
        // A flag may have been set before memory ran out; clearing both keeps them from announcing
        // data that the emptied cache no longer has.
        fetch = AgentFetch{};
    }
    return fetch;
}

int32_t refreshAgentCache(AgentCache& cache) {
    // The flags are dropped here. A caller that must tell an unanswered exchange from an empty
    // list has to call fetchAgentCache itself.
    fetchAgentCache(cache);
    return 0;
}

void freeAgentCacheLists(AgentCache& cache) {
    cache.adapterList.clear();
    cache.channelList.clear();
    cache.deviceList.clear();
    cache.logicalDriveList.clear();
    cache.hotSpareList.clear();
    cache.chunkList.clear();
    cache.eventList.clear();
    cache.enclosureList.clear();
    cache.fanList.clear();
    cache.powerSupplyList.clear();
    cache.temperatureSensorList.clear();
    cache.slotList.clear();
    // The derived positions have to go with the lists: nthHardDrive and nthAdapterOfGroup
    // subscript the nodes with them unchecked and would read past the emptied vectors.
    cache.derived = AgentCache::Derived{};
}

const AdapterNode* adapterByIndex(const AgentCache& cache, int32_t index) { return cache.adapterList.byIndex(index); }

const AdapterNode* nthAdapterOfGroup(const AgentCache& cache, AdapterGroup group, int32_t n) {
    const auto& positions = cache.derived.adapterGroups[static_cast<int>(group)];
    // The lower bound matters for 0, which would pass the size test and then wrap around when 1 is
    // subtracted. The pointer returned lasts until the cache is replaced or its lists are freed.
    if (n < 1 || static_cast<size_t>(n) > positions.size()) return nullptr;
    return &cache.adapterList.nodes()[positions[static_cast<size_t>(n) - 1]];
}

// Gives the highest n that nthAdapterOfGroup answers for the same group.
int32_t adapterCountOfGroup(const AgentCache& cache, AdapterGroup group) {
    return static_cast<int32_t>(cache.derived.adapterGroups[static_cast<int>(group)].size());
}

int32_t channelCountOfAdapter(const AgentCache& cache, int32_t adapter) {
    auto found = cache.derived.channelsOfAdapter.find(adapter);
    return found == cache.derived.channelsOfAdapter.end() ? 0 : found->second;
}

// An answer of 0 can also mean that the largest id really is 0.
int32_t largestChannelIdOfAdapter(const AgentCache& cache, int32_t adapter) {
    auto found = cache.derived.largestChannelIdOfAdapter.find(adapter);
    return found == cache.derived.largestChannelIdOfAdapter.end() ? 0 : found->second;
}

// The result is also 0 for an adapter that exists but reported no maxDeviceID.
int32_t maxDeviceIdOfAdapter(const AgentCache& cache, int32_t adapter) {
    const AdapterNode* node = cache.adapterList.byIndex(adapter);
    return node ? node->maxDeviceID : 0;
}

// The index is the running number across all adapters, not the channelID the agent reports.
const ChannelNode* channelByIndex(const AgentCache& cache, int32_t index) { return cache.channelList.byIndex(index); }
const DeviceNode* deviceByIndex(const AgentCache& cache, int32_t index) { return cache.deviceList.byIndex(index); }
const LogicalDriveNode* logicalDriveByIndex(const AgentCache& cache, int32_t index) {
    return cache.logicalDriveList.byIndex(index);
}
const ChunkNode* chunkByIndex(const AgentCache& cache, int32_t index) { return cache.chunkList.byIndex(index); }
const EventNode* eventByIndex(const AgentCache& cache, int32_t index) { return cache.eventList.byIndex(index); }
const EnclosureNode* enclosureByIndex(const AgentCache& cache, int32_t index) {
    return cache.enclosureList.byIndex(index);
}
// Fan numbers restart in each enclosure, so with fans in two enclosures index 1 answers the first
// fan of the later one. Power supplies and temperature sensors behave alike.
const ItemNode* fanByIndex(const AgentCache& cache, int32_t index) { return cache.fanList.byIndex(index); }
const ItemNode* powerSupplyByIndex(const AgentCache& cache, int32_t index) {
    return cache.powerSupplyList.byIndex(index);
}
const ItemNode* temperatureSensorByIndex(const AgentCache& cache, int32_t index) {
    return cache.temperatureSensorList.byIndex(index);
}
// Slots "105" and "205" both have index 5, and the later one is answered.
const ItemNode* slotByIndex(const AgentCache& cache, int32_t index) { return cache.slotList.byIndex(index); }
const ItemNode* hotSpareByIndex(const AgentCache& cache, int32_t index) { return cache.hotSpareList.byIndex(index); }

const DeviceNode* nthHardDrive(const AgentCache& cache, int32_t n) {
    const auto& positions = cache.derived.hardDrivePositions;
    if (n < 1 || static_cast<size_t>(n) > positions.size()) return nullptr;
    return &cache.deviceList.nodes()[positions[static_cast<size_t>(n) - 1]];
}

// A chunk names its channel by channelID while devices carry the channel index, so the id is
// translated first: if adapter 1, channelID 0 is channel index 2, a chunk with deviceID 3 is
// looked up as "1/2/3". An unknown channel gives -1, which matches no device because their channel
// numbers start at 0 or above.
int32_t deviceOfChunk(const AgentCache& cache, const ChunkNode& chunk) {
    auto channel = cache.derived.firstChannelByAdapterAndId.find(channelKey(chunk.adapter, chunk.channelID));
    int32_t channelIndex = channel == cache.derived.firstChannelByAdapterAndId.end() ? -1 : channel->second;
    auto device = cache.derived.firstDeviceByKey.find(deviceKey(chunk.adapter, channelIndex, chunk.deviceID));
    return device == cache.derived.firstDeviceByKey.end() ? -1 : device->second;
}

}  // namespace stor::snmp
