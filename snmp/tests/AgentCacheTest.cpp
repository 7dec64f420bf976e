// The walk from the agent's documents into the cache, its lookups, and whole fetches from agentsim.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tests/FreshRoot.h"
#include "sim/agent/AgentSim.h"
#include "snmp/AgentCache.h"
#include "snmp/AgentLink.h"

namespace agent = stor::sim::agent;
using namespace stor::snmp;

namespace {

// Builds the raw HTTP response that readAgentAnswer takes, header included, around the given
// elements. The tests below can so state just the part of the document they are about.
std::string answer(const std::string& inner) {
    return "HTTP/1.1 200 OK\r\n\r\n<?xml version='1.0' ?><env:Envelope xmlns:env=\"http://www.w3.org/2002/12/soap-envelope\">"
           "<env:Body><m:getConfigResponse xmlns:m=\"urn:m\">" +
           inner + "</m:getConfigResponse></env:Body></env:Envelope>";
}

// Reads several answers into the same cache, one after another, and finishes the cache once after
// the last. Each call starts from a new cache, so nothing expected in one walk can come from the
// cache of another.
std::unique_ptr<AgentCache> walkAll(const std::vector<std::string>& inners) {
    auto cache = std::make_unique<AgentCache>();
    for (const std::string& inner : inners) readAgentAnswer(answer(inner), *cache);
    finishAgentCache(*cache);
    return cache;
}

// Statuses count up from the given one, so fans(2, 10) yields 10 and 11. That makes fans of
// different enclosures distinguishable by status.
std::string fans(int count, int status = 1) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "<fan><status>" + std::to_string(status + i) + "</status></fan>";
    return text;
}

TEST(AgentCacheWalk, EnclosureItemsAreKeptForEveryEnclosure) {
    auto cache = walkAll({"<adapter><physicalDrives><channel><type>0</type>"
                          "<enclosure><model>first</model>" + fans(3) + "<powerSupply><status>5</status></powerSupply>"
                          "</enclosure><enclosure><model>second</model>" + fans(2, 10) +
                          "<speaker><status>1</status></speaker><doorLock><status>0</status></doorLock></enclosure>"
                          "</channel></physicalDrives></adapter>"});
    EXPECT_EQ(cache->fans, 5);
    ASSERT_EQ(cache->fanList.size(), 5u);
    // Fan numbers restart at 1 in each enclosure, so 3 fans followed by 2 give 1, 2, 3, 1, 2 while
    // the list keeps all five in document order.
    const int32_t index[] = {1, 2, 3, 1, 2}, enclosure[] = {1, 1, 1, 2, 2}, b[] = {0, 1, 2, 0, 1};
    for (size_t i = 0; i < 5; ++i) {
        const ItemNode& fan = cache->fanList.nodes()[i];
        EXPECT_EQ(fan.index, index[i]) << i;
        EXPECT_EQ(fan.a, enclosure[i]) << i;
        EXPECT_EQ(fan.b, b[i]) << i;
    }
    // Since numbers repeat, a lookup by number has to choose, and the later fan wins. Number 1
    // exists in both enclosures and leads to the second, whose statuses start at 10. Number 3
    // exists only in the first, and number 4 nowhere.
    ASSERT_NE(fanByIndex(*cache, 1), nullptr);
    EXPECT_EQ(fanByIndex(*cache, 1)->a, 2) << "the last fan numbered 1";
    EXPECT_EQ(fanByIndex(*cache, 1)->c, 10);
    EXPECT_EQ(fanByIndex(*cache, 3)->a, 1);
    EXPECT_EQ(fanByIndex(*cache, 4), nullptr);
    ASSERT_EQ(cache->enclosures, 2);
    EXPECT_EQ(enclosureByIndex(*cache, 1)->fans, 3);
    EXPECT_EQ(enclosureByIndex(*cache, 1)->powerSupplies, 1);
    EXPECT_STREQ(enclosureByIndex(*cache, 1)->model, "first");
    // The first enclosure has no speaker element and still reads 2, so an absent speaker differs
    // from the reported 1 of the second.
    EXPECT_EQ(enclosureByIndex(*cache, 1)->speakerState, 2);
    EXPECT_EQ(enclosureByIndex(*cache, 2)->fans, 2);
    EXPECT_EQ(enclosureByIndex(*cache, 2)->speakerState, 1);
    EXPECT_EQ(enclosureByIndex(*cache, 2)->doorLockState, 0);
    // An enclosure is counted as a device as well, so the second enclosure is also device 2 and
    // its model is found there.
    EXPECT_EQ(enclosureByIndex(*cache, 2)->device, 2);
    EXPECT_STREQ(deviceByIndex(*cache, 2)->model, "second");
    EXPECT_EQ(cache->powerSupplies, 1);
}

