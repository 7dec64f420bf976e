/*
 * Runs the tool inside the test process against a device tree built in memory. The builders return
 * a tree, runWithTree wraps it in a FakeLibrary behind a FakeProvider, and runTool calls
 * runTarncfg with its streams pointed at scratch files, then reads those back into a RunResult.
 * Ownership moves along the same path: the library deletes the tree and the provider deletes the
 * library. The streams are set for the whole process, so runs must not overlap.
 */
#include "tarncfg/tests/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "storlib/tests/ScratchFile.h"
#include "tarncfg/CliSettings.h"

// A null root is allowed. Pointers a test kept into the tree dangle from here on, which with
// FakeProvider is as soon as the tool calls close().
FakeLibrary::~FakeLibrary() {
    if (root_) {
        root_->deleteAllChildren();
        delete root_;
    }
}

// Hands back an empty text, since the tree is served by getSystem(); the call matters for its
// count.
Ret FakeLibrary::getSystemConfig(char** xml) {
    ++configCalls;
    // Texts of a library are released with freeBuffer, which frees with the C allocator.
    char* text = static_cast<char*>(std::malloc(1));
    text[0] = '\0';
    // An earlier text is released here, so the caller must pass either null or a pointer from the
    // C allocator, never an uninitialised one.
    if (*xml) std::free(*xml);
    *xml = text;
    return Ret(0);
}

// A missing root, an unknown address and an object that is no logical drive all end in -2 with
// `tasks` untouched. The read is counted in those cases too.
Ret FakeLibrary::getTasks(const Addr& a, ProgressCollection& tasks) {
    ++taskReads;
    auto* drive = dynamic_cast<LogicalDrive*>(root_ ? root_->getObject(a) : nullptr);
    if (!drive) return Ret(-2);
    Progress progress;
    Ret ret = drive->getProgress(progress);
    // Added whatever getProgress returned, so a failed read still leaves an entry beside its error
    // code.
    tasks.add(progress);
    return ret;
}

// The count comes from the constructor, not from the tree, so a test can make the two disagree.
Ret FakeLibrary::getControllerCount(uint32_t& count) {
    count = controllerCount_;
    return Ret(0);
}

Adapter* addController(System* root, int id, EnumControllerStatus status) {
    auto* controller = new Adapter(1, id, status, "5.2-0", "5.2-0", "5.2.0.7112", 1, false, 24, 8, 0, 2, 15, 16,
                                   4);
    root->addChild(controller);
    return controller;
}

// Each member gets the next group number, so {0,0} and {0,1} become groups 0 and 1. Numbering
// restarts with each call, so give all the members of a drive at once.
void addMembers(LogicalDrive* drive, std::initializer_list<std::pair<int, int>> members) {
    int group = 0;
    for (auto [channel, device] : members) drive->addChild(new Chunk(channel, device, 0, 1000, 0, group++));
}

System* buildScsiTree() {
    auto* root = new System;
    Adapter* controller = addController(root, 0);
    auto* ch0 = new SCSIChannel(controller, 0, 7, SPEED_ULTRA320);
    auto* ch1 = new SCSIChannel(controller, 1, 7, SPEED_ULTRA160);
    controller->addChild(ch0);
    controller->addChild(ch1);

    // The setters return the drive itself, which lets the finished chain be passed straight to
    // addChild.
    ch0->addChild((new TestHardDrive(controller, ch0, 0, 143374000, PD_STATE_ONLINE, "3HZ0AB12"))
                      ->speed(SPEED_ULTRA320)
                      ->wwn(0x00EE0050, 0x44332211));
    ch0->addChild((new TestHardDrive(controller, ch0, 1, 143374000, PD_STATE_ONLINE, "NONE",
                                     HD_CACHE_WRITE_THROUGH, true, true))
                      ->speed(SPEED_ULTRA160)
                      ->wwn(0x04030201, 0x08070605));
    ch0->addChild(new TestHardDrive(controller, ch0, 2, 71687000, PD_STATE_DEFUNCT, "3HZ0AB14"));
    ch0->addChild(new TestHardDrive(controller, ch0, 3, 143374000, PD_STATE_ONLINE, "", HD_CACHE_NOT_SUPPORTED,
                                    false));
    // The spare names logical drives 0 and 3, the ids of raid10 and span below.
    ch0->addChild((new TestHardDrive(controller, ch0, 4, 143374000, PD_STATE_HOT_SPARE, "3HZ0AB16"))
                      ->spareFor(2, {0, 3}));
    ch0->addChild(new OtherDevice(controller, ch0, 6, PD_TYPE_ENCLOSURE, "VENDE", "BP-SAFTE", "", "1.05", ""));
    // Id 255 stands for no device at all: neither listed nor counted.
    ch1->addChild(new TestHardDrive(controller, ch1, 255, 143374000, PD_STATE_DEFUNCT));

    // 0x7FFFFFFF is the constructor's own default sub-state, spelled out only to reach the stripe
    // argument after it. The members include the defunct drive 0,2, in keeping with the critical
    // state.
    auto* raid10 = new TestLogicalDrive(controller, 0, LD_STATE_CRITICAL, RAID_LEVEL_10, 139000, "Data10", 0x7FFFFFFF,
                                        64);
    addMembers(raid10, {{0, 0}, {0, 1}, {0, 2}, {0, 3}});
    auto* mirror = new TestLogicalDrive(controller, 1, LD_STATE_OFFLINE, RAID_LEVEL_1, 70000, "Mirror", 5);
    addMembers(mirror, {{0, 0}, {0, 1}});
    auto* system = new TestLogicalDrive(controller, 2, LD_STATE_SYSTEM, RAID_LEVEL_5, 1000, "Sys", 0x7FFFFFFF, 16);
    auto* span = new TestLogicalDrive(controller, 3, LD_STATE_OKAY, RAID_LEVEL_SPANNED_VOLUME, 200000, "Span", 7);
    addMembers(span, {{0, 3}});
    controller->addChild(raid10);
    controller->addChild(mirror);
    controller->addChild(system);
    controller->addChild(span);
    return root;
}

