// The web offer of the application setup: an XML list fetched over HTTP,
// from which the entry of the current application and language is taken.
#pragma once

#include <windows.h>
#include <msxml2.h>
#include <shlobj.h>

#include <cstdint>
#include <string>
#include <vector>

// One setup offered on the web (the install sequence's setup record).
struct OnlineSetupInfo {
  uint32_t size = 0;        // "size", decimal; not a number gives 0
  std::wstring name;        // program "name"
  std::wstring version;     // program "version"
  std::wstring installArgs; // language "installArgs"
  std::wstring url;         // the language element's text
  uint32_t deviceType = 0;
};

// Downloads the list at `listUrl` ([Web] Applications.Http.Url) and appends
// the entry of `appGuid` (compared exactly) and `languageFolder` (such as
// "ENU") to `list`. Line 1 of the dialog shows string 6024 of `resources`.
// Returns 1 when a record was added, 0 otherwise (every failure traced).
int QueryOnlineApplications(std::vector<OnlineSetupInfo>* list, IProgressDialog** slot,
                            IProgressDialog* dialog, HINSTANCE resources, const std::wstring& listUrl,
                            const std::wstring& appGuid, const std::wstring& languageFolder,
                            const std::wstring& userAgent);

// The text of the node's attribute `name`; E_FAIL when the node has no
// attribute map or no such attribute.
HRESULT ReadXmlAttribute(const wchar_t* name, IXMLDOMNode* node, std::wstring* text);

// Downloads the record's setup into the copy folder as "Setup.exe" and gives
// its path. Line 1 shows string 6012. Returns 1 or 0. The caller checks
// the setup's signature, holding it open, before it runs it.
int DownloadOnlineSetup(const OnlineSetupInfo& record, std::wstring* localPath, IProgressDialog** slot,
                        IProgressDialog* dialog, HINSTANCE resources, const std::wstring& userAgent);

// Sets line 1 of the dialog to string `id` of `resources` and starts its
// marquee (progress 0 of 0).
void ShowProgressLine(IProgressDialog* dialog, HINSTANCE resources, UINT id, bool marquee);