TEST(AgentCacheWalk, TemperatureStateIsPerEnclosureAndPerRefresh) {
    // Only the second sensor of the first enclosure varies. The second enclosure has one sensor
    // that always reads 0, and the third has none.
    auto doc = [](const char* firstStatus) {
        return std::string("<adapter><physicalDrives><channel>") + "<enclosure><tempSensor><status>0</status></tempSensor>"
               "<tempSensor><status>" + firstStatus + "</status></tempSensor></enclosure>"
               "<enclosure><tempSensor><status>0</status></tempSensor></enclosure>"
               "<enclosure></enclosure></channel></physicalDrives></adapter>";
    };
    auto failing = walkAll({doc("1")});
    // One sensor with status 1 is enough for state 4, even beside one with 0. The failure must not
    // spread to the next enclosure, which stays at 3, and an enclosure without sensors stays at 0.
    EXPECT_EQ(enclosureByIndex(*failing, 1)->temperatureState, 4);
    EXPECT_EQ(enclosureByIndex(*failing, 2)->temperatureState, 3);
    EXPECT_EQ(enclosureByIndex(*failing, 3)->temperatureState, 0);
    EXPECT_EQ(failing->temperatureSensors, 3);
    // The same document with status 0 must give 3 again, which would fail if the walk carried the
    // earlier failure over from one refresh to the next.
    auto recovered = walkAll({doc("0")});
    EXPECT_EQ(enclosureByIndex(*recovered, 1)->temperatureState, 3);
}

