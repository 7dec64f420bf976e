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

// Expected standard output begins with this line in every test here that compares it, even when
// the command is then refused, so the tables below hold only what follows it.
const std::string kCount = "Controllers found: 1\n";
// The three closing lines start with a newline because the prompt ends without one. After a bare
// ENTER the closing newline ends the prompt line itself; after a typed answer the tests expect one
// extra newline before it.
const std::string kDone = "\nCommand completed successfully.\n";
const std::string kAborted = "\nCommand aborted.\n";
const std::string kFailed = "\nCommand failed.\n";
const std::string kPrompt = "Press y, then ENTER to continue or press ENTER to abort: ?";
// Shared by RESTORE and SETCONFIG, which both wipe the controller and so ask the same question.
// DELETE asks kDeleteQuestion instead.
const std::string kWipe =
    "WARNING: All data and partitions on all configured logical drives will be lost!\nDo you wish to continue?\n";
const std::string kDeleteQuestion = "All data in the logical drive will be lost.  Delete the logical drive?\n";

// Controller 1: hard drives 0,0 and 0,1 online, 0,2 hot spare, 0,3 ready, 0,4 defunct; logical drive 1
// "Data" (RAID 1 on 0,0 0,1) and logical drive 2 as the test makes it (by default a plain RAID 0).
using SecondDrive = std::function<LogicalDrive*(Adapter*)>;

// Returns the raw root of a new tree, which runConfig hands to the JournalLibrary. An empty
// `second` selects the default "Scratch" drive; otherwise the function is called with the
// controller so that the drive it makes belongs to this tree.
System* buildConfigTree(const SecondDrive& second) {
    auto* root = new System;
    // Ids in the tree and in the journal count from 0, while the command line and the messages
    // count from 1. "DELETE 1 LOGICALDRIVE 2" therefore shows up in the journal as "delete
    // 0/1/-,-".
    auto* controller = new LimitedTarnAdapter(0);
    root->addChild(controller);
    auto* channel = new SCSIChannel(controller, 0, 7, SPEED_ULTRA320);
    controller->addChild(channel);
    // Indexed by the drive id in the loop below, so the array needs as many entries as the loop
    // has turns. Changing a state here also changes which "state" calls a reset is expected to
    // send.
    const EnumPhysicalDeviceState states[] = {PD_STATE_ONLINE, PD_STATE_ONLINE, PD_STATE_HOT_SPARE, PD_STATE_READY,
                                              PD_STATE_DEFUNCT};
    for (int id = 0; id < 5; ++id) channel->addChild(new TestHardDrive(controller, channel, id, 1000000, states[id]));
    auto* data = new TestLogicalDrive(controller, 0, LD_STATE_OKAY, RAID_LEVEL_1, 480, "Data");
    addMembers(data, {{0, 0}, {0, 1}});
    controller->addChild(data);
    LogicalDrive* other = second ? second(controller)
                                 : new MountedLogicalDrive(controller, 1, LD_STATE_OKAY, RAID_LEVEL_0, "Scratch",
                                                           "none", false);
    // A factory that gives its drive members of its own keeps them; otherwise the drive sits on
    // 0,3, the place wholeBlob() records for it. Drive 0,3 stays in state ready although it is a
    // member, so a reset sends no "state" call for it.
    if (other->getChildCount() == 0) addMembers(other, {{0, 3}});
    controller->addChild(other);
    return root;
}

// ---- configuration blobs ----

void put16(std::string& bytes, size_t at, uint32_t value) {
    // Least significant byte first: the value 2 at offset 62 gives byte 62 = 2 and byte 63 = 0.
    // The string must already reach past the last byte written, since indexing does not grow it.
    for (int i = 0; i < 2; ++i) bytes[at + i] = char(value >> (8 * i));
}
// Same byte order over four bytes: 1024 becomes 00 04 00 00. The damage cases of RESTORE use it to
// overwrite single header and record fields.
void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (8 * i));
}

// What a test chooses about one record; blobOf fills in the rest. Members are channel and id
// pairs. A record with `spare` set does not count as describing a logical drive, which the BACKUP
// test for left-out drives relies on.
struct BlobRecord {
    uint32_t kind;
    std::vector<std::pair<int, int>> members;
    bool spare = false;
};

// 128 + 20 * 5 = 228 bytes, so a whole record takes 144 + 228 = 372 bytes. The 228 comes back in
// the message about records this controller does not read.
constexpr uint32_t kMetadataSize = 128 + 20 * 5;

