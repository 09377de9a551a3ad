// Exception handlers: each logs one line and halts the board.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void exception_undefined_instruction(void);
__attribute__((noreturn)) void exception_prefetch_abort(void);
__attribute__((noreturn)) void exception_data_abort(void);

#ifdef __cplusplus
}
#endif
