// Test controls of the stand-in "OMX.zorv.audio.kzo20" component: a journal
// of the calls it received and fault knobs. Tests reach these functions with
// dlsym on the component library that the OpenMAX core loaded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum kzo20_fault {
    // Refuse a StateSet command to this OMX state (value: the state, 0 = none).
    KZO20_FAULT_REFUSE_STATE = 1,
    // Fail the n-th buffer allocation counted from the last reset (0 = none).
    KZO20_FAULT_FAIL_ALLOCATION = 2,
    // Report this filled length for output buffers (-1 = the real length).
    KZO20_FAULT_OUTPUT_LENGTH = 3,
    // Answer the next n input buffers with an error event instead of output.
    KZO20_FAULT_ERROR_EVENTS = 4,
    // Send an extra, unrelated event after each of the next n arrivals in
    // Executing.
    KZO20_FAULT_EXTRA_EVENTS = 5,
    // Take this many microseconds for each output buffer (0 = at once).
    KZO20_FAULT_DELAY_US = 6,
};

typedef void (*kzo20_reset_fn)(void);
typedef void (*kzo20_set_fault_fn)(int fault, int32_t value);
// Copies the journal, one call per line, NUL-terminated; returns its length.
typedef size_t (*kzo20_journal_fn)(char *out, size_t size);
// Number of component instances alive.
typedef int (*kzo20_instances_fn)(void);

#define KZO20_EXPORT __attribute__((visibility("default")))
KZO20_EXPORT void kzo20_test_reset(void);
KZO20_EXPORT void kzo20_test_set_fault(int fault, int32_t value);
KZO20_EXPORT size_t kzo20_test_journal(char *out, size_t size);
KZO20_EXPORT int kzo20_test_instances(void);

// Q15 gain the component applies in each mode (4 = off, a pass-through).
#define KZO20_MODE_COUNT 5
KZO20_EXPORT extern const int32_t kzo20_mode_gain[KZO20_MODE_COUNT];

#ifdef __cplusplus
}
#endif
