/*
 * Checks how COM objects are created, counted, queried and deleted, and how ComPtr moves
 * references about. The helper classes report destruction through two global counters that SetUp
 * resets. The fixture also compares the number of live objects before and after a test, so a
 * leaked object fails the test that made it. ComObject instances live on the heap and go with
 * their last reference, while ComObjectUnowned instances live on the stack.
 */
#include "win32fw/com_object.h"

#include <gtest/gtest.h>

#include "test_interfaces.h"
#include "win32fw/com_ptr.h"

namespace {

int g_destroyed = 0;
int g_finalReleased = 0;

// Has two interface bases and so two IUnknown addresses, which is what the identity tests need.
// Beta answers ten times the value, so a call through the wrong base shows up.
class CAlphaBeta : public fw::ComObjectRoot, public ITestAlpha, public ITestBeta {
 public:
  FW_BEGIN_INTERFACE_MAP(CAlphaBeta)
    FW_INTERFACE_ENTRY(ITestAlpha)
    FW_INTERFACE_ENTRY(ITestBeta)
  FW_END_INTERFACE_MAP()

  explicit CAlphaBeta(int value = 1) : m_value(value) {}
  ~CAlphaBeta() { ++g_destroyed; }
  void FinalRelease() { ++g_finalReleased; }
  int STDMETHODCALLTYPE Alpha() override { return m_value; }
  int STDMETHODCALLTYPE Beta() override { return m_value * 10; }

  int m_value;
};

// The chain entry comes first, which makes the identity come from the base class's table.
class CDerived : public CAlphaBeta, public ITestGamma {
 public:
  FW_BEGIN_INTERFACE_MAP(CDerived)
    FW_INTERFACE_ENTRY_CHAIN(CAlphaBeta)
    FW_INTERFACE_ENTRY(ITestGamma)
  FW_END_INTERFACE_MAP()
  int STDMETHODCALLTYPE Gamma() override { return 3; }
};

// Refuses to finish construction, to test that CreateInstance passes on the error code and drops
// the object.
class CFailing : public fw::ComObjectRoot, public ITestAlpha {
 public:
  FW_BEGIN_INTERFACE_MAP(CFailing)
    FW_INTERFACE_ENTRY(ITestAlpha)
  FW_END_INTERFACE_MAP()
  HRESULT FinalConstruct() { return E_ACCESSDENIED; }
  int STDMETHODCALLTYPE Alpha() override { return 0; }
};

// Hands out and takes back a reference while it is being constructed.
class CSelfReferencing : public fw::ComObjectRoot, public ITestAlpha {
 public:
  FW_BEGIN_INTERFACE_MAP(CSelfReferencing)
    FW_INTERFACE_ENTRY(ITestAlpha)
  FW_END_INTERFACE_MAP()
  HRESULT FinalConstruct() {
    // The pointer adds a reference and gives it back at the end of this function. Unless
    // CreateInstance guards the count, that release would bring it to zero and delete an object
    // still being built.
    fw::ComPtr<ITestAlpha> self(static_cast<ITestAlpha*>(this));
    return S_OK;
  }
  int STDMETHODCALLTYPE Alpha() override { return 5; }
};

class ComObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_destroyed = 0;
    g_finalReleased = 0;
    m_liveAtStart = fw::LiveObjectCount();
  }
  // Runs after the test's local variables are gone, so their references no longer count.
  void TearDown() override { EXPECT_EQ(fw::LiveObjectCount(), m_liveAtStart); }
  LONG m_liveAtStart = 0;
};

TEST_F(ComObjectTest, StartsAtZeroAndDeletesItselfAtTheLastRelease) {
  fw::ComObject<CAlphaBeta>* object = nullptr;
  ASSERT_EQ(fw::ComObject<CAlphaBeta>::CreateInstance(&object, 4), S_OK);
  EXPECT_EQ(fw::LiveObjectCount(), m_liveAtStart + 1);
  // The object is handed over with a count of zero, so the first AddRef answers 1. QueryInterface
  // then makes it 2, and the Release further down answers 1.
  EXPECT_EQ(object->AddRef(), 1u);
  ITestBeta* beta = nullptr;
  ASSERT_EQ(object->QueryInterface(__uuidof(ITestBeta), reinterpret_cast<void**>(&beta)), S_OK);
  // Created with 4, so Beta gives 4 * 10.
  EXPECT_EQ(beta->Beta(), 40);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(beta->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(g_finalReleased, 1);
}

TEST_F(ComObjectTest, QueryInterfaceAnswersTheTableAndOneIdentity) {
  fw::ComPtr<ITestAlpha> alpha;
  ASSERT_EQ(fw::ComObject<CAlphaBeta>::CreateInstance(__uuidof(ITestAlpha),
                                                      reinterpret_cast<void**>(&alpha)),
            S_OK);
  fw::ComPtr<ITestBeta> beta;
  ASSERT_EQ(alpha.As(&beta), S_OK);
  fw::ComPtr<IUnknown> fromAlpha, fromBeta;
  ASSERT_EQ(fromAlpha.QueryFrom(alpha), S_OK);
  ASSERT_EQ(fromBeta.QueryFrom(beta), S_OK);
  // alpha and beta point at different bases of one object; asked for IUnknown, both must give the
  // same address.
  EXPECT_EQ(fromAlpha.Get(), fromBeta.Get());
  EXPECT_TRUE(fw::IsSameObject(alpha, beta));

  // A non-null start value shows that a failed query clears the output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(alpha->QueryInterface(__uuidof(ITestGamma), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(alpha->QueryInterface(__uuidof(ITestGamma), nullptr), E_POINTER);
}

TEST_F(ComObjectTest, ChainedTableAnswersBaseInterfaces) {
  fw::ComPtr<ITestGamma> gamma;
  ASSERT_EQ(fw::ComObject<CDerived>::CreateInstance(__uuidof(ITestGamma),
                                                    reinterpret_cast<void**>(&gamma)),
            S_OK);
  fw::ComPtr<ITestAlpha> alpha;
  fw::ComPtr<ITestBeta> beta;
  ASSERT_EQ(gamma.As(&alpha), S_OK);
  ASSERT_EQ(gamma.As(&beta), S_OK);
  // CDerived builds its base with the default value 1, hence 1 here and 10 from Beta.
  EXPECT_EQ(alpha->Alpha(), 1);
  EXPECT_EQ(beta->Beta(), 10);
  EXPECT_EQ(gamma->Gamma(), 3);
  // The identity is the first plain entry reached through the chain.
  fw::ComPtr<IUnknown> identity;
  ASSERT_EQ(identity.QueryFrom(gamma), S_OK);
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(alpha.Get()));
}