TEST(AgentCacheWalk, DrivesChannelsSlotsAndSkippedSubtrees) {
    // One document holds both the elements that count and look-alikes in other places, such as a
    // channel outside physicalDrives or a hardDrive under hotSpareDrives. Moving or adding an
    // element can change the numbers expected further down.
    auto cache = walkAll({"<adapter><type>1024</type><limits><maxDeviceID>15</maxDeviceID></limits>"
                          "<progress><type>2</type><percentComplete>40</percentComplete></progress>"
                          "<channel><channelID>99</channelID></channel>"  // outside physicalDrives
                          "<physicalDrives><channel><channelID>3</channelID><type>0</type>"
                          "<hardDrive><deviceID>0</deviceID><type>0</type><size>71132960</size><smartError>0</smartError>"
                          "<vendor>" + std::string(300, 'v') + "</vendor><hotSpareType>0</hotSpareType></hardDrive>"
                          "<hardDrive><deviceID>1</deviceID><type>0</type><hotSpareType>2</hotSpareType></hardDrive>"
                          "<enclosure><type>3</type><deviceSlotID><index>12</index><slotID>4</slotID></deviceSlotID>"
                          "<deviceSlotID><index>0</index><slotID>5</slotID></deviceSlotID>"
                          "<deviceSlotID><index>11</index><slotID>6</slotID></deviceSlotID></enclosure></channel>"
                          "<channel><channelID>7</channelID><type>1</type></channel></physicalDrives>"
                          "<channel><overallStatus>3</overallStatus></channel>"  // outside: sets the current channel
                          "<logicalDrives><logicalDrive><name>Data</name><substate>2</substate>"
                          "<chunk><deviceID><channelID>3</channelID><deviceID>1</deviceID></deviceID></chunk>"
                          "<chunk><deviceID><channelID>3</channelID><deviceID>9</deviceID></deviceID></chunk>"
                          "</logicalDrive>"
                          "<logicalDrive><r5eeSubstate>1</r5eeSubstate><substate>3</substate></logicalDrive></logicalDrives>"
                          "<arrays><array><logicalDrive><name>no</name></logicalDrive></array>"
                          "<physicalDrives><channel/></physicalDrives></arrays>"
                          "<hotSpareDrives><hardDrive><hotSpareType>1</hotSpareType></hardDrive></hotSpareDrives>"
                          "</adapter><adapter><type>5</type></adapter><adapter><type>1024</type></adapter>"});
    EXPECT_EQ(cache->adapters, 3);
    EXPECT_EQ(cache->adapterList.nodes().front().index, 1) << "document order";
    // The adapter types are 1024, 5 and 1024, which puts two in one group, one in the next and
    // none in the last.
    EXPECT_EQ(adapterCountOfGroup(*cache, AdapterGroup::Type1024), 2);
    EXPECT_EQ(adapterCountOfGroup(*cache, AdapterGroup::Types1To17), 1);
    EXPECT_EQ(adapterCountOfGroup(*cache, AdapterGroup::Type512), 0);
    // The position counts within the group, but the index is that of the whole list: the second
    // adapter of type 1024 is adapter 3.
    EXPECT_EQ(nthAdapterOfGroup(*cache, AdapterGroup::Type1024, 2)->index, 3);
    EXPECT_EQ(nthAdapterOfGroup(*cache, AdapterGroup::Type1024, 3), nullptr);
    EXPECT_EQ(maxDeviceIdOfAdapter(*cache, 1), 15);
    // There is no adapter 4, and the lookup answers 0 for it instead of failing.
    EXPECT_EQ(maxDeviceIdOfAdapter(*cache, 4), 0);

    // Only channels 3 and 7 count. Those outside physicalDrives, and the one in the physicalDrives
    // inside arrays, add nothing.
    EXPECT_EQ(cache->channels, 2);
    EXPECT_EQ(channelCountOfAdapter(*cache, 1), 2);
    EXPECT_EQ(channelCountOfAdapter(*cache, 2), 0);
    EXPECT_EQ(channelByIndex(*cache, 1)->channelID, 3);
    // The status comes from the channel element after physicalDrives. It creates no channel but is
    // applied to the last one read, channel 7.
    EXPECT_EQ(channelByIndex(*cache, 2)->overallStatus, 3);
    EXPECT_EQ(cache->channelsOfType0, 1);
    EXPECT_EQ(largestChannelIdOfAdapter(*cache, 1), 3) << "channel 7 holds no device";
    EXPECT_EQ(largestChannelIdOfAdapter(*cache, 2), 0);

    // Two hard drives and the enclosure make three devices; the drive listed under hotSpareDrives
    // is not counted again.
    EXPECT_EQ(cache->devices, 3);
    EXPECT_EQ(cache->hardDrives, 2);
    EXPECT_EQ(nthHardDrive(*cache, 1)->size, 71132960);
    EXPECT_STREQ(nthHardDrive(*cache, 1)->smartError, "0");
    // The vendor text of 300 characters is cut to 255.
    EXPECT_EQ(std::string(nthHardDrive(*cache, 1)->vendor), std::string(255, 'v'));
    EXPECT_EQ(nthHardDrive(*cache, 2)->index, 2);
    EXPECT_EQ(nthHardDrive(*cache, 3), nullptr) << "the enclosure is of type 3";
    // The first drive has hotSpareType 0 and is no spare. The second has 2 and is the single one,
    // since the entry under hotSpareDrives is skipped.
    ASSERT_EQ(cache->hotSpares, 1);
    EXPECT_EQ(hotSpareByIndex(*cache, 1)->b, 2);
    EXPECT_EQ(hotSpareByIndex(*cache, 1)->c, 2);

    ASSERT_EQ(cache->slots, 3);
    // The slot whose index text is 12 is looked up under 2, not under 12.
    const ItemNode* twelve = slotByIndex(*cache, 2);
    ASSERT_NE(twelve, nullptr);
    EXPECT_EQ(twelve->b, 12);
    EXPECT_EQ(slotByIndex(*cache, 0)->b, 0);
    // The slot ids 4, 5 and 6 all land on this slot, each replacing the one before, so 6 remains.
    // The slot with index 12 never receives its own 4 and keeps -1.
    EXPECT_EQ(slotByIndex(*cache, 0)->c, 6) << "the last slot whose whole index is 0 takes every slot id";
    EXPECT_EQ(twelve->c, -1);
    EXPECT_EQ(enclosureByIndex(*cache, 1)->slots, 3);

    // The logicalDrive inside arrays is not counted, so its name "no" appears nowhere.
    EXPECT_EQ(cache->logicalDrives, 2);
    EXPECT_STREQ(logicalDriveByIndex(*cache, 1)->name, "Data");
    EXPECT_EQ(logicalDriveByIndex(*cache, 1)->substate, 2);
    // The progress element stands directly under the adapter, ahead of all logical drives, and its
    // type 2 and 40 percent still reach the first logical drive.
    EXPECT_EQ(logicalDriveByIndex(*cache, 1)->progressType, 2);
    EXPECT_EQ(logicalDriveByIndex(*cache, 1)->percentComplete, 40);
    EXPECT_EQ(logicalDriveByIndex(*cache, 2)->substate, 1) << "r5eeSubstate wins over a later substate";
    EXPECT_EQ(cache->chunks, 2);
    // The chunk names channel 3 and device id 1, which belongs to the second device read, so the
    // result is a device number and not the id. The next chunk names id 9 on the same channel,
    // which no drive has, and gets -1.
    EXPECT_EQ(deviceOfChunk(*cache, *chunkByIndex(*cache, 1)), 2);
    EXPECT_EQ(deviceOfChunk(*cache, *chunkByIndex(*cache, 2)), -1);
    // Edits a copy, so the cache keeps its chunk. Channel 42 does not exist, which must give -1
    // just as an unknown device does.
    ChunkNode noChannel = *chunkByIndex(*cache, 1);
    noChannel.channelID = 42;
    EXPECT_EQ(deviceOfChunk(*cache, noChannel), -1);
}

