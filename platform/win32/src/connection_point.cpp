/*
 * Keeps the event sinks of a COM object and gives each a cookie to disconnect with. A connection
 * point counts references on its owner and uses a lock passed in from outside. Sinks sit in
 * numbered slots and a cookie is the slot index plus one, so a freed slot is emptied rather than
 * erased and the other cookies stay valid. Foreign sink code is mostly called with the lock
 * released.
 */
#include "win32fw/connection_point.h"

namespace fw {

// The lock must outlive this object, because the destructor still takes it through UnadviseAll.
ConnectionPoint::ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container,
                                 REFIID iid, CriticalSection* lock)
    : m_owner(owner), m_container(container), m_iid(iid), m_lock(lock) {}

ConnectionPoint::~ConnectionPoint() { UnadviseAll(); }

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// A client that holds just the connection point thereby keeps the owner alive.
STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return m_owner->AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return m_owner->Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = m_iid;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = m_container;
  if (m_container) m_container->AddRef();
  return m_container ? S_OK : E_FAIL;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  IUnknown* typed = nullptr;
  // Runs sink code, so it comes before the lock. The reference it returns is the one the slot
  // keeps until Unadvise.
  if (FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(&typed))) || !typed)
    return CONNECT_E_CANNOTCONNECT;
  LockGuard guard(*m_lock);
  // Takes the first free slot: with slot 0 empty and slot 1 in use, the new sink gets cookie 1.
  size_t slot = 0;
  while (slot < m_sinks.size() && m_sinks[slot]) ++slot;
  if (slot == m_sinks.size()) {
    try {
      m_sinks.push_back(nullptr);
    } catch (...) {
      typed->Release();  // releasing under the lock is safe: we hold the last use
      return E_OUTOFMEMORY;
    }
  }
  m_sinks[slot] = typed;
  *cookie = static_cast<DWORD>(slot + 1);
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) {
  IUnknown* sink = nullptr;
  {
    LockGuard guard(*m_lock);
    // A cookie used twice finds an empty slot and is refused, unless a later Advise has filled
    // that slot again.
    if (cookie == 0 || cookie > m_sinks.size() || !m_sinks[cookie - 1])
      return CONNECT_E_NOCONNECTION;
    sink = m_sinks[cookie - 1];
    m_sinks[cookie - 1] = nullptr;
  }
  sink->Release();  // outside the lock: the sink may run code of its own
  return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

size_t ConnectionPoint::SlotCount() {
  LockGuard guard(*m_lock);
  return m_sinks.size();
}

IUnknown* ConnectionPoint::FetchSink(size_t index) {
  LockGuard guard(*m_lock);
  if (index >= m_sinks.size()) return nullptr;
  IUnknown* sink = m_sinks[index];
  // Added under the lock, so an Unadvise on another thread cannot free the sink before the caller
  // uses it. The caller releases it.
  if (sink) sink->AddRef();
  return sink;
}

void ConnectionPoint::UnadviseAll() {
  std::vector<IUnknown*> sinks;
  {
    LockGuard guard(*m_lock);
    // Emptying the list first lets the releases below run unlocked.
    sinks.swap(m_sinks);
  }
  for (IUnknown* sink : sinks)
    if (sink) sink->Release();
}

STDMETHODIMP ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP ConnectionPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (ConnectionPoint* point : m_points) {
    if (IsEqualIID(point->Iid(), iid)) {
      // Counts on the owner, for the caller to release.
      point->AddRef();
      *out = point;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace fw
