// Reference-holding pointers to COM interfaces.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

namespace fw {

// Holds one reference on an interface and releases it when it goes away.
// Copying adds a reference; moving hands the reference over.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : m_p(p) {  // NOLINT: implicit on purpose, like a plain pointer
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  ~ComPtr() { Release(); }

  ComPtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
    return *this;
  }
  ComPtr& operator=(const ComPtr& other) { return *this = other.m_p; }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      T* old = m_p;
      m_p = other.m_p;
      other.m_p = nullptr;
      if (old) old->Release();
    }
    return *this;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  operator T*() const { return m_p; }  // NOLINT
  explicit operator bool() const { return m_p != nullptr; }

  // Address for out-parameters: releases what is held first.
  T** operator&() {
    Release();
    return &m_p;
  }
  T** ReleaseAndGetAddressOf() { return &*this; }

  void Release() {
    T* old = m_p;
    m_p = nullptr;
    if (old) old->Release();
  }
  // Takes over a reference the caller already owns.
  void Attach(T* p) {
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
  }
  // Hands the reference to the caller.
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Gives the caller its own reference (null-safe).
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = m_p;
    if (m_p) m_p->AddRef();
    return S_OK;
  }

  // Replaces the content with the interface `iid` of `from`.
  HRESULT QueryFrom(IUnknown* from, REFIID iid = __uuidof(T)) {
    Release();
    if (!from) return E_POINTER;
    return from->QueryInterface(iid, reinterpret_cast<void**>(&m_p));
  }
  // Asks the held object for another interface: `ptr.As(&other)` with
  // `other` a ComPtr<U> (its operator& releases what it held).
  template <class U>
  HRESULT As(U** out, REFIID iid = __uuidof(U)) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!m_p) return E_POINTER;
    return m_p->QueryInterface(iid, reinterpret_cast<void**>(out));
  }

  HRESULT CoCreateInstance(REFCLSID clsid, DWORD context = CLSCTX_INPROC_SERVER,
                           REFIID iid = __uuidof(T)) {
    Release();
    return ::CoCreateInstance(clsid, nullptr, context, iid, reinterpret_cast<void**>(&m_p));
  }

 private:
  T* m_p = nullptr;
};

// Two pointers to the same object? Compares the IUnknown identities.
inline bool IsSameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  ComPtr<IUnknown> ua, ub;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  return ua.Get() == ub.Get();
}

// Owns a BSTR.
class BStr {
 public:
  BStr() = default;
  explicit BStr(const wchar_t* text) : m_s(text ? SysAllocString(text) : nullptr) {}
  BStr(const BStr&) = delete;
  BStr& operator=(const BStr&) = delete;
  ~BStr() { SysFreeString(m_s); }
  BSTR Get() const { return m_s; }
  operator BSTR() const { return m_s; }  // NOLINT
  BSTR* operator&() {
    SysFreeString(m_s);
    m_s = nullptr;
    return &m_s;
  }
  UINT Length() const { return m_s ? SysStringLen(m_s) : 0; }

 private:
  BSTR m_s = nullptr;
};

// Owns a VARIANT.
class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(this); }
  void Clear() { VariantClear(this); }
};

}  // namespace fw
