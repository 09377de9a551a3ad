// System properties for programs and libraries running on Linux in place of
// the phone's property service. Values live in one process-wide store.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Longest key and value, terminating zero included, as on the phone.
#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` into `value` (at least PROPERTY_VALUE_MAX bytes)
// and returns its length. An unset property yields `default_value` (cut to
// PROPERTY_VALUE_MAX - 1 bytes) or, without one, the empty text and 0.
int property_get(const char* key, char* value, const char* default_value);

// Sets `key` to `value`; returns 0, or -1 when key or value is too long.
// A null value removes the property.
int property_set(const char* key, const char* value);

// Removes every property (tests start from a clean store).
void property_clear_all(void);

#ifdef __cplusplus
}
#endif
