// The agent's main function: board hooks, banner, power and eMMC set-up, the
// update run, then the restart.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void ua_main(void);

// The update run (returns when the run is over).
int fota_main(void);

#ifdef __cplusplus
}
#endif