TEST_F(ComObjectTest, FailedFinalConstructLeavesNoObject) {
  // Starts non-null, so that the check for null below proves something.
  fw::ComObject<CFailing>* object = reinterpret_cast<fw::ComObject<CFailing>*>(1);
  EXPECT_EQ(fw::ComObject<CFailing>::CreateInstance(&object), E_ACCESSDENIED);
  EXPECT_EQ(object, nullptr);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(fw::ComObject<CFailing>::CreateInstance(__uuidof(ITestAlpha), &out), E_ACCESSDENIED);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ComObjectTest, ReferenceTakenDuringConstructionDoesNotDelete) {
  fw::ComObject<CSelfReferencing>* object = nullptr;
  ASSERT_EQ(fw::ComObject<CSelfReferencing>::CreateInstance(&object), S_OK);
  EXPECT_EQ(object->Alpha(), 5);
  // The answer 1 shows that the count was back at zero after creation, in spite of the reference
  // taken in FinalConstruct.
  EXPECT_EQ(object->AddRef(), 1u);
  // Deletes the object; without this the live count in TearDown would be one too high.
  EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ComObjectTest, CreateWithUnansweredInterfaceDeletesTheObject) {
  void* out = reinterpret_cast<void*>(1);
  // Construction succeeds here and the query fails afterwards. Nobody holds a reference at that
  // point, so CreateInstance itself has to delete the object.
  EXPECT_EQ(fw::ComObject<CAlphaBeta>::CreateInstance(__uuidof(ITestGamma), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ComObjectTest, UnownedObjectCountsButNeverDeletes) {
  {
    fw::ComObjectUnowned<CAlphaBeta> object(2);
    {
      fw::ComPtr<ITestAlpha> a(static_cast<ITestAlpha*>(&object));
      fw::ComPtr<ITestAlpha> b = a;
      EXPECT_EQ(object.RefCount(), 2);
    }
    // Reaching zero deletes nothing here; the destructor runs when the enclosing block ends, which
    // the last check confirms.
    EXPECT_EQ(object.RefCount(), 0);
    EXPECT_EQ(g_destroyed, 0);
  }
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ComObjectTest, ComPtrKeepsTheCountRight) {
  fw::ComObjectUnowned<CAlphaBeta> object;
  ITestAlpha* raw = &object;
  {
    fw::ComPtr<ITestAlpha> a(raw);
    fw::ComPtr<ITestAlpha> copy(a);
    // The move takes over the reference of copy and leaves it empty, so a and moved account for
    // the 2.
    fw::ComPtr<ITestAlpha> moved(std::move(copy));
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_EQ(object.RefCount(), 2);
    moved = a;  // same object: stays at 2
    EXPECT_EQ(object.RefCount(), 2);
    ITestAlpha* out = nullptr;
    // CopyTo adds a reference for the receiver: 2 becomes 3.
    EXPECT_EQ(a.CopyTo(&out), S_OK);
    EXPECT_EQ(object.RefCount(), 3);
    fw::ComPtr<ITestAlpha> attached;
    attached.Attach(out);  // takes the reference over
    EXPECT_EQ(object.RefCount(), 3);
    // Detach gives the reference out without releasing it, so the count falls to 2 only at the
    // explicit Release.
    ITestAlpha* detached = attached.Detach();
    EXPECT_EQ(attached.Get(), nullptr);
    detached->Release();
    EXPECT_EQ(object.RefCount(), 2);
    ITestAlpha** slot = &a;  // out-parameter use releases first
    EXPECT_EQ(*slot, nullptr);
    // a is empty now, and moved holds the one reference left.
    EXPECT_EQ(object.RefCount(), 1);
  }
  EXPECT_EQ(object.RefCount(), 0);
}

}  // namespace