TEST(AgentCacheWalk, EventsAndTheLifecycle) {
    auto cache = walkAll({"<events><event><date>2026-12-17</date><string>" + std::string(400, 's') +
                          "</string><type>warning</type><sequenceNumber>9</sequenceNumber><adapter>1</adapter>"
                          "<logicalDrive>2</logicalDrive><eventCode>301</eventCode></event><event/></events>"});
    ASSERT_EQ(cache->events, 2);
    EXPECT_EQ(cache->adapters, 0) << "an event's adapter is no adapter";
    const EventNode* first = eventByIndex(*cache, 1);
    EXPECT_STREQ(first->date, "2026-12-17");
    // Event texts have a longer limit than the vendor text above: 400 characters are cut to 257.
    EXPECT_EQ(std::string(first->string).size(), 257u);
    EXPECT_STREQ(first->type, "warning");
    EXPECT_EQ(first->sequenceNumber, 9);
    EXPECT_EQ(first->adapter, 1);
    EXPECT_EQ(first->logicalDrive, 2);
    EXPECT_EQ(first->eventCode, 301);
    // Empties the lists but leaves the counts, so after this call a count no longer says how many
    // entries can be looked up. Lookups return null instead.
    freeAgentCacheLists(*cache);
    EXPECT_TRUE(cache->eventList.empty());
    EXPECT_EQ(eventByIndex(*cache, 1), nullptr);
    EXPECT_EQ(cache->events, 2) << "counts stay until the next refresh";

    // Neither answer holds an element, one being empty and the other plain text inside the
    // envelope. Both leave a cache with no adapters and no error.
    auto empty = walkAll({"", "no xml at all"});
    EXPECT_EQ(empty->adapters, 0);
    EXPECT_EQ(empty->fetchState, 0);
}

// Runs fetches against a simulated agent started anew for each test. The link's limits and its
// stop flag belong to the process, so they are reset here and cannot leak from one test into the
// next.
class AgentFetchTest : public stor_test::FreshRoot {
protected:
    void SetUp() override {
        FreshRoot::SetUp();
        setAgentLinkLimits(AgentLinkLimits{});
        // An extension closed by an earlier test of this process leaves the link stopped.
        clearAgentLinkStop();
        agent::Options options;
        options.registerAgent = true;
        sim_ = std::make_unique<agent::AgentSim>(
            agent::loadScenario(std::string(STOR_SOURCE_DIR) + "/sim/agent/scenarios/one-adapter.txt"), options);
    }
    void TearDown() override {
        // The simulator ends before the root it was started in is taken down, the reverse of the
        // order in SetUp.
        sim_.reset();
        setAgentLinkLimits(AgentLinkLimits{});
        FreshRoot::TearDown();
    }
    std::unique_ptr<agent::AgentSim> sim_;
};

