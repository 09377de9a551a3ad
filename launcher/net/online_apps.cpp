/*
 * Finds the setup offered on the web for one application and language, and downloads it.
 * QueryOnlineApplications fetches an XML list into a memory stream, lets the DOM parse it, then
 * goes from the matching program element to its matching language element and fills an
 * OnlineSetupInfo from both. DownloadOnlineSetup later takes the address from such a record. The
 * helpers turn BSTRs, attributes and string resources into std::wstring. The parser is a COM
 * object, so the calling thread must have initialized COM.
 */
#include "online_apps.h"

#include <oleauto.h>

#include "download.h"
#include "kdl_resource_ids.h"
#include "net_rules.h"
#include "trace_message.h"

namespace {

// The DOM document class and interface; no import library carries them.
const CLSID kClsidDomDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID kIidXmlDomDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Clearing the pointer makes a second call harmless, and null is accepted, so cleanup can run
// whether or not the object was obtained.
template <typename T>
void SafeRelease(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// A BSTR owned for the span of one call.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : m_value(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(m_value); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // Lends the string without giving it up. A temporary Bstr in an argument list lives until the
  // full expression ends, so it outlasts the call it is passed to.
  operator BSTR() const { return m_value; }

 private:
  BSTR m_value;
};

// Takes ownership of `value` and frees it, so the caller must not use it again. The length comes
// from the BSTR itself, which keeps embedded null characters; a null BSTR gives an empty text.
std::wstring TakeBstr(BSTR value) {
  std::wstring text = value != nullptr ? std::wstring(value, SysStringLen(value)) : std::wstring();
  SysFreeString(value);
  return text;
}

// The first node of `list` whose attribute `name` equals `wanted` exactly.
IXMLDOMNode* FindByAttribute(IXMLDOMNode* parent, const wchar_t* path, const wchar_t* name,
                             const std::wstring& wanted) {
  IXMLDOMNodeList* nodes = nullptr;
  // The path is relative to `parent`, so a search for languages stays within the program that was
  // found.
  if (parent->selectNodes(Bstr(path), &nodes) != S_OK || nodes == nullptr) return nullptr;
  IXMLDOMNode* found = nullptr;
  for (;;) {
    IXMLDOMNode* node = nullptr;
    if (nodes->nextNode(&node) != S_OK || node == nullptr) break;
    std::wstring value;
    // A node without the attribute is passed over. The first match in the list wins, so later
    // duplicates are not looked at.
    if (ReadXmlAttribute(name, node, &value) == S_OK && net_rules::IsSameApplicationGuid(value, wanted)) {
      // This node skips the Release below: its reference passes to the caller, who must release
      // it.
      found = node;
      break;
    }
    node->Release();
  }
  nodes->Release();
  return found;
}

std::wstring LoadText(HINSTANCE resources, UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself instead of
  // copying it. That text need not end in a null, so the returned length bounds the copy.
  int length = resources != nullptr ? LoadStringW(resources, id, reinterpret_cast<LPWSTR>(&text), 0) : 0;
  return length > 0 && text != nullptr ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

}  // namespace

void ShowProgressLine(IProgressDialog* dialog, HINSTANCE resources, UINT id, bool marquee) {
  if (dialog == nullptr) return;
  dialog->SetLine(1, LoadText(resources, id).c_str(), FALSE, nullptr);
  if (marquee) dialog->SetProgress(0, 0);
}

HRESULT ReadXmlAttribute(const wchar_t* name, IXMLDOMNode* node, std::wstring* text) {
  if (name == nullptr || node == nullptr || text == nullptr) return E_FAIL;
  IXMLDOMNamedNodeMap* attributes = nullptr;
  if (node->get_attributes(&attributes) != S_OK || attributes == nullptr) return E_FAIL;
  IXMLDOMNode* item = nullptr;
  HRESULT hr = attributes->getNamedItem(Bstr(name), &item);
  attributes->Release();
  // A missing attribute is reported as S_FALSE, which FAILED would let through. Each failure path
  // leaves `*text` as it was.
  if (hr != S_OK || item == nullptr) return E_FAIL;
  BSTR value = nullptr;
  hr = item->get_text(&value);
  item->Release();
  if (FAILED(hr)) return E_FAIL;
  *text = TakeBstr(value);
  return S_OK;
}

int QueryOnlineApplications(std::vector<OnlineSetupInfo>* list, IProgressDialog** slot,
                            IProgressDialog* dialog, HINSTANCE resources, const std::wstring& listUrl,
                            const std::wstring& appGuid, const std::wstring& languageFolder,
                            const std::wstring& userAgent) {
  if (list == nullptr) return 0;
  ShowProgressLine(dialog, resources, IDS_READING_APP_LIST, true);
  if (listUrl.empty()) {
    TraceMessage("Applications.Http.Url is empty!");
    return 0;
  }
  IStream* stream = nullptr;
  // TRUE ties the memory to the stream: the last Release frees both.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) {
    TraceMessage("CreateStreamOnHGlobal() failed: Error 0x%08x", static_cast<unsigned>(hr));
    return 0;
  }
  if (!DownloadURLToStream(stream, slot, dialog, listUrl, userAgent)) {
    TraceMessage("DownloadURLToStream() failed.");
    stream->Release();
    return 0;
  }

