// The COM plumbing every object of the provider shares: a thread-safe reference count and QueryInterface
// over the interfaces a class lists. A class derives from its interfaces and from VdsComRefCount, answers
// its interfaces in `interfaceFor` and puts STOR_VDS_IUNKNOWN in its body.
#pragma once

#include <atomic>

#include "platform/vds.h"

namespace vds {

class VdsComRefCount {
protected:
    virtual ~VdsComRefCount() = default;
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
