// Downloaded programs run only after their Authenticode signature checks out.
#pragma once

#include <windows.h>

#include <string>

// True when the file carries a valid, trusted signature (WinVerifyTrust, no
// user interface, whole-chain revocation check). A refusal is traced.
bool VerifyDownloadedProgram(const std::wstring& path);

// Replaces the signature check (null restores WinVerifyTrust). Tests use it,
// since the test system cannot check real signatures.
typedef bool (*ProgramVerifier)(const std::wstring& path);
void SetProgramVerifierForTest(ProgramVerifier verifier);

// Verifies `program` and, when it is trusted, starts it through the shell with
// `parameters` (SW_SHOW, `owner` may be null) and gives its process handle in
// `process` (the caller closes it). Returns 1 when started, 0 when refused or
// when the start failed (both traced).
int RunVerifiedProgram(const std::wstring& parameters, const std::wstring& program, HWND owner,
                       HANDLE* process);
