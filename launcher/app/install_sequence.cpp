/*
 * Carries an installation from the licence to the running setup. InstallApplication checks
 * portable-device support and the phone drivers, lets QueryAndDownloadAppSetup find and fetch a
 * setup, has it and its package held and verified, and then launches it. Phones and web are both
 * asked; a phone that fails can be asked again or given up for the web's offer. Calls that tests
 * may replace go through the table of InstallServicesTable(), which starts with the adapters
 * defined here. The holds must be taken before the signature checks and kept up to the launch, so
 * that the checked files are the ones that run.
 */
#include "install_sequence.h"

#include <objbase.h>

#include <memory>
#include <vector>

#include "code_files.h"
#include "dlg_license.h"
#include "system_library.h"
#include "driver_installation.h"
#include "install_progress.h"
#include "install_rules.h"
#include "kdl_resource_ids.h"
#include "launcher_state.h"
#include "localisation.h"
#include "mtp_support.h"
#include "online_apps.h"
#include "phone_setup.h"
#include "plenk.h"
#include "program_verifier.h"
#include "progress_dialog.h"
#include "setup_launch.h"
#include "trace_message.h"
#include "win32fw/com_ptr.h"


namespace {

INT_PTR ShowLicense(HWND owner) {
  // The template holds a rich edit control, so its window class must be registered before DoModal
  // creates the dialog. Libraries are counted by reference: this one and the dialog's own are
  // released independently.
  HMODULE richEdit = LoadSystemLibrary(L"Riched20.dll");
  CDlgLicense dialog;
  INT_PTR result = dialog.DoModal(GetResourceInstance(), IDD_LICENSE, owner);
  if (richEdit) FreeLibrary(richEdit);
  return result;
}

INT_PTR ShowPhoneDisconnected(HWND owner) {
  CDlgPhoneDisconnected dialog;
  return dialog.DoModal(GetResourceInstance(), IDD_PHONE_DISCONNECTED, owner);
}

// The web side of the road, over the network library, with the [Web]
// settings of "autorun.inf". The downloads read their progress dialog from
// this slot while they run.
IProgressDialog* g_downloadDialog = nullptr;

std::wstring WebSetting(const wchar_t* key) { return ReadConfigString(L"Web", key); }

// Fits InstallMtpSupport to the table's signature by adding the dialog slot, the resource module
// and the [Web] settings.
int DownloadPortableDeviceSupport(IProgressDialog* dialog, HWND progressWindow) {
  return InstallMtpSupport(&g_downloadDialog, dialog, progressWindow, GetResourceInstance(),
                           WebSetting(L"MtpSupport.Http.Url"), WebSetting(L"Http.UserAgent"));
}

int CheckOnline(HWND owner) { return CheckInternetConnection(owner, GetResourceInstance()); }

// Turns the query's records into offers and keeps their order, which matters because the caller
// considers just the first one. A failed query leaves the list untouched.
int QueryWebApplications(AppSetupList* list, IProgressDialog* dialog, const wchar_t* languageFolder) {
  std::vector<OnlineSetupInfo> records;
  if (!QueryOnlineApplications(&records, &g_downloadDialog, dialog, GetResourceInstance(),
                               WebSetting(L"Applications.Http.Url"), g_applicationId, languageFolder,
                               WebSetting(L"Http.UserAgent")))
    return 0;
  for (const OnlineSetupInfo& record : records) {
    AppSetupInfo offer;
    // A size of 2 GB or more turns negative here, and DownloadWebSetup casts it back:
    // 3,000,000,000 becomes -1,294,967,296 and then 3,000,000,000 again.
    offer.size = static_cast<int>(record.size);
    offer.name = record.name;
    offer.version = record.version;
    offer.installArguments = record.installArgs;
    offer.url = record.url;
    offer.deviceType = kSetupOnWeb;
    list->push_back(offer);
  }
  return 1;
}

// Rebuilds the record that QueryWebApplications took apart, field by field. A field added to one
// of the two conversions is lost on the way unless the other gets it too.
int DownloadWebSetup(const AppSetupInfo& offer, std::wstring* localPath, IProgressDialog* dialog) {
  OnlineSetupInfo record;
  record.size = static_cast<uint32_t>(offer.size);
  record.name = offer.name;
  record.version = offer.version;
  record.installArgs = offer.installArguments;
  record.url = offer.url;
  return DownloadOnlineSetup(record, localPath, &g_downloadDialog, dialog, GetResourceInstance(),
                             WebSetting(L"Http.UserAgent"));
}

int VerifySetup(const HeldFile& setup) { return VerifyHeldProgram(setup) ? 1 : 0; }

// Returns the button's id, which the retry loops compare with IDCANCEL.
int ShowBox(HWND owner, UINT captionId, UINT textId, UINT style) {
  MSGBOXPLUS box = {};
  box.cbSize = sizeof box;
  box.hwndOwner = owner;
  box.hInstance = GetResourceInstance();
  box.textId = textId;
  box.captionId = captionId;
  box.style = style;
  box.options = 1;
  return MessageBoxPlus(&box);
}

// The item data is the GEOID that AddCountry stored with the name. Without a combo box or a
// selection the result is -1, which is passed on to GeoArgument as it is.
long SelectedGeoId(HWND countryList) {
  if (!countryList) return -1;
  LRESULT index = SendMessageW(countryList, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return -1;
  return static_cast<long>(SendMessageW(countryList, CB_GETITEMDATA, index, 0));
}

InstallServices OwnServices() {
  InstallServices services = {};
  services.showLicense = ShowLicense;
  services.showPhoneDisconnected = ShowPhoneDisconnected;
  services.isMtpInstalled = IsMtpInstalled;
  services.installMtpSupport = DownloadPortableDeviceSupport;
  services.checkInternetConnection = CheckOnline;
  services.isInternetAvailable = IsInternetAvailable;
  services.queryOnlineApplications = QueryWebApplications;
  services.downloadOnlineSetup = DownloadWebSetup;
  services.verifyDownloadedProgram = VerifySetup;
  // With null here InstallApplication creates a CDriverInstallation of its own, and the driver
  // context keeps its default wait.
  services.driverInstallation = nullptr;
  services.restorePoint = nullptr;
  services.pnpWait = nullptr;
  return services;
}

// What the two fetch loops work with.
struct FetchRoad {
  // The services and the pattern are references, so a FetchRoad must not outlive the call that
  // built it.
  InstallServices& services;
  IProgressDialog* dialog;
  HINSTANCE resources;
  HWND progressWindow;
  const std::wstring& packagePattern;  // [<AppGUID>] SetupPkgFile
};

// How a fetch loop ended.
enum class FetchOutcome { kGotIt, kSwitchToWeb, kGaveUp };

// The first package of the phones asked again (empty when none has one).
AppSetupInfo RequeryPhones(const FetchRoad& road) {
  AppSetupList phoneList;
  AppSetupInfo first;
  TraceMessage("Requery for phone available applications...");
  if (QueryPhoneApplications(road.dialog, road.resources, &phoneList, road.packagePattern)) {
    // Only the first package counts, as in the first query. A failed query and an empty list both
    // return an offer without a version, which makes FetchFromPhones ask the user again.
    if (!phoneList.empty()) first = phoneList[0];
    TraceMessage("Requery for phone available applications finished:");
    TraceSetupList(phoneList);
  } else {
    TraceMessage("Requery for phone available applications failed.");
  }
  return first;
}

// Copies the phone's package into "KDL\Setup.zip"; after a failed copy the
// user retries (the phones asked again), takes the web's offer when there is
// one, or gives up.
FetchOutcome FetchFromPhones(const FetchRoad& road, AppSetupInfo phone, bool webOffered, std::wstring* fetched) {
  CPhoneUpdates sink;
  for (;;) {
    // An offer without a version skips the copy and goes straight to the question below. This
    // happens when a repeated query finds no package.
    if (phone.HasVersion() && GetSetupFromPhone(&sink, road.dialog, road.resources, fetched, phone))
      return FetchOutcome::kGotIt;
    // A failed copy may have left a path behind, and the caller takes a non-empty one for a
    // fetched file.
    fetched->clear();
    // Asked before the message boxes, so a user who has already cancelled gets no further
    // question.
    if (UserCancelled(road.dialog)) return FetchOutcome::kGaveUp;
    if (webOffered) {
      INT_PTR answer = road.services.showPhoneDisconnected(road.progressWindow);
      if (answer == IDCANCEL) return FetchOutcome::kGaveUp;
      // Any answer other than these two means another try with the phone. This switch is offered
      // only if the web had a version in the first query; the web is not asked again.
      if (answer == IDC_USE_WEB_VERSION) return FetchOutcome::kSwitchToWeb;
    } else if (ShowBox(road.progressWindow, IDS_PHONE_RETRY_CAPTION, IDS_PHONE_RETRY_TEXT,
                       MB_RETRYCANCEL | MB_ICONERROR) == IDCANCEL) {
      return FetchOutcome::kGaveUp;
    }
    // The phone may have been reconnected or replaced meanwhile, so the old offer is not reused.
    phone = RequeryPhones(road);
  }
}

// Offline: asks the user to retry until the connection is back (true) or
// the user cancels (false).
bool WaitForTheConnection(const FetchRoad& road) {
  // The connection is tested once for each press of Retry. If the user presses it twice while
  // offline and a third time when online, the box appears three times and the result is true.
  while (ShowBox(road.progressWindow, IDS_NO_INTERNET_CAPTION, IDS_NO_INTERNET_RETRY,
                 MB_RETRYCANCEL | MB_ICONWARNING) != IDCANCEL) {
    if (road.services.isInternetAvailable()) return true;
  }
  return false;
}

// Downloads the web's setup into "KDL\Setup.exe", again while the PC is
// offline and the user waits for the connection; a download that fails
// online is told and given up.
FetchOutcome FetchFromWeb(const FetchRoad& road, const AppSetupInfo& web, std::wstring* fetched) {
  while (!road.services.downloadOnlineSetup(web, fetched, road.dialog)) {
    fetched->clear();
    // The cancel is tested before the connection, or a cancelled download would be reported as a
    // missing setup.
    if (UserCancelled(road.dialog)) return FetchOutcome::kGaveUp;
    // When the PC is online the connection is not to blame, so the same download is not tried
    // again.
    if (road.services.isInternetAvailable()) {
      ShowBox(road.progressWindow, IDS_NO_SETUP_CAPTION, IDS_NO_SETUP_TEXT, MB_ICONERROR);
      return FetchOutcome::kGaveUp;
    }
    if (!WaitForTheConnection(road)) return FetchOutcome::kGaveUp;
  }
  return FetchOutcome::kGotIt;
}

}  // namespace

// The table is built on the first call and handed out by reference, so a replaced entry stays in
// force for later calls.
InstallServices& InstallServicesTable() {
  static InstallServices services = OwnServices();
  return services;
}

int QueryAndDownloadAppSetup(std::wstring* parameters, IProgressDialog* dialog, HWND progressWindow,
                             HWND countryList, std::wstring* program) {
  InstallServices& services = InstallServicesTable();
  HINSTANCE resources = GetResourceInstance();
  // Both outputs are emptied first, so nothing from an earlier call can survive into this one.
  parameters->clear();
  program->clear();
  wchar_t language[8] = {};
  GetLanguageFolder(language, 8);
  std::wstring pattern = ReadConfigString(g_applicationId, L"SetupPkgFile");
  const bool firstApplication = CurrentApplicationRole() == ApplicationRole::kFirst;

  AppSetupList phoneList, webList;
  TraceMessage("Query for phone available applications...");
  if (QueryPhoneApplications(dialog, resources, &phoneList, pattern)) {
    TraceMessage("Query for phone available applications finished:");
    TraceSetupList(phoneList);
  } else {
    TraceMessage("Query for phone available applications failed.");
  }
  TraceMessage("Query for online available applications...");
  if (services.queryOnlineApplications(&webList, dialog, language)) {
    TraceMessage("Query for online available applications finished:");
    TraceSetupList(webList);
  } else {
    TraceMessage("Query for online available applications failed.");
  }
  // Only the first entry of each list takes part. An empty list gives a default offer, so the
  // choice below needs no separate case for it.
  AppSetupInfo phone = phoneList.empty() ? AppSetupInfo() : phoneList[0];
  AppSetupInfo web = webList.empty() ? AppSetupInfo() : webList[0];

  SetupSource source = ChooseSetupSource(phone.version.c_str(), web.version.c_str());
  if (source == SetupSource::kNone) {
    // When the PC is offline the check has already told the user, so the second box appears only
    // when online and the user sees one message, not two.
    if (services.checkInternetConnection(progressWindow))
      ShowBox(progressWindow, IDS_NO_SETUP_CAPTION, IDS_NO_SETUP_TEXT, MB_ICONERROR);
    TraceMessage("No application setup available on phone/web!");
    return 0;
  }

  // The web's offer is fetched unless a phone's package is chosen and got.
  FetchRoad road = {services, dialog, resources, progressWindow, pattern};
  std::wstring fetched;
  // Starting with kSwitchToWeb sends a web choice straight to the download below. A phone choice
  // gets there only if FetchFromPhones returns that value.
  FetchOutcome outcome = FetchOutcome::kSwitchToWeb;
  if (source == SetupSource::kPhone) outcome = FetchFromPhones(road, phone, web.HasVersion(), &fetched);
  if (progressWindow) ShowWindow(GetDlgItem(progressWindow, IDC_PROGRESS_PHONE_NOTE), SW_HIDE);
  if (outcome == FetchOutcome::kSwitchToWeb) {
    // A switch away from the phone must be recorded, because the source decides below whether the
    // program is the downloaded file or one out of the unpacked package.
    source = SetupSource::kWeb;
    outcome = FetchFromWeb(road, web, &fetched);
    // These are the arguments that came with the web's offer; a phone's package takes its own from
    // the configuration.
    if (outcome == FetchOutcome::kGotIt) *parameters = web.installArguments;
  }
  if (outcome != FetchOutcome::kGotIt || fetched.empty()) {
    TraceMessage("Unable to retrieve setup file!");
    return 0;
  }

  std::wstring unpacked;
  if (!UnpackSetup(dialog, resources, &unpacked, firstApplication, fetched,
                   JoinPath(g_launcherFolder, L"Graphics"))) {
    TraceMessage("Unable to unzip setup file!");
    return 0;
  }
  // A phone's command line comes from the configuration, with the language folder put in: "/lang
  // %Locale%" becomes "/lang ENU" when that folder is ENU.
  if (source == SetupSource::kPhone) {
    *parameters = ReplaceAll(ReadConfigString(g_applicationId, L"SetupCmdline"), L"%Locale%", language);
    // The name is appended to the unpack path without a separator, so that path has to end in a
    // backslash.
    std::wstring setupFile = ReadConfigString(g_applicationId, L"SetupFile");
    if (setupFile.empty()) setupFile = L"Setup.exe";
    *program = unpacked + setupFile;
  } else {
    *program = fetched;
  }
  // Appended last, because the assignments above replace the whole string. No space is added here,
  // so GeoArgument has to bring its own.
  if (firstApplication) *parameters += GeoArgument(SelectedGeoId(countryList));
  return 1;
}

// The setup to run, from the web or out of a phone's package, is held open
// against writers and its signature checked; the hold lasts until the
// setup's process has started. A refused setup is reported to the user.
int HoldTrustedSetup(const std::wstring& program, HWND progressWindow, HeldFile* setup) {
  if (!setup->Hold(program)) {
    // Read at once, before tracing or another call can change the thread's last error.
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      TraceMessage("ERROR! %ws not found", program.c_str());
    else
      TraceMessage("ERROR! Failed to open %ws: Error %u", program.c_str(), static_cast<unsigned>(error));
    return 0;
  }
  // The check works on the held file. Checking first and holding afterwards would leave a gap in
  // which the file could be exchanged.
  if (!InstallServicesTable().verifyDownloadedProgram(*setup)) {
    // Released before the message box, so a refused file is not kept locked while the box waits
    // for an answer.
    setup->Release();
    TraceMessage("ERROR! The setup %ls was refused: its signature could not be verified.", program.c_str());
    ShowBox(progressWindow, IDS_SETUP_REFUSED_CAPTION, IDS_SETUP_NOT_TRUSTED, MB_ICONERROR);
    return 0;
  }
  return 1;
}

int HoldTrustedPackage(const std::wstring& program, HWND progressWindow, HeldFiles* files) {
  const std::wstring folder = SetupUnpackFolder();
  // The added backslash keeps neighbours of the folder out. With the folder C:\\K\\Setup the
  // prefix has 11 characters, and C:\\K\\Setup.exe differs from it at the eleventh, a dot against
  // a backslash, so it counts as a web setup. Without the backslash the first 10 would match.
  const std::wstring below = folder + L"\\";
  // A web setup is one program, checked by itself.
  if (folder.empty() || program.size() <= below.size() ||
      CompareStringOrdinal(program.c_str(), static_cast<int>(below.size()), below.c_str(),
                           static_cast<int>(below.size()), TRUE) != CSTR_EQUAL)
    return 1;
  // The theming library that the launcher itself put into the folder for
  // the first application's setup is the launcher's own, not the package's.
  const std::wstring ownLibrary =
      CurrentApplicationRole() == ApplicationRole::kFirst ? JoinPath(folder, L"Plenk.dll") : std::wstring();
  std::vector<std::wstring> paths;
  // A folder that cannot be listed whole is refused whole, since a file left out of the list would
  // go unchecked.
  bool trusted = ListFilesBelow(folder, &paths);
  if (!trusted) TraceMessage("ERROR! The setup package in %ls could not be listed whole", folder.c_str());
  // Stops at the first refusal. If the third of five files fails, the last two are not opened and
  // the holds on the first two are dropped below.
  for (size_t i = 0; trusted && i < paths.size(); ++i) {
    const std::wstring& path = paths[i];
    // The program itself is already held and checked by HoldTrustedSetup. For other roles a
    // Plenk.dll in the package gets no exemption and is checked like the rest.
    if (lstrcmpiW(path.c_str(), program.c_str()) == 0 || lstrcmpiW(path.c_str(), ownLibrary.c_str()) == 0) continue;
    // Owned by this pass of the loop until it is moved into the list, so a file that is not code
    // or is refused does not stay in the caller's list.
    std::unique_ptr<HeldFile> file(new HeldFile());
    if (!file->Hold(path)) {
      TraceMessage("ERROR! Failed to open %ws: Error %u", path.c_str(), static_cast<unsigned>(GetLastError()));
      trusted = false;
    } else if (IsCodeFile(*file)) {
      if (InstallServicesTable().verifyDownloadedProgram(*file))
        files->push_back(std::move(file));
      else
        trusted = false;
    }
    // Also written after a failed open, which then leaves two traces for the file.
    if (!trusted) TraceMessage("ERROR! The setup package's file %ls was refused: its signature could not be verified.",
                               path.c_str());
  }
  if (!trusted) {
    // Gives up the holds already gathered before the user is told; the caller gets an empty list
    // with the 0.
    files->clear();
    ShowBox(progressWindow, IDS_SETUP_REFUSED_CAPTION, IDS_SETUP_NOT_TRUSTED, MB_ICONERROR);
  }
  return trusted ? 1 : 0;
}

int InstallApplication(HWND countryList) {
  InstallServices& services = InstallServicesTable();
  HINSTANCE resources = GetResourceInstance();
  // The licence ends with IDOK (1) or IDCANCEL (2). Anything but 1 leaves before the progress
  // dialog exists, so there is nothing to close.
  if (CurrentApplicationRole() == ApplicationRole::kFirst && services.showLicense(GetActiveWindow()) != 1) return 0;

  fw::ComPtr<CInstallProgressDialog> dialog;
  // Attach takes over the reference that comes with the new object, without adding another.
  dialog.Attach(new CInstallProgressDialog());
  dialog->StartProgressDialog(nullptr, nullptr, 0, nullptr);
  HWND progressWindow = dialog->GetHwnd();
  int result = 0;

  TraceMessage("Checking MTP installation...");
  // The installer is fetched only when the support is missing. If it is still missing afterwards,
  // neither drivers nor setup are tried.
  bool mtpReady = services.isMtpInstalled() || services.installMtpSupport(dialog, progressWindow);
  if (!mtpReady) {
    TraceMessage("Checking MTP installation failed.");
  } else {
    TraceMessage("Checking MTP installation finished.");
    TraceMessage("Checking driver installation...");
    std::unique_ptr<CDriverInstallation> ownInstallation;
    // An installation from the table is borrowed and not deleted here; only one created below
    // belongs to this function.
    CDriverInstallation* installation = services.driverInstallation;
    if (!installation) {
      ownInstallation.reset(new CDriverInstallation());
      installation = ownInstallation.get();
    }
    // Gives the driver step the same test as above, so a replaced one applies to both.
    installation->isMtpInstalled = services.isMtpInstalled;
    DriverRoadContext context;
    context.configPath = g_configPath;
    context.launcherFolder = g_launcherFolder;
    context.resources = resources;
    context.owner = progressWindow;
    if (services.pnpWait) context.pnpWait = *services.pnpWait;
    // A failure here does not by itself end the road: the setup is still fetched unless the user
    // has cancelled.
    int drivers = InstallPhoneDrivers(dialog, installation, services.restorePoint, context);
    if (!drivers) TraceMessage("Checking driver installation failed.");
    TraceMessage("Checking driver installation finished.");
    // A cancel the user confirmed during the drivers ends the road without
    // further questions.
    if (drivers || !UserCancelled(dialog)) {
      std::wstring parameters, program;
      // Declared outside the chain of conditions below, so both sets of holds last through
      // LaunchSetup.
      HeldFile setup;
      HeldFiles packageFiles;  // held until the setup has ended
      if (!QueryAndDownloadAppSetup(&parameters, dialog, progressWindow, countryList, &program)) {
        // The order matters: HoldTrustedPackage skips the program because HoldTrustedSetup has
        // checked it. If the first refuses, the second is not called.
        TraceMessage("QueryAndDownloadAppSetup() failed!");
      } else if (!HoldTrustedSetup(program, progressWindow, &setup) ||
                 !HoldTrustedPackage(program, progressWindow, &packageFiles)) {
        TraceMessage("Unable to launch setup file!");
      } else if (LaunchSetup(program, parameters, dialog, resources, progressWindow, &setup)) {
        result = 1;
      } else {
        TraceMessage("Unable to launch setup file!");
      }
    }
  }
  // Each road since the dialog was started comes through here, so it is closed after failures too;
  // a return added above would leave it open.
  dialog->StopProgressDialog();
  return result;
}
