// On the board the signature service lives in the boot ROM.
#include "agent/package/tcb.h"

tcb_entry_fn tcb_service_entry = (tcb_entry_fn)TCB_ROM_ENTRY;
