// Test support for tarncfg: a library double that serves a tree built by the test, tree builders for the
// node kinds the reports read, and an in-process run of the tool with captured streams.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "storlib/Adapter.h"
#include "storlib/Channel.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/Progress.h"
#include "storlib/RaidObject.h"
#include "storlib/StorLib.h"
#include "tarncfg/Tarncfg.h"

// Serves the tree it is given; counts the configuration rebuilds the frame asks for.
class FakeLibrary : public StorLib {
public:
    explicit FakeLibrary(System* root, uint32_t controllerCount) : root_(root), controllerCount_(controllerCount) {}
    ~FakeLibrary() override;

    System* getSystem() const override { return root_; }
    Ret getSystemConfig(char** xml) override;
    Ret getControllerCount(uint32_t& count) override;
    // As a controller library answers it: the logical drive at the address reads its own progress.
    using StorLib::getTasks;
    Ret getTasks(const Addr& a, ProgressCollection& tasks) override;

    int configCalls = 0;
    int taskReads = 0;

private:
    System* root_;
    uint32_t controllerCount_;
};

// Hands out one FakeLibrary (or none) and records that the run closed it.
class FakeProvider : public LibraryProvider {
public:
    explicit FakeProvider(FakeLibrary* library) : library_(library) {}
    ~FakeProvider() override { delete library_; }
    StorLib* open() override { return library_; }
    void close() override {
        delete library_;
        library_ = nullptr;
        closed = true;
    }
    bool closed = false;

private:
    FakeLibrary* library_;
};

// A logical drive with the name and sub-state a controller family would give it.
class TestLogicalDrive : public BasicLogicalDrive {
public:
    TestLogicalDrive(Adapter* controller, int id, EnumLogicalDeviceState state, EnumRaidLevel level,
                     uint32_t megabytes, const char* name, int32_t subState = 0x7FFFFFFF, int stripe = 0)
        : BasicLogicalDrive(controller, nullptr, id, state, level, megabytes, 0, false, LD_CACHE_ON, false, false),
          name_(name), subState_(subState) {
        setStripeSize(stripe);
    }
    const char* getName() const override { return name_.c_str(); }
    EnumLogicalDeviceSubState getSubState() const override { return EnumLogicalDeviceSubState(subState_); }

private:
    std::string name_;
    int32_t subState_;
};

// A hard drive whose controller-family fields (negotiated speed, spare assignment) the test sets.
class TestHardDrive : public HardDrive {
public:
    TestHardDrive(Adapter* controller, Channel* channel, int id, uint32_t sectors, EnumPhysicalDeviceState state,
                  const char* serial = "SN0001", EnumHardDriveCacheMode cache = HD_CACHE_WRITE_BACK,
                  bool cacheSupported = true, bool pfa = false)
        : HardDrive(controller, channel, id, sectors, state, "VENDA", "DISK-73", serial, "B03A", pfa, cache,
                    cacheSupported, true, false, "26K5123", true) {}
    EnumSpareType getSpareType() const override { return EnumSpareType(spareType_); }

    TestHardDrive* speed(EnumSpeed s) {
        enumeratedNegotiatedSpeed = s;
        return this;
    }
    TestHardDrive* wwn(uint32_t w0, uint32_t w1) {
        setWWN0(w0);
        setWWN1(w1);
        return this;
    }
    // The state a change the controller took leaves, without a command.
    void settle(EnumPhysicalDeviceState s) { state = s; }
    TestHardDrive* spareFor(int type, std::initializer_list<int> logicalDrives) {
        spareType_ = type;
        spareList.assign(logicalDrives);
        return this;
    }

private:
    int spareType_ = 0;
};

// Builders; every node is added to its parent, which owns it.
Adapter* addController(System* root, int id, EnumControllerStatus status = CONTROLLER_STATUS_OK);
// Adds one chunk per (channel, device) member below the logical drive.
void addMembers(LogicalDrive* drive, std::initializer_list<std::pair<int, int>> members);

// The trees of the golden reports.
System* buildScsiTree();
System* buildSasTree();

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the tool in-process over the words (word 0 is the program path) with the given standard input.
RunResult runTool(const std::vector<std::string>& words, LibraryProvider& provider, const std::string& input = "");
// The same over a tree (null: the library cannot be created), reporting `controllers` as the count.
RunResult runWithTree(const std::vector<std::string>& words, System* tree, uint32_t controllers = 1,
                      const std::string& input = "");

// Everything a stream received, read back from a temporary file.
std::string readAll(FILE* stream);
