// A system restore point around the phone driver installation, through the
// system's restore-point library.
#pragma once

#include <windows.h>
#include <srrestoreptapi.h>

#include <string>

// Event types sent to SRSetRestorePointW: the begin and end of a (nested)
// system change, so that an installer that opens its own restore point
// inside ours joins it.
const DWORD kRestorePointBegin = 102;  // BEGIN_NESTED_SYSTEM_CHANGE
const DWORD kRestorePointEnd = 103;    // END_NESTED_SYSTEM_CHANGE

class CRestorePoint {
 public:
  // Loads "SRCLIENT.DLL" from the system folder, or from `libraryPath` when
  // given (tests). A missing library or entry only disables the object.
  explicit CRestorePoint(const wchar_t* libraryPath = nullptr);
  virtual ~CRestorePoint();
  CRestorePoint(const CRestorePoint&) = delete;
  CRestorePoint& operator=(const CRestorePoint&) = delete;

  // Opens an application-install restore point: S_OK, E_INVALIDARG for a
  // null description, E_FAIL without the library, with one already open,
  // or when the system refused.
  virtual HRESULT Begin(const wchar_t* description);
  // Closes the open restore point: S_OK, or E_FAIL without the library,
  // without an open point, or when the system refused.
  virtual HRESULT End();

  bool IsOpen() const { return m_open; }

 private:
  typedef BOOL(WINAPI* SetRestorePointFn)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);
  void SetUpComSecurity();
  void FreeAcl();

  HMODULE m_library = nullptr;
  SetRestorePointFn m_setRestorePoint = nullptr;
  RESTOREPOINTINFOW m_info = {};
  STATEMGRSTATUS m_status = {};
  INT64 m_sequenceNumber = 0;
  bool m_open = false;
  PACL m_acl = nullptr;
};
