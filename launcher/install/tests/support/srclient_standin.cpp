// Stand-in restore-point library for tests. Each call appends one line to
// the file named by SRCLIENT_LOG:
//   "event=<type> type=<restore point type> seq=<sequence> desc=<description>"
// SRCLIENT_REFUSE=1 makes every call answer FALSE. Begin events hand out
// sequence numbers from 500 on.
#include <windows.h>
#include <srrestoreptapi.h>

#include <cstdio>

namespace {

LONG g_nextSequence = 500;

bool EnvIs(const wchar_t* name, const wchar_t* value) {
  wchar_t buffer[64] = {};
  DWORD n = GetEnvironmentVariableW(name, buffer, 64);
  return n > 0 && n < 64 && lstrcmpW(buffer, value) == 0;
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI SRSetRestorePointW(PRESTOREPOINTINFOW info, PSTATEMGRSTATUS status) {
  if (!info || !status) return FALSE;
  INT64 sequence = info->llSequenceNumber;
  if (info->dwEventType == 100 || info->dwEventType == 102) sequence = InterlockedIncrement(&g_nextSequence);
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(L"SRCLIENT_LOG", path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    if (FILE* f = _wfopen(path, L"ab")) {
      char description[MAX_DESC_W * 3] = {};
      WideCharToMultiByte(CP_UTF8, 0, info->szDescription, -1, description, sizeof description - 1, nullptr, nullptr);
      std::fprintf(f, "event=%lu type=%lu seq=%lld desc=%s\n", static_cast<unsigned long>(info->dwEventType),
                   static_cast<unsigned long>(info->dwRestorePtType), static_cast<long long>(sequence), description);
      std::fclose(f);
    }
  }
  if (EnvIs(L"SRCLIENT_REFUSE", L"1")) {
    status->nStatus = ERROR_ACCESS_DENIED;
    return FALSE;
  }
  status->nStatus = ERROR_SUCCESS;
  status->llSequenceNumber = sequence;
  return TRUE;
}
