// The browser's low-level lock: a non-recursive mutex.
#pragma once

#include <pthread.h>

namespace base {
namespace internal {

class LockImpl {
 public:
  LockImpl();
  ~LockImpl();
  LockImpl(const LockImpl&) = delete;
  LockImpl& operator=(const LockImpl&) = delete;

  bool Try();
  void Lock();
  void Unlock();

 private:
  pthread_mutex_t native_handle_;
};

}  // namespace internal
}  // namespace base
