// Running controller tasks (rebuilds, verifies, clears, migrations, copybacks ...): listed by controller,
// logical drive or hard drive, re-prioritised and aborted.
#pragma once

#include <cstdint>

#include "kyx/core/OperationMethods.h"

namespace kyx {

// The task type (EnumTaskType) of a controller library task function; 0 for a function that is not shown
// as a task.
int32_t taskTypeOfFunction(uint32_t function);
// The task state (EnumTaskState's numbers) of a task detail state.
int32_t taskStateOfDetail(int32_t state);
// The delay a priority sets on a task's container: low 100, high 0, anything else 50.
uint32_t taskDelayOfPriority(uint32_t priority);
// Whether a task of this function can be given another priority.
bool taskPriorityChangeable(uint32_t function);

}  // namespace kyx

// "getTasks" on a controller, a logical drive or a hard drive. The task list gets the tasks whose type is
// known. 0, -2 (another node, a hard drive without attachment), -3 (no memory), -5 (the controller library
// refused; an "api" element and, for a task list, a "misc" element with the count).
//
// A controller lists every task of the controller, leaving out those whose details cannot be read; -5 only
// when there were tasks and none could be read. A logical drive gives one task for its own container and
// its member containers together, with the smallest progress any of them reports.
class KyxGetTasksMethod : public GetTasksMethod {
public:
    explicit KyxGetTasksMethod(StorObjectC* owner);
    ~KyxGetTasksMethod() override;
    int getTasks(TaskCollection& tasks, ApiXmlWriter& status) override;
    // The same, then the list as task XML.
    int getTasks(ApiXmlWriter& data, ApiXmlWriter& status) override;
};

// "setTaskPriority" on a controller: the delay of the task's container (of every container a migration
// involves). 0, -1 (a task whose priority cannot change), -2 (not a Kyx controller), -5, -6.
class KyxSetTaskPriorityMethod : public SetTaskPriorityMethod {
public:
    explicit KyxSetTaskPriorityMethod(StorObjectC* owner);
    ~KyxSetTaskPriorityMethod() override;
    int setTaskPriority(unsigned long taskID, unsigned long priority, ApiXmlWriter& status) override;
};

// "abortTask" on a controller: the task, and for a member container of a multi-level logical drive the
// tasks of the other members too. 0, -2, -3, -5, -6.
class KyxAbortTaskMethod : public AbortTaskMethod {
public:
    explicit KyxAbortTaskMethod(StorObjectC* owner);
    ~KyxAbortTaskMethod() override;
    int abortTask(unsigned long taskID, ApiXmlWriter& status) override;
};