// A blob as a controller answers it for a backup: header, then each record with its member list.
std::string blobOf(const std::vector<BlobRecord>& records) {
    // The 1024 bytes of the header start as zeros, and the lines below set the fields the RESTORE
    // checks look at: the mark at 0, the header size at 4, the version at 8, the record count at
    // 12 and the total size at 16.
    std::string blob(1024, '\0');
    blob.replace(0, 4, "TARN");
    put32(blob, 4, 1024);
    put32(blob, 8, 1);
    put32(blob, 12, uint32_t(records.size()));
    for (const BlobRecord& r : records) {
        // The three sizes written below must agree with this length. The fixed part is 144 bytes:
        // three words up to byte 11, twenty words up to byte 91, then 52 bytes left zero, the same
        // 52 that is stored at offset 4.
        std::string record(144 + kMetadataSize, '\0');
        put32(record, 0, r.kind);
        put32(record, 4, 52);
        put32(record, 8, kMetadataSize);
        for (int t = 0; t < 20; ++t) put32(record, 12 + 4 * t, 0x7FFFFFFF);
        // The text is exactly 13 characters long and replaces 13 bytes, so the record keeps its
        // length and the offsets after it stay right.
        record.replace(144, 13, "CORVANE ARRAY");
        record[144 + 18] = r.spare ? 1 : 0;
        // The member count sits at 62 within the metadata and the entries start at 92, 20 bytes
        // apart, with the channel at 16 and the id at 18 in an entry. For member 0,1 as the second
        // entry (i = 1), the channel goes to 144 + 92 + 20 + 16 = 272 and the id to 274. Up to six
        // members fit in 228 bytes; a seventh would be written past the record.
        put16(record, 144 + 62, uint32_t(r.members.size()));
        for (size_t i = 0; i < r.members.size(); ++i) {
            put16(record, 144 + 92 + 20 * i + 16, uint32_t(r.members[i].first));
            put16(record, 144 + 92 + 20 * i + 18, uint32_t(r.members[i].second));
        }
        blob += record;
    }
    // Written last because the size is known only once the records are appended. For two records
    // it is 1024 + 2 * 372 = 1768.
    put32(blob, 16, uint32_t(blob.size()));
    return blob;
}

// The blob of the standard tree: "Data" on 0,0 and 0,1, the second logical drive on 0,3.
std::string wholeBlob() { return blobOf({{1, {{0, 0}, {0, 1}}}, {1, {{0, 3}}}}); }

// A backup file of the blob: the blob, then filler up to the image size.
std::string imageOf(const std::string& blob, char filler = '\0') {
    // The header is left alone, so the size it declares still covers only the blob and the filler
    // lies outside it. Tests pass a filler other than zero to show that these bytes do not matter
    // to the checks.
    std::string image = blob;
    image.resize(kConfigImageSize, filler);
    return image;
}

// What one run of the tool leaves behind: its output and exit code, and the journal with the
// operations that reached the library.
struct ConfigRun {
    RunResult result;
    Journal journal;
};

// Runs the tool once against a new tree, so nothing carries over from one run to the next. `words`
// includes the program name, `input` is what the user types at a prompt, `setup` arranges how the
// library answers, and `xml` is the text GETXML gets from the library.
ConfigRun runConfig(const std::vector<std::string>& words, const std::string& input = "",
              const std::function<void(Journal&)>& setup = {}, const SecondDrive& second = {},
              const std::string& xml = "") {
    ConfigRun run;
    // Comes before the library is built and the tool runs, so the answers are in place for the
    // first rebuild. The check is needed because calling an empty std::function throws.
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
        // Suite, test name and process id together keep tests that run at the same time in
        // separate processes out of each other's folder.
        dir_ = parent / (std::string("tarncfg-config-") + info->test_suite_name() + "-" + info->name() + "-" +
                         std::to_string(::getpid()));
        // A process id can come round again, so a folder left by a run that was cut off is cleared
        // before use.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Google Test calls this after a failed assertion too, so the files of a failed test are gone
    // as well.
    void TearDown() override { fs::remove_all(dir_); }

    // Only puts the name together. Tests use it for files and folders that must not exist, so it
    // must not create anything.
    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::string writeFile(const char* name, const std::string& bytes) const {
        // The stream is a temporary and closes at the end of this statement, so the bytes are on
        // file before the path is returned. An existing file of that name is replaced, not
        // appended to.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    static std::string readFile(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        // A file that cannot be opened reads as an empty string, so a caller has to check the size
        // or the content to notice that it is missing.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

// The operations of a reset of the standard tree: stop and delete both logical drives, rebuild, return the
// two drives that are not ready then (the hot spare and the defunct drive) to ready.
const Calls kResetCalls = {
    "abort 0/0/-,- task 0", "delete 0/0/-,-", "abort 0/1/-,- task 0", "delete 0/1/-,-", "rebuild",
    "state 0/-/0,2=0",      "state 0/-/0,4=0",
};

// Joins two expected sequences in order. Both arguments are left as they were, so kResetCalls can
// be built into several expectations.
Calls after(const Calls& head, const Calls& tail) {
    Calls all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// ---- grammar ----

struct GrammarCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    std::vector<std::string> words;
    std::string out;  // after the controller count line
    std::string err;
};

// One test per row of the table below; the class itself adds nothing.
class ConfigGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(ConfigGrammar, RefusedWithoutTouchingTheController) {
    const GrammarCase& c = GetParam();
    // "y" is waiting on the input so that a command which wrongly got as far as its question would
    // be confirmed, and its operations would then show in the journal.
    ConfigRun run = runConfig(c.words, "y\n");
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_EQ(run.result.out, kCount + c.out);
    EXPECT_EQ(run.result.err, c.err);
    // The tool reads the controllers before it looks at the command's words, so one "rebuild" is
    // there even for a refused line. Anything more means the controller was touched.
    EXPECT_EQ(run.journal.calls, Calls{"rebuild"});
}

// Expected on standard error, while the usage texts are expected on standard output; hence the
// separate `err` in the table.
const std::string kInvalidController = "Invalid controller number.\n";

// Controller 1 is the only one in the tree, so 9, 2 and 3 are well-formed but unknown, whereas
// "one" and "2x" are not numbers and bring the usage text. A number must take up the whole word:
// "2x" is not read as 2. Commands are accepted in lower case too, as the "backup" row shows.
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
    // j.blob is what the library answers to "getconfig", so the file can be compared with it byte
    // for byte. Both runs use the same answer and must therefore write the same file.
    const auto whole = [](Journal& j) { j.blob = wholeBlob(); };
    ConfigRun run = runConfig({"tarncfg", "BACKUP", "1", file}, "", whole);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.result.out, kCount + "\n" + kDone);
    // The extra parentheses keep the comma inside the braces from being taken as a separator of
    // macro arguments. The same is done further down wherever a list of several calls is written
    // in an EXPECT.
    EXPECT_EQ(run.journal.calls, (Calls{"rebuild", "getconfig 0/-/-,-"}));
    std::string bytes = readFile(file);
    // Stops the test here if the size is wrong. The comparison below looks only at the part of the
    // file that the blob fills.
    ASSERT_EQ(bytes.size(), kConfigImageSize);
    EXPECT_EQ(bytes.substr(0, run.journal.blob.size()), run.journal.blob);

    // Backing up over an older, longer file leaves exactly one image.
    writeFile("old.cfg", std::string(kConfigImageSize + 5000, 'x'));
    ConfigRun again = runConfig({"tarncfg", "BACKUP", "1", path("old.cfg")}, "", whole);
    EXPECT_EQ(again.result.exitCode, 0);
    // Compares the whole file with the first one, filler included, so an 'x' left from the older
    // file would show up anywhere, not only past the image size.
    EXPECT_EQ(readFile(path("old.cfg")), bytes);
}

