/*
 * Answers QueryInterface from per-class tables of interface entries and counts the live COM
 * objects. A table may chain to that of a base class, and the offsets add up along the way.
 */
#include "win32fw/com_object.h"

namespace fw {
namespace {
LONG g_liveObjects = 0;
}

// Swapping 0 for 0 changes nothing, which makes this an atomic read.
LONG LiveObjectCount() { return InterlockedCompareExchange(&g_liveObjects, 0, 0); }

namespace detail {

void ObjectCreated() { InterlockedIncrement(&g_liveObjects); }
void ObjectDestroyed() { InterlockedDecrement(&g_liveObjects); }

// Searches depth first in table order, so the first match wins. An entry with neither iid nor
// chain ends the table.
static IUnknown* FindInTable(char* object, const InterfaceEntry* table, REFIID iid) {
  for (const InterfaceEntry* e = table; e->iid || e->chain; ++e) {
    if (e->chain) {
      if (IUnknown* found = FindInTable(object + e->offset, e->chain(), iid)) return found;
    } else if (IsEqualIID(*e->iid, iid)) {
      return reinterpret_cast<IUnknown*>(object + e->offset);
    }
  }
  return nullptr;
}

IUnknown* TableIdentity(void* object, const InterfaceEntry* table) {
  char* base = static_cast<char*>(object);
  const InterfaceEntry* e = table;
  while (e->chain) {  // the first plain entry, also through chained tables
    base += e->offset;
    e = e->chain();
  }
  return e->iid ? reinterpret_cast<IUnknown*>(base + e->offset) : nullptr;
}

HRESULT TableQueryInterface(void* object, const InterfaceEntry* table, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // COM requires one IUnknown pointer per object, whichever interface is asked.
  IUnknown* found = IsEqualIID(iid, IID_IUnknown)
                        ? TableIdentity(object, table)
                        : FindInTable(static_cast<char*>(object), table, iid);
  if (!found) return E_NOINTERFACE;
  // This reference belongs to the caller.
  found->AddRef();
  *out = found;
  return S_OK;
}

}  // namespace detail
}  // namespace fw
