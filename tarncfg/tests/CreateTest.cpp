// CREATE: the option grammar, the drive-count rules of the RAID levels, the spec it builds (name, init
// method, groups, chunk sizes from the members' free space), the controller limits, the confirmation and
// the wait for the clearing task.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/seam_control.h"
#include "tarncfg/CommandTexts.h"
#include "tarncfg/CreateCommand.h"
#include "tarncfg/tests/JournalLibrary.h"

namespace {

// Starts every expected standard output in these tests. The test bodies put it in front of the
// rest, so the case tables hold only what follows the controller count.
const std::string kCount = "Controllers found: 1\n";
// Ends at the question mark without a newline. What follows depends on the answer: a typed answer
// (y or n) is followed by a line break, while ENTER alone goes straight on to the next message.
// That is why the two declining cases differ by one "\n".
const std::string kQuestion =
    "Do you want to add a logical drive to the configuration?\n"
    "Press y, then ENTER to continue or press ENTER to abort: ?";
// The leading newline is what leaves a blank line when the text before it already ended its own
// line.
const std::string kDone = "\nCommand completed successfully.\n";
const std::string kAborted = "\nCommand aborted.\n";
// A rejected command line prints the whole usage text after one blank line. Cases with a message
// of their own put that message in front of this string.
const std::string kUsage = std::string("\n") + kUsageCreate;

// A Tarn controller with one SCSI channel:
//   0,0 1000000 sectors ready      0,1 900000 ready      0,2 2000000 ready
//   0,3 / 0,4 / 0,5 1000000 ready  0,6 hot spare         0,7 defunct
//   0,8 1000000 online, its first 500000 sectors used by logical drive 1 ("Device 1")
//   0,9 partitioned                0,10 100 sectors of free space   0,11 1500 sectors of free space
//   0,12 / 0,13 1000000 ready
// The controller reserves 64 sectors at the start and 1024 at the end of every drive.
struct CreateTree {
    // Held by raw pointers, and CreateTree has no destructor, so it frees nothing itself. The root
    // is handed to a JournalLibrary, and a setup function reaches the controller through the same
    // public fields to change limits, features or drives before the run.
    System* root = new System;
    LimitedTarnAdapter* controller = new LimitedTarnAdapter(0);