  IXMLDOMDocument* document = nullptr;
  hr = CoCreateInstance(kClsidDomDocument, nullptr, CLSCTX_ALL, kIidXmlDomDocument,
                        reinterpret_cast<void**>(&document));
  if (FAILED(hr) || document == nullptr) {
    TraceMessage("CoCreateInstance(CLSID_DOMDocument) failed.");
    stream->Release();
    return 0;
  }
  // Loading must be synchronous, since the result is read right after load() returns.
  document->put_async(VARIANT_FALSE);
  document->put_validateOnParse(VARIANT_FALSE);
  // Keeps the parser from fetching external entities or DTDs that the list names.
  document->put_resolveExternals(VARIANT_FALSE);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  source.punkVal = stream;  // borrowed: the variant is not cleared
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = document->load(source, &loaded);
  stream->Release();
  int result = 0;
  // Both stay null unless the conditions below reach and assign them, so one cleanup serves every
  // outcome.
  IXMLDOMNode* program = nullptr;
  IXMLDOMNode* language = nullptr;
  // A document that does not parse can come back as S_FALSE, which is no failure code, so `loaded`
  // is tested as well.
  if (FAILED(hr) || loaded != VARIANT_TRUE) {
    IXMLDOMParseError* error = nullptr;
    std::wstring reason;
    long line = 0, position = 0;
    if (document->get_parseError(&error) == S_OK && error != nullptr) {
      BSTR text = nullptr;
      if (error->get_reason(&text) == S_OK) reason = TakeBstr(text);
      error->get_line(&line);
      error->get_linepos(&position);
      error->Release();
    }
    TraceMessage("XML parsing error: '%ws', on line %d, position %d", reason.c_str(),
                 static_cast<int>(line), static_cast<int>(position));
  } else if ((program = FindByAttribute(document, L"software/program", L"guid", appGuid)) == nullptr) {
    TraceMessage("No online application for %ws found!", appGuid.c_str());
  } else if ((language = FindByAttribute(program, L"languages/language", L"id", languageFolder)) ==
             nullptr) {
    TraceMessage("No online application for locale %ws found!", languageFolder.c_str());
  } else {
    OnlineSetupInfo record;
    std::wstring size;
    // Results of the reads are ignored: an absent attribute leaves its field empty. For example, a
    // program with version "2.1" whose ENU language has size "1024" and no installArgs gives
    // version "2.1", size 1024 and empty arguments, and is still added.
    ReadXmlAttribute(L"size", language, &size);
    record.size = net_rules::ParseDecimalSize(size);
    ReadXmlAttribute(L"name", program, &record.name);
    ReadXmlAttribute(L"version", program, &record.version);
    ReadXmlAttribute(L"installArgs", language, &record.installArgs);
    BSTR url = nullptr;
    if (language->get_text(&url) == S_OK) record.url = TakeBstr(url);
    // Entries already in the list are kept; a call adds at most one.
    list->push_back(record);
    result = 1;
  }
  SafeRelease(language);
  SafeRelease(program);
  document->Release();
  return result;
}

int DownloadOnlineSetup(const OnlineSetupInfo& record, std::wstring* localPath, IProgressDialog** slot,
                        IProgressDialog* dialog, HINSTANCE resources, const std::wstring& userAgent) {
  ShowProgressLine(dialog, resources, IDS_DOWNLOADING_SETUP, true);
  std::wstring path;
  int result = DownloadURLToTempFile(&path, slot, dialog, record.url, L"Setup.exe", userAgent);
  // Written after a failed download too, so callers must go by the result and not by the path.
  if (localPath != nullptr) *localPath = path;
  return result;
}
