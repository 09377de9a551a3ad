// The browsing object base: every IFileBrowsing slot through its raw vtable
// index, Advise and Unadvise, and event firing with sinks that change the
// sink list while they run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "file_browsing.h"
#include "support/test_sink.h"
#include "win32fw/com_ptr.h"

namespace {

// The public using-declaration lets tests fire events directly on the object, whatever access
// FireFbEvent has in the base.
class CTestBrowsing : public CFileBrowsing {
 public:
  using CFileBrowsing::FireFbEvent;
};

// The returned ComPtr holds the reference that keeps the object alive. The pointer handed back
// through `object` carries no reference of its own, so it may be used only while that ComPtr, or
// another reference, still exists.
fw::ComPtr<IFileBrowsing> NewBase(fw::ComObject<CTestBrowsing>** object = nullptr) {
  fw::ComObject<CTestBrowsing>* created = nullptr;
  EXPECT_EQ(fw::ComObject<CTestBrowsing>::CreateInstance(&created), S_OK);
  if (object) *object = created;
  return fw::ComPtr<IFileBrowsing>(static_cast<IFileBrowsing*>(created));
}

// A COM interface pointer points at a pointer to its method table. Slots 0 to 2 belong to
// IUnknown, so the first method of IFileBrowsing itself is at index 3.
void* Slot(IUnknown* object, int index) { return (*reinterpret_cast<void***>(object))[index]; }

// Callers spell out the argument types, because a bare nullptr or 0 would otherwise be deduced as
// the wrong parameter type for the slot.
template <class R, class... A>
R CallSlot(IUnknown* object, int index, A... args) {
  using Fn = R(STDMETHODCALLTYPE*)(IUnknown*, A...);
  // The object goes in as the explicit first argument, which is where a COM method expects its
  // `this`.
  return reinterpret_cast<Fn>(Slot(object, index))(object, args...);
}

// Pins the binary layout: if a method is added in the middle or two are swapped, an index reaches
// another method and its expected result no longer fits.
TEST(BrowsingBaseTest, EverySlotByRawIndex) {
  fw::ComPtr<IFileBrowsing> fb = NewBase();
  IUnknown* o = fb.Get();
  DWORD cookie = 5;
  // The extra parentheses keep the commas of the template argument list from splitting the macro's
  // arguments.
  EXPECT_EQ((CallSlot<HRESULT, IFbEvents*, DWORD*>(o, 3, nullptr, &cookie)), E_INVALIDARG);
  fw::ComPtr<IFbEvents> sink(NewTestSink());
  // The ComPtr constructor added a reference to the one NewTestSink returned, so one of the two is
  // given back here.
  sink->Release();
  EXPECT_EQ((CallSlot<HRESULT, IFbEvents*, DWORD*>(o, 3, sink.Get(), nullptr)), E_POINTER);
  EXPECT_EQ((CallSlot<HRESULT, IFbEvents*, DWORD*>(o, 3, sink.Get(), &cookie)), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ((CallSlot<HRESULT, DWORD>(o, 4, cookie)), S_OK);
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*>(o, 5, L"device")), E_NOTIMPL);
  EXPECT_EQ((CallSlot<HRESULT>(o, 6)), S_OK);
  EXPECT_EQ((CallSlot<DWORD>(o, 7)), 0u);
  // The buffer starts full of x, so a zero in type[0] proves that the call wrote an empty string.
  wchar_t type[8] = L"xxxxxxx";
  EXPECT_EQ((CallSlot<HRESULT, wchar_t*, DWORD>(o, 8, type, 8)), S_OK);
  EXPECT_EQ(type[0], 0);
  EXPECT_EQ((CallSlot<HRESULT, DWORD>(o, 9, 0xABCDu)), S_OK);
  EXPECT_EQ((CallSlot<DWORD>(o, 10)), 0xABCDu);
  // A non-null dummy that is not dereferenced; the test looks at the return code alone.
  IFbDeviceInfo* info = reinterpret_cast<IFbDeviceInfo*>(1);
  EXPECT_EQ((CallSlot<HRESULT, IFbDeviceInfo**>(o, 11, &info)), E_NOTIMPL);
  EXPECT_EQ((CallSlot<DWORD>(o, 12)), 0xD0000000u);
  EXPECT_EQ((CallSlot<HRESULT, IFbNode*, DWORD>(o, 13, nullptr, 0)), E_NOTIMPL);
  IFbNodeList* list = nullptr;
  EXPECT_EQ((CallSlot<HRESULT, IFbNodeList**, DWORD>(o, 14, &list, 0)), E_NOTIMPL);
  EXPECT_EQ((CallSlot<HRESULT>(o, 15)), E_NOTIMPL);
  // SetPath answers E_NOTIMPL yet stores the path. The next slot reads it back as 12 characters, 6
  // for "\Phone" and 6 for "\Music", without the terminator.
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*>(o, 16, L"\\Phone\\Music")), E_NOTIMPL);
  wchar_t path[64];
  EXPECT_EQ((CallSlot<DWORD, wchar_t*, DWORD>(o, 17, path, 64)), 12u);
  EXPECT_STREQ(path, L"\\Phone\\Music");
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*, const wchar_t*>(o, 18, L"a", L"b")), E_NOTIMPL);
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*, const wchar_t*>(o, 19, L"a", L"b")), E_NOTIMPL);
  // The expected 1 is S_FALSE, a success code, unlike the E_NOTIMPL of the neighbouring slots.
  EXPECT_EQ((CallSlot<HRESULT, DWORD>(o, 20, 0u)), 1);
  EXPECT_EQ((CallSlot<HRESULT, DWORD>(o, 21, 0xFFFFFFFFu)), 1);
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*>(o, 22, L"f")), E_NOTIMPL);
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*, DWORD>(o, 23, L"f", 1u)), E_NOTIMPL);
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*>(o, 24, L"f")), E_NOTIMPL);
  EXPECT_EQ((CallSlot<HRESULT>(o, 25)), E_NOTIMPL);
  // The reserved slots changed nothing.
  EXPECT_EQ(fb->GetUserValue(), 0xABCDu);
  // A null buffer with capacity 0 is a pure length query.
  EXPECT_EQ(fb->GetPath(nullptr, 0), 12u);
}

