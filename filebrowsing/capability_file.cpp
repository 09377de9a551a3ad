/*
 * Reads a capability document and passes what it says on to a volume object. The file variant
 * loads the bytes and hands them to the memory variant, which refuses document types, parses the
 * rest through MSXML, types the volume if asked, and then joins each folder entry to the volume's
 * root. COM has to be initialized on the calling thread, since the parser is created with
 * CoCreateInstance.
 */
#include "capability_file.h"

#include <windows.h>
#include <msxml2.h>
#include <objbase.h>

#include <vector>

#include "trace_message.h"
#include "volume_info.h"
#include "win32fw/com_ptr.h"

const wchar_t kFbCapabilityFileName[] = L"default-capability.xml";
const wchar_t kFbMarkerFileName[] = L"Lurracks.IND";

namespace {

// Identifiers the import libraries do not carry.
const CLSID kClsidDomDocument60 = {0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
const CLSID kClsidDomDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
const IID kIidDomDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// Pairs the name of a child element under the filesystem path with the key its folder is stored
// under in the volume.
struct FolderElement {
  const wchar_t* element;
  const wchar_t* key;
};
const FolderElement kFolderElements[] = {
    {L"image", L"Image"},         {L"sound", L"Sound"},          {L"video", L"Video"},
    {L"camera", L"Image.Camera"}, {L"feeds", L"Feeds"},          {L"feedimage", L"Feeds.Image"},
    {L"feedsound", L"Feeds.Sound"}, {L"feedvideo", L"Feeds.Video"},
};

// selectSingleNode reports no match as S_FALSE, which is a success code, so the result is compared
// with S_OK. An element without text counts as found and gives an empty string.
bool NodeText(IXMLDOMNode* from, const wchar_t* path, std::wstring* text) {
  fw::ComPtr<IXMLDOMNode> node;
  fw::BStr query(path);
  if (from->selectSingleNode(query, &node) != S_OK || !node) return false;
  fw::BStr value;
  if (FAILED(node->get_text(&value))) return false;
  *text = value.Get() ? value.Get() : L"";
  return true;
}

// Internal needs both the type PHONE and no marker in the root. PHONE with the marker becomes
// extended, and so does any other type, with or without it.
void TypeTheVolume(CVolumeInfo* volume, const FbCapability& capability) {
  std::wstring marker = volume->RootPath();
  if (marker.empty() || marker.back() != L'\\') marker += L'\\';
  marker += kFbMarkerFileName;
  bool phone = lstrcmpiW(capability.storageType.c_str(), L"PHONE") == 0;
  bool extended = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
  volume->SetType(phone && !extended ? FbVolumeInternal : FbVolumeExtended);
  TraceMessage("Memory Type: %s", volume->GetType() == FbVolumeInternal ? "Internal" : "Extended");
}

// A document with DTDs, validation and external resolution switched off.
HRESULT CreateDocument(IXMLDOMDocument2** out) {
  *out = nullptr;
  fw::ComPtr<IXMLDOMDocument2> doc;
  HRESULT hr = CoCreateInstance(kClsidDomDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument2,
                                reinterpret_cast<void**>(&doc));
  // The 6.0 parser is preferred; the 3.0 one is tried only when the first cannot be created.
  if (FAILED(hr)) {
    hr = CoCreateInstance(kClsidDomDocument30, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument2,
                          reinterpret_cast<void**>(&doc));
  }
  if (FAILED(hr)) return hr;
  // With async off, load() returns only after the whole document is parsed, so the nodes can be
  // read straight away.
  doc->put_async(VARIANT_FALSE);
  doc->put_validateOnParse(VARIANT_FALSE);
  doc->put_resolveExternals(VARIANT_FALSE);
  fw::Variant on;
  on.vt = VT_BOOL;
  on.boolVal = VARIANT_TRUE;
  fw::BStr prohibit(L"ProhibitDTD");
  doc->setProperty(prohibit, on);
  fw::Variant xpath;
  xpath.vt = VT_BSTR;
  xpath.bstrVal = SysAllocString(L"XPath");
  fw::BStr language(L"SelectionLanguage");
  // MSXML 3.0 selects nodes by its older pattern language unless told otherwise; this makes both
  // parsers read the queries as XPath.
  doc->setProperty(language, xpath);
  *out = doc.Detach();
  return S_OK;
}

}  // namespace

// The checks and the parsing come before the first change to the volume, so a refused document
// leaves it as it was. A null volume skips the typing and the folders, while the capability is
// still filled.
bool FbApplyCapabilityXml(const void* bytes, size_t size, CVolumeInfo* volume, FbCapability* capability,
                          FbStorageTypeUse storageType) {
  if (!bytes || size == 0 || size > 0x7FFFFFFF) return false;
  // DTDs are refused outright: no entity is expanded or fetched.
  static const char kDoctype[] = "<!DOCTYPE";
  const char* text = static_cast<const char*>(bytes);
  // Searches at every byte offset, so the keyword is refused wherever it stands, even inside a
  // comment. sizeof counts the closing zero, hence the - 1, which leaves 9 characters. In UTF-16
  // each takes two bytes, one of them zero, so a match covers 18 bytes.
  for (size_t i = 0; i + sizeof kDoctype - 1 <= size; ++i) {
    if (memcmp(text + i, kDoctype, sizeof kDoctype - 1) == 0) return false;
    // The same in UTF-16 (either byte order).
    size_t matched = 0;
    for (size_t j = 0; j < sizeof kDoctype - 1 && i + 2 * j + 1 < size; ++j) {
      char a = text[i + 2 * j], b = text[i + 2 * j + 1];
      if (!((a == kDoctype[j] && b == 0) || (a == 0 && b == kDoctype[j]))) break;
      ++matched;
    }
    if (matched == sizeof kDoctype - 1) return false;
  }
  fw::ComPtr<IXMLDOMDocument2> doc;
  if (FAILED(CreateDocument(&doc))) return false;
  // CreateStreamOnHGlobal needs a movable block. Passing TRUE hands the block to the stream, which
  // frees it on its last release, so GlobalFree is called only when no stream was made.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return false;
  void* target = GlobalLock(memory);
  memcpy(target, bytes, size);
  GlobalUnlock(memory);
  fw::ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return false;
  }
  fw::Variant source;
  source.vt = VT_UNKNOWN;
  source.punkVal = stream.Get();
  // Gives the variant a reference of its own, beside the one that `stream` holds.
  stream->AddRef();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A parse error can come back as S_FALSE, which FAILED does not catch, so the loaded flag is
  // checked too.
  if (FAILED(doc->load(source, &loaded)) || loaded != VARIANT_TRUE) return false;

