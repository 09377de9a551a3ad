/*
 * Answers two questions about the PC, whether the portable-device manager can be created and
 * whether the internet is reachable, and builds an install sequence on them. InstallMtpSupport
 * checks the connection, downloads the installer, runs it through RunVerifiedProgram, waits for it
 * to end and asks the device question again, so success rests on the state of the PC. Each
 * question goes through a replaceable function pointer before it reaches the system's check. The
 * system checks use COM, so the calling thread must have initialized it.
 */
#include "mtp_support.h"

#include <netlistmgr.h>
#include <winsock2.h>
#include <wininet.h>

#include "download.h"
#include "kdl_resource_ids.h"
#include "online_apps.h"
#include "plenk.h"
#include "program_verifier.h"
#include "system_library.h"
#include "trace_message.h"

namespace {

const CLSID kClsidPortableDeviceManager = {
    0x0AF10CEC, 0x2ECD, 0x4B92, {0x95, 0x81, 0x34, 0xF6, 0xAE, 0x06, 0x37, 0xF3}};
const CLSID kClsidNetworkListManager = {
    0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const IID kIidNetworkListManager = {
    0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

// The public host whose name the fallback check resolves.
const char kWellKnownHost[] = "www.example.com";

// Null selects the system's check. The pointers are read without a lock, so set them before other
// threads ask.
bool (*g_mtpCheck)() = nullptr;
bool (*g_internetCheck)() = nullptr;

// Creation is the whole test: the object is released at once and no device is looked for. Without
// COM on the thread the creation fails too, which reads as not installed.
bool SystemMtpCheck() {
  IUnknown* manager = nullptr;
  HRESULT hr = CoCreateInstance(kClsidPortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&manager));
  if (manager != nullptr) manager->Release();
  return hr == S_OK;
}

// The Network List Manager's answer: 1 online, 0 offline, -1 no answer.
int AskNetworkListManager() {
  INetworkListManager* manager = nullptr;
  if (FAILED(CoCreateInstance(kClsidNetworkListManager, nullptr, CLSCTX_ALL, kIidNetworkListManager,
                              reinterpret_cast<void**>(&manager))) ||
      manager == nullptr)
    return -1;
  VARIANT_BOOL connected = VARIANT_FALSE;
  if (FAILED(manager->IsConnectedToInternet(&connected))) {
    manager->Release();
    return -1;
  }
  bool online = connected == VARIANT_TRUE;
  IEnumNetworks* networks = nullptr;
  // An offline answer is checked against the connected networks, and one that reports internet
  // access turns it to online. If the enumeration cannot be had, the answer stays 0 rather than
  // -1, so no fallback follows.
  if (!online && SUCCEEDED(manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &networks)) &&
      networks != nullptr) {
    for (;;) {
      INetwork* network = nullptr;
      ULONG fetched = 0;
      // The end of the list comes as S_FALSE, a success code, so the test is for S_OK exactly.
      if (networks->Next(1, &network, &fetched) != S_OK || network == nullptr) break;
      VARIANT_BOOL reaches = VARIANT_FALSE;
      HRESULT hr = network->get_IsConnectedToInternet(&reaches);
      // Released before the result is judged, so the break below leaves no reference behind.
      network->Release();
      if (SUCCEEDED(hr) && reaches == VARIANT_TRUE) {
        online = true;
        break;
      }
    }
    networks->Release();
  }
  manager->Release();
  return online ? 1 : 0;
}

bool ConnectedStateCheck() {
  HMODULE wininet = LoadSystemLibrary(L"wininet.dll");
  if (wininet == nullptr) return false;
  typedef BOOL(WINAPI * GetConnectedState)(LPDWORD, DWORD);
  auto getState = reinterpret_cast<GetConnectedState>(
      reinterpret_cast<void*>(GetProcAddress(wininet, "InternetGetConnectedState")));
  bool online = false;
  if (getState != nullptr) {
    DWORD flags = 0;
    BOOL connected = getState(&flags, 0);
    // A configured connection goes on to the lookup even when it is not reported as connected. For
    // example, connected FALSE with the configured and proxy flags set gives true even if the
    // lookup fails; without the proxy flag, the lookup decides.
    if (connected || (flags & INTERNET_CONNECTION_CONFIGURED) != 0) {
      WSADATA data;
      bool resolved = false;
      // Name lookups need Winsock started, and only a successful start may be balanced by
      // WSACleanup.
      if (WSAStartup(MAKEWORD(1, 1), &data) == 0) {
        resolved = gethostbyname(kWellKnownHost) != nullptr;
        WSACleanup();
      }
      // Behind a proxy the PC may not resolve names itself and still be online.
      online = resolved || (flags & INTERNET_CONNECTION_PROXY) != 0;
    }
  }
  FreeLibrary(wininet);
  return online;
}

bool SystemInternetCheck() {
  int answer = AskNetworkListManager();
  // Only -1 leads to the fallback; a definite 0 is final.
  if (answer >= 0) return answer == 1;
  return ConnectedStateCheck();
}

}  // namespace