TEST_F(ConfigFiles, BackupFailures) {
    struct Case {
        const char* name;
        std::string file;
        // What the library returns for "getconfig": 0 lets the backup go on, and -5 is the value
        // that the tool reports as refused by the controller.
        int getConfigReturn;
        std::string out;
    };
    std::string missingFolder = path("no-such-folder/ctl1.cfg");
    const Case cases[] = {
        {"FolderDoesNotExist", missingFolder, 0, "Cannot open \"" + missingFolder + "\"\n"},
        {"ControllerRefuses", path("refused.cfg"), -5,
         "Reading the controller's configuration failed: the controller refused it (status 00h).\n"},
        // The device takes the bytes into its buffer and refuses them when they are flushed.
        {"DeviceFull", "/dev/full", 0, "Unable to write the configuration to \"/dev/full\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not every system has this device, and the row says nothing where it is missing.
        if (c.file == "/dev/full" && !fs::exists(c.file)) continue;
        ConfigRun run = runConfig({"tarncfg", "BACKUP", "1", c.file}, "",
                            [&](Journal& j) { j.getConfigReturn = c.getConfigReturn; });
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_EQ(run.result.out, kCount + "\n" + c.out + kFailed);
        if (c.getConfigReturn != 0) {
            // The configuration is read before the file is created, so a refusal leaves no empty
            // file that might pass for a backup.
            EXPECT_FALSE(fs::exists(c.file));
        }
    }
}

// A backup that does not describe every logical drive is written all the same, names each one it left out
// and why, and ends as a failure so nobody takes it for a whole backup.
TEST_F(ConfigFiles, BackupNamesTheLogicalDrivesItLeftOut) {
    struct Case {
        const char* name;
        std::string blob;
        // The state of logical drive 2. Logical drive 1 is okay in every row, so a row that leaves
        // it out gets "could not be read" for it, never a state.
        EnumLogicalDeviceState secondState;
        int exitCode;
        std::string out;  // before the closing line of the run
    };
    const std::string file = path("part.cfg");
    const std::string notWhole = "\"" + file + "\" does not hold the whole configuration.\n";
    // One array record for "Data" only, so logical drive 2 on 0,3 is in no record.
    const std::string dataOnly = blobOf({{1, {{0, 0}, {0, 1}}}});
    // A left-out drive whose state is not okay is explained by that state, otherwise by "could not
    // be read". In the spare row, 0,3 is listed only by a record with the spare flag, which does
    // not count. The state alone is no failure: in the drive records row logical drive 2 is
    // critical, yet a record of kind 0 lists 0,3 and the run ends with exit code 0.
    const Case cases[] = {
        {"CriticalArray", dataOnly, LD_STATE_CRITICAL, 1,
         "Logical drive 2 is not in the backup: its state is Critical (CRT).\n" + notWhole},
        {"UnreadableArray", dataOnly, LD_STATE_OKAY, 1,
         "Logical drive 2 is not in the backup: its configuration could not be read.\n" + notWhole},
        {"OnlyASparesRecordListsIt", blobOf({{1, {{0, 0}, {0, 1}}}, {1, {{0, 3}, {0, 2}}, true}}), LD_STATE_OKAY, 1,
         "Logical drive 2 is not in the backup: its configuration could not be read.\n" + notWhole},
        {"NothingSaved", blobOf({}), LD_STATE_DEGRADED, 1,
         "Logical drive 1 is not in the backup: its configuration could not be read.\n"
         "Logical drive 2 is not in the backup: its state is Degraded.\n" +
             notWhole},
        // The drive records of a critical array describe it.
        {"DriveRecordsOfACriticalArray", blobOf({{0, {{0, 0}, {0, 1}}}, {0, {{0, 1}, {0, 0}}}, {0, {{0, 3}}}}),
         LD_STATE_CRITICAL, 0, ""},
        {"NotABlob", "CONFIGURATION", LD_STATE_OKAY, 1,
         "The configuration saved to \"" + file + "\" cannot be restored: it does not begin with a configuration.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one path. Without this, a run that wrote nothing could pass on the file
        // of the row before it.
        fs::remove(file);
        ConfigRun run = runConfig(
            {"tarncfg", "BACKUP", "1", file}, "", [&](Journal& j) { j.blob = c.blob; },
            [&](Adapter* controller) {
                // The same drive as the default one except for its state, so its number, name and
                // level in the messages stay the same.
                return new MountedLogicalDrive(controller, 1, c.secondState, RAID_LEVEL_0, "Scratch", "none", false);
            });
        EXPECT_EQ(run.result.exitCode, c.exitCode);
        EXPECT_EQ(run.result.out, kCount + "\n" + c.out + (c.exitCode == 0 ? kDone : kFailed));
        const std::string bytes = readFile(file);
        // The file has the full image size in every row, even for the 13-character answer that is
        // not a configuration at all. The exit code and the messages carry the failure, not the
        // file's size.
        ASSERT_EQ(bytes.size(), kConfigImageSize);
        EXPECT_EQ(bytes.substr(0, c.blob.size()), c.blob);
    }
}

// ---- RESTORE ----

// What RESTORE hands the controller first: the file's blob with a first record it applies nothing for.
const std::string kDryRun = "setconfig 0/-/-,- source 2 kind 2";

// The controller's configuration is kept first, as BACKUP takes it: the standard tree's blob.
void keepsWhole(Journal& j) { j.blob = wholeBlob(); }
// The same call that BACKUP sends. In RESTORE it comes before the trial and the deletions, since
// afterwards there would be nothing left to read.
const std::string kKeep = "getconfig 0/-/-,-";

TEST_F(ConfigFiles, RestoreClearsTheControllerThenWritesTheImage) {
    std::string image = imageOf(wholeBlob());
    // Gives the bytes after the blob a changing pattern so that a shifted, cut or zeroed copy
    // would be noticed. The blob ends at 1768, and 1768 * 7 = 12376 leaves 88 in one byte, the
    // letter X.
    for (size_t i = wholeBlob().size(); i < image.size(); ++i) image[i] = char(i * 7);
    // Bytes past the image are not read.
    std::string file = writeFile("saved.cfg", image + "TRAILER");
    ConfigRun run = runConfig({"tarncfg", "RESTORE", "1", file, "noprompt"}, "", keepsWhole);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.result.out, kCount + "\n" +
                                  "Configuration restored.\nThe system must be rebooted for the restored "
                                  "configuration to take effect.\n" +
                                  kDone);
    // The order is the point of this test: read the tree, keep the old configuration, try the
    // file, clear the controller, read the tree once more, and only then write. The real write is
    // told from the trial by having no "kind 2".
    EXPECT_EQ(run.journal.calls,
              after(after({"rebuild", kKeep, kDryRun}, kResetCalls), {"rebuild", "setconfig 0/-/-,- source 2"}));
    // The size check shows that "TRAILER" was not passed on; the comparison after it shows that
    // the image arrived with its filler unchanged.
    ASSERT_EQ(run.journal.restored.Size(), kConfigImageSize);
    EXPECT_EQ(std::string(run.journal.restored.CPtr(), kConfigImageSize), image);
}

// Leaving at the question gives exit code 2, and a file that cannot be read gives 1. In both cases
// the journal holds only the first "rebuild": not even the configuration to be kept has been asked
// for yet.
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
    // Its content is no configuration, which does not matter here: the rows that use it are
    // declined before the file is looked at.
    std::string good = writeFile("good.cfg", std::string(kConfigImageSize, 'g'));
    // The messages about a file come after the question, so the file is opened only once the user
    // has agreed. "Y" counts as a yes like "y". After "n" a newline is printed before the abort
    // message, after ENTER alone it is not.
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
    std::string file = writeFile("saved.cfg", imageOf(wholeBlob(), 's'));
    const std::string notWhole =
        "\"" + file + "\" was not written: the controller's configuration could not be deleted whole.\n";
    const std::string unreadable = "The controller could not be read whole: what it now holds is not known.\n";
    const std::string refused = ": the controller refused it (status 00h).\n";
    // The calls up to the end of a complete reset, shared by the rows in which the failure comes
    // later. It already holds two rebuilds: the one at the start and the one inside kResetCalls.
    const Calls cleared = after({"rebuild", kKeep, kDryRun}, kResetCalls);
    struct Case {
        const char* name;
        std::function<void(Journal&)> setup;
        std::string out;
        Calls calls;
    };
    const Case cases[] = {
        // What the controller took of the file goes again, and the configuration kept before the deletions
        // is written back in its place.
        {"ControllerRefusesTheImageOnce",
         [](Journal& j) {
             keepsWhole(j);
             j.setConfigReturn = -5;
             // Limits the refusal to one write, so the second one, which puts the old
             // configuration back, succeeds. The trial before the deletions is not counted: it
             // goes through, and the refusal falls on the first real write.
             j.setConfigTimes = 1;
         },
         "The configuration in \"" + file + "\" could not be written" + refused +
             "The controller's previous configuration was written back.\n"
             "The controller now holds no logical drives and no hot spares.\n",
         after(cleared, {"rebuild", "setconfig 0/-/-,- source 2", "rebuild", "rebuild", "rebuild",
                         "setconfig 0/-/-,- source 2", "rebuild"})},
        {"ControllerRefusesEveryImage",
         [](Journal& j) {
             keepsWhole(j);
             // With no limit on the number of refusals the write-back fails too. The call list
             // then ends at that write, whereas a successful write-back is followed by one more
             // "rebuild" to see what the controller holds.
             j.setConfigReturn = -5;
         },
         "The configuration in \"" + file + "\" could not be written" + refused +
             "Writing back the controller's previous configuration failed" + refused +
             "The controller now holds no logical drives and no hot spares.\n",
         after(cleared,
               {"rebuild", "setconfig 0/-/-,- source 2", "rebuild", "rebuild", "rebuild", "setconfig 0/-/-,- source 2"})},
        {"ControllerGoneAfterTheRebuild",
         [](Journal& j) {
             keepsWhole(j);
             // Counted from the first rebuild of the run: number 1 is the read at the start,
             // number 2 the one after the deletions. From there on no drives are seen, so no
             // "state" calls follow, only one more attempt to read.
             j.emptyFromRebuild = 2;
         },
         notWhole + unreadable,
         {"rebuild", kKeep, kDryRun, "abort 0/0/-,- task 0", "delete 0/0/-,-", "abort 0/1/-,- task 0",
          "delete 0/1/-,-", "rebuild", "rebuild"}},
        // The tree is read again after the drives were returned to ready, so the controller sees them free.
        {"ControllerGoneAfterTheDrivesWereReset",
         [](Journal& j) {
             keepsWhole(j);
             // One rebuild later than in the row above: number 2 still shows the drives, so they
             // are returned to ready, and number 3, the read just before the file would be
             // written, comes back empty.
             j.emptyFromRebuild = 3;
         },
         "\"" + file + "\" was not written: the controller could not be read whole after the deletions.\n" + unreadable,
         after(cleared, {"rebuild", "rebuild"})},
        // A logical drive that could not be deleted stops the restore before the file is written; the one
        // that was deleted is written back from the configuration kept.
        {"ALogicalDriveCannotBeDeleted",
         [](Journal& j) {
             keepsWhole(j);
             // Refuses the deletion of logical drive id 1 only, which the messages call logical
             // drive 2. Id 0 is deleted as usual, so 0,0 and 0,1 need no "state" call and the list
             // holds just 0,2 and 0,4.
             j.deleteReturnOf = 1;
             j.deleteReturnOfOne = -5;
         },
         "Logical drive 2 could not be deleted" + refused + "It is as it was.\n" + notWhole +
             "The controller's previous configuration was written back.\n"
             "The controller now holds logical drive 2 \"Scratch\" (RAID 0).\n",
         {"rebuild", kKeep, kDryRun, "abort 0/0/-,- task 0", "delete 0/0/-,-", "abort 0/1/-,- task 0",
          "delete 0/1/-,-", "rebuild", "state 0/-/0,2=0", "state 0/-/0,4=0", "rebuild", "setconfig 0/-/-,- source 2",
          "rebuild"}},
        {"AHotSpareStays",
         [](Journal& j) {
             keepsWhole(j);
             // Refuses every return to ready, but only the hot spare is reported and stops the
             // restore. The defunct drive 0,4 is refused as well and is not mentioned.
             j.stateReturn = -5;
         },
         "Hot spare drive 0,2 could not be returned to ready at the controller releasing the spare" + refused + notWhole +
             "The controller's previous configuration was written back.\n"
             "The controller now holds hot spare drive 0,2.\n",
         after(cleared, {"rebuild", "setconfig 0/-/-,- source 2", "rebuild"})},
        // Nothing is deleted that could not be written back, and nothing when the file cannot be tried.
        {"TheConfigurationCannotBeKept", [](Journal& j) { j.getConfigReturn = -5; },
         "The controller's configuration could not be kept" + refused + "Nothing was changed.\n",
         {"rebuild", kKeep}},
        {"ALogicalDriveIsNotInTheConfigurationKept",
         [](Journal& j) { j.blob = blobOf({{1, {{0, 0}, {0, 1}}}}); },
         "Logical drive 2 cannot be kept: its configuration could not be read.\n"
         "Nothing was changed: RESTORE deletes only a configuration it can write back.\n",
         {"rebuild", kKeep}},
        {"TheTrialDoesNotReachTheController",
         [](Journal& j) {
             keepsWhole(j);
             // Another failure than a refusal: -4 is reported as a request that did not reach the
             // controller. Nothing has been deleted at this point, so the call list ends with the
             // trial.
             j.dryRunReturn = -4;
         },
         "\"" + file + "\" could not be tried on the controller: the request did not reach the controller (error 0).\n"
         "Nothing was changed.\n",
         {"rebuild", kKeep, kDryRun}},
        {"TheControllerWasNotRead", [](Journal& j) { j.controllerStatus = CONTROLLER_STATUS_FAILED; },
         "Controller 1 could not be read (its status is Failed): nothing was changed.\n", {"rebuild"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRun run = runConfig({"tarncfg", "RESTORE", "1", file, "noprompt"}, "", c.setup);
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_EQ(run.result.out, kCount + "\n" + c.out + kFailed);
        // The exact list is compared, so a deletion sent too early or a read left out fails the
        // row even if the messages are right.
        EXPECT_EQ(run.journal.calls, c.calls);
    }
    // What is written back is the kept configuration's record of the logical drive that was deleted.
    ConfigRun run = runConfig({"tarncfg", "RESTORE", "1", file, "noprompt"}, "", [](Journal& j) {
        keepsWhole(j);
        j.deleteReturnOf = 1;
        j.deleteReturnOfOne = -5;
    });
    // Holds "Data" alone: a header with a record count of 1 and a size of 1024 + 372 = 1396. What
    // is written back must therefore be a new blob and not the kept one of 1768 bytes, which also
    // has the logical drive that was never deleted.
    const std::string first = blobOf({{1, {{0, 0}, {0, 1}}}});
    // Makes sure there are enough bytes before the next line reads first.size() of them through
    // the raw pointer.
    ASSERT_GE(run.journal.restored.Size(), first.size());
    EXPECT_EQ(std::string(run.journal.restored.CPtr(), first.size()), first);
}

// Every logical drive is deleted before the saved configuration is written: a file whose blob could not
// be written back is refused before anything reaches the controller.
TEST_F(ConfigFiles, RestoreRefusesAFileItCannotRestoreBeforeDeletingAnything) {
    const std::string good = wholeBlob();
    // Applies one change to a fresh copy of the valid blob, so each row is wrong in one place only
    // and its message can come from nothing else.
    auto changed = [&](const std::function<void(std::string&)>& change) {
        std::string blob = good;
        change(blob);
        return blob;
    };
    // Offset of the second record: the header and one whole record, 1024 + 372 = 1396.
    const uint32_t second = 1024 + 144 + kMetadataSize;
    struct Case {
        const char* name;
        std::string image;
        std::string why;
    };
    // The valid blob ends at 1768, so a third record would start right at its end, and with a huge
    // count the check still stops at record 3. A size one byte less cuts off record 2. Metadata of
    // 128 + 20 * 4000 has a valid form but reaches past the blob, while 130 is not 128 plus a
    // multiple of 20. In RecordsOfTwoSizes, 208 would be valid by itself and is refused for
    // differing from the 228 of record 1.
    const Case cases[] = {
        {"Zeros", std::string(kConfigImageSize, '\0'), "it does not begin with a configuration"},
        {"OtherMagic", imageOf(changed([](std::string& b) { b[3] = 'X'; })), "it does not begin with a configuration"},
        {"HeaderSize", imageOf(changed([](std::string& b) { put32(b, 4, 512); })), "its header size is not 1024"},
        {"Version", imageOf(changed([](std::string& b) { put32(b, 8, 2); })), "its version is not 1"},
        {"SizeBeyondTheFile", imageOf(changed([](std::string& b) { put32(b, 16, kConfigImageSize + 1); })),
         "the size it declares does not fit the file"},
        {"SizeInsideTheHeader", imageOf(changed([](std::string& b) { put32(b, 16, 20); })),
         "the size it declares does not fit the file"},
        {"MoreRecordsThanItHolds", imageOf(changed([](std::string& b) { put32(b, 12, 3); })),
         "record 3 lies beyond the size it declares"},
        {"HugeRecordCount", imageOf(changed([](std::string& b) { put32(b, 12, 0xFFFFFFFF); })),
         "record 3 lies beyond the size it declares"},
        {"LastRecordCutShort", imageOf(changed([](std::string& b) { put32(b, 16, uint32_t(b.size() - 1)); })),
         "record 2 lies beyond the size it declares"},
        {"MetadataBeyondTheBlob", imageOf(changed([](std::string& b) { put32(b, 1024 + 8, 128 + 20 * 4000); })),
         "record 1 lies beyond the size it declares"},
        {"PathSize", imageOf(changed([](std::string& b) { put32(b, 1024 + 4, 51); })),
         "record 1 has sizes of another format"},
        {"MetadataSizeOfNoRecord", imageOf(changed([](std::string& b) { put32(b, 1024 + 8, 130); })),
         "record 1 has sizes of another format"},
        {"RecordsOfTwoSizes", imageOf(changed([&](std::string& b) { put32(b, second + 8, kMetadataSize - 20); })),
         "record 2 has sizes of another format"},
        {"UnknownKind", imageOf(changed([](std::string& b) { put32(b, 1024, 5); })), "record 1 is of an unknown kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = writeFile("damaged.cfg", c.image);
        ConfigRun run = runConfig({"tarncfg", "RESTORE", "1", file, "noprompt"});
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_EQ(run.result.out, kCount + "\n\"" + file + "\" does not hold a configuration that can be restored: " +
                                      c.why + ".\n" + kFailed);
        // Not even "getconfig" is sent: these checks need only the file and come before the
        // present configuration is kept.
        EXPECT_EQ(run.journal.calls, Calls{"rebuild"});
    }
    // A backup of a controller whose records are of another size: only the controller knows its own size,
    // and it is asked before anything is deleted.
    {
        const std::string file = writeFile("other.cfg", imageOf(good));
        ConfigRun run = runConfig({"tarncfg", "RESTORE", "1", file, "noprompt"}, "", [](Journal& j) {
            keepsWhole(j);
            // Makes the controller expect 288 bytes of metadata where the file has 228. The file
            // is sound in itself, so only the trial on the controller can find the difference.
            j.recordSize = 128 + 20 * 8;
        });
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_EQ(run.result.out, kCount + "\n\"" + file + "\" does not hold a configuration that can be restored: " +
                                      "this controller does not read records of 228 bytes (the backup was taken " +
                                      "from a controller of another kind).\n" + kFailed);
        // The list ends with the trial, so no logical drive has been stopped or deleted when the
        // file is refused.
        EXPECT_EQ(run.journal.calls, (Calls{"rebuild", kKeep, kDryRun}));
        // The trial does not count as a restore: the journal keeps an image only from a real
        // write.
        EXPECT_EQ(run.journal.restored.Size(), 0u);
    }
    // An empty configuration is one: restoring it clears the controller.
    const std::string file = writeFile("empty.cfg", imageOf(blobOf({})));
    ConfigRun run = runConfig({"tarncfg", "RESTORE", "1", file, "noprompt"}, "", keepsWhole);
    EXPECT_EQ(run.result.exitCode, 0);
    // There is no trial in this list: the file has no record to try. The rest runs as for any
    // other file, and the image without records is still written at the end.
    EXPECT_EQ(run.journal.calls,
              after(after({"rebuild", kKeep}, kResetCalls), {"rebuild", "setconfig 0/-/-,- source 2"}));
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
    const std::string refused = ": the controller refused it (status 00h).\n";
    // Three rebuilds in all: the read at the start, the one after the deletions, and a last one
    // after the drives were returned to ready. Unlike RESTORE, the list has no "getconfig", as
    // SETCONFIG keeps no copy of what it deletes.
    const Calls reset = after(after({"rebuild"}, kResetCalls), {"rebuild"});
    // In DeletionsRefused both logical drives stay, so their members 0,0 and 0,1 are still not
    // ready and get "state" calls that a normal reset does not send; 0,3 is ready already and gets
    // none. When the controller is gone after the second rebuild the run ends there, without the
    // further read that RESTORE makes.
    const Case cases[] = {
        {"Noprompt", {"tarncfg", "SETCONFIG", "1", "default", "noprompt"}, "", {}, 0, "\n" + kDone, reset},
        {"Confirmed", {"tarncfg", "SETCONFIG", "1", "DEFAULT"}, "y\n", {}, 0, "\n" + kWipe + kPrompt + "\n" + kDone,
         reset},
        {"Declined", {"tarncfg", "SETCONFIG", "1", "DEFAULT"}, "\n", {}, 2, "\n" + kWipe + kPrompt + kAborted,
         {"rebuild"}},
        {"ControllerGoneAfterTheRebuild", {"tarncfg", "SETCONFIG", "1", "DEFAULT", "noprompt"}, "",
         [](Journal& j) { j.emptyFromRebuild = 2; }, 1, "\nUnable to finish configuration reset!\n" + kFailed,
         {"rebuild", "abort 0/0/-,- task 0", "delete 0/0/-,-", "abort 0/1/-,- task 0", "delete 0/1/-,-",
          "rebuild"}},
        // A logical drive that could not be deleted fails the reset, after the rest was still tried, and says
        // why; a drive other than a hot spare that stays as it was does not.
        {"DeletionsRefused", {"tarncfg", "SETCONFIG", "1", "DEFAULT", "noprompt"}, "",
         [](Journal& j) { j.deleteReturn = -5; }, 1,
         "\nLogical drive 1 could not be deleted" + refused + "It is as it was.\nLogical drive 2 could not be deleted" +
             refused +
             "It is as it was.\nThe controller now holds logical drive 1 \"Data\" (RAID 1), logical drive 2 "
             "\"Scratch\" (RAID 0).\nThe configuration was reset only in part.\n" +
             kFailed,
         {"rebuild", "abort 0/0/-,- task 0", "delete 0/0/-,-", "abort 0/1/-,- task 0", "delete 0/1/-,-", "rebuild",
          "state 0/-/0,0=0", "state 0/-/0,1=0", "state 0/-/0,2=0", "state 0/-/0,4=0", "rebuild"}},
        // A hot spare left is a reset left half done.
        {"SpareStays", {"tarncfg", "SETCONFIG", "1", "DEFAULT", "noprompt"}, "",
         [](Journal& j) { j.stateReturn = -5; }, 1,
         "\nHot spare drive 0,2 could not be returned to ready at the controller releasing the spare" + refused +
             "The controller now holds hot spare drive 0,2.\nThe configuration was reset only in part.\n" + kFailed,
         reset},
        // A controller whose read failed shows none of its logical drives: nothing is done on that view.
        {"ControllerNotRead", {"tarncfg", "SETCONFIG", "1", "DEFAULT", "noprompt"}, "",
         [](Journal& j) { j.controllerStatus = CONTROLLER_STATUS_FAILED; }, 1,
         "\nController 1 could not be read (its status is Failed): nothing was changed.\n" + kFailed, {"rebuild"}},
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
    // Left empty, it gives the default "Scratch" drive, which is okay, not mounted and without a
    // partition.
    SecondDrive second;
    int exitCode;
    std::string out;  // after the controller count line
    // Whether the delete operation is sent, not whether it succeeds: the LibraryFails row has true
    // here together with a refusal.
    bool deleted;
    // What the library returns for the deletion. It matters only in rows where `deleted` is true.
    int deleteReturn = 0;
};

class DeleteTest : public testing::TestWithParam<DeleteCase> {};

// A single deletion sends just the one operation. It has neither the "abort" that a reset sends
// before each deletion nor a rebuild afterwards.
TEST_P(DeleteTest, ChecksThenDeletes) {
    const DeleteCase& c = GetParam();
    ConfigRun run = runConfig(c.words, c.input, [&](Journal& j) { j.deleteReturn = c.deleteReturn; }, c.second);
    EXPECT_EQ(run.result.exitCode, c.exitCode);
    EXPECT_EQ(run.result.out, kCount + c.out);
    EXPECT_EQ(run.journal.calls, (c.deleted ? Calls{"rebuild", "delete 0/1/-,-"} : Calls{"rebuild"}));
}

// Returns a function and not a drive, because the drive needs the controller of a tree that is
// built only when the test runs. The mount point is captured as a pointer, so it must outlive the
// table; the string literals used here do.
SecondDrive secondDrive(EnumLogicalDeviceState state, const char* mountPoint = "none", bool partition = false) {
    return [=](Adapter* controller) {
        return new MountedLogicalDrive(controller, 1, state, RAID_LEVEL_5, "Second", mountPoint, partition);
    };
}

// The two lines also differ in the case of "logicaldrive", so both spellings are covered.
const std::vector<std::string> kDeleteSecond = {"tarncfg", "DELETE", "1", "logicaldrive", "2"};
const std::vector<std::string> kDeleteSecondNoprompt = {"tarncfg", "DELETE", "1", "LOGICALDRIVE", "2", "noprompt"};
// Refusals for a reason that lies in the drive end as an abort with exit code 2, not as a failure
// with 1. The question is not part of the text, so the check has to come before it.
const std::string kMigrating = "\nMigrating logical drives cannot be deleted.\n" + kAborted;

// Numbers count from 1, so 0 is refused like 3. The refused rows have "y" waiting, yet no question
// appears in their output. Only the exact words "none" and "unknown" mean not mounted: "None" is
// taken for a mount point. A critical drive may be deleted, but not one that is migrating,
// critical or not. A partition does not prevent the deletion; it adds a warning before the
// question.
INSTANTIATE_TEST_SUITE_P(
    Config, DeleteTest,
    testing::Values(
        DeleteCase{"Confirmed", kDeleteSecond, "y\n", {}, 0, "\n" + kDeleteQuestion + kPrompt + "\n" + kDone, true},
        DeleteCase{"Noprompt", kDeleteSecondNoprompt, "", {}, 0, "\n" + kDone, true},
        DeleteCase{"Declined", kDeleteSecond, "\n", {}, 2, "\n" + kDeleteQuestion + kPrompt + kAborted, false},
        DeleteCase{"LibraryFails", kDeleteSecondNoprompt, "", {}, 1,
                   "\nLogical drive 2 could not be deleted: the controller refused it (status 00h).\nIt is as it "
                   "was.\n" + kFailed,
                   true, -5},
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
    // The second line names a controller that does not exist. Other commands refuse that, GETXML
    // ignores it.
    const std::vector<std::vector<std::string>> lines = {
        {"tarncfg", "GETXML"},
        {"tarncfg", "getxml", "9"},
        {"tarncfg", "GETXML", "1", "extra", "words"},
    };
    for (const auto& words : lines) {
        // The lines have 2, 3 and 5 words, so the count is enough to tell which one failed.
        SCOPED_TRACE(words.size());
        ConfigRun run = runConfig(words, "", {}, {}, "<System><Controller/></System>");
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.result.out, kCount + "\n<System><Controller/></System>\n" + kDone);
        // GETXML reads the controllers once more after the read at the start, hence two rebuilds
        // and no other operation.
        EXPECT_EQ(run.journal.calls, (Calls{"rebuild", "rebuild"}));
    }
}

TEST(ConfigTrace, TraceLinesOnStandardError) {
    struct Case {
        std::vector<std::string> words;
        std::string first;
    };
    // Tracing is chosen by the program name, the first word, not by an option. Two of the rows
    // name a folder that is not there, so those commands fail, and the trace is expected from them
    // all the same.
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
        // Searching backwards from position 0 can only match at the very start, so this checks
        // that the trace line comes before anything else on standard error. On a mismatch the
        // whole text is printed.
        EXPECT_EQ(run.result.err.rfind(c.first, 0), 0u) << run.result.err;
        EXPECT_NE(run.result.err.find("returns: "), std::string::npos);
    }
}

}  // namespace
