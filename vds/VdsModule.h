// The server's lock count: every COM object of the provider holds one lock on the server for as long as it
// lives, and a client may add locks of its own (IClassFactory::LockServer). The server that hosts the
// provider decides what a lock means (setModuleCounting); until it does, the count is only kept.
//
// It also keeps the provider objects that are alive, so that a server which stops while a client still holds
// providers can unload them (workers stopped and joined, no call left inside) before it frees storkyx.
#pragma once

#include "platform/win32.h"

namespace vds {

class CVdsHwProvider;

// Called after the count went up, and after it went down (with the new count).
using ModuleCountHook = void (*)(LONG count);
void setModuleCounting(ModuleCountHook locked, ModuleCountHook unlocked);

LONG moduleLock();
LONG moduleUnlock();
LONG moduleLockCount();

// The provider objects alive. unloadAllProviders unloads each as OnUnload does and answers how many it
// unloaded; a provider loaded afterwards is refused (stopServing), so nothing is left running storkyx.
void addLiveProvider(CVdsHwProvider* provider);
void removeLiveProvider(CVdsHwProvider* provider);
void stopServing();
void resumeServing();  // a new run of the server in the same process
bool isServing();
int unloadAllProviders();

}  // namespace vds
