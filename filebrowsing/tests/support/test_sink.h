// An IFbEvents sink for tests: records every event (id, copied record) and
// runs an optional action inside the call.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fb_interfaces.h"
#include "win32fw/com_object.h"

// Holds its own copy of the name, so a test can read it after the event call has returned.
struct RecordedEvent {
  DWORD id;
  bool hasData;
  DWORD size;
  std::wstring name;
  ULONGLONG total;
  ULONGLONG done;
  FbChangeEventData change;
};

class CTestSink : public fw::ComObjectRoot, public IFbEvents {
 public:
  FW_BEGIN_INTERFACE_MAP(CTestSink)
  FW_INTERFACE_ENTRY_IID(IID_IFbEvents, IFbEvents)
  FW_END_INTERFACE_MAP()

  HRESULT STDMETHODCALLTYPE OnFbEvent(IFileBrowsing* source, DWORD eventId, void* data) override {
    RecordedEvent e = {};
    e.id = eventId;
    e.hasData = data != nullptr;
    // The event id decides what data points to: the two change events carry FbChangeEventData, the
    // others FbEventData. With null data only the id is filled in.
    if (data && (eventId == FbEventObjectChanged || eventId == FbEventStorageChanged)) {
      e.change = *static_cast<FbChangeEventData*>(data);
      e.size = e.change.size;
    } else if (data) {
      const FbEventData* d = static_cast<FbEventData*>(data);
      e.size = d->size;
      e.name = d->name ? d->name : L"";
      e.total = d->totalBytes;
      e.done = d->bytesDone;
    }
    {
      std::lock_guard<std::mutex> guard(mutex);
      events.push_back(e);
    }
    // Runs after the lock is released, so the action may call Events() or make the source fire
    // another event without deadlocking on the mutex.
    if (action) action(source, eventId);
    return result;
  }

  std::vector<RecordedEvent> Events() {
    std::lock_guard<std::mutex> guard(mutex);
    return events;
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex);
    return events.size();
  }
  LONG References() const { return m_refCount; }

  std::mutex mutex;
  std::vector<RecordedEvent> events;
  std::function<void(IFileBrowsing*, DWORD)> action;
  HRESULT result = S_OK;
};

// The reference added here belongs to the caller, which hands it to a smart pointer with Attach;
// the result is null when no object was made.
inline fw::ComObject<CTestSink>* NewTestSink() {
  fw::ComObject<CTestSink>* sink = nullptr;
  fw::ComObject<CTestSink>::CreateInstance(&sink);
  if (sink) sink->AddRef();
  return sink;
}
