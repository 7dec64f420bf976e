// The enumerator of VDS objects.
#include "vds/VdsEnum.h"

#include <algorithm>
#include <new>

#include "vds/VdsException.h"
#include "vds/VdsHandler.h"
#include "vds/VdsModel.h"

namespace vds {

// Hands the objects of a snapshot to COM callers through a cursor, m_position. Two locks split the
// state: m_providerLock covers only the provider pointer, m_lock covers the snapshot and the
// cursor. Next and Clone take a counted reference to the provider, then the provider's lock, and
// only then m_lock; they fail when no provider is attached. Skip and Reset need m_lock alone. The
// final Release takes the enumerator off the provider's list before deleting it.
CVdsEnum* CVdsEnum::create() { return new (std::nothrow) CVdsEnum(); }

bool CVdsEnum::isOfType(const VdsObject* object, VDS_OBJECT_TYPE type) { return object->type() == type; }

void CVdsEnum::attach(VdsHwProvider* provider) {
    VdsLockGuard guard(m_providerLock);
    m_provider = provider;
}

void CVdsEnum::detach() {
    VdsLockGuard guard(m_providerLock);
    m_provider = nullptr;
}

bool CVdsEnum::attachedTo(const VdsHwProvider* provider) {
    VdsLockGuard guard(m_providerLock);
    return m_provider == provider;
}

// The reference is added while m_providerLock is held, so detach cannot clear the pointer between
// the test and addRef. The caller owns that reference and must release it.
VdsHwProvider* CVdsEnum::acquireProvider() {
    VdsLockGuard guard(m_providerLock);
    if (m_provider) m_provider->addRef();
    return m_provider;
}

void CVdsEnum::copyFrom(CVdsEnum& other) {
    std::vector<const VdsObject*> snapshot;
    size_t position;
    {
        // The source is copied into locals under its own lock, which is dropped before m_lock is
        // taken. The two enumerator locks are thus never held together here, and two enumerators
        // copying from each other cannot deadlock.
        VdsLockGuard guard(other.m_lock);
        snapshot = other.m_snapshot;
        position = other.m_position;
    }
    VdsLockGuard guard(m_lock);
    m_snapshot = std::move(snapshot);
    m_position = position;
}

void CVdsEnum::remove(const VdsObject* object) {
    VdsLockGuard guard(m_lock);
    auto it = std::find(m_snapshot.begin(), m_snapshot.end(), object);
    if (it != m_snapshot.end()) m_snapshot.erase(it);
}

size_t CVdsEnum::size() {
    VdsLockGuard guard(m_lock);
    return m_snapshot.size();
}

size_t CVdsEnum::position() {
    VdsLockGuard guard(m_lock);
    return m_position;
}

HRESULT STDMETHODCALLTYPE CVdsEnum::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IEnumVdsObject)) {
        *ppv = static_cast<IEnumVdsObject*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CVdsEnum::AddRef() { return m_comRefs.fetch_add(1, std::memory_order_relaxed) + 1; }

// The final release leaves the provider's list before the memory goes.
ULONG STDMETHODCALLTYPE CVdsEnum::Release() {
    ULONG left = m_comRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // m_providerLock is already free again here, so RemoveEnumerator can take the provider's
        // lock without nesting it inside. A detached enumerator gets null and goes straight to the
        // delete.
        if (VdsHwProvider* provider = acquireProvider()) {
            provider->RemoveEnumerator(this);
            provider->release();
        }
        delete this;
    }
    return left;
}