void SetMtpCheckForTest(bool (*check)()) { g_mtpCheck = check; }
void SetInternetCheckForTest(bool (*check)()) { g_internetCheck = check; }

bool IsMtpInstalled() { return g_mtpCheck != nullptr ? g_mtpCheck() : SystemMtpCheck(); }

bool IsInternetAvailable() { return g_internetCheck != nullptr ? g_internetCheck() : SystemInternetCheck(); }

int CheckInternetConnection(HWND owner, HINSTANCE resources) {
  if (IsInternetAvailable()) return 1;
  TraceMessage("No internet connection available!");
  MSGBOXPLUS box = {};
  box.cbSize = sizeof box;
  box.hwndOwner = owner;
  box.hInstance = resources;
  box.textId = IDS_NO_INTERNET_TEXT;
  box.captionId = IDS_NO_INTERNET_CAPTION;
  box.style = MB_ICONWARNING;
  box.options = 1;
  MessageBoxPlus(&box);
  return 0;
}

int InstallMtpSupport(IProgressDialog** slot, IProgressDialog* dialog, HWND progressWindow,
                      HINSTANCE resources, const std::wstring& supportUrl, const std::wstring& userAgent) {
  TraceMessage("MTP not installed.");
  ShowProgressLine(dialog, resources, IDS_MTP_MISSING, false);
  if (!CheckInternetConnection(progressWindow, resources)) return 0;
  if (supportUrl.empty()) {
    TraceMessage("MtpSupport.Http.Url is empty!");
    return 0;
  }
  ShowProgressLine(dialog, resources, IDS_MTP_DOWNLOADING, false);
  TraceMessage("Downloading MTP support...");
  std::wstring path;
  if (!DownloadURLToTempFile(&path, slot, dialog, supportUrl, L"MTPInstaller.exe", userAgent)) {
    TraceMessage("MTP download failed.");
    return 0;
  }
  // Last point at which a cancel keeps the installer from starting.
  if (dialog != nullptr && dialog->HasUserCancelled()) return 0;
  TraceMessage("Downloading MTP support finished.");
  ShowProgressLine(dialog, resources, IDS_MTP_INSTALLING, true);
  TraceMessage("Launching MTP install...");
  HANDLE process = nullptr;
  // The installer came from the network: it runs only with a valid signature.
  if (!RunVerifiedProgram(L"/Q:a", path, nullptr, &process)) {
    TraceMessage("MTP installation launch failed.");
    return 0;
  }
  TraceMessage("MTP install launched.");
  // There is no time limit, and a cancel made meanwhile is noticed only after the installer has
  // exited.
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  // The installer's exit code is not read; a fresh check decides.
  if (!IsMtpInstalled()) {
    TraceMessage("MTP still not installed.");
    return 0;
  }
  // A cancel during the install gives 0 although the support is now present, so 0 alone does not
  // prove that it is missing.
  if (dialog != nullptr && dialog->HasUserCancelled()) return 0;
  TraceMessage("MTP successfully installed.");
  return 1;
}
