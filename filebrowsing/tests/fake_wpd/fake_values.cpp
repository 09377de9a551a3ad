/*
 * Keeps property values, keys and variants in plain vectors behind the portable device interfaces.
 * Setters of CFakeValues build a PROPVARIANT and pass it to Put, which stores a deep copy under
 * its key; getters look the key up with Find and either copy the variant out or read one field of
 * it. The containers own the memory inside their variants, so an entry has to be cleared before it
 * leaves a vector, and the destructors do this through Clear. Nothing here takes a lock, so one
 * object must not be changed by two threads at once.
 */
#include "fake_values.h"

#include <cstring>

// Both parts must match, because many properties share one fmtid and differ only in pid.
bool SameKey(REFPROPERTYKEY a, REFPROPERTYKEY b) { return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid; }

namespace {
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

IPortableDeviceValues* CFakeValues::New() {
  fw::ComObject<CFakeValues>* v = nullptr;
  fw::ComObject<CFakeValues>::CreateInstance(&v);
  // CreateInstance hands out the object without a reference; this one belongs to the caller, who
  // takes it over with Attach or releases it.
  v->AddRef();
  return v;
}

CFakeValues::~CFakeValues() { Clear(); }

// A linear search. The result points into the vector, so it is valid only until an entry is added
// or removed.
PROPVARIANT* CFakeValues::Find(REFPROPERTYKEY key) {
  for (auto& v : m_values) {
    if (SameKey(v.first, key)) return &v.second;
  }
  return nullptr;
}

HRESULT CFakeValues::Put(REFPROPERTYKEY key, const PROPVARIANT& value) {
  PROPVARIANT copy;
  PropVariantInit(&copy);
  // The copy is made before the old entry is touched, so a failed copy leaves the stored value as
  // it was.
  HRESULT hr = PropVariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  if (PROPVARIANT* old = Find(key)) {
    // Frees the old string or GUID; the assignment that follows then hands the copy's memory to
    // the entry. Setting one key twice thus leaves the count at 1.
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
// Either output may be null when the caller wants just the other. The caller owns the copied
// variant and clears it.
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
  // Prepared before the lookup, so a missing key leaves the caller with a VT_EMPTY variant.
  PropVariantInit(value);
  PROPVARIANT* found = Find(key);
  return found ? PropVariantCopy(value, found) : kNotFound;
}
STDMETHODIMP CFakeValues::SetStringValue(REFPROPERTYKEY key, LPCWSTR value) {
  PROPVARIANT v;
  v.vt = VT_LPWSTR;
  // A null string is stored as an empty one, so GetStringValue can measure what it finds. The
  // const_cast is harmless because Put only reads through the pointer.
  v.pwszVal = const_cast<LPWSTR>(value ? value : L"");
  return Put(key, v);
}
STDMETHODIMP CFakeValues::GetStringValue(REFPROPERTYKEY key, LPWSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  PROPVARIANT* found = Find(key);
  if (!found) return kNotFound;
  if (found->vt != VT_LPWSTR) return DISP_E_TYPEMISMATCH;
  // The size includes the terminator: "abc" needs 4 characters, 8 bytes with the 2-byte wchar_t of
  // Windows. The caller frees the block with CoTaskMemFree.
  size_t bytes = (wcslen(found->pwszVal) + 1) * sizeof(wchar_t);
  *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*value) return E_OUTOFMEMORY;
  memcpy(*value, found->pwszVal, bytes);
  return S_OK;
}
STDMETHODIMP CFakeValues::SetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG value) {
  return PutScalar(key, VT_UI4, [&](PROPVARIANT& v) { v.ulVal = value; });
}
STDMETHODIMP CFakeValues::GetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG* value) {
  // A signed value is accepted too. Both fields share the union's storage, so a stored -1 reads as
  // 0xFFFFFFFF.
  return GetScalar(key, value, [](const PROPVARIANT& v) { return v.ulVal; }, VT_UI4, VT_I4);
}
STDMETHODIMP CFakeValues::SetSignedIntegerValue(REFPROPERTYKEY key, LONG value) {
  return PutScalar(key, VT_I4, [&](PROPVARIANT& v) { v.lVal = value; });
}
STDMETHODIMP CFakeValues::GetSignedIntegerValue(REFPROPERTYKEY key, LONG* value) {
  // With no type given, GetScalar skips its type check and the field is read from whatever variant
  // is stored.
  return GetScalar(key, value, [](const PROPVARIANT& v) { return v.lVal; });
}
STDMETHODIMP CFakeValues::SetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG value) {
  return PutScalar(key, VT_UI8, [&](PROPVARIANT& v) { v.uhVal.QuadPart = value; });
}
STDMETHODIMP CFakeValues::GetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG* value) {
  return GetScalar(key, value, [](const PROPVARIANT& v) { return v.uhVal.QuadPart; }, VT_UI8);
}
STDMETHODIMP CFakeValues::SetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG value) {
  return PutScalar(key, VT_I8, [&](PROPVARIANT& v) { v.hVal.QuadPart = value; });
}
STDMETHODIMP CFakeValues::GetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG* value) {
  return GetScalar(key, value, [](const PROPVARIANT& v) { return v.hVal.QuadPart; });
}
STDMETHODIMP CFakeValues::SetErrorValue(REFPROPERTYKEY key, HRESULT value) {
  return PutScalar(key, VT_ERROR, [&](PROPVARIANT& v) { v.scode = value; });
}
STDMETHODIMP CFakeValues::GetErrorValue(REFPROPERTYKEY key, HRESULT* value) {
  return GetScalar(key, value, [](const PROPVARIANT& v) { return v.scode; });
}
STDMETHODIMP CFakeValues::SetBoolValue(REFPROPERTYKEY key, BOOL value) {
  // VARIANT_TRUE is -1 in a 16-bit field, so any nonzero BOOL is normalized here, and GetBoolValue
  // turns it back into 1 or 0.
  return PutScalar(key, VT_BOOL, [&](PROPVARIANT& v) { v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; });
}
STDMETHODIMP CFakeValues::GetBoolValue(REFPROPERTYKEY key, BOOL* value) {
  return GetScalar(key, value, [](const PROPVARIANT& v) -> BOOL { return v.boolVal != VARIANT_FALSE; });
}
STDMETHODIMP CFakeValues::SetGuidValue(REFPROPERTYKEY key, REFGUID value) {
  GUID copy = value;  // Put copies the pointed-to GUID
  return PutScalar(key, VT_CLSID, [&](PROPVARIANT& v) { v.puuid = &copy; });
}
STDMETHODIMP CFakeValues::GetGuidValue(REFPROPERTYKEY key, GUID* value) {
  // The type check matters here, since in a variant of another type puuid would not be a pointer
  // to a GUID.
  return GetScalar(key, value, [](const PROPVARIANT& v) { return *v.puuid; }, VT_CLSID);
}
STDMETHODIMP CFakeValues::RemoveValue(REFPROPERTYKEY key) {
  for (auto it = m_values.begin(); it != m_values.end(); ++it) {
    if (SameKey(it->first, key)) {
      PropVariantClear(&it->second);
      m_values.erase(it);
      // The erase invalidates the iterator, so the loop must end here. Put keeps keys unique, so
      // there is no second match to look for.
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
// Unlike the count, a null output here gives E_INVALIDARG, the same as an index past the end.
STDMETHODIMP CFakeKeys::GetAt(DWORD index, PROPERTYKEY* key) {
  if (index >= m_keys.size() || !key) return E_INVALIDARG;
  *key = m_keys[index];
  return S_OK;
}
STDMETHODIMP CFakeKeys::Add(REFPROPERTYKEY key) {
  // Duplicates are kept; the list does not look for an equal key.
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
  // Only a complete copy enters the list, and from then on the list owns its memory.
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
  // Clearing must come before the erase, which would drop the pointer without freeing its memory.
  // Later elements move down by one index.
  PropVariantClear(&m_values[index]);
  m_values.erase(m_values.begin() + index);
  return S_OK;
}
