// A library double for the commands that change a controller's configuration: it serves a test's tree,
// records every controller operation in a journal the test keeps (the run deletes the library itself) and
// answers with the return codes the test chooses. Also a Tarn controller with settable limits and a scripted
// task progress, and a logical drive with a mount point.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "storlib/Buffer.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/Progress.h"
#include "tarncfg/tests/TestSupport.h"

struct Journal {
    // One line per controller operation, e.g. "delete 0/1", "state 0/0,2=0", "create 0".
    std::vector<std::string> calls;
    LogicalDriveSpec created;
    Buffer restored;

    int createReturn = 0;
    int deleteReturn = 0;
    // What state changes answer; one taken shows at the next rebuild, as does a deletion taken (the logical
    // drive gone, its drives ready).
    int stateReturn = 0;
    // The answer of the deletion of the logical drive with this id, when not that of every other.
    int deleteReturnOf = -1;
    int deleteReturnOfOne = 0;
    int getConfigReturn = 0;
    int setConfigReturn = 0;
    // How many writes of a configuration answer setConfigReturn before the controller takes them; -1: all.
    int setConfigTimes = -1;
    // The answer to a blob whose first record is of a kind the controller applies nothing for.
    int dryRunReturn = 0;
    // The status the controllers of the tree show (Failed: their read failed).
    EnumControllerStatus controllerStatus = CONTROLLER_STATUS_OK;
    // The first bytes of the blob the controller answers for a backup.
    std::string blob = "TARNCFG-BLOB";
    // The size of the metadata records the controller reads; 0 reads any.
    uint32_t recordSize = 0;
    // The rebuild with this number (start-up's is 1) and every later one find no controller; 0: never.
    int emptyFromRebuild = 0;
    int rebuilds = 0;

    // Whether a created logical drive shows in the tree afterwards, as the controller would show it.
    bool showCreated = true;
    // What the progress reads answer, one entry a read, the last one for every later read; none: no task.
    std::deque<Progress> tasks;
    int tasksReturn = 0;
};

inline std::string journalAddr(const Addr& a) {
    auto id = [](uint32_t v) { return v == Addr::kUnset ? std::string("-") : std::to_string(v); };
    return id(a.getAdapterID()) + "/" + id(a.getLogicalDriveID()) + "/" + id(a.getChannelID()) + "," +
           id(a.getDeviceID());
}

class JournalLibrary : public FakeLibrary {
public:
    JournalLibrary(System* root, Journal& journal) : FakeLibrary(root, 1), journal_(journal) {
        for (RaidObject* node : root->getChildren()) {
            if (auto* controller = dynamic_cast<Adapter*>(node)) controller->setAdapterStatus(journal.controllerStatus);
        }
    }

    Ret createLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) override {
        journal_.calls.push_back("create " + journalAddr(a));
        journal_.created = spec;
        if (journal_.createReturn == 0 && journal_.showCreated) showNewDrive(a, spec);
        return Ret(journal_.createReturn);
    }
    using FakeLibrary::getTasks;
    Ret getTasks(const Addr& a, ProgressCollection& tasks) override {
        journal_.calls.push_back("tasks " + journalAddr(a));
        Progress answer;
        if (!journal_.tasks.empty()) {
            answer = journal_.tasks.front();
            if (journal_.tasks.size() > 1) journal_.tasks.pop_front();
        }
        tasks.add(answer);
        return Ret(journal_.tasksReturn);
    }
    Ret deleteLogicalDrive(const Addr& a) override {
        journal_.calls.push_back("delete " + journalAddr(a));
        const int answer = int(a.getLogicalDriveID()) == journal_.deleteReturnOf ? journal_.deleteReturnOfOne
                                                                                  : journal_.deleteReturn;
        if (answer == 0) deleted_.push_back(a);
        return Ret(answer);
    }
    Ret abortTask(const Addr& a, uint32_t task) override {
        journal_.calls.push_back("abort " + journalAddr(a) + " task " + std::to_string(task));
        return Ret(-1);
    }
    Ret setDeviceState(const Addr& a, EnumPhysicalDeviceState state) override {
        journal_.calls.push_back("state " + journalAddr(a) + "=" + std::to_string(int(state)));
        if (journal_.stateReturn == 0) states_.emplace_back(a, state);
        return Ret(journal_.stateReturn);
    }
    Ret getControllerConfiguration(const Addr& a, Buffer& blob) override {
        journal_.calls.push_back("getconfig " + journalAddr(a));
        if (journal_.getConfigReturn == 0) {
            std::memcpy(blob.Ptr(), journal_.blob.data(), std::min<size_t>(journal_.blob.size(), blob.Size()));
        }
        return Ret(journal_.getConfigReturn);
    }
    // As the controller: a blob of records of another size than it reads is refused as a whole (-2, API 21),
    // and one whose first record is of a kind it applies nothing for is left alone (the journal names that
    // kind).
    Ret setControllerConfiguration(const Addr& a, EnumConfigurationSource source, const Buffer& blob) override {
        auto word = [&blob](uint32_t at) {
            return at + 4 <= blob.Size() ? uint32_t(blob[at]) | uint32_t(blob[at + 1]) << 8 |
                                               uint32_t(blob[at + 2]) << 16 | uint32_t(blob[at + 3]) << 24
                                         : 0u;
        };
        const bool records = word(12) > 0;
        const uint32_t kind = records ? word(1024) : 0;
        journal_.calls.push_back("setconfig " + journalAddr(a) + " source " + std::to_string(int(source)) +
                                 (kind > 1 ? " kind " + std::to_string(kind) : ""));
        if (records && journal_.recordSize != 0 && word(1024 + 8) != journal_.recordSize) {
            Ret refused(-2);
            refused.setAPIReturn(21);
            return refused;
        }
        if (kind > 1) return Ret(journal_.dryRunReturn);
        journal_.restored = blob;
        if (journal_.setConfigTimes == 0) return Ret(0);
        if (journal_.setConfigTimes > 0) --journal_.setConfigTimes;
        return Ret(journal_.setConfigReturn);
    }
    Ret getSystemConfig(char** xml) override {
        journal_.calls.push_back("rebuild");
        ++journal_.rebuilds;
        settleChanges();
        if (journal_.emptyFromRebuild > 0 && journal_.rebuilds >= journal_.emptyFromRebuild) {
            getSystem()->deleteAllChildren();
        }
        Ret ret = FakeLibrary::getSystemConfig(xml);
        if (!xmlText.empty()) {
            std::free(*xml);
            *xml = strdup(xmlText.c_str());
        }
        return ret;
    }

    std::string xmlText;

