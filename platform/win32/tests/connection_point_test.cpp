/*
 * Tests connection points through a small event source and sinks that run a callback. They cover
 * cookies, the order and result of firing, sinks that connect or disconnect during an event, and
 * the lock and reference counts under two threads. The fixture holds one reference to the source
 * and one to its connection point, and both count on the source. Most sinks live on the stack, so
 * a test has to unadvise them before it ends: the source is released later, in TearDown, and would
 * otherwise release a sink that no longer exists.
 */
#include "win32fw/connection_point.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "test_interfaces.h"
#include "win32fw/com_object.h"
#include "win32fw/com_ptr.h"

namespace {

// An event source with one connection point, as the browsing objects have.
class CSource : public fw::ComObjectRoot, public ITestAlpha, public fw::ConnectionPointContainer {
 public:
  FW_BEGIN_INTERFACE_MAP(CSource)
    FW_INTERFACE_ENTRY(ITestAlpha)
    FW_INTERFACE_ENTRY_IID(IID_IConnectionPointContainer, IConnectionPointContainer)
  FW_END_INTERFACE_MAP()

  CSource()
      : m_point(static_cast<ITestAlpha*>(this), this, __uuidof(ITestEvents), &m_lock) {
    // FindConnectionPoint searches the registered points, so without this the fixture's SetUp
    // would fail.
    AddConnectionPoint(&m_point);
  }
  int STDMETHODCALLTYPE Alpha() override { return 0; }

  HRESULT FireTestEvent(int id) {
    // The lambda is run for the connected sinks, and its result decides what the firing returns.
    return m_point.Fire<ITestEvents>([id](ITestEvents* sink) { return sink->OnTestEvent(id); });
  }

  fw::CriticalSection m_lock;  // before the connection point, which uses it
  // Its owner is passed as ITestAlpha to pick one of the IUnknown bases, as a plain conversion
  // from CSource would be ambiguous.
  fw::ConnectionPoint m_point;
};

// A sink that runs a callback for each event.
class CSink : public fw::ComObjectRoot, public ITestEvents {
 public:
  FW_BEGIN_INTERFACE_MAP(CSink)
    FW_INTERFACE_ENTRY(ITestEvents)
  FW_END_INTERFACE_MAP()
  HRESULT STDMETHODCALLTYPE OnTestEvent(int id) override {
    ++m_calls;
    m_lastId = id;
    // Runs in the middle of a firing, which lets a test unadvise, advise or probe the lock at that
    // moment.
    if (m_onEvent) m_onEvent(id);
    return m_result;
  }
  std::atomic<int> m_calls{0};
  int m_lastId = 0;
  HRESULT m_result = S_OK;
  std::function<void(int)> m_onEvent;
};

// Something that is no sink for ITestEvents.
class CNotASink : public fw::ComObjectRoot, public ITestBeta {
 public:
  FW_BEGIN_INTERFACE_MAP(CNotASink)
    FW_INTERFACE_ENTRY(ITestBeta)
  FW_END_INTERFACE_MAP()
  int STDMETHODCALLTYPE Beta() override { return 0; }
};

class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fw::ComObject<CSource>::CreateInstance(&m_source), S_OK);
    // CreateInstance hands the object over with a count of zero, so the fixture takes its own
    // reference before any temporary pointer can bring the count back to zero.
    m_source->AddRef();
    fw::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(container.QueryFrom(static_cast<ITestAlpha*>(m_source)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(__uuidof(ITestEvents), &m_point), S_OK);
  }
  void TearDown() override {
    // This reference counts on the source as well. The source goes with the last of the two
    // releases, whichever comes last.
    m_point.Release();
    m_source->Release();
  }
  fw::ComObject<CSource>* m_source = nullptr;
  fw::ComPtr<IConnectionPoint> m_point;
};

TEST_F(ConnectionPointTest, FindsOnlyItsOwnInterface) {
  fw::ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(container.QueryFrom(static_cast<ITestAlpha*>(m_source)), S_OK);
  fw::ComPtr<IConnectionPoint> other;
  // The source does have a connection point, but for another interface.
  EXPECT_EQ(container->FindConnectionPoint(__uuidof(ITestBeta), &other), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(other.Get(), nullptr);
  IID iid = {};
  EXPECT_EQ(m_point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, __uuidof(ITestEvents)));
  fw::ComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(m_point->GetConnectionPointContainer(&back), S_OK);
  // Compares object identity, which holds whichever interface pointers are at hand.
  EXPECT_TRUE(fw::IsSameObject(back, container));
}

