/*
 * Logs which processor exception was taken, then spins in board_spin_forever, so control does not
 * go back to the interrupted code.
 */
#include "boot/exceptions.h"

#include "agent/log.h"
#include "board/board_io.h"

void exception_undefined_instruction(void) {
  LOG_WARN("!!EXCEPTION!! : Undefined Instruction.\n");
  board_spin_forever();
}

void exception_prefetch_abort(void) {
  LOG_WARN("!!EXCEPTION!! : Prefetch Abort.\n");
  board_spin_forever();
}

void exception_data_abort(void) {
  LOG_WARN("!!EXCEPTION!! : Data Abort.\n");
  board_spin_forever();
}
