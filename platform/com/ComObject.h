#pragma once
// Reference counting and QueryInterface for objects that implement one or
// more interfaces: derive from ComObject<I1, I2, ...> and implement the
// interface methods only.
#include <atomic>
#include <utility>

#include "platform/com/ComPtr.h"

namespace com {

template <class... Interfaces>
class ComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0);

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = Identity();
        } else if (!(FindIn<Interfaces>(riid, ppv) || ...)) {
            HRESULT hr = QueryExtraInterface(riid, ppv);
            if (FAILED(hr)) *ppv = nullptr;
            return hr;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG n = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }

    // The object's one IUnknown, for identity comparisons.
    IUnknown* Identity() { return static_cast<First<Interfaces...>*>(this); }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // Interfaces answered outside the inheritance list (tear-offs, inner objects).
    // Must AddRef what it returns.
    virtual HRESULT QueryExtraInterface(REFIID, void**) { return E_NOINTERFACE; }

private:
    template <class F, class...>
    struct FirstOf {
        using type = F;
    };
    template <class... T>
    using First = typename FirstOf<T...>::type;

    template <class I, class Chain = I>
    bool FindIn(REFIID riid, void** ppv) {
        if constexpr (std::is_void_v<Chain>) {
            return false;
        } else {
            if (riid == Chain::kIid) {
                *ppv = static_cast<Chain*>(static_cast<I*>(this));
                return true;
            }
            return FindIn<I, typename Chain::Base>(riid, ppv);
        }
    }

    // Thread notes:
    //   m_cRef   atomic; any thread. The last Release destroys the object on
    //            the thread that made it.
    std::atomic<ULONG> m_cRef{1};
};

// Creates an object whose count starts at one and hands that reference over.
template <class T, class... Args>
ComPtr<T> MakeCom(Args&&... args) {
    return ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

// Creates an object and answers for one of its interfaces, as factories do.
template <class T, class... Args>
HRESULT CreateAndQuery(REFIID riid, void** ppv, Args&&... args) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<T> obj = MakeCom<T>(std::forward<Args>(args)...);
    return obj->QueryInterface(riid, ppv);
}

}  // namespace com
