// A simulated controller (tarnsim in-process) built into a tree, with finders for its disks and logical
// drives and a compact trail of the requests the host sent: "op(b1,b2,b4,b8)@path" per request.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "storlib/Channel.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/tests/TarnSimMachine.h"

namespace tarntest {

// Builds one simulated controller into an adapter tree and lets a test look at it from both ends:
// the host's objects, and the requests and drive records on the simulator's side. A test calls
// build first, since the finders dereference the adapter, then acts on the tree and compares trail
// or storedRecord with what it expects. Calling rebuild reads the same machine into a new tree, so
// pointers from the finders do not survive it.
class BuiltController : public SimulatedControllers {
protected:
    void TearDown() override {
        // The tree goes before the base class stops serving the port and deletes the machine root.
        if (adapter != nullptr) adapter->deleteAllChildren();
        adapter.reset();
        SimulatedControllers::TearDown();
    }

    TarnAdapter& build(const char* scenario, int port) {
        load(scenario);
        setAdapterPort(0, port);
        rebuild();
        return *adapter;
    }

    void rebuild() {
        if (adapter != nullptr) adapter->deleteAllChildren();
        adapter.reset(buildTarnAdapter(0));
        ASSERT_NE(adapter, nullptr);
        // Drops the requests that building the tree sent, so trail starts with the test's own.
        machine.clearRequestLog();
    }

    TarnHardDrive* drive(int channelID, int id) const { return tarntest::hardDriveAt(*adapter, channelID, id); }

    TarnBasicLogicalDrive* logicalDrive(const char* name) const {
        // Walks the tree depth first with an explicit stack, so logical drives are found at
        // whatever level they hang.
        std::vector<RaidObject*> pending{adapter.get()};
        while (!pending.empty()) {
            RaidObject* node = pending.back();
            pending.pop_back();
            auto* ld = dynamic_cast<TarnBasicLogicalDrive*>(node);
            if (ld != nullptr && std::string(ld->getName()) == name) return ld;
            for (RaidObject* child : node->getChildren()) pending.push_back(child);
        }
        return nullptr;
    }

    static std::string hex(const std::vector<uint8_t>& bytes) {
        std::string s;
        char b[3];
        for (uint8_t v : bytes) {
            snprintf(b, sizeof b, "%02x", v);
            s += b;
        }
        return s;
    }

    // The requests since the last clear, page reads (0x5A) and metadata reads (0x98) left out unless asked.
    std::vector<std::string> trail(bool withReads = false) const {
        std::vector<std::string> out;
        for (const tarnsim::LogEntry& e : machine.requestLog()) {
            if (!withReads && (e.opcode() == 0x5A || e.opcode() == 0x98)) continue;
            char b[64];
            // Opcode 0xBD with bytes 0, 2, 0, 0x18 and path {0, 3} gives "bd(00,02,00,18)@0003".
            snprintf(b, sizeof b, "%02x(%02x,%02x,%02x,%02x)@", e.opcode(), e.cdb(1), e.cdb(2), e.cdb(4),
                     e.cdb(8));
            out.push_back(b + hex(e.path()));
        }
        return out;
    }

    // The record stored on a drive of controller `port`.
    std::vector<uint8_t> storedRecord(int port, int channel, int id) {
        // Returns a copy of the record, or an empty vector when no port or drive matches.
        return machine.inspect([&](auto& controllers) {
            for (auto& c : controllers) {
                if (c.port != port) continue;
                for (auto& d : c.drives) {
                    if (d.channel == channel && d.id == id) return d.record;
                }
            }
            return std::vector<uint8_t>{};
        });
    }

    // Has the default deleter, unlike AdapterPtr, so deleteAllChildren must come before each
    // reset.
    std::unique_ptr<TarnAdapter> adapter;
};

// Bytes 34 12 read as 0x1234; a record too short gives 0, the same as a stored zero.
inline uint16_t le16(const std::vector<uint8_t>& r, size_t at) {
    return r.size() >= at + 2 ? uint16_t(r[at] | r[at + 1] << 8) : 0;
}
inline uint32_t le32(const std::vector<uint8_t>& r, size_t at) {
    // The top byte is widened first, because shifting 0x80 or more by 24 would overflow a signed
    // int.
    return r.size() >= at + 4 ? uint32_t(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | uint32_t(r[at + 3]) << 24)
                              : 0;
}

}  // namespace tarntest