TEST_F(ConnectionPointTest, AdviseChecksItsArgumentsAndTheSinkInterface) {
  fw::ComObjectUnowned<CSink> sink;
  fw::ComObjectUnowned<CNotASink> notASink;
  // Starts non-zero to show that a refused Advise resets it.
  DWORD cookie = 77;
  EXPECT_EQ(m_point->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(m_point->Advise(static_cast<ITestEvents*>(&sink), nullptr), E_POINTER);
  EXPECT_EQ(m_point->Advise(static_cast<ITestBeta*>(&notASink), &cookie), CONNECT_E_CANNOTCONNECT);
  // The failed query must not leave a reference behind.
  EXPECT_EQ(notASink.RefCount(), 0);
  EXPECT_EQ(m_point->Unadvise(0), CONNECT_E_NOCONNECTION);
  // 0 is no valid cookie, and 5 lies beyond the slots in use, as no sink has been connected.
  EXPECT_EQ(m_point->Unadvise(5), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink.RefCount(), 0);
}

TEST_F(ConnectionPointTest, CookiesAreNonZeroAndFreedSlotsAreReused) {
  fw::ComObjectUnowned<CSink> a, b, c;
  DWORD ca = 0, cb = 0, cc = 0;
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&a), &ca), S_OK);
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&b), &cb), S_OK);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(cb, 0u);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(a.RefCount(), 1);
  ASSERT_EQ(m_point->Unadvise(ca), S_OK);
  EXPECT_EQ(a.RefCount(), 0);
  EXPECT_EQ(m_point->Unadvise(ca), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&c), &cc), S_OK);
  // a and b took slots 0 and 1 with cookies 1 and 2. Freeing a empties slot 0, so c gets cookie 1
  // and the number of slots stays at 2.
  EXPECT_EQ(cc, ca);
  EXPECT_EQ(m_source->m_point.SlotCount(), 2u);
  ASSERT_EQ(m_point->Unadvise(cb), S_OK);
  ASSERT_EQ(m_point->Unadvise(cc), S_OK);
}

TEST_F(ConnectionPointTest, FiringReachesEverySinkOnceAndReturnsTheLastResult) {
  EXPECT_EQ(m_source->FireTestEvent(1), S_OK);  // nobody advised
  fw::ComObjectUnowned<CSink> a, b;
  // Differs from the S_OK of a, so the result shows that the last sink's answer is returned.
  b.m_result = S_FALSE;
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&a), &ca), S_OK);
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&b), &cb), S_OK);
  EXPECT_EQ(m_source->FireTestEvent(3), S_FALSE);
  EXPECT_EQ(a.m_calls, 1);
  EXPECT_EQ(b.m_calls, 1);
  EXPECT_EQ(a.m_lastId, 3);
  EXPECT_EQ(a.RefCount(), 1);  // the firing reference is given back
  m_point->Unadvise(ca);
  m_point->Unadvise(cb);
}

TEST_F(ConnectionPointTest, SinkThatUnadvisesItselfIsCalledOnceAndNeverAgain) {
  fw::ComObjectUnowned<CSink> quitter, stayer;
  DWORD cq = 0, cs = 0;
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&quitter), &cq), S_OK);
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&stayer), &cs), S_OK);
  // Unadvise drops the reference of the slot while the sink is still running its callback.
  quitter.m_onEvent = [&](int) { EXPECT_EQ(m_point->Unadvise(cq), S_OK); };
  m_source->FireTestEvent(1);
  m_source->FireTestEvent(2);
  EXPECT_EQ(quitter.m_calls, 1);
  // Emptying slot 0 during the first event must not make the firing skip slot 1.
  EXPECT_EQ(stayer.m_calls, 2);
  EXPECT_EQ(quitter.RefCount(), 0);
  m_point->Unadvise(cs);
}

TEST_F(ConnectionPointTest, SinkAdvisedDuringFiringWaitsForTheNextEvent) {
  fw::ComObjectUnowned<CSink> first, late;
  DWORD cf = 0, cl = 0;
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&first), &cf), S_OK);
  // late lands in slot 1, right behind the sink being called. The firing under way must not go on
  // to it, so its first call comes with event 2.
  first.m_onEvent = [&](int id) {
    if (id == 1) {
      EXPECT_EQ(m_point->Advise(static_cast<ITestEvents*>(&late), &cl), S_OK);
    }
  };
  m_source->FireTestEvent(1);
  EXPECT_EQ(late.m_calls, 0);
  m_source->FireTestEvent(2);
  EXPECT_EQ(late.m_calls, 1);
  m_point->Unadvise(cf);
  m_point->Unadvise(cl);
}

