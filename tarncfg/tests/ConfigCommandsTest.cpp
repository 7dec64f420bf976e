// BACKUP, RESTORE, SETCONFIG, DELETE and GETXML: their grammar, the backup file, the controller operations
// they send (and those they must not send), their messages and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tarncfg/CommandTexts.h"
#include "tarncfg/ConfigCommands.h"
#include "tarncfg/tests/JournalLibrary.h"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

const std::string kCount = "Controllers found: 1\n";
const std::string kDone = "\nCommand completed successfully.\n";
const std::string kAborted = "\nCommand aborted.\n";
const std::string kFailed = "\nCommand failed.\n";
const std::string kPrompt = "Press y, then ENTER to continue or press ENTER to abort: ?";
const std::string kWipe =
    "WARNING: All data and partitions on all configured logical drives will be lost!\nDo you wish to continue?\n";
const std::string kDeleteQuestion = "All data in the logical drive will be lost.  Delete the logical drive?\n";

// Controller 1: hard drives 0,0 and 0,1 online, 0,2 hot spare, 0,3 ready, 0,4 defunct; logical drive 1
// "Data" (RAID 1 on 0,0 0,1) and logical drive 2 as the test makes it (by default a plain RAID 0).
using SecondDrive = std::function<LogicalDrive*(Adapter*)>;

System* buildConfigTree(const SecondDrive& second) {
    auto* root = new System;
    auto* controller = new LimitedTarnAdapter(0);
    root->addChild(controller);
    auto* channel = new SCSIChannel(controller, 0, 7, SPEED_ULTRA320);
    controller->addChild(channel);
    const EnumPhysicalDeviceState states[] = {PD_STATE_ONLINE, PD_STATE_ONLINE, PD_STATE_HOT_SPARE, PD_STATE_READY,
                                              PD_STATE_DEFUNCT};
    for (int id = 0; id < 5; ++id) channel->addChild(new TestHardDrive(controller, channel, id, 1000000, states[id]));
    auto* data = new TestLogicalDrive(controller, 0, LD_STATE_OKAY, RAID_LEVEL_1, 480, "Data");
    addMembers(data, {{0, 0}, {0, 1}});
    controller->addChild(data);
    controller->addChild(second ? second(controller)
                                : new MountedLogicalDrive(controller, 1, LD_STATE_OKAY, RAID_LEVEL_0, "Scratch",
                                                          "none", false));
    return root;
}

struct ConfigRun {
    RunResult result;
    Journal journal;
};

ConfigRun runConfig(const std::vector<std::string>& words, const std::string& input = "",
              const std::function<void(Journal&)>& setup = {}, const SecondDrive& second = {},
              const std::string& xml = "") {
    ConfigRun run;
    if (setup) setup(run.journal);
    auto* library = new JournalLibrary(buildConfigTree(second), run.journal);
    library->xmlText = xml;
    FakeProvider provider(library);
    run.result = runTool(words, provider, input);
    return run;
}

