#include "fake_values.h"

#include <cstring>

bool SameKey(REFPROPERTYKEY a, REFPROPERTYKEY b) { return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid; }

namespace {
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

IPortableDeviceValues* CFakeValues::New() {
  fw::ComObject<CFakeValues>* v = nullptr;
  fw::ComObject<CFakeValues>::CreateInstance(&v);
  v->AddRef();
  return v;
}

CFakeValues::~CFakeValues() { Clear(); }

PROPVARIANT* CFakeValues::Find(REFPROPERTYKEY key) {
  for (auto& v : m_values) {
    if (SameKey(v.first, key)) return &v.second;
  }
  return nullptr;
}

HRESULT CFakeValues::Put(REFPROPERTYKEY key, const PROPVARIANT& value) {
  PROPVARIANT copy;
  PropVariantInit(&copy);
  HRESULT hr = PropVariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  if (PROPVARIANT* old = Find(key)) {
    PropVariantClear(old);
    *old = copy;
  } else {
    m_values.emplace_back(key, copy);
  }
  return S_OK;
}

STDMETHODIMP CFakeValues::GetCount(DWORD* count) {
  if (!count) return E_POINTER;
  *count = static_cast<DWORD>(m_values.size());
  return S_OK;
}
STDMETHODIMP CFakeValues::GetAt(DWORD index, PROPERTYKEY* key, PROPVARIANT* value) {
  if (index >= m_values.size()) return E_INVALIDARG;
  if (key) *key = m_values[index].first;
  if (value) {
    PropVariantInit(value);
    return PropVariantCopy(value, &m_values[index].second);
  }
  return S_OK;
}
STDMETHODIMP CFakeValues::SetValue(REFPROPERTYKEY key, const PROPVARIANT* value) {
  return value ? Put(key, *value) : E_POINTER;
}
STDMETHODIMP CFakeValues::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
  if (!value) return E_POINTER;
  PropVariantInit(value);
  PROPVARIANT* found = Find(key);
  return found ? PropVariantCopy(value, found) : kNotFound;
}
STDMETHODIMP CFakeValues::SetStringValue(REFPROPERTYKEY key, LPCWSTR value) {
  PROPVARIANT v;
  v.vt = VT_LPWSTR;
  v.pwszVal = const_cast<LPWSTR>(value ? value : L"");
  return Put(key, v);
}
STDMETHODIMP CFakeValues::GetStringValue(REFPROPERTYKEY key, LPWSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  PROPVARIANT* found = Find(key);
  if (!found) return kNotFound;
  if (found->vt != VT_LPWSTR) return DISP_E_TYPEMISMATCH;
  size_t bytes = (wcslen(found->pwszVal) + 1) * sizeof(wchar_t);
  *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*value) return E_OUTOFMEMORY;
  memcpy(*value, found->pwszVal, bytes);
  return S_OK;
}
STDMETHODIMP CFakeValues::SetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return Put(key, v);
}
STDMETHODIMP CFakeValues::GetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG* value) {
  PROPVARIANT* found = Find(key);
  if (!found) return kNotFound;
  if (found->vt != VT_UI4 && found->vt != VT_I4) return DISP_E_TYPEMISMATCH;
  *value = found->ulVal;
  return S_OK;
}
STDMETHODIMP CFakeValues::SetSignedIntegerValue(REFPROPERTYKEY key, LONG value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return Put(key, v);
}
STDMETHODIMP CFakeValues::GetSignedIntegerValue(REFPROPERTYKEY key, LONG* value) {
  PROPVARIANT* found = Find(key);
  if (!found) return kNotFound;
  *value = found->lVal;
  return S_OK;
}
STDMETHODIMP CFakeValues::SetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI8;
  v.uhVal.QuadPart = value;
  return Put(key, v);
}
STDMETHODIMP CFakeValues::GetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG* value) {
  PROPVARIANT* found = Find(key);
  if (!found) return kNotFound;
  if (found->vt != VT_UI8) return DISP_E_TYPEMISMATCH;
  *value = found->uhVal.QuadPart;
  return S_OK;
}
STDMETHODIMP CFakeValues::SetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_I8;
  v.hVal.QuadPart = value;
  return Put(key, v);
}
STDMETHODIMP CFakeValues::GetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG* value) {
  PROPVARIANT* found = Find(key);
  if (!found) return kNotFound;
  *value = found->hVal.QuadPart;
  return S_OK;
}
STDMETHODIMP CFakeValues::SetErrorValue(REFPROPERTYKEY key, HRESULT value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = value;
  return Put(key, v);
}
STDMETHODIMP CFakeValues::GetErrorValue(REFPROPERTYKEY key, HRESULT* value) {
  PROPVARIANT* found = Find(key);
  if (!found) return kNotFound;
  *value = found->scode;
  return S_OK;
}
STDMETHODIMP CFakeValues::SetBoolValue(REFPROPERTYKEY key, BOOL value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return Put(key, v);
}
STDMETHODIMP CFakeValues::GetBoolValue(REFPROPERTYKEY key, BOOL* value) {
  PROPVARIANT* found = Find(key);
  if (!found) return kNotFound;
  *value = found->boolVal != VARIANT_FALSE;
  return S_OK;
}
STDMETHODIMP CFakeValues::SetGuidValue(REFPROPERTYKEY key, REFGUID value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_CLSID;
  GUID copy = value;
  v.puuid = &copy;
  return Put(key, v);
}
STDMETHODIMP CFakeValues::GetGuidValue(REFPROPERTYKEY key, GUID* value) {
  PROPVARIANT* found = Find(key);
  if (!found) return kNotFound;
  if (found->vt != VT_CLSID) return DISP_E_TYPEMISMATCH;
  *value = *found->puuid;
  return S_OK;
}
STDMETHODIMP CFakeValues::RemoveValue(REFPROPERTYKEY key) {
  for (auto it = m_values.begin(); it != m_values.end(); ++it) {
    if (SameKey(it->first, key)) {
      PropVariantClear(&it->second);
      m_values.erase(it);
      return S_OK;
    }
  }
  return kNotFound;
}
STDMETHODIMP CFakeValues::Clear() {
  for (auto& v : m_values) PropVariantClear(&v.second);
  m_values.clear();
  return S_OK;
}