TEST_F(ConnectionPointTest, SinkRunsWithTheLockReleased) {
  fw::ComObjectUnowned<CSink> sink;
  DWORD cookie = 0;
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&sink), &cookie), S_OK);
  bool otherThreadGotTheLock = false;
  sink.m_onEvent = [&](int) {
    // Another thread must be able to take the source's lock while the
    // sink runs; if the firing held it, the wait would time out.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The check needs a second thread: a lock that its holder may enter again would let this
    // thread through even if the firing still held it.
    std::thread other([&] {
      m_source->m_lock.Lock();
      m_source->m_lock.Unlock();
      SetEvent(done);
    });
    // Five seconds is the limit for a failing run; normally the event is set almost at once.
    otherThreadGotTheLock = WaitForSingleObject(done, 5000) == WAIT_OBJECT_0;
    if (!otherThreadGotTheLock) m_source->m_lock.Unlock();  // let the thread end
    // The thread uses local variables by reference, so it has to end before they go and before the
    // handle is closed.
    other.join();
    CloseHandle(done);
  };
  m_source->FireTestEvent(1);
  EXPECT_TRUE(otherThreadGotTheLock);
  m_point->Unadvise(cookie);
}

TEST_F(ConnectionPointTest, HeldConnectionPointKeepsTheSourceAlive) {
  fw::ComObjectUnowned<CSink> sink;
  DWORD cookie = 0;
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&sink), &cookie), S_OK);
  LONG live = fw::LiveObjectCount();
  // Takes the reference out of m_point without releasing it, so the test decides when it goes.
  IConnectionPoint* point = m_point.Detach();
  m_source->Release();  // only the connection point's reference is left
  // The source and its connected sink must both outlive the fixture's own reference.
  EXPECT_EQ(fw::LiveObjectCount(), live);
  EXPECT_EQ(sink.RefCount(), 1);
  point->Release();  // last reference: the source goes, releasing its sinks
  EXPECT_EQ(fw::LiveObjectCount(), live - 1);
  EXPECT_EQ(sink.RefCount(), 0);
  // Recreate for TearDown.
  ASSERT_EQ(fw::ComObject<CSource>::CreateInstance(&m_source), S_OK);
  // TearDown releases m_source, so the new object needs a reference to give back. m_point is empty
  // by now, and releasing it there does nothing.
  m_source->AddRef();
}

TEST_F(ConnectionPointTest, FiringAndAdvisingOnTwoThreadsKeepsCountsBalanced) {
  // Stays connected throughout, so every firing has at least one sink to call and the final count
  // must be exactly 1.
  fw::ComObjectUnowned<CSink> steady;
  DWORD steadyCookie = 0;
  ASSERT_EQ(m_point->Advise(static_cast<ITestEvents*>(&steady), &steadyCookie), S_OK);
  std::vector<fw::ComObjectUnowned<CSink>> churn(8);
  std::atomic<bool> stop{false};
  std::atomic<int> firings{0};
  std::thread firer([&] {
    // Goes on until the main thread is done and at least 200 events have been fired, so a quick
    // main loop cannot cut the test short.
    while (!stop || firings < 200) {
      m_source->FireTestEvent(9);
      ++firings;
    }
  });
  // Borrowed from m_point, which holds its reference until TearDown.
  IConnectionPoint* point = m_point.Get();
  for (int round = 0; round < 300; ++round) {
    DWORD cookies[8] = {};
    // steady has slot 0, so the eight sinks take slots 1 to 8, cookies 2 to 9, and free them again
    // in every round. The firing thread meanwhile meets slots that fill and empty under it.
    for (size_t i = 0; i < churn.size(); ++i)
      ASSERT_EQ(point->Advise(static_cast<ITestEvents*>(&churn[i]), &cookies[i]), S_OK);
    for (size_t i = 0; i < churn.size(); ++i) ASSERT_EQ(point->Unadvise(cookies[i]), S_OK);
  }
  stop = true;
  // The counts are checked after the join, because a running firing may still hold a reference of
  // its own to a sink.
  firer.join();
  for (auto& sink : churn) EXPECT_EQ(sink.RefCount(), 0);
  EXPECT_EQ(steady.RefCount(), 1);
  EXPECT_GT(steady.m_calls, 0);
  m_point->Unadvise(steadyCookie);
}

}  // namespace
