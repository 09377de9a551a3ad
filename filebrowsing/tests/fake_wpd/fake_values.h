// Value and collection objects of the fake portable device (the classes
// PortableDeviceValues, PortableDeviceKeyCollection and
// PortableDevicePropVariantCollection, which Wine does not have).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win32fw/com_object.h"
#include "wpd/wpd_api.h"

// A property bag with one value for each key. It is created through fw::ComObject, either by New
// or by the class factory of the fake device. Strings, 32-bit and 64-bit integers, errors,
// booleans and GUIDs have typed accessors; SetValue and GetValue carry any variant that
// PropVariantCopy can copy.
class CFakeValues : public fw::ComObjectRoot, public IPortableDeviceValues {
 public:
  FW_BEGIN_INTERFACE_MAP(CFakeValues)
  FW_INTERFACE_ENTRY_IID(kIidPortableDeviceValues, IPortableDeviceValues)
  FW_END_INTERFACE_MAP()
  ~CFakeValues();
  // Returns the object with one reference, which the caller owns.
  static IPortableDeviceValues* New();

  STDMETHODIMP GetCount(DWORD* count) override;
  // Indexes follow the order in which keys were first set; replacing a value keeps its place, and
  // removing a key shifts the later ones down.
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key, PROPVARIANT* value) override;
  STDMETHODIMP SetValue(REFPROPERTYKEY key, const PROPVARIANT* value) override;
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
  STDMETHODIMP SetStringValue(REFPROPERTYKEY key, LPCWSTR value) override;
  STDMETHODIMP GetStringValue(REFPROPERTYKEY key, LPWSTR* value) override;
  STDMETHODIMP SetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG value) override;
  STDMETHODIMP GetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG* value) override;
  STDMETHODIMP SetSignedIntegerValue(REFPROPERTYKEY key, LONG value) override;
  STDMETHODIMP GetSignedIntegerValue(REFPROPERTYKEY key, LONG* value) override;
  STDMETHODIMP SetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG value) override;
  STDMETHODIMP GetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG* value) override;
  STDMETHODIMP SetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG value) override;
  STDMETHODIMP GetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG* value) override;
  // The accessors that answer E_NOTIMPL leave their output parameters untouched, so a caller must
  // check the result before reading them.
  STDMETHODIMP SetFloatValue(REFPROPERTYKEY, FLOAT) override { return E_NOTIMPL; }
  STDMETHODIMP GetFloatValue(REFPROPERTYKEY, FLOAT*) override { return E_NOTIMPL; }
  STDMETHODIMP SetErrorValue(REFPROPERTYKEY key, HRESULT value) override;
  STDMETHODIMP GetErrorValue(REFPROPERTYKEY key, HRESULT* value) override;
  STDMETHODIMP SetKeyValue(REFPROPERTYKEY, REFPROPERTYKEY) override { return E_NOTIMPL; }
  STDMETHODIMP GetKeyValue(REFPROPERTYKEY, PROPERTYKEY*) override { return E_NOTIMPL; }
  STDMETHODIMP SetBoolValue(REFPROPERTYKEY key, BOOL value) override;
  STDMETHODIMP GetBoolValue(REFPROPERTYKEY key, BOOL* value) override;
  STDMETHODIMP SetIUnknownValue(REFPROPERTYKEY, IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP GetIUnknownValue(REFPROPERTYKEY, IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP SetGuidValue(REFPROPERTYKEY key, REFGUID value) override;
  STDMETHODIMP GetGuidValue(REFPROPERTYKEY key, GUID* value) override;
  STDMETHODIMP SetBufferValue(REFPROPERTYKEY, BYTE*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetBufferValue(REFPROPERTYKEY, BYTE**, DWORD*) override { return E_NOTIMPL; }
  // Nested objects and collections have no typed accessors here.
  STDMETHODIMP SetIPortableDeviceValuesValue(REFPROPERTYKEY, IPortableDeviceValues*) override { return E_NOTIMPL; }
  STDMETHODIMP GetIPortableDeviceValuesValue(REFPROPERTYKEY, IPortableDeviceValues**) override { return E_NOTIMPL; }
  STDMETHODIMP SetIPortableDevicePropVariantCollectionValue(REFPROPERTYKEY,
                                                            IPortableDevicePropVariantCollection*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIPortableDevicePropVariantCollectionValue(REFPROPERTYKEY,
                                                            IPortableDevicePropVariantCollection**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP SetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY, IPortableDeviceKeyCollection*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY, IPortableDeviceKeyCollection**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP SetIPortableDeviceValuesCollectionValue(REFPROPERTYKEY, IPortableDeviceValuesCollection*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIPortableDeviceValuesCollectionValue(REFPROPERTYKEY, IPortableDeviceValuesCollection**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP RemoveValue(REFPROPERTYKEY key) override;
  STDMETHODIMP CopyValuesFromPropertyStore(IPropertyStore*) override { return E_NOTIMPL; }
  STDMETHODIMP CopyValuesToPropertyStore(IPropertyStore*) override { return E_NOTIMPL; }
  STDMETHODIMP Clear() override;

 private:
  // Returns null for a missing key. The pointer must not be kept across a Put of a new key, a
  // RemoveValue or a Clear.
  PROPVARIANT* Find(REFPROPERTYKEY key);
  // Adds or replaces. The caller keeps ownership of `value`, since a deep copy is stored.
  HRESULT Put(REFPROPERTYKEY key, const PROPVARIANT& value);
  // A scalar value of type `vt`, its field set by `fill`.
  template <typename Fill>
  HRESULT PutScalar(REFPROPERTYKEY key, VARTYPE vt, Fill fill) {
    PROPVARIANT v;
    // Zeroes the whole variant first, so the parts that `fill` does not set hold no stray bits.
    PropVariantInit(&v);
    v.vt = vt;
    // `fill` may point the variant at a local of the caller, as SetGuidValue does, because Put has
    // copied the target before this method returns.
    fill(v);
    return Put(key, v);
  }
  // Reads a stored scalar through `read`; a value of neither `vt` nor
  // `alternative` is a type mismatch, unless `vt` is VT_EMPTY (any type).
  template <typename T, typename Read>
  HRESULT GetScalar(REFPROPERTYKEY key, T* value, Read read, VARTYPE vt = VT_EMPTY, VARTYPE alternative = VT_EMPTY) {
    PROPVARIANT* found = Find(key);
    if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    // With VT_UI4 and the alternative VT_I4, a stored VT_I4 passes and a VT_LPWSTR is refused.
    // With VT_UI8 and no alternative, a stored VT_UI4 is refused as well: there is no widening.
    if (vt != VT_EMPTY && found->vt != vt && (alternative == VT_EMPTY || found->vt != alternative))
      return DISP_E_TYPEMISMATCH;
    *value = read(*found);
    return S_OK;
  }
  // PROPVARIANT has no destructor that frees its contents, so code that drops or overwrites an
  // entry must call PropVariantClear on it first. Put keeps each key at most once.
  std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> m_values;
};

// An ordered list of property keys. Keys are plain values without owned memory, so this class
// needs neither a destructor nor any clearing step.
class CFakeKeys : public fw::ComObjectRoot, public IPortableDeviceKeyCollection {
 public:
  FW_BEGIN_INTERFACE_MAP(CFakeKeys)
  FW_INTERFACE_ENTRY_IID(kIidPortableDeviceKeyCollection, IPortableDeviceKeyCollection)
  FW_END_INTERFACE_MAP()
  STDMETHODIMP GetCount(DWORD* count) override;
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override;
  STDMETHODIMP Add(REFPROPERTYKEY key) override;
  STDMETHODIMP Clear() override;
  // Shifts the later keys down by one, so a caller that removes several by index should go from
  // the end.
  STDMETHODIMP RemoveAt(DWORD index) override;

 private:
  std::vector<PROPERTYKEY> m_keys;
};

// An ordered list of variants, used by the fake device to return the ids of its storages and to
// receive the ids of objects to delete.
class CFakeVariants : public fw::ComObjectRoot, public IPortableDevicePropVariantCollection {
 public:
  FW_BEGIN_INTERFACE_MAP(CFakeVariants)
  FW_INTERFACE_ENTRY_IID(kIidPortableDevicePropVariantCollection, IPortableDevicePropVariantCollection)
  FW_END_INTERFACE_MAP()
  ~CFakeVariants();
  // Returns the object with one reference, which the caller owns.
  static IPortableDevicePropVariantCollection* New();
  STDMETHODIMP GetCount(DWORD* count) override;
  // Hands out a deep copy, so the caller clears it, and later changes to the list do not affect
  // it.
  STDMETHODIMP GetAt(DWORD index, PROPVARIANT* value) override;
  // Copies the variant; the caller may point it at a temporary string and keeps ownership of the
  // original.
  STDMETHODIMP Add(const PROPVARIANT* value) override;
  STDMETHODIMP GetType(VARTYPE* type) override;
  STDMETHODIMP ChangeType(VARTYPE) override { return E_NOTIMPL; }
  STDMETHODIMP Clear() override;
  STDMETHODIMP RemoveAt(DWORD index) override;

 private:
  // Owns the memory inside each element, which is why removal, Clear and the destructor go through
  // PropVariantClear.
  std::vector<PROPVARIANT> m_values;
};

// Also used by the fake device, to recognize the default resource when a stream is requested.
bool SameKey(REFPROPERTYKEY a, REFPROPERTYKEY b);
