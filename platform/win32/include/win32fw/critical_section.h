// A critical section and a scope guard for it.
#pragma once

#include <windows.h>

namespace fw {

// Wraps a Win32 critical section, which its owning thread may enter again provided every Lock gets
// its own Unlock; LockGuard pairs the two calls over a scope, early returns included.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&m_cs); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  ~CriticalSection() { DeleteCriticalSection(&m_cs); }
  void Lock() { EnterCriticalSection(&m_cs); }
  void Unlock() { LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

class LockGuard {
 public:
  explicit LockGuard(CriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { m_cs.Unlock(); }

 private:
  // A reference, not a copy, so the section must outlive the guard.
  CriticalSection& m_cs;
};

}  // namespace fw
