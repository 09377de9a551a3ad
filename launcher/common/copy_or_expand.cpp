/*
 * Copies a file or unpacks it, chosen by the extension of the source: zips go item by item through
 * the zip reader, cabinets through the cabinet extractor, and everything else through CopyFileW.
 * Callers get only 1 or 0; the details of a failure go to the trace. The cancel is polled only
 * between zip items, so a cabinet or a plain copy runs to its end once started.
 */
#include "copy_or_expand.h"

#include <shlwapi.h>

#include "cab_extract.h"
#include "fresh_folder.h"
#include "path_join.h"
#include "trace_message.h"

namespace {

void ShowLine2(IProgressDialog* progress, const wchar_t* text) {
  if (progress) progress->SetLine(2, text, TRUE, nullptr);
}

int ExpandCabinet(const std::wstring& target, const std::wstring& source) {
  CabExtractor cab;
  CabInit(&cab);
  int result = 0;
  if (CabOpen(&cab, source.c_str()) != S_OK) {
    TraceMessage("ERROR! Failed to open %ws for extraction", source.c_str());
  } else {
    TraceMessage("Extracting from %ws", source.c_str());
    // "x.cab" expands into the folder "x" beside it.
    std::wstring folder = target;
    const wchar_t* extension = PathFindExtensionW(folder.c_str());
    // Without an extension PathFindExtensionW points at the closing null, so the name keeps its
    // full length.
    folder.resize(static_cast<size_t>(extension - folder.c_str()));
    if (CabExtract(&cab, folder.c_str()) == S_OK)
      result = 1;
    else
      TraceMessage("ERROR! Failed to extract from %ws", source.c_str());
  }
  CabClose(&cab);
  return result;
}

}  // namespace

bool ProgressCancelled(IProgressDialog* progress) {
  if (!progress || !progress->HasUserCancelled()) return false;
  TraceMessage("WARNING! User cancelled a in progress dialog");
  return true;
}

int CreateSubFolder(const std::wstring& parent, const std::wstring& name) {
  std::wstring path = JoinPath(parent, name);
  if (CreateFreshFolder(path)) return 1;
  TraceMessage("ERROR! Failed to create the new folder: %ls", path.c_str());
  return 0;
}

int ExtractZipToFolder(const std::wstring& target, ZipHandle zip, IProgressDialog* progress) {
  std::wstring folder = target;
  size_t cut = folder.find_last_of(L"\\/");
  // Drops the last component: "C:\T\pkg.zip" is cut at 4 and leaves "C:\T". A target without a
  // separator leaves an empty folder, and JoinPath then returns the item name alone, a relative
  // target.
  folder.resize(cut == std::wstring::npos ? 0 : cut);
  int extracted = 0;
  for (uint64_t index = 0;; ++index) {
    // A cancel returns 1 like a finished extraction, so a result of 1 does not prove that all
    // items were extracted.
    if (ProgressCancelled(progress)) return 1;
    ZipItem item;
    if (ZipGetItem(zip, &item, index) != ZIP_OK) break;
    // The reader's item names never climb above the folder, and the
    // extraction refuses any target that would still leave it or that names
    // a device or a stream.
    std::wstring itemTarget = JoinPath(folder, item.name);
    ShowLine2(progress, item.name);
    if (ZipExtractItem(zip, itemTarget.c_str(), index) != ZIP_OK) {
      TraceMessage("ERROR! Failed to extract item %d to %ls", static_cast<int>(index), itemTarget.c_str());
      // Items extracted before the failed one stay on disk; nothing here removes them.
      return 0;
    }
    TraceMessage("Extracted: %ls", itemTarget.c_str());
    ++extracted;
  }
  if (extracted > 0) {
    TraceMessage("%d zip items extracted", extracted);
    return 1;
  }
  TraceMessage("ERROR! No file found to extract");
  return 0;
}

int CopyOrExpandFile(IProgressDialog* progress, const std::wstring& target, const std::wstring& source) {
  const wchar_t* extension = PathFindExtensionW(source.c_str());
  if (lstrcmpiW(extension, L".zip") == 0) {
    ZipHandle zip = ZipOpen(source.c_str());
    if (!zip) {
      TraceMessage("ERROR! Failed to open %ws for extraction", source.c_str());
      return 0;
    }
    TraceMessage("Extracting from %ws", source.c_str());
    int result = ExtractZipToFolder(target, zip, progress);
    if (!result) TraceMessage("ERROR! Failed to extract from %ws", source.c_str());
    ZipClose(zip);
    return result;
  }
  if (lstrcmpiW(extension, L".cab") == 0) return ExpandCabinet(target, source);

  ShowLine2(progress, source.c_str());
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
    TraceMessage("ERROR! Failed to copy \"%ls\" to \"%ls\", last error=%d", source.c_str(), target.c_str(),
                 GetLastError());
    return 0;
  }
  // CopyFileW carries the attributes of the source over, so the copy of a read-only file would be
  // read-only as well and could not be overwritten by a later copy. A failure here is only traced,
  // because the contents are already in place.
  if (!SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL))
    TraceMessage("WARNING! Failed to set attributes for \"%ls\", last error=%d", target.c_str(), GetLastError());
  TraceMessage("Copied \"%ls\" to \"%ls\"", source.c_str(), target.c_str());
  return 1;
}
