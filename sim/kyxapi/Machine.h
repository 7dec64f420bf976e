// What happens inside a simulated controller on its own: tasks that advance on the seam clock and finish,
// events queued for the handles open at the time, the NVRAM copy of events.
#pragma once

#include <cstdint>

#include "sim/kyxapi/Model.h"

namespace kyxsim {

// Seconds on the machine's clock (the state's clock line over the seam clock). setClock is called with
// each state a call works on.
int64_t now();
void setClock(const State& s);

// Progress of a task in tenths of a percent (0..1000).
uint32_t taskProgress(const Task& t, int64_t at);

// Queues an event for every handle of the controller open now, and keeps it in the NVRAM log when the
// controller has one.
void queueEvent(State& s, Controller& c, const KYX_EVENT_RECORD& record);

// Starts a task (its id, start time and the job-progress event are set here); answers the task's id.
uint32_t startTask(State& s, Controller& c, Task t);

// Ends task `index` as done or aborted: applies what a finished task changes, clears the busy marks and
// queues the ending job-progress event.
void endTask(State& s, Controller& c, size_t index, int32_t state);

// Finishes every task whose time is up and ends a timed pause. Answers true when anything changed.
bool advance(State& s, Controller& c);

// The controller's first handles' oldest unread event decides what can be dropped.
void pruneEvents(State& s, Controller& c);

}  // namespace kyxsim