STDMETHODIMP CFakeKeys::GetCount(DWORD* count) {
  if (!count) return E_POINTER;
  *count = static_cast<DWORD>(m_keys.size());
  return S_OK;
}
STDMETHODIMP CFakeKeys::GetAt(DWORD index, PROPERTYKEY* key) {
  if (index >= m_keys.size() || !key) return E_INVALIDARG;
  *key = m_keys[index];
  return S_OK;
}
STDMETHODIMP CFakeKeys::Add(REFPROPERTYKEY key) {
  m_keys.push_back(key);
  return S_OK;
}
STDMETHODIMP CFakeKeys::Clear() {
  m_keys.clear();
  return S_OK;
}
STDMETHODIMP CFakeKeys::RemoveAt(DWORD index) {
  if (index >= m_keys.size()) return E_INVALIDARG;
  m_keys.erase(m_keys.begin() + index);
  return S_OK;
}

IPortableDevicePropVariantCollection* CFakeVariants::New() {
  fw::ComObject<CFakeVariants>* v = nullptr;
  fw::ComObject<CFakeVariants>::CreateInstance(&v);
  v->AddRef();
  return v;
}
CFakeVariants::~CFakeVariants() { Clear(); }
STDMETHODIMP CFakeVariants::GetCount(DWORD* count) {
  if (!count) return E_POINTER;
  *count = static_cast<DWORD>(m_values.size());
  return S_OK;
}
STDMETHODIMP CFakeVariants::GetAt(DWORD index, PROPVARIANT* value) {
  if (index >= m_values.size() || !value) return E_INVALIDARG;
  PropVariantInit(value);
  return PropVariantCopy(value, &m_values[index]);
}
STDMETHODIMP CFakeVariants::Add(const PROPVARIANT* value) {
  if (!value) return E_POINTER;
  PROPVARIANT copy;
  PropVariantInit(&copy);
  HRESULT hr = PropVariantCopy(&copy, value);
  if (SUCCEEDED(hr)) m_values.push_back(copy);
  return hr;
}
STDMETHODIMP CFakeVariants::GetType(VARTYPE* type) {
  if (!type) return E_POINTER;
  *type = m_values.empty() ? static_cast<VARTYPE>(VT_EMPTY) : m_values[0].vt;
  return S_OK;
}
STDMETHODIMP CFakeVariants::Clear() {
  for (auto& v : m_values) PropVariantClear(&v);
  m_values.clear();
  return S_OK;
}
STDMETHODIMP CFakeVariants::RemoveAt(DWORD index) {
  if (index >= m_values.size()) return E_INVALIDARG;
  PropVariantClear(&m_values[index]);
  m_values.erase(m_values.begin() + index);
  return S_OK;
}
