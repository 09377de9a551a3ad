/*
 * Opens and closes a system restore point through SRSetRestorePointW, which is looked up at run
 * time. Begin sets up COM security for the process, sends the opening request and keeps the
 * sequence number it gets back; End sends the closing request with that number. The two belong
 * together as a pair on the same object. When the library or the function is missing, the object
 * can still be used, but no restore point is made.
 */
#include "restore_point.h"

#include <aclapi.h>

#include "trace_message.h"

namespace {

// COM execute and local execute rights.
const DWORD kComRightsExecute = 1 | 2;

}  // namespace

CRestorePoint::CRestorePoint(const wchar_t* libraryPath) {
  std::wstring path;
  if (libraryPath) {
    path = libraryPath;
  } else {
    wchar_t system[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // The full path keeps the loader from searching other folders for a library of this name.
    if (length > 0 && length < MAX_PATH) path = std::wstring(system) + L"\\SRCLIENT.DLL";
  }
  if (!path.empty()) m_library = LoadLibraryW(path.c_str());
  if (!m_library) {
    TraceMessage("LoadLibrary(\"SRCLIENT.DLL\") failed");
    return;
  }
  m_setRestorePoint =
      reinterpret_cast<SetRestorePointFn>(reinterpret_cast<void*>(GetProcAddress(m_library, "SRSetRestorePointW")));
}

// An open restore point is not closed here; that takes a call to End.
CRestorePoint::~CRestorePoint() {
  FreeAcl();
  if (m_library) FreeLibrary(m_library);
}

void CRestorePoint::FreeAcl() {
  if (m_acl) LocalFree(m_acl);
  m_acl = nullptr;
}

void CRestorePoint::SetUpComSecurity() {
  // Administrators, Local Service, Network Service, Self and Local System
  // may execute COM calls into this process.
  BYTE sids[5][SECURITY_MAX_SID_SIZE];
  const WELL_KNOWN_SID_TYPE types[5] = {WinBuiltinAdministratorsSid, WinLocalServiceSid, WinNetworkServiceSid,
                                        WinSelfSid, WinLocalSystemSid};
  EXPLICIT_ACCESSW entries[5] = {};
  for (int i = 0; i < 5; ++i) {
    // CreateWellKnownSid overwrites the size with the length used, so it must be reset for each
    // SID.
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(types[i], nullptr, sids[i], &size)) return;
    entries[i].grfAccessPermissions = kComRightsExecute;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    // Only the address is stored, so `sids` must outlive the use of `entries`.
    entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i]);
  }
  // Frees the list of an earlier Begin, whose pointer the next call would overwrite.
  FreeAcl();
  if (SetEntriesInAclW(5, entries, nullptr, &m_acl) != ERROR_SUCCESS) {
    m_acl = nullptr;
    return;
  }
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return;
  // CoInitializeSecurity requires an owner and a group in the descriptor. It holds pointers, not
  // copies, so `sids` and m_acl must stay valid during that call.
  SetSecurityDescriptorOwner(&descriptor, sids[0], FALSE);
  SetSecurityDescriptorGroup(&descriptor, sids[0], FALSE);
  SetSecurityDescriptorDacl(&descriptor, TRUE, m_acl, FALSE);
  // Fails harmlessly when the process already set its security up.
  CoInitializeSecurity(&descriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IDENTIFY,
                       nullptr, EOAC_DISABLE_AAA | EOAC_NO_CUSTOM_MARSHAL, nullptr);
}

HRESULT CRestorePoint::Begin(const wchar_t* description) {
  // System Restore calls back into the process over COM, so the rights must be in place before the
  // request.
  SetUpComSecurity();
  if (!description) return E_INVALIDARG;
  if (!m_setRestorePoint) return E_FAIL;
  // A second Begin would overwrite the sequence number that End needs for the first.
  if (m_open) return E_FAIL;
  m_info = {};
  m_status = {};
  // Cuts a longer description to MAX_DESC_W - 1 characters and always terminates it.
  lstrcpynW(m_info.szDescription, description, MAX_DESC_W);
  m_info.dwEventType = kRestorePointBegin;
  m_info.dwRestorePtType = APPLICATION_INSTALL;
  if (!m_setRestorePoint(&m_info, &m_status)) return E_FAIL;
  m_sequenceNumber = m_status.llSequenceNumber;
  m_open = true;
  return S_OK;
}

HRESULT CRestorePoint::End() {
  if (!m_setRestorePoint || !m_open) return E_FAIL;
  m_info.dwEventType = kRestorePointEnd;
  // The number ties this request to the point that Begin opened; type and description are still in
  // m_info.
  m_info.llSequenceNumber = m_sequenceNumber;
  BOOL ok = m_setRestorePoint(&m_info, &m_status);
  // The state is reset even when closing failed, so End cannot be repeated, but a new Begin is
  // possible.
  m_sequenceNumber = 0;
  m_open = false;
  FreeAcl();
  return ok ? S_OK : E_FAIL;
}