HRESULT STDMETHODCALLTYPE CVdsEnum::Next(ULONG celt, IUnknown** ppObjectArray, ULONG* pcFetched) {
    if (!ppObjectArray || !pcFetched) return E_POINTER;
    ULONG fetched = 0;
    size_t start = 0;
    bool started = false;
    HRESULT hr = handleMethod(
        "CVdsEnum::Next()", E_FAIL,
        [&](Answer& answer) {
            VdsRef<VdsHwProvider> provider = VdsRef<VdsHwProvider>::adopt(acquireProvider());
            if (!provider) throw VdsException("CVdsEnum::Next()", "m_pProvider==NULL", E_FAIL);
            // The provider lock first: Unregister holds it while it takes this enumerator's lock.
            VdsHwProvider::Lock providerLock(*provider);
            // Detached meanwhile: the objects of the snapshot may be gone with the provider's objects.
            if (!attachedTo(provider.get())) throw VdsException("CVdsEnum::Next()", "m_pProvider==NULL", E_FAIL);
            VdsLockGuard guard(m_lock);
            *pcFetched = 0;
            // The start is kept so that the release step can rewind the cursor; started tells it
            // whether there is a position to restore.
            start = m_position;
            started = true;
            while (fetched < celt && m_position < m_snapshot.size()) {
                const VdsObject* object = m_snapshot[m_position++];
                // An object without a wrapper is passed over: the cursor moves past it, but it
                // does not count as fetched.
                if (IUnknown* wrapper = object->wrapper()) {
                    wrapper->AddRef();
                    ppObjectArray[fetched++] = wrapper;
                }
            }
            *pcFetched = fetched;
            // With five wrapped objects and the cursor at 3, Next(4) yields two and answers
            // S_FALSE, while Next(2) yields the same two and answers S_OK.
            answer = fetched < celt ? S_FALSE : S_OK;
        },
        [&] {
            for (ULONG i = 0; i < fetched; ++i) {
                ppObjectArray[i]->Release();
                ppObjectArray[i] = nullptr;
            }
            *pcFetched = 0;
            if (started) {
                VdsLockGuard guard(m_lock);
                m_position = start;
            }
        });
    return hr;
}

HRESULT STDMETHODCALLTYPE CVdsEnum::Skip(ULONG celt) {
    return handleMethod("CVdsEnum::Skip()", S_OK, [&](Answer& answer) {
        VdsLockGuard guard(m_lock);
        // With five objects and the cursor at 3, Skip(4) finds two left, stops at 5 and answers
        // S_FALSE; Skip(2) also ends at 5 but answers S_OK.
        if (m_snapshot.size() - m_position < celt) {
            m_position = m_snapshot.size();
            answer = S_FALSE;
        } else {
            m_position += celt;
            answer = S_OK;
        }
    });
}

HRESULT STDMETHODCALLTYPE CVdsEnum::Reset() {
    VdsLockGuard guard(m_lock);
    m_position = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CVdsEnum::Clone(IEnumVdsObject** ppEnum) {
    if (!ppEnum) return E_POINTER;
    CVdsEnum* clone = nullptr;
    return handleMethod(
        "CVdsEnum::Clone()", S_OK,
        [&](Answer&) {
            *ppEnum = nullptr;
            VdsRef<VdsHwProvider> provider = VdsRef<VdsHwProvider>::adopt(acquireProvider());
            if (!provider) throw VdsException("CVdsEnum::Clone()", "m_pProvider==NULL", E_FAIL);
            clone = CVdsEnum::create();
            // The caller sees E_UNEXPECTED for this, not E_OUTOFMEMORY: the answer is still S_OK,
            // and handleMethod only logs the exception's own code.
            if (!clone) {
                throw VdsException("CVdsEnum::Clone()", "Failed to allocate a new CVdsEnum object", E_OUTOFMEMORY);
            }
            VdsHwProvider::Lock providerLock(*provider);
            // If the provider closed after the reference was taken, the clone is still filled and
            // returned, but stays detached.
            if (!provider->closed()) {
                clone->attach(provider.get());
                provider->AddEnumerator(clone);
            }
            clone->copyFrom(*this);
            *ppEnum = clone;
        },
        [&] {
            if (clone) clone->Release();
            *ppEnum = nullptr;
        });
}

}  // namespace vds
