// The launcher's diagnostic channel: one line per call to the trace-monitor
// window "Pardwin" by WM_COPYDATA. Without that window at the first call,
// tracing stays off for the rest of the run.
#pragma once

#include <cstdarg>

// Formats like wvsprintfA (%s 8-bit, %ls/%ws UTF-16, %d %u %x ... 32-bit)
// and sends "<file-date time> message". The message and the line are each
// cut at 1023 characters.
void TraceMessage(const char* format, ...);
void TraceMessageV(const char* format, va_list args);

// Test seams: forget the once-per-run state (file name, date, time and the
// monitor lookup) so that the next call starts over.
void TraceResetForTest();
// The line prefix as computed once per run ("<file-date time> ").
// Filled by the first TraceMessage call.
const char* TracePrefixForTest();
