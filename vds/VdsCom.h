// The COM plumbing every object of the provider shares: a thread-safe reference count and QueryInterface
// over the interfaces a class lists. A class derives from its interfaces and from VdsComRefCount, answers
// its interfaces in `interfaceFor` and puts STOR_VDS_IUNKNOWN in its body.
#pragma once

#include <atomic>

#include "platform/vds.h"
#include "vds/VdsModule.h"

namespace vds {

// Every COM object of the provider holds a lock on the server while it lives (VdsModule.h), so that a
// local server ends when its last object goes.
class VdsComRefCount {
protected:
    VdsComRefCount() { moduleLock(); }
    VdsComRefCount(const VdsComRefCount&) = delete;
    VdsComRefCount& operator=(const VdsComRefCount&) = delete;
    virtual ~VdsComRefCount() { moduleUnlock(); }
    // Takes a reference unless the last one is already gone (the object is being destroyed).
    bool tryAddRefCount() {
        ULONG refs = m_comRefs.load(std::memory_order_relaxed);
        while (refs != 0)
            if (m_comRefs.compare_exchange_weak(refs, refs + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
    std::atomic<ULONG> m_comRefs{1};  // the creator's reference
};

// IUnknown for a class with several interfaces: one definition overrides the three methods of every base.
#define STOR_VDS_IUNKNOWN                                                                   \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {            \
        if (!ppv) return E_POINTER;                                                          \
        *ppv = interfaceFor(riid);                                                           \
        if (!*ppv) return E_NOINTERFACE;                                                     \
        AddRef();                                                                            \
        return S_OK;                                                                         \
    }                                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override {                                              \
        return m_comRefs.fetch_add(1, std::memory_order_relaxed) + 1;                        \
    }                                                                                        \
    ULONG STDMETHODCALLTYPE Release() override {                                             \
        ULONG left = m_comRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;                  \
        if (left == 0) delete this;                                                          \
        return left;                                                                         \
    }

inline bool sameIid(REFIID a, REFIID b) { return IsEqualGUID(a, b) != 0; }

}  // namespace vds
