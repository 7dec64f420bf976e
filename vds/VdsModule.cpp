// The server's lock count and the provider objects alive.
#include "vds/VdsModule.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "vds/VdsWrappers.h"

namespace vds {

namespace {

std::atomic<LONG> lockCount{0};
std::atomic<ModuleCountHook> lockedHook{nullptr};
std::atomic<ModuleCountHook> unlockedHook{nullptr};

std::mutex& liveLock() {
    static std::mutex lock;
    return lock;
}
std::vector<CVdsHwProvider*>& liveProviders() {
    static std::vector<CVdsHwProvider*> providers;
    return providers;
}
std::atomic<bool> serving{true};

}  // namespace

void setModuleCounting(ModuleCountHook locked, ModuleCountHook unlocked) {
    lockedHook = locked;
    unlockedHook = unlocked;
}

LONG moduleLock() {
    LONG count = lockCount.fetch_add(1) + 1;
    if (ModuleCountHook hook = lockedHook.load()) hook(count);
    return count;
}

LONG moduleUnlock() {
    LONG count = lockCount.fetch_sub(1) - 1;
    if (ModuleCountHook hook = unlockedHook.load()) hook(count);
    return count;
}

LONG moduleLockCount() { return lockCount.load(); }

void addLiveProvider(CVdsHwProvider* provider) {
    std::lock_guard<std::mutex> hold(liveLock());
    liveProviders().push_back(provider);
}

void removeLiveProvider(CVdsHwProvider* provider) {
    std::lock_guard<std::mutex> hold(liveLock());
    auto& providers = liveProviders();
    for (auto it = providers.begin(); it != providers.end(); ++it) {
        if (*it == provider) {
            providers.erase(it);
            return;
        }
    }
}

void stopServing() { serving = false; }
void resumeServing() { serving = true; }
bool isServing() { return serving.load(); }

int unloadAllProviders() {
    stopServing();
    std::vector<CVdsHwProvider*> held;
    {
        // A provider whose last reference is going away is skipped: its destructor waits for this lock to
        // take it out of the list, and it unloads nothing (a loaded provider is never freed without OnUnload
        // having run, since the wrapper keeps the provider's reference until then).
        std::lock_guard<std::mutex> hold(liveLock());
        for (CVdsHwProvider* provider : liveProviders())
            if (provider->tryAddRef()) held.push_back(provider);
    }
    int unloaded = 0;
    for (CVdsHwProvider* provider : held) {
        if (provider->isLoaded()) ++unloaded;
        provider->OnUnload(FALSE);
        provider->Release();
    }
    return unloaded;
}

}  // namespace vds
