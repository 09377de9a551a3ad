#include "program_verifier.h"

#include <shellapi.h>
#include <softpub.h>
#include <wintrust.h>

#include "shell_start.h"
#include "trace_message.h"

namespace {

bool WinVerifyTrustCheck(const std::wstring& path) {
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status != ERROR_SUCCESS)
    TraceMessage("WinVerifyTrust() refused %ws: Error 0x%08x", path.c_str(), static_cast<unsigned>(status));
  return status == ERROR_SUCCESS;
}

ProgramVerifier g_verifier = nullptr;

}  // namespace

void SetProgramVerifierForTest(ProgramVerifier verifier) { g_verifier = verifier; }

bool VerifyDownloadedProgram(const std::wstring& path) {
  bool trusted = g_verifier != nullptr ? g_verifier(path) : WinVerifyTrustCheck(path);
  if (!trusted) TraceMessage("The signature of %ws could not be verified: not launched.", path.c_str());
  return trusted;
}

int RunVerifiedProgram(const std::wstring& parameters, const std::wstring& program, HWND owner,
                       HANDLE* process) {
  if (process != nullptr) *process = nullptr;
  if (!VerifyDownloadedProgram(program)) return 0;
  TraceMessage("Launching %ls with parameters [%ls]", program.c_str(), parameters.c_str());
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = owner;
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOW;
  if (!ShellStart(&info) || info.hProcess == nullptr) {
    TraceMessage("Launching the process failed");
    return 0;
  }
  if (process != nullptr)
    *process = info.hProcess;
  else
    CloseHandle(info.hProcess);
  return 1;
}
