// Programs that come from outside (downloaded, or taken from a phone) run
// only after their Authenticode signature checks out.
#pragma once

#include <windows.h>

#include <string>

#include "held_file.h"

// True when the program held open in `program` carries a valid signature
// that chains to a trusted root and, when the launcher's own image is
// signed, its signer certificate holds the same public key as the
// certificate that signed the launcher (the same subject name under
// another root is another publisher). Whoever controls where a program
// comes from (the applications list may come over plain http) can then pick
// no other signed program. A refusal is traced with its reason.
bool VerifyHeldProgram(const HeldFile& program);

// The same for a file given by path, held open for the check only. A caller
// that goes on to start the file holds it itself until the start.
bool VerifyDownloadedProgram(const std::wstring& path);

// Replaces the whole check (null restores the system check). Tests of
// callers use it; the check itself is tested with programs signed at test
// time.
typedef bool (*ProgramVerifier)(const std::wstring& path);
void SetProgramVerifierForTest(ProgramVerifier verifier);

// The image whose signer the programs must share: the launcher's own exe,
// or for tests another file (empty restores the launcher's own).
void SetLauncherImageForTest(const std::wstring& path);

// Holds `program` open against writers, verifies it and, when it is
// trusted, starts it through the shell with `parameters` (SW_SHOW, `owner`
// may be null) before letting go of it; gives its process handle in
// `process` (the caller closes it). Returns 1 when started, 0 when refused
// or when the start failed (both traced).
int RunVerifiedProgram(const std::wstring& parameters, const std::wstring& program, HWND owner,
                       HANDLE* process);
