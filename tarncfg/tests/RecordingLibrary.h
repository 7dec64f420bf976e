// A library double for the commands that change something: it serves the test's tree like FakeLibrary and
// records every controller operation it is asked for, answering with the return code the test chooses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storlib/Adapter.h"
#include "storlib/Buffer.h"
#include "storlib/LogicalDrive.h"
#include "storlib/Progress.h"
#include "storlib/SCSICommand.h"
#include "tarncfg/tests/TestSupport.h"

class RecordingLibrary : public FakeLibrary {
public:
    explicit RecordingLibrary(System* root, uint32_t controllers = 1) : FakeLibrary(root, controllers) {}

    Ret createGlobalSpare(const Addr& a) override { return record("createGlobalSpare " + text(a)); }
    Ret createDedicatedSpare(const Addr& a, const AddrCollection& drives) override {
        std::string call = "createDedicatedSpare " + text(a);
        for (const Addr& d : drives) call += " " + text(d);
        return record(call);
    }
    Ret deleteSpare(const Addr& a) override { return record("deleteSpare " + text(a)); }
    Ret setDeviceState(const Addr& a, EnumPhysicalDeviceState state) override {
        return record("setDeviceState " + text(a) + " " + std::to_string(int(state)));
    }
    Ret syncRescan(const Addr& a) override { return record("syncRescan " + text(a)); }
    Ret upgradeControllerFirmware(const Addr& a, const char* file, bool force) override {
        return record("upgradeControllerFirmware " + text(a) + " " + file + " " + (force ? "1" : "0"));
    }
    Ret scsiPassThruCommand(const Addr& a, SCSICommand& command) override {
        sentCommand = command;
        // The device answers with bytes 0x41, 0x42 ... in as much read data as it was given room for.
        Buffer& data = command.getReadData();
        for (uint32_t i = 0; i < data.Size(); ++i) data[i] = uint8_t(0x41 + i % 26);
        return record("scsiPassThruCommand " + text(a) + " " + std::to_string(int(command.getDirection())));
    }

    // The ids of an address, "-" for an unset one.
    static std::string text(const Addr& a) {
        std::string s;
        const uint32_t ids[] = {a.getAdapterID(), a.getArrayID(), a.getLogicalDriveID(), a.getChannelID(),
                                a.getDeviceID()};
        for (uint32_t id : ids) {
            if (!s.empty()) s += ",";
            s += id == Addr::kUnset ? std::string("-") : std::to_string(id);
        }
        return s;
    }

    std::vector<std::string> calls;
    int answer = 0;
    int apiAnswer = 0;  // the API return that goes with the answer
    SCSICommand sentCommand;

private:
    Ret record(const std::string& call) {
        calls.push_back(call);
        Ret r(answer);
        r.setAPIReturn(apiAnswer);
        return r;
    }
};

// Hands a library to one run and leaves it to the test afterwards, so the test can read its record.
class LentLibrary : public LibraryProvider {
public:
    explicit LentLibrary(StorLib* library) : library_(library) {}
    StorLib* open() override { return library_; }
    void close() override {}

private:
    StorLib* library_;
};

// A controller that answers as a Tarn controller does: its class name, its spare limits and its progress.
class TestTarnAdapter : public Adapter {
public:
    TestTarnAdapter(int id, int globalSpares, int dedicatedSpares)
        : Adapter(1, id, CONTROLLER_STATUS_OK, "7.12.07", "7.12.07", "7.1.0.10", 1, false, 8, 8, 0, 2, 15, 16, 4),
          globalSpares_(globalSpares), dedicatedSpares_(dedicatedSpares) {}
    bool isInstanceOf(const char* name) const override {
        return std::string(name) == "TarnAdapter" || Adapter::isInstanceOf(name);
    }
    const char* typeName() const override { return "TarnAdapter"; }
    Ret getProgress(Progress&) override { return Ret(progressAnswer); }
    // The spare limits are the family's own numbers, beyond those the base keeps.
    int getLimit(Limit which) const override {
        if (which == LIMIT_MAX_GLOBAL_SPARES) return globalSpares_;
        if (which == LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY) return dedicatedSpares_;
        return Adapter::getLimit(which);
    }

    int progressAnswer = 0;

private:
    int globalSpares_;
    int dedicatedSpares_;
};

// A logical drive whose progress read answers the task (or the failure) the test gives it.
class TaskLogicalDrive : public LogicalDrive {
public:
    TaskLogicalDrive(Adapter* controller, int id, EnumRaidLevel level)
        : LogicalDrive(controller, nullptr, id, LD_STATE_OKAY, level) {}
    Ret getProgress(Progress& progress) override {
        if (answer == 0) progress = task;
        return Ret(answer);
    }
    TaskLogicalDrive* running(const Progress& p) {
        task = p;
        return this;
    }
    TaskLogicalDrive* failing(int code) {
        answer = code;
        return this;
    }

    Progress task;
    int answer = 0;
};
