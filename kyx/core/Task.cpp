/*
 * Holds task records and their collection, and writes both as XML. A collection writes its own
 * tags and line layout and leaves each element's content to the task.
 */
#include "kyx/core/Task.h"

#include "kyx/core/ApiXmlWriter.h"
#include "storlib/Debug.h"

Task::Task() { traceConstruct("Task"); }

// Written out so that a copy is traced like other constructions. A field added to the class must
// be added to this list too, whereas the defaulted assignment picks it up unaided.
Task::Task(const Task& other)
    : addr(other.addr),
      taskType(other.taskType),
      taskState(other.taskState),
      taskID(other.taskID),
      taskPriority(other.taskPriority),
      percentComplete(other.percentComplete),
      furtherInformation(other.furtherInformation) {
    traceConstruct("Task");
}

Task& Task::operator=(const Task& other) = default;

Task::~Task() { traceDestruct("Task"); }

// Writes one self-closed element with no indent or line end; TaskCollection::writeXml adds those
// around it.
void Task::writeXml(ApiXmlWriter& writer) const {
    writer.getStream().writeString("<task");
    writer.writeAddr(addr);
    writer.writeSigned("taskType", taskType);
    writer.writeSigned("taskState", taskState);
    writer.writeUnsigned("taskID", taskID);
    writer.writeUnsigned("taskPriority", taskPriority);
    writer.writeUnsigned("percentComplete", percentComplete);
    writer.writeUnsigned("furtherInformation", furtherInformation);
    writer.getStream().writeString("/>");
}

TaskCollection::TaskCollection() { traceConstruct("TaskCollection"); }

TaskCollection::TaskCollection(const TaskCollection& other) : tasks(other.tasks) {
    traceConstruct("TaskCollection");
}

TaskCollection& TaskCollection::operator=(const TaskCollection& other) = default;

TaskCollection::~TaskCollection() { traceDestruct("TaskCollection"); }

// An empty collection still writes its opening and closing tags.
void TaskCollection::writeXml(ApiXmlWriter& writer) const {
    VStream& out = writer.getStream();
    out.writeString("<TaskCollection>\n");
    for (const Task& task : tasks) {
        out.writeString("    ");
        task.writeXml(writer);
        out.writeChar('\n');
    }
    out.writeString("</TaskCollection>\n");
}
