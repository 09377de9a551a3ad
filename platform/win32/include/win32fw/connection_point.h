// Connection points: sinks advised under cookies, fired without the lock.
//
// A CConnectionPoint lives inside the object that sources the events (its
// container). It has no reference count of its own: AddRef and Release go to
// the owner, so a client holding the connection point keeps the owner alive.
// The sinks sit in a dynamic array of slots; a cookie is the slot index + 1,
// and a freed slot is reused by a later Advise.
//
// The lock that guards the array is the owner's (passed in at construction),
// so that the owner can order its own state against the sinks too. Event
// firing takes it only to fetch and AddRef one sink at a time and calls each
// sink with the lock released: a sink may call back into the source, also to
// unadvise itself.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstddef>
#include <vector>

#include "win32fw/critical_section.h"

namespace fw {

class ConnectionPoint : public IConnectionPoint {
 public:
  // owner: the identity that AddRef/Release forward to (not referenced);
  // container: returned by GetConnectionPointContainer; iid: the sink
  // interface; lock: the owner's lock for the sink array, which must outlive
  // this object (declare it before the connection point).
  ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, REFIID iid,
                  CriticalSection* lock);
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  virtual ~ConnectionPoint();

  // IUnknown: answers IUnknown and IConnectionPoint; counts on the owner.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** out) override;

  const IID& Iid() const { return m_iid; }

  // Number of sink slots (used and free), read under the lock.
  size_t SlotCount();
  // The sink in slot `index` with a reference added for the caller, or null
  // when the slot is empty or no longer exists. Takes the lock for the fetch.
  IUnknown* FetchSink(size_t index);

  // Calls `call(sink)` for each advised sink as of the start (see FetchSink
  // for the lock rule). `Sink` is the interface the sinks were advised for.
  // Returns the last result of a call, S_OK when nothing was called.
  template <class Sink, class Call>
  HRESULT Fire(Call call) {
    HRESULT last = S_OK;
    const size_t count = SlotCount();
    for (size_t i = 0; i < count; ++i) {
      IUnknown* sink = FetchSink(i);
      if (!sink) continue;
      last = call(static_cast<Sink*>(sink));
      sink->Release();
    }
    return last;
  }

  // Releases every sink (the owner's destructor or Close may call it).
  void UnadviseAll();

 private:
  IUnknown* m_owner;
  IConnectionPointContainer* m_container;
  IID m_iid;
  CriticalSection* m_lock;
  std::vector<IUnknown*> m_sinks;  // the interface `m_iid` of each sink
};

// IConnectionPointContainer over connection points the owner registers.
// The IUnknown methods come from the concrete object (fw::ComObject).
class ConnectionPointContainer : public IConnectionPointContainer {
 public:
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

 protected:
  void AddConnectionPoint(ConnectionPoint* point) { m_points.push_back(point); }

 private:
  std::vector<ConnectionPoint*> m_points;
};

}  // namespace fw