private:
    // What the controller took since the last rebuild shows in the tree now.
    void settleChanges();

    std::vector<Addr> deleted_;
    std::vector<std::pair<Addr, EnumPhysicalDeviceState>> states_;

    // The new drive takes the next id after the controller's others.
    void showNewDrive(const Addr& a, const LogicalDriveSpec& spec) {
        auto* controller = dynamic_cast<Adapter*>(getSystem()->getObject(Addr(a.getAdapterID())));
        if (!controller) return;
        int id = 0;
        for (RaidObject* child : controller->getChildren()) {
            if (auto* drive = dynamic_cast<LogicalDrive*>(child)) id = std::max(id, drive->getLogicalDriveID() + 1);
        }
        controller->addChild(new TestLogicalDrive(controller, id, LD_STATE_OKAY, spec.raidLevel, 0, spec.getName()));
    }

    Journal& journal_;
};

// A controller of the Tarn family: limits, stripe range, features and reserved areas as the test sets
// them, and the progress answers of a task the test scripts.
class LimitedTarnAdapter : public Adapter {
public:
    explicit LimitedTarnAdapter(int id)
        : Adapter(1, id, CONTROLLER_STATUS_OK, "1", "1", "1", 1, false, 8, 8, 0, 2, 15, 16, 4) {
        features = new AdapterFeatures;
        addChild(features);
        setFeature(FeatureEnum(41), 1);
        setFeature(featSimpleVolume, 1);
        maxTotalRAIDMembers = 16;
        minStripeSize = 16;
        maxStripeSize = 256;
        reservedInBeginning = 64;
        reservedInEnd = 1024;
    }
    bool isInstanceOf(const char* name) const override {
        return (tarnFamily && std::strcmp(name, "TarnAdapter") == 0) || Adapter::isInstanceOf(name);
    }
    Ret getProgress(Progress& progress) override {
        progress = Progress();
        if (!script.empty()) {
            progress.setStatus(script.front().first);
            progress.setType(script.front().second);
            script.pop_front();
        }
        ++progressReads;
        return Ret(0);
    }
    void setMaxMembers(int n) { maxTotalRAIDMembers = n; }

    std::deque<std::pair<EnumTaskState, EnumTaskType>> script;
    int progressReads = 0;
    // Off: the controller of another family, whose drives may hold chunks of several logical drives.
    bool tarnFamily = true;

    // A child the controller no longer shows, deleted with everything below it.
    void dropChild(RaidObject* child) {
        children.erase(std::remove(children.begin(), children.end(), child), children.end());
        child->deleteAllChildren();
        delete child;
    }
};

// A logical drive with a mount point and a partition flag.
class MountedLogicalDrive : public TestLogicalDrive {
public:
    MountedLogicalDrive(Adapter* controller, int id, EnumLogicalDeviceState state, EnumRaidLevel level,
                        const char* name, const char* mountPoint, bool partition)
        : TestLogicalDrive(controller, id, state, level, 1000, name) {
        std::strncpy(unixMountPoint, mountPoint, sizeof unixMountPoint - 1);
        OSPartition = partition;
    }
};

inline void JournalLibrary::settleChanges() {
    for (const Addr& a : deleted_) {
        auto* drive = dynamic_cast<LogicalDrive*>(getSystem()->getObject(a));
        auto* controller = drive ? dynamic_cast<LimitedTarnAdapter*>(drive->getParent()) : nullptr;
        if (!controller) continue;
        for (RaidObject* child : drive->getChildren()) {
            if (!child->isInstanceOf("Chunk")) continue;
            const auto* chunk = static_cast<const Chunk*>(child);
            if (auto* member = dynamic_cast<TestHardDrive*>(getSystem()->getObject(
                    Addr(a.getAdapterID(), Addr::kUnset, Addr::kUnset, uint32_t(chunk->getChannelID()),
                         uint32_t(chunk->getDeviceID()))))) {
                member->settle(PD_STATE_READY);
            }
        }
        controller->dropChild(drive);
    }
    deleted_.clear();
    for (const auto& [a, state] : states_) {
        if (auto* drive = dynamic_cast<TestHardDrive*>(getSystem()->getObject(a))) drive->settle(state);
    }
    states_.clear();
}