// Of 400 characters 259 are kept, which with the terminator fill 260. A buffer of 4 receives 3
// characters and a terminator, while the return value still tells the full stored length, 259.
TEST(BrowsingBaseTest, PathIsCutTo260AndGetPathCutsToTheBuffer) {
  fw::ComPtr<IFileBrowsing> fb = NewBase();
  std::wstring longPath(400, L'p');
  EXPECT_EQ(fb->SetPath(longPath.c_str()), E_NOTIMPL);
  EXPECT_EQ(fb->GetPath(nullptr, 0), 259u);
  wchar_t small[4];
  EXPECT_EQ(fb->GetPath(small, 4), 259u);
  EXPECT_STREQ(small, L"ppp");
}

TEST(BrowsingBaseTest, AnswersItsInterfacesOnly) {
  fw::ComPtr<IFileBrowsing> fb = NewBase();
  fw::ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(container.QueryFrom(fb, IID_IConnectionPointContainer), S_OK);
  fw::ComPtr<IFbDeviceInfo> info;
  EXPECT_EQ(info.QueryFrom(fb, IID_IFbDeviceInfo), E_NOINTERFACE);
  fw::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_IFbEvents, &point), S_OK);
  // The result must differ from S_OK; the exact error code is left open.
  EXPECT_NE(container->FindConnectionPoint(IID_IFbNode, &point), S_OK);
}

TEST(BrowsingBaseTest, FiringWithoutSinksReturnsOk) {
  fw::ComObject<CTestBrowsing>* object = nullptr;
  fw::ComPtr<IFileBrowsing> fb = NewBase(&object);
  EXPECT_EQ(object->FireFbEvent(FbEventPathChanged, L"x", 0, 0), S_OK);
}

TEST(BrowsingBaseTest, EventRecordCarriesItsRealSize) {
  fw::ComObject<CTestBrowsing>* object = nullptr;
  fw::ComPtr<IFileBrowsing> fb = NewBase(&object);
  fw::ComPtr<CTestSink> sink;
  // Attach takes over the reference that NewTestSink returned, so no balancing Release is needed
  // here.
  sink.Attach(NewTestSink());
  DWORD cookie = 0;
  ASSERT_EQ(fb->Advise(sink.Get(), &cookie), S_OK);
  // With one sink advised, the value the sink returns is expected back from FireFbEvent.
  sink->result = 0x1234;
  EXPECT_EQ(object->FireFbEvent(FbEventDownloadProgress, L"file.bin", 300, 100), 0x1234);
  auto events = sink->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].size, sizeof(FbEventData));
  EXPECT_EQ(events[0].name, L"file.bin");
  EXPECT_EQ(events[0].total, 300u);
  EXPECT_EQ(events[0].done, 100u);
  EXPECT_EQ(fb->Unadvise(cookie), S_OK);
  // A cookie is good for one Unadvise; using it again has to fail.
  EXPECT_NE(fb->Unadvise(cookie), S_OK);
}

// Event "a" reaches both sinks and "b" only the second one, giving counts 1 and 2. Removing an
// entry during the round must not make the source skip the sink after it.
TEST(BrowsingBaseTest, SinkThatUnadvisesItselfIsCalledOnce) {
  fw::ComObject<CTestBrowsing>* object = nullptr;
  fw::ComPtr<IFileBrowsing> fb = NewBase(&object);
  fw::ComPtr<CTestSink> self, other;
  self.Attach(NewTestSink());
  other.Attach(NewTestSink());
  DWORD selfCookie = 0, otherCookie = 0;
  ASSERT_EQ(fb->Advise(self.Get(), &selfCookie), S_OK);
  ASSERT_EQ(fb->Advise(other.Get(), &otherCookie), S_OK);
  self->action = [&](IFileBrowsing* source, DWORD) { source->Unadvise(selfCookie); };
  object->FireFbEvent(FbEventFileDeleted, L"a", 0, 0);
  object->FireFbEvent(FbEventFileDeleted, L"b", 0, 0);
  EXPECT_EQ(self->Count(), 1u);
  EXPECT_EQ(other->Count(), 2u);
  EXPECT_EQ(self->References(), 1);  // only ours is left
}