// A fresh folder per test, under the test's own machine root when there is one.
class ConfigFiles : public testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("STOR_ROOT");
        fs::path parent = base ? fs::path(base) : fs::temp_directory_path();
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = parent / (std::string("tarncfg-config-") + info->test_suite_name() + "-" + info->name() + "-" +
                         std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::string writeFile(const char* name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    static std::string readFile(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

// The operations of a reset of the standard tree: stop and delete both logical drives, rebuild, return the
// four drives that are not ready to ready.
const Calls kResetCalls = {
    "abort 0/0/-,- task 0", "delete 0/0/-,-", "abort 0/1/-,- task 0", "delete 0/1/-,-", "rebuild",
    "state 0/-/0,0=0",      "state 0/-/0,1=0", "state 0/-/0,2=0",      "state 0/-/0,4=0",
};

Calls after(const Calls& head, const Calls& tail) {
    Calls all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// ---- grammar ----

struct GrammarCase {
    const char* name;
    std::vector<std::string> words;
    std::string out;  // after the controller count line
    std::string err;
};

class ConfigGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(ConfigGrammar, RefusedWithoutTouchingTheController) {
    const GrammarCase& c = GetParam();
    ConfigRun run = runConfig(c.words, "y\n");
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_EQ(run.result.out, kCount + c.out);
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(run.journal.calls, Calls{"rebuild"});
}

const std::string kInvalidController = "Invalid controller number.\n";

INSTANTIATE_TEST_SUITE_P(
    Config, ConfigGrammar,
    testing::Values(
        GrammarCase{"BackupWithoutFile", {"tarncfg", "BACKUP", "1"}, std::string("\n") + kUsageBackup, ""},
        GrammarCase{"BackupTwoFiles", {"tarncfg", "backup", "1", "a", "b"}, std::string("\n") + kUsageBackup, ""},
        GrammarCase{"BackupNoController", {"tarncfg", "BACKUP"}, std::string("\n") + kUsageBackup, ""},
        GrammarCase{"BackupUnknownController", {"tarncfg", "BACKUP", "9", "f"}, "", kInvalidController},
        GrammarCase{"BackupControllerNotANumber", {"tarncfg", "BACKUP", "one", "f"}, std::string("\n") + kUsageBackup,
                    ""},
        GrammarCase{"RestoreWithoutFile", {"tarncfg", "RESTORE", "1"}, std::string("\n") + kUsageRestore, ""},
        GrammarCase{"RestoreUnknownController", {"tarncfg", "RESTORE", "2", "f"}, "", kInvalidController},
        GrammarCase{"SetConfigOtherWord", {"tarncfg", "SETCONFIG", "1", "RESET"}, std::string("\n") + kUsageSetConfig,
                    ""},
        GrammarCase{"SetConfigWithoutWord", {"tarncfg", "SETCONFIG", "1"}, std::string("\n") + kUsageSetConfig, ""},
        GrammarCase{"SetConfigExtraWord", {"tarncfg", "SETCONFIG", "1", "DEFAULT", "x"},
                    std::string("\n") + kUsageSetConfig, ""},
        GrammarCase{"DeleteWithoutNumber", {"tarncfg", "DELETE", "1", "LOGICALDRIVE"},
                    std::string("\n") + kUsageDelete, ""},
        GrammarCase{"DeleteNumberNotANumber", {"tarncfg", "DELETE", "1", "LOGICALDRIVE", "2x"},
                    std::string("\n") + kUsageDelete, ""},
        GrammarCase{"DeleteOtherWord", {"tarncfg", "DELETE", "1", "ARRAY", "1"}, std::string("\n") + kUsageDelete,
                    ""},
        GrammarCase{"DeleteUnknownController", {"tarncfg", "DELETE", "3", "LOGICALDRIVE", "1"}, "",
                    kInvalidController}),
    [](const testing::TestParamInfo<GrammarCase>& info) { return std::string(info.param.name); });

// ---- BACKUP ----

TEST_F(ConfigFiles, BackupWritesOneWholeImage) {
    std::string file = path("ctl1.cfg");
    ConfigRun run = runConfig({"tarncfg", "BACKUP", "1", file});
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.result.out, kCount + "\n" + kDone);
    EXPECT_EQ(run.journal.calls, (Calls{"rebuild", "getconfig 0/-/-,-"}));
    std::string bytes = readFile(file);
    ASSERT_EQ(bytes.size(), kConfigImageSize);
    EXPECT_EQ(bytes.substr(0, run.journal.blob.size()), run.journal.blob);

    // Backing up over an older, longer file leaves exactly one image.
    writeFile("old.cfg", std::string(kConfigImageSize + 5000, 'x'));
    ConfigRun again = runConfig({"tarncfg", "BACKUP", "1", path("old.cfg")});
    EXPECT_EQ(again.result.exitCode, 0);
    EXPECT_EQ(readFile(path("old.cfg")), bytes);
}

TEST_F(ConfigFiles, BackupFailures) {
    struct Case {
        const char* name;
        std::string file;
        int getConfigReturn;
        std::string out;
    };
    std::string missingFolder = path("no-such-folder/ctl1.cfg");
    const Case cases[] = {
        {"FolderDoesNotExist", missingFolder, 0, "Cannot open \"" + missingFolder + "\"\n"},
        {"ControllerRefuses", path("refused.cfg"), -5, ""},
        // The device takes the bytes into its buffer and refuses them when they are flushed.
        {"DeviceFull", "/dev/full", 0, "Unable to write the configuration to \"/dev/full\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file == "/dev/full" && !fs::exists(c.file)) continue;
        ConfigRun run = runConfig({"tarncfg", "BACKUP", "1", c.file}, "",
                            [&](Journal& j) { j.getConfigReturn = c.getConfigReturn; });
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_EQ(run.result.out, kCount + "\n" + c.out + kFailed);
        if (c.getConfigReturn != 0) {
            EXPECT_FALSE(fs::exists(c.file));
        }
    }
}

// ---- RESTORE ----

TEST_F(ConfigFiles, RestoreClearsTheControllerThenWritesTheImage) {
    std::string image(kConfigImageSize, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7);
    // Bytes past the image are not read.
    std::string file = writeFile("saved.cfg", image + "TRAILER");
    ConfigRun run = runConfig({"tarncfg", "RESTORE", "1", file, "noprompt"});
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.result.out, kCount + "\n" +
                                  "Configuration restored.\nThe system must be rebooted for the restored "
                                  "configuration to take effect.\n" +
                                  kDone);
    EXPECT_EQ(run.journal.calls, after(after({"rebuild"}, kResetCalls), {"setconfig 0/-/-,- source 2"}));
    ASSERT_EQ(run.journal.restored.Size(), kConfigImageSize);
    EXPECT_EQ(std::string(run.journal.restored.CPtr(), kConfigImageSize), image);
}

TEST_F(ConfigFiles, RestoreStopsBeforeTheController) {
    struct Case {
        const char* name;
        std::string file;
        std::string input;
        int exitCode;
        std::string out;  // after the question
    };
    std::string shortFile = writeFile("short.cfg", std::string(1000, 'c'));
    std::string missing = path("missing.cfg");
    std::string good = writeFile("good.cfg", std::string(kConfigImageSize, 'g'));
    const Case cases[] = {
        {"EnterAlone", good, "\n", 2, kAborted},
        {"AnswerNo", good, "n\n", 2, "\n" + kAborted},
        {"ShortFile", shortFile, "y\n", 1, "\nUnable to read the configuration from \"" + shortFile + "\"\n" + kFailed},
        {"MissingFile", missing, "Y\n", 1, "\nCannot open \"" + missing + "\"\n" + kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRun run = runConfig({"tarncfg", "RESTORE", "1", c.file}, c.input);
        EXPECT_EQ(run.result.exitCode, c.exitCode);
        EXPECT_EQ(run.result.out, kCount + "\n" + kWipe + kPrompt + c.out);
        EXPECT_EQ(run.journal.calls, Calls{"rebuild"});
    }
}

TEST_F(ConfigFiles, RestoreFailures) {
    std::string file = writeFile("saved.cfg", std::string(kConfigImageSize, 's'));
    struct Case {
        const char* name;
        std::function<void(Journal&)> setup;
        Calls calls;
    };
    const Case cases[] = {
        // Single failed deletions and state changes do not stop it: the written image decides.
        {"ControllerRefusesTheImage", [](Journal& j) { j.setConfigReturn = -5; },
         after(after({"rebuild"}, kResetCalls), {"setconfig 0/-/-,- source 2"})},
        {"ControllerGoneAfterTheRebuild", [](Journal& j) { j.emptyFromRebuild = 2; },
         {"rebuild", "abort 0/0/-,- task 0", "delete 0/0/-,-", "abort 0/1/-,- task 0", "delete 0/1/-,-",
          "rebuild"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRun run = runConfig({"tarncfg", "RESTORE", "1", file, "noprompt"}, "", c.setup);
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_EQ(run.result.out, kCount + "\n" + kFailed);
        EXPECT_EQ(run.journal.calls, c.calls);
    }
}

// ---- SETCONFIG ----

TEST(SetConfig, ResetsEveryLogicalAndHardDrive) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string input;
        std::function<void(Journal&)> setup;
        int exitCode;
        std::string out;
        Calls calls;
    };
    const Case cases[] = {
        {"Noprompt", {"tarncfg", "SETCONFIG", "1", "default", "noprompt"}, "", {}, 0, "\n" + kDone,
         after({"rebuild"}, kResetCalls)},
        {"Confirmed", {"tarncfg", "SETCONFIG", "1", "DEFAULT"}, "y\n", {}, 0,
         "\n" + kWipe + kPrompt + "\n" + kDone, after({"rebuild"}, kResetCalls)},
        {"Declined", {"tarncfg", "SETCONFIG", "1", "DEFAULT"}, "\n", {}, 2, "\n" + kWipe + kPrompt + kAborted,
         {"rebuild"}},
        {"ControllerGoneAfterTheRebuild", {"tarncfg", "SETCONFIG", "1", "DEFAULT", "noprompt"}, "",
         [](Journal& j) { j.emptyFromRebuild = 2; }, 1, "\nUnable to finish configuration reset!\n" + kFailed,
         {"rebuild", "abort 0/0/-,- task 0", "delete 0/0/-,-", "abort 0/1/-,- task 0", "delete 0/1/-,-",
          "rebuild"}},
        // The controller's answers to the single operations do not change the outcome.
        {"DeletionsRefused", {"tarncfg", "SETCONFIG", "1", "DEFAULT", "noprompt"}, "",
         [](Journal& j) { j.deleteReturn = -5; }, 0, "\n" + kDone, after({"rebuild"}, kResetCalls)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRun run = runConfig(c.words, c.input, c.setup);
        EXPECT_EQ(run.result.exitCode, c.exitCode);
        EXPECT_EQ(run.result.out, kCount + c.out);
        EXPECT_EQ(run.journal.calls, c.calls);
    }
}

// ---- DELETE ----

struct DeleteCase {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    SecondDrive second;
    int exitCode;
    std::string out;  // after the controller count line
    bool deleted;
    int deleteReturn = 0;
};

class DeleteTest : public testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteTest, ChecksThenDeletes) {
    const DeleteCase& c = GetParam();
    ConfigRun run = runConfig(c.words, c.input, [&](Journal& j) { j.deleteReturn = c.deleteReturn; }, c.second);
    EXPECT_EQ(run.result.exitCode, c.exitCode);
    EXPECT_EQ(run.result.out, kCount + c.out);
    EXPECT_EQ(run.journal.calls, (c.deleted ? Calls{"rebuild", "delete 0/1/-,-"} : Calls{"rebuild"}));
}

SecondDrive secondDrive(EnumLogicalDeviceState state, const char* mountPoint = "none", bool partition = false) {
    return [=](Adapter* controller) {
        return new MountedLogicalDrive(controller, 1, state, RAID_LEVEL_5, "Second", mountPoint, partition);
    };
}

const std::vector<std::string> kDeleteSecond = {"tarncfg", "DELETE", "1", "logicaldrive", "2"};
const std::vector<std::string> kDeleteSecondNoprompt = {"tarncfg", "DELETE", "1", "LOGICALDRIVE", "2", "noprompt"};
const std::string kMigrating = "\nMigrating logical drives cannot be deleted.\n" + kAborted;

INSTANTIATE_TEST_SUITE_P(
    Config, DeleteTest,
    testing::Values(
        DeleteCase{"Confirmed", kDeleteSecond, "y\n", {}, 0, "\n" + kDeleteQuestion + kPrompt + "\n" + kDone, true},
        DeleteCase{"Noprompt", kDeleteSecondNoprompt, "", {}, 0, "\n" + kDone, true},
        DeleteCase{"Declined", kDeleteSecond, "\n", {}, 2, "\n" + kDeleteQuestion + kPrompt + kAborted, false},
        DeleteCase{"LibraryFails", kDeleteSecondNoprompt, "", {}, 1, "\n" + kFailed, true, -5},
        DeleteCase{"NumberThreeOfTwo", {"tarncfg", "DELETE", "1", "LOGICALDRIVE", "3"}, "y\n", {}, 2,
                   "\nLogical drive does not exist.\n" + kAborted, false},
        DeleteCase{"NumberZero", {"tarncfg", "DELETE", "1", "LOGICALDRIVE", "0"}, "y\n", {}, 2,
                   "\nLogical drive does not exist.\n" + kAborted, false},
        DeleteCase{"Migrating", kDeleteSecond, "y\n", secondDrive(LD_STATE_MIGRATION), 2, kMigrating, false},
        DeleteCase{"CriticalMigrating", kDeleteSecond, "y\n", secondDrive(LD_STATE_CRITICAL_MIGRATION), 2, kMigrating,
                   false},
        DeleteCase{"DegradedMigrating", kDeleteSecond, "y\n", secondDrive(LD_STATE_DEGRADED_MIGRATION), 2, kMigrating,
                   false},
        DeleteCase{"CriticalIsDeleted", kDeleteSecondNoprompt, "", secondDrive(LD_STATE_CRITICAL), 0, "\n" + kDone,
                   true},
        DeleteCase{"Mounted", kDeleteSecond, "y\n", secondDrive(LD_STATE_OKAY, "/srv/data"), 2,
                   "\nLogical drive is mounted on /srv/data and cannot be deleted.\n" + kAborted, false},
        DeleteCase{"MountPointInOtherCase", kDeleteSecond, "y\n", secondDrive(LD_STATE_OKAY, "None"), 2,
                   "\nLogical drive is mounted on None and cannot be deleted.\n" + kAborted, false},
        DeleteCase{"MountPointUnknown", kDeleteSecondNoprompt, "", secondDrive(LD_STATE_OKAY, "unknown"), 0,
                   "\n" + kDone, true},
        DeleteCase{"WithPartition", kDeleteSecond, "y\n", secondDrive(LD_STATE_OKAY, "none", true), 0,
                   "\nWARNING: The logical drive appears to contain a partition.\n\n" + kDeleteQuestion + kPrompt +
                       "\n" + kDone,
                   true}),
    [](const testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// ---- GETXML ----

TEST(GetXml, PrintsTheWholeConfigurationWhateverTheWords) {
    const std::vector<std::vector<std::string>> lines = {
        {"tarncfg", "GETXML"},
        {"tarncfg", "getxml", "9"},
        {"tarncfg", "GETXML", "1", "extra", "words"},
    };
    for (const auto& words : lines) {
        SCOPED_TRACE(words.size());
        ConfigRun run = runConfig(words, "", {}, {}, "<System><Controller/></System>");
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.result.out, kCount + "\n<System><Controller/></System>\n" + kDone);
        EXPECT_EQ(run.journal.calls, (Calls{"rebuild", "rebuild"}));
    }
}

TEST(ConfigTrace, TraceLinesOnStandardError) {
    struct Case {
        std::vector<std::string> words;
        std::string first;
    };
    const Case cases[] = {
        {{"tarncfg-debug1", "GETXML"}, "GETXML: EXECUTING\n"},
        {{"tarncfg-debug2", "SETCONFIG", "1", "DEFAULT", "noprompt"}, "SETCONFIG: EXECUTING\n"},
        {{"tarncfg-debug1", "DELETE", "1", "LOGICALDRIVE", "2", "noprompt"}, "DELETE: EXECUTING\n"},
        {{"tarncfg-debug1", "BACKUP", "1", "/no/such/folder/f"}, "BACKUP: EXECUTING\n"},
        {{"tarncfg-debug1", "RESTORE", "1", "/no/such/folder/f", "noprompt"}, "RESTORE: EXECUTING\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        ConfigRun run = runConfig(c.words);
        EXPECT_EQ(run.result.err.rfind(c.first, 0), 0u) << run.result.err;
        EXPECT_NE(run.result.err.find("returns: "), std::string::npos);
    }
}

}  // namespace