// This tree has no logical drives, so its spare is given an empty list.
System* buildSasTree() {
    auto* root = new System;
    Adapter* controller = addController(root, 0);
    auto* ch0 = new SASChannel(controller, 0, SPEED_SAS_3_0G);
    auto* ch1 = new SASChannel(controller, 1, SPEED_SAS_3_0G);
    controller->addChild(ch0);
    controller->addChild(ch1);
    ch0->addChild((new TestHardDrive(controller, ch0, 0, 286749488, PD_STATE_READY, "J8W1KX"))
                      ->speed(SPEED_SAS_3_0G)
                      ->wwn(0x11CA0050, 0x8899AABB));
    ch0->addChild(new TestHardDrive(controller, ch0, 255, 286749488, PD_STATE_READY));
    // The device id carries the LUN in its high half; the report shows the low half.
    ch1->addChild((new TestHardDrive(controller, ch1, 0x00010002, 286749488, PD_STATE_HOT_SPARE, "J8W1KY"))
                      ->speed(SPEED_SAS_1_5G)
                      ->spareFor(1, {}));
    ch1->addChild(new OtherDevice(controller, ch1, 5, PD_TYPE_ENCLOSURE_SERVICES, "VENDE", "SES-2 BP", "none",
                                  "0210", "FRU9"));
    return root;
}

// The stream must be open for reading as well as writing. The flush and rewind are what C requires
// between writing a stream and reading it.
std::string readAll(FILE* stream) {
    fflush(stream);
    rewind(stream);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    return text;
}

RunResult runTool(const std::vector<std::string>& words, LibraryProvider& provider, const std::string& input) {
    FILE* out = stor_test::scratchFile();
    FILE* err = stor_test::scratchFile();
    FILE* in = stor_test::scratchFile();
    // Rewound after writing so that the tool reads from the start; with empty input its first read
    // meets the end of the file.
    fwrite(input.data(), 1, input.size(), in);
    rewind(in);
    setCliStreams(out, err, in);

    // The tool may change its words in place, as a program's own argument vector allows.
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    // The + 1 copies the terminating null along with each word.
    for (const std::string& w : words) storage.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    // Ends the vector as main() would receive it; the count passed below leaves it out.
    argv.push_back(nullptr);

    RunResult result;
    result.exitCode = runTarncfg(int(words.size()), argv.data(), provider);
    // Detached before the files are closed, so that the settings keep no pointer to a closed
    // stream.
    setCliStreams(nullptr, nullptr, nullptr);
    result.out = readAll(out);
    result.err = readAll(err);
    fclose(out);
    fclose(err);
    fclose(in);
    return result;
}

// Takes over the tree, which is gone on return. A null tree makes open() return null.
RunResult runWithTree(const std::vector<std::string>& words, System* tree, uint32_t controllers,
                      const std::string& input) {
    FakeProvider provider(tree ? new FakeLibrary(tree, controllers) : nullptr);
    return runTool(words, provider, input);
}