// A sink added during a round is not part of that round: "x" reaches only `first`, "y" reaches
// both.
TEST(BrowsingBaseTest, SinkAdvisedDuringFiringIsReachedFromTheNextEvent) {
  fw::ComObject<CTestBrowsing>* object = nullptr;
  fw::ComPtr<IFileBrowsing> fb = NewBase(&object);
  fw::ComPtr<CTestSink> first, late;
  first.Attach(NewTestSink());
  late.Attach(NewTestSink());
  DWORD cookie = 0, lateCookie = 0;
  ASSERT_EQ(fb->Advise(first.Get(), &cookie), S_OK);
  first->action = [&](IFileBrowsing* source, DWORD) {
    // Without the cookie test the second event would advise `late` once more.
    if (!lateCookie) source->Advise(late.Get(), &lateCookie);
  };
  object->FireFbEvent(FbEventFolderCreated, L"x", 0, 0);
  EXPECT_EQ(late->Count(), 0u);
  object->FireFbEvent(FbEventFolderCreated, L"y", 0, 0);
  EXPECT_EQ(late->Count(), 1u);
  EXPECT_EQ(first->Count(), 2u);
}

// The sink calls GetPath and Cancel while the event is still being delivered. A source that held a
// non-recursive lock needed by those methods during the callback would hang here.
TEST(BrowsingBaseTest, SinkMayCallBackIntoTheSource) {
  fw::ComObject<CTestBrowsing>* object = nullptr;
  fw::ComPtr<IFileBrowsing> fb = NewBase(&object);
  fb->SetPath(L"\\Card");
  fw::ComPtr<CTestSink> sink;
  sink.Attach(NewTestSink());
  DWORD cookie = 0;
  ASSERT_EQ(fb->Advise(sink.Get(), &cookie), S_OK);
  std::wstring seen;
  sink->action = [&](IFileBrowsing* source, DWORD) {
    wchar_t path[kFbMaxPath];
    source->GetPath(path, kFbMaxPath);
    seen = path;
    source->Cancel();
  };
  object->FireFbEvent(FbEventPathChanged, L"\\Card", 0, 0);
  EXPECT_EQ(seen, L"\\Card");
}

TEST(BrowsingBaseTest, DestroyingTheObjectReleasesEverySink) {
  fw::ComPtr<CTestSink> sink;
  sink.Attach(NewTestSink());
  {
    fw::ComPtr<IFileBrowsing> fb = NewBase();
    DWORD cookie;
    ASSERT_EQ(fb->Advise(sink.Get(), &cookie), S_OK);
    // One reference is the test's own, the other the source's. Leaving the inner scope drops the
    // last reference to the source, which must give its one back.
    EXPECT_EQ(sink->References(), 2);
  }
  EXPECT_EQ(sink->References(), 1);
}

TEST(BrowsingBaseTest, FiringWhileAnotherThreadAdvisesAndUnadvises) {
  // Taken before anything is created and compared after the inner scope has released everything,
  // so a leaked object shows up as a difference.
  LONG before = fw::LiveObjectCount();
  {
    fw::ComObject<CTestBrowsing>* object = nullptr;
    fw::ComPtr<IFileBrowsing> fb = NewBase(&object);
    fw::ComPtr<CTestSink> steady;
    steady.Attach(NewTestSink());
    DWORD steadyCookie = 0;
    ASSERT_EQ(fb->Advise(steady.Get(), &steadyCookie), S_OK);
    std::atomic<bool> stop{false};
    std::vector<fw::ComPtr<CTestSink>> churn;
    for (int i = 0; i < 8; ++i) {
      fw::ComPtr<CTestSink> s;
      s.Attach(NewTestSink());
      churn.push_back(s);
    }
    std::thread changer([&] {
      for (int round = 0; round < 2000; ++round) {
        DWORD cookies[8];
        for (int i = 0; i < 8; ++i) fb->Advise(churn[i].Get(), &cookies[i]);
        // Cookies are returned in the reverse order of Advise, so removals happen at the end of
        // the churned entries rather than at their front.
        for (int i = 7; i >= 0; --i) fb->Unadvise(cookies[i]);
      }
      stop = true;
    });
    size_t fired = 0;
    // The main thread fires until the changer has finished its 2000 rounds, so the number of
    // events varies from run to run.
    while (!stop) {
      object->FireFbEvent(FbEventUploadProgress, L"stress", 10, 5);
      ++fired;
    }
    // The reference counts below are settled only once the other thread has ended.
    changer.join();
    // `steady` stays advised throughout, so it must see each event exactly once however the list
    // changes around it.
    EXPECT_EQ(steady->Count(), fired);
    for (auto& s : churn) EXPECT_EQ(s->References(), 1);
    EXPECT_EQ(fb->Unadvise(steadyCookie), S_OK);
    EXPECT_EQ(steady->References(), 1);
  }
  EXPECT_EQ(fw::LiveObjectCount(), before);
}

}  // namespace
