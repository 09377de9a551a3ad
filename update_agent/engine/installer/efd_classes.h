// Installer classes: each class is a table of operations laid out as two
// zero words followed by the operation addresses in slot order; an object
// begins with the address of its table's first operation. Every operation
// takes the object and an array of its arguments. Abstract slots end the run
// through the agent's `callback_not_expected`.
#ifndef UA_ENGINE_INSTALLER_EFD_CLASSES_H
#define UA_ENGINE_INSTALLER_EFD_CLASSES_H

#include <stdint.h>

extern "C" void callback_not_expected(void);

typedef uint32_t (*efd_operation)(void* self, const uintptr_t* args);

struct efd_object {
  const efd_operation* ops;
};

// Calls slot `slot` of `object` with up to eight arguments.
uint32_t efd_call(void* object, uint32_t slot, uintptr_t a0 = 0, uintptr_t a1 = 0, uintptr_t a2 = 0, uintptr_t a3 = 0,
                  uintptr_t a4 = 0, uintptr_t a5 = 0, uintptr_t a6 = 0, uintptr_t a7 = 0);

// Shared operation bodies of the tables.
uint32_t efd_op_abstract(void* self, const uintptr_t* args);
uint32_t efd_op_ret0(void* self, const uintptr_t* args);
uint32_t efd_op_ret1(void* self, const uintptr_t* args);
// Stores 0 into the byte the second or third argument points to.
uint32_t efd_op_false_byte_arg1(void* self, const uintptr_t* args);
uint32_t efd_op_false_byte_arg2(void* self, const uintptr_t* args);
uint32_t efd_op_false_word_arg0(void* self, const uintptr_t* args);

// Takes `size` bytes from the end side of the scratch arena, aligned for
// the pointers a record holds; 0 when the arena is exhausted.
uintptr_t efd_alloc_end_aligned(uint32_t size);

// Takes a zeroed object of `size` bytes from the end side of the scratch
// arena and points it at `table` (the class table with its two zero words).
void* efd_new_object(const efd_operation* table, uint32_t size);

#endif
