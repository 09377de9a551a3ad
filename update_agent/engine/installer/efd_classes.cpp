/*
 * Creates and calls objects whose behaviour comes from a table of function addresses.
 * efd_new_object zeroes arena memory and sets ops; efd_call then picks an operation by slot and
 * passes its arguments as an array of eight words. The remaining functions are stock table entries
 * that return a constant or clear a caller's result.
 */
#include "engine/installer/efd_classes.h"

#include "engine/engine_lib.h"
#include "engine/mal.h"

uint32_t efd_call(void* object, uint32_t slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                  uintptr_t a5, uintptr_t a6, uintptr_t a7) {
  const uintptr_t args[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  const efd_operation* ops = static_cast<efd_object*>(object)->ops;
  return ops[slot](object, args);
}

uint32_t efd_op_abstract(void*, const uintptr_t*) {
  callback_not_expected();
  return 0;
}
uint32_t efd_op_ret0(void*, const uintptr_t*) { return 0; }
uint32_t efd_op_ret1(void*, const uintptr_t*) { return 1; }
uint32_t efd_op_false_byte_arg1(void*, const uintptr_t* args) {
  if (args[1]) *reinterpret_cast<uint8_t*>(args[1]) = 0;
  return 0;
}
uint32_t efd_op_false_byte_arg2(void*, const uintptr_t* args) {
  if (args[2]) *reinterpret_cast<uint8_t*>(args[2]) = 0;
  return 0;
}
uint32_t efd_op_false_word_arg0(void*, const uintptr_t* args) {
  if (args[0]) *reinterpret_cast<uint32_t*>(args[0]) = 0;
  return 0;
}

uintptr_t efd_alloc_end_aligned(uint32_t size) {
  // The slack leaves room for rounding up. With 8-byte pointers it is 4, so an address of 0x1004
  // moves to 0x1008 and the object still fits.
  const uint32_t slack = alignof(void*) > 4 ? alignof(void*) - 4 : 0;
  if (size > 0xFFFFFFFFu - slack) return 0;
  uintptr_t p = efd_scratch_alloc_end(&efd_scratch, size + slack);
  if (!p) return 0;
  return (p + alignof(void*) - 1) & ~static_cast<uintptr_t>(alignof(void*) - 1);
}

void* efd_new_object(const efd_operation* table, uint32_t size) {
  uintptr_t p = efd_alloc_end_aligned(size);
  if (!p) return nullptr;
  kv_memset(reinterpret_cast<void*>(p), 0, size);
  // Skips the two leading zero words, so slot 0 is the first operation.
  reinterpret_cast<efd_object*>(p)->ops = table + 2;
  return reinterpret_cast<void*>(p);
}
