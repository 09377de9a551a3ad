#include "base/lock_impl.h"

#include <cstdlib>

namespace base {
namespace internal {

LockImpl::LockImpl() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Taking the lock twice on one thread is a bug: make it fail loudly.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&native_handle_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

LockImpl::~LockImpl() { pthread_mutex_destroy(&native_handle_); }

bool LockImpl::Try() { return pthread_mutex_trylock(&native_handle_) == 0; }

void LockImpl::Lock() {
  if (pthread_mutex_lock(&native_handle_) != 0) std::abort();
}

void LockImpl::Unlock() {
  if (pthread_mutex_unlock(&native_handle_) != 0) std::abort();
}

}  // namespace internal
}  // namespace base
