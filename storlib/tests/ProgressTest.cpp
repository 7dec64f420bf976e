/*
 * Pins the field defaults, the equality rule and the exact XML text of Progress and
 * ProgressCollection. The tests build values through the constructors and setters and compare
 * getters or whole strings, so a changed attribute order, blank or enum number shows up as a
 * failure. The collection test also covers copying and the path through XmlWriter, whose text
 * comes from newXmlText and goes back through freeXmlText.
 */
#include <gtest/gtest.h>

#include <string>

#include "storlib/Progress.h"
#include "storlib/XmlWriter.h"

namespace {

// In the XML expected below, an unset value is printed as 2147483647.
constexpr uint32_t U = Addr::kUnset;

TEST(ProgressTest, ConstructionDefaults) {
    const Progress fresh;
    EXPECT_EQ(fresh.getType(), TASK_TYPE_NONE);
    EXPECT_EQ(fresh.getLogicalDrive(), 0u);
    EXPECT_EQ(fresh.getDeviceAddr(), Addr());
    EXPECT_EQ(fresh.getStatus(), TASK_STATE_NONE);
    EXPECT_EQ(fresh.getPercent(), 0u);
    EXPECT_EQ(fresh.getExplanation(), 0u);
    EXPECT_EQ(fresh.getPriority(), PRIORITY_HIGH);
    EXPECT_EQ(fresh.getTaskID(), U);

    const Progress onDrive(TASK_TYPE_REBUILD, 2, TASK_STATE_IN_PROGRESS, 40);
    EXPECT_EQ(onDrive.getLogicalDrive(), 2u);
    EXPECT_EQ(onDrive.getDeviceAddr(), Addr());
    EXPECT_EQ(onDrive.getPriority(), PRIORITY_HIGH);
    EXPECT_EQ(onDrive.getTaskID(), U);

    // Built from an Addr, the logical drive reads kUnset, not the 0 that a default Progress has.
    const Addr disk(0, U, U, 1, 4);
    const Progress onDevice(TASK_TYPE_VERIFY, disk, TASK_STATE_COMPLETE, 100);
    EXPECT_EQ(onDevice.getLogicalDrive(), U);
    EXPECT_EQ(onDevice.getDeviceAddr(), disk);
}

TEST(ProgressTest, EqualityIgnoresOnlyTheExplanation) {
    const Progress base(TASK_TYPE_MIGRATE, 1, TASK_STATE_IN_PROGRESS, 10);
    struct Case {
        const char* what;
        void (*change)(Progress&);
        bool equal;
    };
    const Case cases[] = {
        {"explanation", [](Progress& p) { p.setExplanation(9); }, true},
        {"type", [](Progress& p) { p.setType(TASK_TYPE_VERIFY); }, false},
        {"logical drive", [](Progress& p) { p.setLogicalDrive(2); }, false},
        {"status", [](Progress& p) { p.setStatus(TASK_STATE_COMPLETE); }, false},
        {"percent", [](Progress& p) { p.setPercent(11); }, false},
        {"device", [](Progress& p) { p.setDeviceAddr(Addr(0)); }, false},
        {"priority", [](Progress& p) { p.setPriority(PRIORITY_LOW); }, false},
        {"task id", [](Progress& p) { p.setTaskID(5); }, false},
    };
    // Each case changes one field on a fresh copy of base, and both operators are checked so that
    // they cannot drift apart.
    for (const Case& c : cases) {
        Progress other = base;
        c.change(other);
        EXPECT_EQ(other == base, c.equal) << c.what;
        EXPECT_EQ(other != base, !c.equal) << c.what;
    }
}

TEST(ProgressTest, ElementXml) {
    EXPECT_EQ(
        Progress().toXML(),
        "<Progress  type =\"0\" logicalDrive =\"0\" status =\"0\" percent =\"0\" furtherInformation =\"0\""
        " priority =\"2\" taskID =\"2147483647\" />");

    // A device task writes the address attributes where a drive task writes logicalDrive, and
    // unset address parts are still written.
    Progress onDevice(TASK_TYPE_VERIFY, Addr(0, U, U, 1, 4), TASK_STATE_IN_PROGRESS, 55);
    onDevice.setTaskID(7);
    onDevice.setPriority(PRIORITY_LOW);
    EXPECT_EQ(onDevice.toXML(),
              "<Progress  type =\"5\" adapterID =\"0\" arrayID =\"2147483647\" logicalDriveID =\"2147483647\""
              " channelID =\"1\" deviceID =\"4\" chunkID =\"2147483647\" status =\"2\" percent =\"55\""
              " furtherInformation =\"0\" priority =\"0\" taskID =\"7\" />");
}

TEST(ProgressCollectionTest, ListAndXml) {
    ProgressCollection empty;
    EXPECT_EQ(empty.toXML(), "<ProgressCollection>  </ProgressCollection>");
    EXPECT_EQ(empty.getSize(), 0u);

    ProgressCollection list;
    Progress task(TASK_TYPE_REBUILD, 2, TASK_STATE_IN_PROGRESS, 40);
    list.add(task);
    task.setPercent(41);  // the list holds a copy
    ASSERT_EQ(list.getProgressCount(), 1u);
    EXPECT_EQ(list.getProgress(0).getPercent(), 40u);
    EXPECT_EQ(list.toXML(),
              "<ProgressCollection> <Progress  type =\"6\" logicalDrive =\"2\" status =\"2\" percent =\"40\""
              " furtherInformation =\"0\" priority =\"2\" taskID =\"2147483647\" /> </ProgressCollection>");

    list.add(Progress(TASK_TYPE_CLEAR, 3, TASK_STATE_IN_PROGRESS, 1));
    // The writer gets the address of the pointer, so text is read only after the block has ended
    // the writer's life.
    char* text = newXmlText();
    {
        XmlWriter writer(&text);
        list.writeTo(&writer);
    }
    // writeTo puts the elements back to back, without the ProgressCollection tags and blanks that
    // toXML adds.
    EXPECT_EQ(std::string(text), list.getProgress(0).toXML() + list.getProgress(1).toXML());
    freeXmlText(text);

    ProgressCollection copy = list;
    EXPECT_EQ(copy, list);
    EXPECT_EQ(copy.getCollection().size(), 2u);
    // getProgress gives access to the stored element, so this changes copy. That list then differs
    // shows the two share no elements.
    copy.getProgress(1).setPercent(99);
    EXPECT_NE(copy, list);
    copy = list;
    copy.add(Progress());
    EXPECT_NE(copy, list);
}

}  // namespace