TEST_F(AgentFetchTest, AWholeFetch) {
    auto cache = std::make_unique<AgentCache>();
    // A fetch makes two requests, one for the configuration and one for the events, and reports
    // for each whether it was answered.
    AgentFetch fetch = fetchAgentCache(*cache);
    EXPECT_TRUE(fetch.configAnswered);
    EXPECT_TRUE(fetch.eventsAnswered);
    EXPECT_EQ(cache->adapters, 1);
    EXPECT_EQ(cache->channels, 1);
    // The three devices are the two hard drives and the enclosure counted below. The figures come
    // from the one-adapter scenario and change with it.
    EXPECT_EQ(cache->devices, 3);
    EXPECT_EQ(cache->hardDrives, 2);
    EXPECT_EQ(cache->enclosures, 1);
    EXPECT_EQ(cache->hotSpares, 1);
    EXPECT_EQ(cache->logicalDrives, 1);
    EXPECT_EQ(cache->chunks, 2);
    EXPECT_EQ(cache->fans, 2);
    EXPECT_EQ(cache->slots, 2);
    EXPECT_EQ(cache->events, 3);
    EXPECT_EQ(eventByIndex(*cache, 2)->sequenceNumber, 9);
    EXPECT_STREQ(eventByIndex(*cache, 1)->string, "Adapter 1 started");
    EXPECT_EQ(deviceOfChunk(*cache, *chunkByIndex(*cache, 2)), 2);
    EXPECT_EQ(adapterByIndex(*cache, 1)->type, 1024);
    // The refresh runs on the cache that the fetch above has already filled.
    EXPECT_EQ(refreshAgentCache(*cache), 0);
}

TEST_F(AgentFetchTest, FaultsOfTheAgent) {
    // Serves as the yardstick for the faults below, each of which fetches into a cache of its own.
    auto normal = std::make_unique<AgentCache>();
    fetchAgentCache(*normal);

    // A fault marked "once" is used up by a single request, and "on getConfig" limits it to the
    // configuration, so the events of the same fetch come through untouched.
    sim_->addFault(agent::parseFault({"trickle", "64", "0", "once", "on", "getConfig"}));
    auto trickled = std::make_unique<AgentCache>();
    fetchAgentCache(*trickled);
    // An answer that arrives in small pieces must give the same cache as one that arrives at once.
    EXPECT_EQ(trickled->devices, normal->devices);
    EXPECT_EQ(trickled->chunks, normal->chunks);
    EXPECT_STREQ(deviceByIndex(*trickled, 1)->serialNumber, deviceByIndex(*normal, 1)->serialNumber);

    sim_->addFault(agent::parseFault({"cut", "1200", "once", "on", "getConfig"}));
    auto cut = std::make_unique<AgentCache>();
    // A configuration that breaks off still counts as answered. What was read is kept, so there
    // are devices but fewer chunks than in the undisturbed fetch.
    EXPECT_TRUE(fetchAgentCache(*cut).configAnswered);
    EXPECT_EQ(cut->adapters, 1) << "what came before the cut is kept";
    EXPECT_GT(cut->devices, 0);
    EXPECT_LT(cut->chunks, normal->chunks);
    EXPECT_EQ(cut->events, 3);

    // This fault names no request and hits the first one, the configuration. The events are asked
    // for afterwards and still arrive.
    sim_->addFault(agent::parseFault({"down", "once"}));
    auto down = std::make_unique<AgentCache>();
    AgentFetch fetch = fetchAgentCache(*down);
    EXPECT_FALSE(fetch.configAnswered);
    EXPECT_EQ(down->adapters, 0);
    EXPECT_EQ(down->events, 3);

    // Short limits keep the test quick, since a stalled agent is given up only when they run out.
    AgentLinkLimits limits;
    limits.receiveMs = 100;
    limits.exchangeMs = 300;
    setAgentLinkLimits(limits);
    // Being permanent, this fault hits both requests, so neither is answered and the cache stays
    // empty.
    sim_->addFault(agent::parseFault({"stall", "always"}));
    auto stalled = std::make_unique<AgentCache>();
    fetch = fetchAgentCache(*stalled);
    EXPECT_FALSE(fetch.configAnswered);
    EXPECT_FALSE(fetch.eventsAnswered);
    EXPECT_EQ(stalled->adapters, 0);
    EXPECT_EQ(stalled->events, 0);
    setAgentLinkLimits(AgentLinkLimits{});

    // Removes the permanent stall, which would otherwise also hold up the next fetch.
    sim_->clearFaults();
    // The size is 16777217, one more than 16 MiB. Such an answer is refused as a whole, unlike the
    // one cut short, so not even its first adapter is kept.
    sim_->addFault(agent::parseFault({"oversized", std::to_string((16u << 20) + 1), "once", "on", "getConfig"}));
    auto oversized = std::make_unique<AgentCache>();
    EXPECT_FALSE(fetchAgentCache(*oversized).configAnswered);
    EXPECT_EQ(oversized->adapters, 0);
    EXPECT_EQ(oversized->events, 3);
}

}  // namespace