  FbCapability found;
  found.hasStorageType = NodeText(doc, L"devices/device/storage/type", &found.storageType);
  // The type is settled (and traced) before the folders are read.
  if (volume && found.hasStorageType && storageType == FbStorageTypeUse::kTypeTheVolume) TypeTheVolume(volume, found);
  fw::ComPtr<IXMLDOMNode> folders;
  fw::BStr query(L"devices/device/filesystem/path");
  if (volume && doc->selectSingleNode(query, &folders) == S_OK && folders) {
    for (const FolderElement& e : kFolderElements) {
      std::wstring relative;
      if (!NodeText(folders, e.element, &relative)) continue;
      size_t start = 0;
      while (start < relative.size() && (relative[start] == L'\\' || relative[start] == L'/')) ++start;
      std::wstring path = volume->RootPath();
      if (path.empty() || path.back() != L'\\') path += L'\\';
      path += relative.substr(start);
      path = FbNormalizePath(path);
      TraceMessage("Well-known folder path: %ls", path.c_str());
      volume->SetWellKnownFolder(e.key, path);
    }
  }
  if (capability) *capability = found;
  return true;
}

bool FbApplyCapabilityFile(const std::wstring& path, CVolumeInfo* volume, FbCapability* capability,
                           FbStorageTypeUse storageType) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  std::vector<char> bytes;
  // Accepts 1 byte up to just under 16 MiB. An empty file fails here, before any parsing.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (16 << 20);
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // A short read counts as a failure, so a partly read document is not parsed.
    ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size();
  }
  CloseHandle(file);
  return ok && FbApplyCapabilityXml(bytes.data(), bytes.size(), volume, capability, storageType);
}
