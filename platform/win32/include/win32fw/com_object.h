// COM objects without a class factory: reference counting, QueryInterface
// tables, self-deletion at the last release.
//
// A class lists the interfaces it answers in a table:
//
//   class CThing : public fw::ComObjectRoot, public IThing, public IOther {
//    public:
//     FW_BEGIN_INTERFACE_MAP(CThing)
//       FW_INTERFACE_ENTRY(IThing)                 // IID from __uuidof
//       FW_INTERFACE_ENTRY_IID(IID_IOther, IOther) // explicit IID
//     FW_END_INTERFACE_MAP()
//     ...
//   };
//
// and is made with fw::ComObject<CThing>::CreateInstance, which gives an
// object with a reference count of 0 (the first QueryInterface or AddRef
// takes the first reference). The first table entry is the object's IUnknown.
// A derived class that adds interfaces chains its base's table with
// FW_INTERFACE_ENTRY_CHAIN(Base).
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <cstddef>
#include <new>

namespace fw {

struct InterfaceEntry {
  const IID* iid;         // null ends the table (and marks a chain entry)
  std::ptrdiff_t offset;  // from the object's start to the interface
  const InterfaceEntry* (*chain)();  // for chain entries: the base's table
};

// Number of ComObject instances alive in the process (for leak checks).
LONG LiveObjectCount();

namespace detail {
void ObjectCreated();
void ObjectDestroyed();
HRESULT TableQueryInterface(void* object, const InterfaceEntry* table, REFIID iid, void** out);
IUnknown* TableIdentity(void* object, const InterfaceEntry* table);
}  // namespace detail

// Base of every COM class: the reference count and the construction hooks.
class ComObjectRoot {
 public:
  ComObjectRoot() = default;
  ComObjectRoot(const ComObjectRoot&) = delete;
  ComObjectRoot& operator=(const ComObjectRoot&) = delete;

  // Called once after construction; a failure destroys the new object.
  HRESULT FinalConstruct() { return S_OK; }
  // Called once before destruction, while the object is still whole.
  void FinalRelease() {}

 protected:
  ULONG InternalAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }
  ULONG InternalRelease() { return static_cast<ULONG>(InterlockedDecrement(&m_refCount)); }
  LONG m_refCount = 0;

  template <class T>
  friend class ComObject;
  template <class T>
  friend class ComObjectUnowned;
};

// The concrete object on the heap: deletes itself at the last Release.
template <class T>
class ComObject final : public T {
 public:
  template <class... Args>
  explicit ComObject(Args&&... args) : T(static_cast<Args&&>(args)...) {
    detail::ObjectCreated();
  }
  ~ComObject() { detail::ObjectDestroyed(); }

  // Creates an object with a reference count of 0. On failure *out is null.
  template <class... Args>
  static HRESULT CreateInstance(ComObject** out, Args&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComObject* object = new (std::nothrow) ComObject(static_cast<Args&&>(args)...);
    if (!object) return E_OUTOFMEMORY;
    // Guard the count so that a FinalConstruct that hands out and takes
    // back a reference does not delete the object under construction.
    object->InternalAddRef();
    HRESULT hr = object->FinalConstruct();
    object->InternalRelease();
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *out = object;
    return S_OK;
  }

  // Creates an object and returns interface `iid` of it (one reference).
  template <class... Args>
  static HRESULT CreateInstance(REFIID iid, void** out, Args&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComObject* object = nullptr;
    HRESULT hr = CreateInstance(&object, static_cast<Args&&>(args)...);
    if (FAILED(hr)) return hr;
    hr = object->QueryInterface(iid, out);
    if (FAILED(hr)) delete object;
    return hr;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    return detail::TableQueryInterface(this, T::InterfaceMap(), iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG count = this->InternalRelease();
    if (count == 0) {
      // Keep the count above zero while tearing down, so that releases made
      // from FinalRelease or the destructor cannot delete twice.
      this->m_refCount = 1;
      this->FinalRelease();
      delete this;
    }
    return count;
  }

  IUnknown* GetUnknown() { return detail::TableIdentity(this, T::InterfaceMap()); }
};

// An object whose storage the owner keeps (a member or a stack object): it
// counts references but never deletes itself. The owner must outlive every
// reference it hands out.
template <class T>
class ComObjectUnowned final : public T {
 public:
  template <class... Args>
  explicit ComObjectUnowned(Args&&... args) : T(static_cast<Args&&>(args)...) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    return detail::TableQueryInterface(this, T::InterfaceMap(), iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return this->InternalRelease(); }
  LONG RefCount() const { return this->m_refCount; }
  IUnknown* GetUnknown() { return detail::TableIdentity(this, T::InterfaceMap()); }
};

// Offset of interface I inside class C, without a live object.
template <class C, class I>
std::ptrdiff_t InterfaceOffset() {
  constexpr std::ptrdiff_t kBase = 0x1000;
  return reinterpret_cast<char*>(static_cast<I*>(reinterpret_cast<C*>(kBase))) -
         reinterpret_cast<char*>(kBase);
}

}  // namespace fw

#define FW_BEGIN_INTERFACE_MAP(Class)                       \
  using FwMapClass = Class;                                 \
  static const ::fw::InterfaceEntry* InterfaceMap() {       \
    static const ::fw::InterfaceEntry entries[] = {
#define FW_INTERFACE_ENTRY_IID(iid, Interface) \
  {&(iid), ::fw::InterfaceOffset<FwMapClass, Interface>(), nullptr},
#define FW_INTERFACE_ENTRY(Interface) FW_INTERFACE_ENTRY_IID(__uuidof(Interface), Interface)
#define FW_INTERFACE_ENTRY_CHAIN(Base) {nullptr, ::fw::InterfaceOffset<FwMapClass, Base>(), &Base::InterfaceMap},
#define FW_END_INTERFACE_MAP()   \
  {nullptr, 0, nullptr}          \
  }                              \
  ;                              \
  return entries;                \
  }
