// IEnumVdsObject over a snapshot of internal objects. The provider keeps every live enumerator in its list:
// an object that leaves the provider leaves every snapshot too, and when the provider goes the enumerators
// are detached (their Next and Clone fail from then on).
#pragma once

#include <vector>

#include "platform/vds.h"
#include "vds/VdsCom.h"
#include "vds/VdsLock.h"

namespace vds {

class VdsObject;
class VdsHwProvider;

class CVdsEnum final : public IEnumVdsObject, public VdsComRefCount {
public:
    // Null when memory is short.
    static CVdsEnum* create();

    // The provider pointer, read and changed under a lock of its own.
    void attach(VdsHwProvider* provider);
    void detach();

    // Filling and removal, under the enumerator's object lock.
    template <class T>
    void appendAll(const std::vector<T*>& objects) {
        VdsLockGuard guard(m_lock);
        m_snapshot.insert(m_snapshot.end(), objects.begin(), objects.end());
    }
    template <class T>
    void appendOfType(const std::vector<T*>& objects, VDS_OBJECT_TYPE type) {
        VdsLockGuard guard(m_lock);
        for (T* object : objects)
            if (isOfType(object, type)) m_snapshot.push_back(object);
    }
    void copyFrom(CVdsEnum& other);
    void remove(const VdsObject* object);

    size_t size();
    size_t position();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Next(ULONG celt, IUnknown** ppObjectArray, ULONG* pcFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumVdsObject** ppEnum) override;

private:
    CVdsEnum() = default;
    ~CVdsEnum() override = default;
    static bool isOfType(const VdsObject* object, VDS_OBJECT_TYPE type);
    // The provider with a reference added, or null once detached.
    VdsHwProvider* acquireProvider();
    bool attachedTo(const VdsHwProvider* provider);

    VdsLock m_providerLock;
    VdsHwProvider* m_provider = nullptr;
    VdsLock m_lock;  // the object lock: snapshot and position
    std::vector<const VdsObject*> m_snapshot;
    size_t m_position = 0;
};

}  // namespace vds
