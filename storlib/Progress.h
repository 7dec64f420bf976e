// One running controller task (rebuild, verify, migration ...) and ordered lists of them, with their XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storlib/Addr.h"
#include "storlib/Enums.h"

class Writer;

class Progress {
public:
    static constexpr uint32_t kUnset = 0x7FFFFFFF;

    Progress() = default;
    Progress(EnumTaskType type, uint32_t logicalDrive, EnumTaskState status, uint32_t percent);
    Progress(EnumTaskType type, const Addr& device, EnumTaskState status, uint32_t percent);
    Progress(const Progress&) = default;
    Progress& operator=(const Progress&) = default;

    // Everything but the explanation is compared.
    bool operator==(const Progress& other) const;
    bool operator!=(const Progress& other) const { return !(*this == other); }

    EnumTaskType getType() const { return type; }
    void setType(EnumTaskType t) { type = t; }
    uint32_t getLogicalDrive() const { return logicalDrive; }
    void setLogicalDrive(uint32_t id) { logicalDrive = id; }
    Addr getDeviceAddr() const { return deviceAddr; }
    void setDeviceAddr(Addr a) { deviceAddr = a; }
    EnumTaskState getStatus() const { return status; }
    void setStatus(EnumTaskState s) { status = s; }
    uint32_t getPercent() const { return percent; }
    void setPercent(uint32_t p) { percent = p; }
    uint32_t getExplanation() const { return explanation; }
    void setExplanation(uint32_t e) { explanation = e; }
    EnumPriorityLevel getPriority() const { return priority; }
    void setPriority(EnumPriorityLevel p) { priority = p; }
    uint32_t getTaskID() const { return taskID; }
    void setTaskID(uint32_t id) { taskID = id; }

    // The <Progress .../> element. A task on a device (logical drive unset) carries the device address
    // attributes, any other the logical drive.
    std::string toXML() const;

private:
    EnumTaskType type = TASK_TYPE_NONE;
    uint32_t logicalDrive = 0;
    Addr deviceAddr;
    EnumTaskState status = TASK_STATE_NONE;
    uint32_t percent = 0;
    uint32_t explanation = 0;
    EnumPriorityLevel priority = PRIORITY_HIGH;
    uint32_t taskID = kUnset;

    friend struct ProgressLayout;
};

class ProgressCollection {
public:
    ProgressCollection() = default;
    ProgressCollection(const ProgressCollection&) = default;
    ProgressCollection& operator=(const ProgressCollection&) = default;

    bool operator==(const ProgressCollection& other) const { return items == other.items; }
    bool operator!=(const ProgressCollection& other) const { return !(*this == other); }

    void add(const Progress& p) { items.push_back(p); }
    size_t getProgressCount() const { return items.size(); }
    size_t getSize() const { return items.size(); }
    // The index must be below getSize().
    Progress& getProgress(size_t i) { return items[i]; }
    const Progress& getProgress(size_t i) const { return items[i]; }
    std::vector<Progress> getCollection() const { return items; }

    // Each element's XML, in order, as raw text.
    void writeTo(Writer* writer) const;
    // The elements wrapped in <ProgressCollection> ... </ProgressCollection>.
    std::string toXML() const;

private:
    std::vector<Progress> items;
};
