// The boot ROM's signature service as the agent sees it: one entry that
// binds the service (environment callbacks in, interface table out), and a
// verify function in slot 0 of the table.
#ifndef UA_AGENT_PACKAGE_TCB_H
#define UA_AGENT_PACKAGE_TCB_H

#include <stdarg.h>
#include <stdint.h>

#define TCB_ROM_ENTRY 0x6020u
#define TCB_INIT_VERSION 0x40000u
#define TCB_INTERFACE_SLOTS 8u

enum tcb_result {
  TCB_RESULT_SUCCESS = 0,
  TCB_RESULT_GENERIC_ERROR = 1,
  TCB_RESULT_WRONG_PURPOSE = 2,
  TCB_RESULT_CERT_REVOKED = 3,
  TCB_RESULT_SIGNATURE_VERIFICATION_FAILED = 4,
  TCB_RESULT_NOT_SUPPORTED = 8,
};

// Environment the service runs in, in this order.
struct tcb_environment {
  void *(*alloc)(uint32_t size);
  void (*free)(void *address);
  void *(*realloc)(void *old_block, uint32_t size);
  int (*print)(const char *format, va_list values);
};

// Interface table filled by the service; slot 0 verifies a signature.
struct tcb_interface {
  uintptr_t slot[TCB_INTERFACE_SLOTS];
};

typedef uint32_t (*tcb_entry_fn)(uint32_t version, const tcb_environment *environment, tcb_interface *interface);
typedef uint32_t (*tcb_verify_fn)(uint32_t purpose, uint32_t digest_size, const uint8_t *digest,
                                  uint32_t signature_size, const uint8_t *signature);

// Where the service is entered: the ROM address on the board; on the host
// the simulator's stand-in.
extern tcb_entry_fn tcb_service_entry;

#endif