    CreateTree() {
        root->addChild(controller);
        auto* channel = new SCSIChannel(controller, 0, 7, SPEED_ULTRA320);
        controller->addChild(channel);
        // Creates a drive on channel 0 and returns it, so that a caller can hang a chunk on it in
        // the same expression, as is done for drive 0,8.
        auto add = [&](int id, uint32_t sectors, EnumPhysicalDeviceState state) {
            auto* drive = new TestHardDrive(controller, channel, id, sectors, state);
            channel->addChild(drive);
            return drive;
        };
        add(0, 1000000, PD_STATE_READY);
        add(1, 900000, PD_STATE_READY);
        add(2, 2000000, PD_STATE_READY);
        add(3, 1000000, PD_STATE_READY);
        add(4, 1000000, PD_STATE_READY);
        add(5, 1000000, PD_STATE_READY);
        add(6, 1000000, PD_STATE_HOT_SPARE);
        add(7, 1000000, PD_STATE_DEFUNCT);
        // The chunk covers sectors 64 up to 500064. With the last 1024 of 1000000 sectors
        // reserved, 998976 - 500064 = 498912 sectors remain free behind it, which is the extent
        // the MemberPartlyInUse case expects to be used.
        add(8, 1000000, PD_STATE_ONLINE)->addChild(new Chunk(0, 8, 64, 500000, 0, 0));
        add(9, 1000000, PD_STATE_PARTITIONED);
        // The two reserves are added to the wanted free space, so exactly 100 sectors remain. That
        // is less than one 128-sector unit and rounds down to nothing.
        add(10, 64 + 100 + 1024, PD_STATE_READY);
        // Leaves 1500 sectors, enough for eleven 128-sector units (1408) but below the 2048
        // sectors of one MiB. The drive passes the first rounding and fails only at the second.
        add(11, 64 + 1500 + 1024, PD_STATE_READY);
        add(12, 1000000, PD_STATE_READY);
        add(13, 1000000, PD_STATE_READY);
        // Its id is 0 while messages call it logical drive 1, because the printed number is the id
        // plus one. It takes the name "Device 1", so an unnamed new drive is expected to become
        // "Device 2" with id 1. Its single member also counts towards the configured drive limit.
        auto* existing = new TestLogicalDrive(controller, 0, LD_STATE_OKAY, RAID_LEVEL_1, 244, "Device 1");
        addMembers(existing, {{0, 8}});
        controller->addChild(existing);
    }
};

// Keeps the journal next to the tool's result, so a test can compare what was printed with what
// was asked of the library.
struct CreateRun {
    RunResult result;
    Journal journal;
};

// Runs one command line on a fresh tree. The defaults describe a confirmed creation that succeeds;
// a case overrides the input, the tree or the library's return code.
CreateRun runCreate(const std::vector<std::string>& words, const std::string& input = "y\n",
                    const std::function<void(CreateTree&)>& setup = {}, int createReturn = 0) {
    CreateTree tree;
    // The changes must be made before the tool runs, since CREATE judges the tree as it finds it.
    // An empty std::function is skipped here, because calling one would throw.
    if (setup) setup(tree);
    CreateRun run;
    // Must be set before runTool, as it decides how the library answers the create call.
    run.journal.createReturn = createReturn;
    // The library records into run.journal, which is therefore declared before the provider and is
    // read by the tests once the run is over.
    FakeProvider provider(new JournalLibrary(tree.root, run.journal));
    run.result = runTool(words, provider, input);
    return run;
}

// Supplies the four fixed words, program name included, so a case lists only what follows
// LOGICALDRIVE. The controller is given as 1 on the command line but appears as 0 in the journal's
// addresses. Cases that test the first words themselves spell out the full vector instead.
std::vector<std::string> createWords(std::initializer_list<const char*> rest) {
    std::vector<std::string> words{"tarncfg", "CREATE", "1", "LOGICALDRIVE"};
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
}

// ---- whole runs: output, exit code and whether the controller was asked to create ----

struct RunCase {
    const char* name;
    std::vector<std::string> words;
    // What the tool reads from standard input. It is empty where no question should be reached; a
    // question asked by mistake would show up in the compared output.
    std::string input;
    // 0 goes with completion, 1 with a usage error or a failed command, and 2 with an aborted
    // command, whether the user declined or a check stopped it.
    int exitCode;
    std::string out;  // after the controller count line
    // True when the create call was made, not when it succeeded: LibraryFailure expects true
    // together with exit code 1.
    bool created;
    // This and the next field have default values, so a case that needs the plain tree and a
    // successful create can stop after the flag above.
    std::function<void(CreateTree&)> setup = {};
    // The library's return code for the create call. 0 is success; the one failing case uses -5
    // and expects it to be reported as a refusal by the controller.
    int createReturn = 0;
};

class CreateRunTest : public testing::TestWithParam<RunCase> {};

// Compares the complete output, so blank lines and the order of messages count too. Standard error
// must be empty even for usage errors and failures, since those are printed on standard output.
TEST_P(CreateRunTest, OutputAndExitCode) {
    const RunCase& c = GetParam();
    CreateRun run = runCreate(c.words, c.input, c.setup, c.createReturn);
    EXPECT_EQ(run.result.exitCode, c.exitCode);
    EXPECT_EQ(run.result.out, kCount + c.out);
    EXPECT_EQ(run.result.err, "");
    // Looks only at the last journal entry, because without SYNC nothing is asked of the library
    // after the create. The address names controller 0 and leaves the rest unset, as the new drive
    // has no id yet. The emptiness test comes first because back() on an empty vector is
    // undefined.
    bool created = !run.journal.calls.empty() && run.journal.calls.back() == "create 0/-/-,-";
    EXPECT_EQ(created, c.created);
}

// Must stay below kQuestion and kDone: strings at namespace scope in one file are initialised in
// the order they are written. The middle "\n" is the line break that follows a typed answer.
const std::string kConfirmedOk = "\n" + kQuestion + "\n" + kDone;
// The message brings its own final newline, and kAborted then adds the blank line. A message that
// ends in two newlines, such as those of the controller limits, therefore shows two blank lines.
std::string abortedWith(const std::string& message) { return "\n" + message + kAborted; }

// Where several checks could object to one command, the expected message also fixes which of them
// comes first. A 16-character name is refused for its length before it is compared with existing
// names, and a busy or unready member is reported before the confirmation is asked.
INSTANTIATE_TEST_SUITE_P(
    Create, CreateRunTest,
    testing::Values(
        RunCase{"Raid5Confirmed", createWords({"MAX", "5", "0,0", "0,1", "0,2"}), "y\n", 0, kConfirmedOk, true},
        RunCase{"MaxInAnyCase", createWords({"max", "5", "0,0", "0,1", "0,2"}), "Y\n", 0, kConfirmedOk, true},
        RunCase{"PairsAsTwoWords", createWords({"MAX", "1", "0", "0", "0", "1"}), "y\n", 0, kConfirmedOk, true},
        RunCase{"Noprompt", createWords({"MAX", "5", "0,0", "0,1", "0,2", "noprompt"}), "", 0, "\n" + kDone, true},
        RunCase{"EnterAloneDeclines", createWords({"MAX", "5", "0,0", "0,1", "0,2"}), "\n", 2,
                "\n" + kQuestion + kAborted, false},
        RunCase{"OtherAnswerDeclines", createWords({"MAX", "5", "0,0", "0,1", "0,2"}), "n\n", 2,
                "\n" + kQuestion + "\n" + kAborted, false},
        RunCase{"LibraryFailure", createWords({"MAX", "5", "0,0", "0,1", "0,2", "noprompt"}), "", 1,
                "\nCreating the logical drive failed: the controller refused it (status 00h).\nNothing was "
                "changed.\n\nCommand failed.\n",
                true, {}, -5},
        // Sizes other than MAX, and grammar errors.
        RunCase{"NumericSize", createWords({"100", "5", "0,0", "0,1", "0,2"}), "", 1, kUsage, false},
        RunCase{"ZeroSize", createWords({"0", "5", "0,0", "0,1", "0,2"}), "", 1, kUsage, false},
        RunCase{"NoSize", createWords({}), "", 1, kUsage, false},
        RunCase{"NotLogicalDrive", {"tarncfg", "CREATE", "1", "ARRAY", "MAX", "1", "0,0", "0,1"}, "", 1, kUsage, false},
        RunCase{"TooFewWords", {"tarncfg", "CREATE"}, "", 1, kUsage, false},
        RunCase{"NoLogicalDriveWord", {"tarncfg", "CREATE", "1"}, "", 1, kUsage, false},
        RunCase{"UnknownRaidWord", createWords({"MAX", "4", "0,0", "0,1", "0,2"}), "", 1, kUsage, false},
        RunCase{"NoDriveList", createWords({"MAX", "5"}), "", 1, kUsage, false},
        RunCase{"LoneChannelWord", createWords({"MAX", "1", "0,0", "0"}), "", 1, kUsage, false},
        RunCase{"DriveWordNotANumber", createWords({"MAX", "1", "0,0", "0,x"}), "", 1, kUsage, false},
        // A pair with an empty number names no drive (not 0,1 or 0,0).
        RunCase{"EmptyChannelNumber", createWords({"MAX", "1", ",1", "0,2"}), "", 1, kUsage, false},
        RunCase{"EmptyDeviceNumber", createWords({"MAX", "1", "0,", "0,2"}), "", 1, kUsage, false},
        RunCase{"StripeSizeNotAPowerOfTwo", createWords({"STRIPESIZE", "48", "MAX", "1", "0,0", "0,1"}), "", 1,
                kUsage, false},
        RunCase{"StripeSizeAboveController", createWords({"STRIPESIZE", "512", "MAX", "1", "0,0", "0,1"}), "", 1,
                kUsage, false},
        RunCase{"StripeSizeBelowController", createWords({"STRIPESIZE", "8", "MAX", "1", "0,0", "0,1"}), "", 1,
                kUsage, false},
        RunCase{"StripeSizeMissing", createWords({"STRIPESIZE"}), "", 1, kUsage, false},
        RunCase{"LegsBelowTwo", createWords({"legs", "1", "MAX", "50", "0,0", "0,1", "0,2"}), "", 1, kUsage, false},
        RunCase{"NameTwice", createWords({"name", "a", "name", "b", "MAX", "1", "0,0", "0,1"}), "", 1, kUsage, false},
        RunCase{"OptionsOutOfOrder", createWords({"INIT_METHOD", "quick", "name", "a", "MAX", "1", "0,0", "0,1"}), "",
                1, kUsage, false},
        RunCase{"BadController", {"tarncfg", "CREATE", "x", "LOGICALDRIVE"}, "", 1, kUsage, false},
        // Name, priority and method words with their own messages.
        // The controller keeps 15 characters: a 16th would be cut off, not stored.
        RunCase{"NameOf17", createWords({"name", "ABCDEFGHIJKLMNOPQ", "MAX", "1", "0,0", "0,1"}), "", 1,
                "\nLogical Drive name must be less than 16 characters\n" + kUsage, false},
        RunCase{"NameOf16", createWords({"name", "ABCDEFGHIJKLMNOP", "MAX", "1", "0,0", "0,1"}), "", 1,
                "\nLogical Drive name must be less than 16 characters\n" + kUsage, false},
        RunCase{"NameOf15", createWords({"name", "ABCDEFGHIJKLMNO", "MAX", "1", "0,0", "0,1"}), "y\n", 0,
                kConfirmedOk, true},
        // Two names that would have been stored alike once cut: the second is refused for its length, not
        // taken as a second drive of the same name.
        RunCase{"NameThatWouldBeCutToAnExistingOne",
                createWords({"name", "ABCDEFGHIJKLMNOQ", "MAX", "1", "0,0", "0,1"}), "", 1,
                "\nLogical Drive name must be less than 16 characters\n" + kUsage, false,
                [](CreateTree& t) {
                    // Holds the first 15 characters of the requested 16-character name, so a
                    // comparison made after cutting would find a match and give the wrong message.
                    t.controller->addChild(new TestLogicalDrive(t.controller, 1, LD_STATE_OKAY, RAID_LEVEL_1, 244,
                                                                "ABCDEFGHIJKLMNO"));
                }},
        RunCase{"NameOf15TakenInOtherCase", createWords({"name", "abcdefghijklmno", "MAX", "1", "0,0", "0,1"}), "", 1,
                "\nThere exists another logical drive with that name.\n" + kUsage, false,
                [](CreateTree& t) {
                    // Here the requested name has 15 letters and passes the length check, so only
                    // the comparison, which ignores case, can refuse it.
                    t.controller->addChild(new TestLogicalDrive(t.controller, 1, LD_STATE_OKAY, RAID_LEVEL_1, 244,
                                                                "ABCDEFGHIJKLMNO"));
                }},
        RunCase{"NameTakenInOtherCase", createWords({"name", "DEVICE 1", "MAX", "1", "0,0", "0,1"}), "", 1,
                "\nThere exists another logical drive with that name.\n" + kUsage, false},
        RunCase{"NameWithControlCharacter", createWords({"name", "a\tb", "MAX", "1", "0,0", "0,1"}), "", 1,
                "\nOne or more characters in the logical drive name is invalid.\n\n" + kUsage, false},
        RunCase{"NameWithHighByte", createWords({"name", "caf\xc3\xa9", "MAX", "1", "0,0", "0,1"}), "", 1,
                "\nOne or more characters in the logical drive name is invalid.\n\n" + kUsage, false},
        RunCase{"NameMissing", createWords({"name"}), "", 1, kUsage, false},
        RunCase{"BadPriority", createWords({"INIT_PRIORITY", "urgent", "MAX", "1", "0,0", "0,1"}), "", 1,
                "\nInvalid Initialization Priority Input.\nValid inputs are HIGH, MED, or LOW.\n\n" + kUsage, false},
        RunCase{"BadMethod", createWords({"INIT_METHOD", "slow", "MAX", "1", "0,0", "0,1"}), "", 1,
                "\nInvalid Initialization Method input.\nValid inputs are NORMAL,CLEAR, or QUICK\n\n" + kUsage, false},
        RunCase{"DriveTwice", createWords({"MAX", "5", "0,0", "0,1", "0", "1"}), "", 2,
                "\nCannot use a drive multiple times in one logical drive!\n\n" + kAborted, false},
        // Checks of the drive counts and of the members.
        RunCase{"Raid5WithTwoDrives", createWords({"MAX", "5", "0,0", "0,1"}), "", 2,
                abortedWith("Incorrect number of disks for the requested RAID type.\n"), false},
        RunCase{"Raid10WithFiveDrives", createWords({"MAX", "10", "0,0", "0,1", "0,2", "0,3", "0,4"}), "", 2,
                abortedWith("Incorrect number of disks for the requested RAID type.\n"), false},
        RunCase{"Raid10WithFourDrives", createWords({"MAX", "10", "0,0", "0,1", "0,2", "0,3"}), "y\n", 0,
                kConfirmedOk, true},
        RunCase{"Raid0WithOneDrive", createWords({"MAX", "0", "0,0"}), "", 2,
                abortedWith("Incorrect number of disks for the requested RAID type.\n"), false},
        RunCase{"Raid50NotAMultipleOfLegs", createWords({"legs", "2", "MAX", "50", "0,0", "0,1", "0,2", "0,3", "0,4",
                                                         "0,5", "0,8"}),
                "", 2, abortedWith("Incorrect number of disks for the requested RAID type.\n"), false},
        RunCase{"Raid60ThreePerLeg", createWords({"MAX", "60", "0,0", "0,1", "0,2", "0,3", "0,4", "0,5"}), "", 2,
                abortedWith("Incorrect number of disks for the requested RAID type.\n"), false},
        RunCase{"HotSpareMember", createWords({"MAX", "1", "0,0", "0,6"}), "", 2,
                abortedWith("A selected hard drive is not available for use.\n"), false},
        RunCase{"DefunctMember", createWords({"MAX", "1", "0,7", "0,0"}), "", 2,
                abortedWith("A selected hard drive is not available for use.\n"), false},
        RunCase{"PartitionedMember", createWords({"MAX", "1", "0,0", "0,9"}), "", 2,
                abortedWith("A selected hard drive is not available for use.\n"), false},
        // A Tarn controller takes whole ready drives only: the drive and its logical drive are named before
        // anything is sent.
        RunCase{"MemberOfAnotherLogicalDrive", createWords({"MAX", "1", "0,0", "0,8"}), "", 2,
                abortedWith("Drive 0,8 is in use by logical drive 1.\n"), false},
        RunCase{"MemberOfAnotherLogicalDriveInTwoWords", createWords({"MAX", "5", "0,0", "0,1", "0", "8"}), "", 2,
                abortedWith("Drive 0,8 is in use by logical drive 1.\n"), false},
        RunCase{"MissingMember", createWords({"MAX", "1", "0,0", "0,42"}), "", 2,
                abortedWith("A selected hard drive is not available for use.\n"), false},
        RunCase{"MemberWithoutSpace", createWords({"MAX", "1", "0,0", "0,10"}), "", 2,
                abortedWith("Not enough available space.\n"), false},
        // 1500 free sectors round to 1408, which holds no whole MiB: no chunk of zero blocks is sent.
        RunCase{"MemberUnderOneMiB", createWords({"MAX", "1", "0,0", "0,11"}), "", 2,
                abortedWith("Not enough available space.\n"), false},
        RunCase{"MixedInterfacesWhereTheToolChecks", createWords({"MAX", "1", "0,0", "0,1"}), "", 2,
                abortedWith("Cannot mix physical drive interface types (SAS, SATA) within a logical drive.\n"), false,
                [](CreateTree& t) {
                    // With this feature at 0 a different check answers first: the absent drive
                    // 0,42 gets the drive-count message, where the unchanged tree gives the
                    // message about availability.
                    t.controller->setFeature(FeatureEnum(41), 0);
                    // The address is controller 0, channel 0, device 1. The cast is unchecked, so
                    // it must name a physical drive that CreateTree has added.
                    auto* drive = static_cast<PhysicalDevice*>(
                        t.root->getObject(Addr(0, Addr::kUnset, Addr::kUnset, 0, 1)));
                    // Only 0,1 is changed. Drive 0,0 keeps the interface type it was built with,
                    // so the two members of the requested mirror differ.
                    drive->setInterfaceType(CHANNEL_TYPE_SAS);
                }},
        RunCase{"MissingMemberWhereTheToolChecks", createWords({"MAX", "1", "0,0", "0,42"}), "", 2,
                abortedWith("Incorrect number of disks for the requested RAID type.\n"), false,
                [](CreateTree& t) { t.controller->setFeature(FeatureEnum(41), 0); }},
        // Controller limits.
        RunCase{"LogicalDriveLimit", createWords({"MAX", "1", "0,0", "0,1"}), "", 2,
                abortedWith("Cannot create another logical drive. Logical drive limit reached.\n\n"), false,
                [](CreateTree& t) { t.controller->setLimit(LIMIT_MAX_ARRAYS, 1); }},
        RunCase{"ConfiguredDriveLimit", createWords({"MAX", "1", "0,0", "0,1"}), "", 2,
                abortedWith("Cannot create another logical drive. Configured drive limit reached.\n\n"), false,
                [](CreateTree& t) { t.controller->setMaxMembers(2); }},
        RunCase{"ConfiguredDriveLimitJustHolds", createWords({"MAX", "1", "0,0", "0,1"}), "y\n", 0, kConfirmedOk,
                true, [](CreateTree& t) { t.controller->setMaxMembers(3); }},
        RunCase{"SimpleVolumeNotOffered", createWords({"MAX", "volume", "0,0"}), "", 2,
                abortedWith("Cannot create another logical drive. Configured drive limit reached.\n\n"), false,
                [](CreateTree& t) { t.controller->setFeature(featSimpleVolume, 0); }},
        RunCase{"SimpleVolumeIgnoresArrayLimit", createWords({"MAX", "VOLUME", "0,0"}), "y\n", 0, kConfirmedOk,
                true, [](CreateTree& t) { t.controller->setLimit(LIMIT_MAX_ARRAYS, 1); }}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// ---- the spec handed to the controller ----

struct ChunkExpect {
    // Members are expected in the order they were given on the command line, not sorted by
    // address: "0,8 0,0" must give 0,8 first.
    uint32_t channel, device;
    // Both are in sectors. The start is the first free sector of that drive, so it can differ
    // between members, while the block count is the same for all members of one logical drive.
    uint64_t start, blocks;
    // The leg the member belongs to, filled in list order. With six drives and two legs, list
    // positions 0 to 2 get group 0 and positions 3 to 5 get group 1. Levels without legs use 0
    // throughout.
    uint32_t group;
};

struct SpecCase {
    const char* name;
    std::vector<std::string> words;
    const char* specName;
    EnumRaidLevel level;
    // Without STRIPESIZE the cases on the Tarn controller expect 64. The case that turns
    // tarnFamily off expects STRIPE_SIZE_DEFAULT instead.
    int stripe;
    // In these cases NORMAL gives 0, CLEAR 1 and QUICK 2. Without a method word, redundant levels
    // get 1, or 2 with NOINIT, and RAID 0 and the simple volume get 3. A method word wins over
    // both NOINIT and the level's own value.
    int initMethod;
    // LOW gives 0, MED 1 and HIGH 2. Leaving the option out is the same as HIGH.
    int priority;
    std::vector<ChunkExpect> chunks;
    std::function<void(CreateTree&)> setup = {};
};

class CreateSpecTest : public testing::TestWithParam<SpecCase> {};

// Checks the spec as the library received it, which the printed output does not show.
TEST_P(CreateSpecTest, SpecSentToTheController) {
    const SpecCase& c = GetParam();
    std::vector<std::string> words = c.words;
    // Added here for every case, so the tables need no answer to the question and the input can
    // stay empty.
    words.push_back("noprompt");
    CreateRun run = runCreate(words, "", c.setup);
    // Stops the test on failure: without a successful run the recorded spec says nothing, and
    // comparing it would only add misleading errors.
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
    const LogicalDriveSpec& spec = run.journal.created;
    EXPECT_STREQ(spec.getName(), c.specName);
    EXPECT_EQ(spec.raidLevel, c.level);
    EXPECT_EQ(int(spec.stripeSize), c.stripe);
    EXPECT_EQ(spec.initMethod, c.initMethod);
    EXPECT_EQ(spec.taskPriority, c.priority);
    // An assertion rather than an expectation, because the loop below indexes both lists by the
    // expected count.
    ASSERT_EQ(spec.getChunkCount(), c.chunks.size());
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        const ChunkSpec& chunk = spec.getChunk(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(chunk.getChannelID(), c.chunks[i].channel);
        EXPECT_EQ(chunk.getDeviceID(), c.chunks[i].device);
        // The logical drive does not exist yet, so its id is left for the controller to assign.
        EXPECT_EQ(chunk.getLogicalDriveID(), ChunkSpec::kUnset);
        EXPECT_EQ(chunk.getStartBlock(), c.chunks[i].start);
        EXPECT_EQ(chunk.getNumBlocks(), c.chunks[i].blocks);
        EXPECT_EQ(chunk.getGroupNum(), c.chunks[i].group);
    }
}

// Free space: 0,0 998912 sectors, 0,1 898912 (898816 in whole 128-sector units), 0,2 1998912, all from
// sector 64; 0,8 498912 from sector 500064. 898816 sectors hold 438 whole MiB (897024 sectors).
constexpr uint64_t kSmallest01 = 897024;

// The smallest member's free space sets the size for all: it is rounded down to 128 sectors, then
// to whole MiB of 2048 sectors. For 0,0 with 0,2 the smaller is 998912, which holds 487 whole MiB,
// or 997376 sectors. For 0,8 it is 498912, then 498816, then 243 MiB or 497664. Adding 0,1 to a
// list brings every chunk down to kSmallest01.
INSTANTIATE_TEST_SUITE_P(
    Create, CreateSpecTest,
    testing::Values(
        SpecCase{"Raid5NextFreeName", createWords({"MAX", "5", "0,0", "0,1", "0,2"}), "Device 2", RAID_LEVEL_5, 64, 1,
                 2, {{0, 0, 64, kSmallest01, 0}, {0, 1, 64, kSmallest01, 0}, {0, 2, 64, kSmallest01, 0}}},
        // On a controller whose drives may hold chunks of several logical drives, the existing drive's chunk
        // moves the free extent of 0,8 behind it.
        SpecCase{"MemberPartlyInUse",
                 createWords({"name", "Mirror", "MAX", "1", "0,8", "0,0"}),
                 "Mirror",
                 RAID_LEVEL_1,
                 STRIPE_SIZE_DEFAULT,
                 1,
                 2,
                 {{0, 8, 500064, 497664, 0}, {0, 0, 64, 497664, 0}},
                 [](CreateTree& t) { t.controller->tarnFamily = false; }},
        SpecCase{"NoinitRaid5", createWords({"NOINIT", "MAX", "5", "0,0", "0,1", "0,2"}), "Device 2", RAID_LEVEL_5,
                 64, 2, 2, {{0, 0, 64, kSmallest01, 0}, {0, 1, 64, kSmallest01, 0}, {0, 2, 64, kSmallest01, 0}}},
        SpecCase{"Raid0IsNeverInitialised", createWords({"MAX", "0", "0,0", "0,2"}), "Device 2", RAID_LEVEL_0, 64, 3,
                 2, {{0, 0, 64, 997376, 0}, {0, 2, 64, 997376, 0}}},
        SpecCase{"SimpleVolumeIsNeverInitialised", createWords({"MAX", "volume", "0,2"}), "Device 2",
                 RAID_LEVEL_SIMPLE_VOLUME, 64, 3, 2, {{0, 2, 64, 1998848, 0}}},
        SpecCase{"MethodWordOverridesRaid0", createWords({"INIT_METHOD", "NORMAL", "MAX", "0", "0,0", "0,2"}),
                 "Device 2", RAID_LEVEL_0, 64, 0, 2, {{0, 0, 64, 997376, 0}, {0, 2, 64, 997376, 0}}},
        SpecCase{"MethodWordOverridesNoinit",
                 createWords({"NOINIT", "name", "n", "INIT_PRIORITY", "low", "INIT_METHOD", "normal", "MAX", "1", "0,0",
                              "0,2"}),
                 "n", RAID_LEVEL_1, 64, 0, 0, {{0, 0, 64, 997376, 0}, {0, 2, 64, 997376, 0}}},
        SpecCase{"QuickAndMedium", createWords({"INIT_PRIORITY", "MED", "INIT_METHOD", "quick", "MAX", "1", "0,0",
                                                "0,2"}),
                 "Device 2", RAID_LEVEL_1, 64, 2, 1, {{0, 0, 64, 997376, 0}, {0, 2, 64, 997376, 0}}},
        SpecCase{"ClearAndHigh", createWords({"INIT_PRIORITY", "high", "INIT_METHOD", "Clear", "MAX", "1", "0,0",
                                              "0,2"}),
                 "Device 2", RAID_LEVEL_1, 64, 1, 2, {{0, 0, 64, 997376, 0}, {0, 2, 64, 997376, 0}}},
        SpecCase{"StripeSizeAndOptionsInAnyOrder",
                 createWords({"SYNC", "stripesize", "32", "newarray", "MAX", "1E", "0,0", "0,2", "0,3"}), "Device 2",
                 RAID_LEVEL_1E, 32, 1, 2,
                 {{0, 0, 64, 997376, 0}, {0, 2, 64, 997376, 0}, {0, 3, 64, 997376, 0}}},
        SpecCase{"Raid50GroupsInListOrder",
                 createWords({"legs", "2", "MAX", "50", "0,0", "0,2", "0,3", "0,4", "0,5", "0,12"}), "Device 2",
                 RAID_LEVEL_50, 64, 1, 2,
                 {{0, 0, 64, 997376, 0},
                  {0, 2, 64, 997376, 0},
                  {0, 3, 64, 997376, 0},
                  {0, 4, 64, 997376, 1},
                  {0, 5, 64, 997376, 1},
                  {0, 12, 64, 997376, 1}}},
        // Leading options may follow the legs.
        SpecCase{"Raid60LegsThenOptions",
                 createWords({"legs", "2", "NOINIT", "MAX", "60", "0,0", "0,2", "0,3", "0,4", "0,5", "0,1", "0,12",
                              "0,13"}),
                 "Device 2", RAID_LEVEL_60, 64, 2, 2,
                 {{0, 0, 64, kSmallest01, 0},
                  {0, 2, 64, kSmallest01, 0},
                  {0, 3, 64, kSmallest01, 0},
                  {0, 4, 64, kSmallest01, 0},
                  {0, 5, 64, kSmallest01, 1},
                  {0, 1, 64, kSmallest01, 1},
                  {0, 12, 64, kSmallest01, 1},
                  {0, 13, 64, kSmallest01, 1}}}),
    [](const testing::TestParamInfo<SpecCase>& info) { return std::string(info.param.name); });

// ---- SYNC: waiting for the new drive's own clearing task ----

class CreateSync : public testing::Test {
protected:
    // With the virtual clock a wait of hours finishes at once, and the slept time is added up so
    // that the tests can compare it exactly.
    void SetUp() override {
        stor::seam::useVirtualClock();
        stor::seam::resetSleepTotal();
    }
    // The clock choice outlives the test object, so it is put back for whatever test runs next in
    // the same process.
    void TearDown() override { stor::seam::useRealClock(); }
};

// A clear that is still running. A default-constructed Progress stands for no task and is what
// lets the wait end.
Progress clearAt(uint32_t percent) { return Progress(TASK_TYPE_CLEAR, 1, TASK_STATE_IN_PROGRESS, percent); }

// Both limits are taken from the command itself, so the expected sleep times follow when they are
// changed. The "120 minutes" in the expected messages is written out and would have to be changed
// by hand.
constexpr uint64_t kPoll = CreateCommand::kSyncPollMs;
constexpr uint64_t kStall = CreateCommand::kSyncStallLimitMs;
// Used where SYNC gives up. The exit code is then 1 although the logical drive exists, so the
// message has to say first that the creation itself worked.
const std::string kCreated = "\n\nThe logical drive was created, but ";

// Each case scripts what successive progress reads return, then checks the message, the exact time
// slept, the number of reads and the address they name.
TEST_F(CreateSync, WaitsOnTheNewDrivesOwnClearThroughTheLibrary) {
    struct Case {
        const char* name;
        // An empty list means no task at all. Because the last entry repeats, a list that ends in
        // a running clear never finishes and has to end in the stall limit.
        std::vector<Progress> tasks;  // the new drive's reads; the last one repeats
        int tasksReturn;
        // False keeps the new drive from being shown after the create. There is then no drive to
        // ask about, and the wait must fail without a single read.
        bool showCreated;
        int exitCode;
        uint64_t sleptMs;
        std::string out;  // after the controller count
    };
    std::vector<Progress> slowButMoving;
    // A thousand reads at each percentage, at one read every 5 seconds, make 5000 seconds per
    // percent. That is below the 7200 seconds of the stall limit, while the whole clear takes
    // 15000 seconds, well above it. Only a limit that starts afresh with each change of percentage
    // lets this case pass.
    for (uint32_t percent : {1u, 2u, 3u}) slowButMoving.insert(slowButMoving.end(), 1000, clearAt(percent));
    // Without this entry the last read would repeat at 3 percent and the case would end as a
    // stall.
    slowButMoving.push_back(Progress());
    // The stall time runs from the first read that showed the current percentage. In
    // StalledAfterMoving the value 2 is first seen after one poll, hence kPoll + kStall, while
    // Stalled sees 30 on its first read and gives up after kStall alone. The failing read and the
    // undisplayed drive give up at once, without sleeping.
    const Case cases[] = {
        {"NoTask", {}, 0, true, 0, 0, "\n" + kDone},
        {"ClearForTwoRounds", {clearAt(10), clearAt(20), Progress()}, 0, true, 0, 2 * kPoll, "\n" + kDone},
        {"OtherTasksDoNotHold", {Progress(TASK_TYPE_REBUILD, 1, TASK_STATE_IN_PROGRESS, 5)}, 0, true, 0, 0,
         "\n" + kDone},
        // A clear that moves a percent every 5000 seconds is followed for longer than the stall limit.
        {"SlowButMoving", slowButMoving, 0, true, 0, 3000 * kPoll, "\n" + kDone},
        {"Stalled", {clearAt(30)}, 0, true, 1, kStall,
         kCreated + "its initialization has stayed at 30 percent for 120 minutes. No longer waiting for it.\n" +
             "\nCommand failed.\n"},
        {"StalledAfterMoving", {clearAt(1), clearAt(2), clearAt(2)}, 0, true, 1, kPoll + kStall,
         kCreated + "its initialization has stayed at 2 percent for 120 minutes. No longer waiting for it.\n" +
             "\nCommand failed.\n"},
        {"ReadFails", {clearAt(30)}, -5, true, 1, 0,
         kCreated + "the progress of its initialization cannot be read: the controller refused it (status 00h).\n"
                    "\nCommand failed.\n"},
        {"NewDriveNotShown", {clearAt(30)}, 0, false, 1, 0,
         kCreated + "the controller does not show it: its initialization cannot be followed.\n"
                    "\nCommand failed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, not once per case, so the total has to be cleared
        // here or each case would include the sleep of those before it.
        stor::seam::resetSleepTotal();
        // A new tree and journal for each case keep a drive created in one from changing the next
        // drive's id or name.
        CreateTree tree;
        // A task of another logical drive that never ends must not hold the wait.
        tree.controller->script.assign(100000, {TASK_STATE_IN_PROGRESS, TASK_TYPE_CLEAR});
        CreateRun run;
        // The script and its return code must be in place before runTool, since the reads happen
        // inside that call.
        run.journal.tasks.assign(c.tasks.begin(), c.tasks.end());
        run.journal.tasksReturn = c.tasksReturn;
        run.journal.showCreated = c.showCreated;
        FakeProvider provider(new JournalLibrary(tree.root, run.journal));
        run.result = runTool(createWords({"SYNC", "MAX", "1", "0,0", "0,2", "noprompt"}), provider, "");
        EXPECT_EQ(run.result.exitCode, c.exitCode);
        EXPECT_EQ(run.result.out, kCount + c.out);
        EXPECT_EQ(stor::seam::sleepTotal(), c.sleptMs);
        // Every read names the new drive (id 1, after the existing "Device 1").
        size_t reads = 0;
        // The journal also holds the other library calls, such as the create, so only entries that
        // begin with "tasks " are counted.
        for (const std::string& call : run.journal.calls) {
            if (call.rfind("tasks ", 0) != 0) continue;
            ++reads;
            EXPECT_EQ(call, "tasks 0/1/-,-");
        }
        // One read comes before the first sleep and one after each sleep. Two polls of sleep
        // therefore mean three reads, and a failure on the first read means one read with no
        // sleep.
        EXPECT_EQ(reads, c.showCreated ? c.sleptMs / kPoll + 1 : 0u);
    }
}

// A running clear is scripted on the controller, so a wait started without SYNC would show as
// slept time or as a further journal entry.
TEST_F(CreateSync, WithoutSyncNothingIsRead) {
    CreateRun run = runCreate(createWords({"MAX", "1", "0,0", "0,2", "noprompt"}), "", [](CreateTree& t) {
        t.controller->script.assign({{TASK_STATE_IN_PROGRESS, TASK_TYPE_CLEAR}});
    });
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(stor::seam::sleepTotal(), 0u);
    // The full list is compared: one rebuild before the create, and no progress read after it.
    EXPECT_EQ(run.journal.calls, (std::vector<std::string>{"rebuild", "create 0/-/-,-"}));
}

// Tracing is switched on by the program name in the first word, so this case writes its words out
// instead of using createWords. It runs on the real clock, which costs no time because the journal
// has no task and SYNC ends at its first read.
TEST(Create, TraceModeShowsTheSizing) {
    CreateRun run = runCreate({"tarncfg-debug1", "CREATE", "1", "LOGICALDRIVE", "SYNC", "MAX", "1", "0,0", "0,1",
                               "noprompt"},
                              "");
    EXPECT_EQ(run.result.exitCode, 0);
    // Standard output shows each member's raw free space, then the smallest after each rounding:
    // 898912 becomes 898816 in 128-sector units and 897024 in whole MiB.
    EXPECT_EQ(run.result.out, kCount + "\n" +
                                  "start sector=64\nnum sectors=998912\n"
                                  "start sector=64\nnum sectors=898912\n"
                                  "maxchunksize = 898816\nchunksize = 897024\n" +
                                  kDone);
    const std::string& err = run.result.err;
    // The same sizes in hexadecimal: 0xDB700 is 898816, 0x1B6E00 is twice that for the two
    // members, and 0xDB000 is 897024. Only the beginning of the text is compared, so further trace
    // lines may follow.
    EXPECT_EQ(err.rfind("CREATE: EXECUTING\n"
                        "size=0x0, chunksize=0xDB700, ch*drives=0x1B6E00\n"
                        "aligned chunksize=0xDB000\n",
                        0),
              0u)
        << err;
    // Searched for anywhere, as other lines may come before it. It names the new drive's id 1, and
    // the zero status and type are what the wait reads when there is no task.
    EXPECT_NE(err.find("sync set\nld=1, status=0, type=0\nreturns: 0\n"), std::string::npos) << err;
}

}  // namespace
