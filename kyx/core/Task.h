// A running controller task (rebuild, verify, migration, initialization ...) and the ordered list of them
// that "getTasks" fills, with their task XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storlib/Addr.h"

class ApiXmlWriter;

class Task {
public:
    // No id set, type, state, id, percent and further information 0, priority 2.
    Task();
    Task(const Task& other);
    Task& operator=(const Task& other);
    ~Task();

    const Addr& getAddr() const { return addr; }
    void setAddr(const Addr& a) { addr = a; }
    int32_t getTaskType() const { return taskType; }
    void setTaskType(int32_t type) { taskType = type; }
    int32_t getTaskState() const { return taskState; }
    void setTaskState(int32_t state) { taskState = state; }
    uint32_t getTaskID() const { return taskID; }
    void setTaskID(uint32_t id) { taskID = id; }
    uint32_t getTaskPriority() const { return taskPriority; }
    void setTaskPriority(uint32_t priority) { taskPriority = priority; }
    uint32_t getPercentComplete() const { return percentComplete; }
    void setPercentComplete(uint32_t percent) { percentComplete = percent; }
    uint32_t getFurtherInformation() const { return furtherInformation; }
    void setFurtherInformation(uint32_t info) { furtherInformation = info; }

    // "<task", the set ids of the address, taskType, taskState, taskID, taskPriority, percentComplete,
    // furtherInformation, then "/>" (no line end).
    void writeXml(ApiXmlWriter& writer) const;

private:
    Addr addr;
    int32_t taskType = 0;
    int32_t taskState = 0;
    uint32_t taskID = 0;
    uint32_t taskPriority = 2;
    uint32_t percentComplete = 0;
    uint32_t furtherInformation = 0;
};

class TaskCollection {
public:
    using const_iterator = std::vector<Task>::const_iterator;

    TaskCollection();
    TaskCollection(const TaskCollection& other);
    TaskCollection& operator=(const TaskCollection& other);
    ~TaskCollection();

    // Appends a copy.
    void add(const Task& task) { tasks.push_back(task); }
    size_t getTaskCount() const { return tasks.size(); }
    // The index must be below getTaskCount().
    const Task& getTask(size_t i) const { return tasks[i]; }
    Task& getTask(size_t i) { return tasks[i]; }
    const_iterator begin() const { return tasks.begin(); }
    const_iterator end() const { return tasks.end(); }

    // "<TaskCollection>\n", each task indented by four spaces on its own line, "</TaskCollection>\n".
    void writeXml(ApiXmlWriter& writer) const;

private:
    std::vector<Task> tasks;
};
