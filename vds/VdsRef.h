// Counted references to the provider's internal objects.
//
// An internal object lives as long as anything still uses it: its owner (the provider's registry or its
// parent object) holds one reference, and every COM call, enumeration step or queued operation that reaches
// it holds another for as long as it runs. Taking an object out of the model (retire) and freeing its memory
// are therefore two steps: a wrapper whose object was retired while a call was inside it keeps the memory
// until that call returns.
#pragma once

#include <atomic>
#include <utility>

namespace vds {

class VdsRefCounted {
public:
    VdsRefCounted() = default;
    VdsRefCounted(const VdsRefCounted&) = delete;
    VdsRefCounted& operator=(const VdsRefCounted&) = delete;

    void addRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

protected:
    virtual ~VdsRefCounted() = default;

private:
    std::atomic<long> m_refs{1};  // the creator's reference
};

// A held reference: adds one on construction from a raw pointer (unless adopted) and releases it at the end.
template <class T>
class VdsRef {
public:
    VdsRef() = default;
    explicit VdsRef(T* p) : m_p(p) {
        if (m_p) m_p->addRef();
    }
    static VdsRef adopt(T* p) {
        VdsRef r;
        r.m_p = p;
        return r;
    }
    VdsRef(const VdsRef& o) : VdsRef(o.m_p) {}
    VdsRef(VdsRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    VdsRef& operator=(VdsRef o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~VdsRef() {
        if (m_p) m_p->release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T* detach() { return std::exchange(m_p, nullptr); }

private:
    T* m_p = nullptr;
};

}  // namespace vds
