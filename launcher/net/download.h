// Downloads over HTTP into a stream or into a file of the copy folder, with
// the byte progress shown in the installation progress dialog (whose cancel
// stops the transfer).
#pragma once

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <string>

// Sent when the configuration names no user agent of its own.
extern const wchar_t kDefaultUserAgent[];  // "ZorvKrundellMorbiquen"

// Progress callback of the downloads. `link` is the address of the slot that
// holds the progress dialog for the time of one download. Without a link or a
// dialog it answers true (go on); otherwise it shows the counts and answers
// false once the user has cancelled.
bool DownloadProgress(ULONGLONG completed, ULONGLONG total, void* link);

// Fetches `url` into `target` (rewound to its start afterwards). The dialog is
// put into `slot` for the time of the download. An empty `userAgent` sends
// kDefaultUserAgent. Returns 1 on success (status 200, 201 or 204), 0 on failure.
int DownloadURLToStream(IStream* target, IProgressDialog** slot, IProgressDialog* dialog,
                        const std::wstring& url, const std::wstring& userAgent);

// Fetches `url` into temporary folder + "KDL\" + `fileName` (created or
// replaced; the folder is made when missing) and gives that path in `path`.
// A failed download leaves the partial file in place. Returns 1 or 0.
int DownloadURLToTempFile(std::wstring* path, IProgressDialog** slot, IProgressDialog* dialog,
                          const std::wstring& url, const std::wstring& fileName,
                          const std::wstring& userAgent);

// The copy folder below the temporary folder, with a trailing backslash
// ("...\KDL\"); empty when the temporary folder cannot be read.
std::wstring CopyFolderPath();
