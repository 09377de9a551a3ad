// The install road run by the main dialog's install button: licence,
// progress dialog, portable-device support, phone drivers, the newest setup
// from the phones or the web, and the setup itself.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "app_setup.h"
#include "held_file.h"

class CDriverInstallation;
class CRestorePoint;
struct PnpWait;

// What the road takes from other parts of the launcher, replaceable by tests.
struct InstallServices {
  // The licence agreement for the first application; 1 when accepted.
  INT_PTR (*showLicense)(HWND owner);
  // The phone-disconnected dialog: 2 gives up, 1002 takes the web setup,
  // anything else retries the phone.
  INT_PTR (*showPhoneDisconnected)(HWND owner);
  bool (*isMtpInstalled)();
  // Fetches and runs the portable-device support installer; the progress
  // window owns its message boxes. 1 when the support is present afterwards.
  int (*installMtpSupport)(IProgressDialog* dialog, HWND progressWindow);
  // 1 when online; otherwise the user was told and 0 comes back.
  int (*checkInternetConnection)(HWND owner);
  bool (*isInternetAvailable)();
  // Appends the web's offer for the language folder; 1 when one was added.
  int (*queryOnlineApplications)(AppSetupList* list, IProgressDialog* dialog, const wchar_t* languageFolder);
  // Downloads the offer's setup into "KDL\Setup.exe"; 1 with its path.
  int (*downloadOnlineSetup)(const AppSetupInfo& record, std::wstring* localPath, IProgressDialog* dialog);
  // Checks the setup, from the web or a phone, before it runs; it is held
  // open against writers meanwhile. 1 when trusted.
  int (*verifyDownloadedProgram)(const HeldFile& program);
  // Null: the real ones.
  CDriverInstallation* driverInstallation;
  CRestorePoint* restorePoint;
  const PnpWait* pnpWait;
};
// The process-wide table; starts with the launcher's own services.
InstallServices& InstallServicesTable();

// Runs the whole installation; returns 1 when the setup ran and ended with
// exit code 0.
int InstallApplication(HWND countryList);

// Holds `program` open against writers in `setup` and checks its
// signature; a refusal is traced and shown in a message box. 1 when it may
// run.
int HoldTrustedSetup(const std::wstring& program, HWND progressWindow, HeldFile* setup);

// The code files of a phone's setup package, held open against writers.
typedef std::vector<std::unique_ptr<HeldFile>> HeldFiles;

// For a setup out of a phone's package (below the unpack folder): holds
// every other code file of the package open in `files` and checks each like
// the setup; one refusal is traced and shown in a message box, and nothing
// of the package may run (0). A web setup has no package: 1.
int HoldTrustedPackage(const std::wstring& program, HWND progressWindow, HeldFiles* files);

// Finds and fetches the setup to run: 1 with the program and its parameters.
int QueryAndDownloadAppSetup(std::wstring* parameters, IProgressDialog* dialog, HWND progressWindow,
                             HWND countryList, std::wstring* program);
