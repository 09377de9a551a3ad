// Stand-in for the theming library: plain message boxes, PNG loading through
// WIC, colours from a "key=rrggbb" theme file.
//
// For tests without a person, two environment variables:
//   PLENK_ANSWERS  a file with one button code per line; each MessageBoxPlus
//                  takes the first line and writes the rest back (an empty
//                  or exhausted file answers IDCANCEL). Without it a real
//                  message box is shown.
//   PLENK_LOG      a file to which every call appends one line.
#define PLENK_BUILDING
#include "plenk.h"

#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

HMODULE g_module = nullptr;
// Calls of plkStartup less calls of plkShutdown. GetUIColor reads it to choose its answer for
// unknown keys.
LONG g_started = 0;
// Guards g_colors and the reads and writes of the script and log files, so threads of this process
// do not mix their lines. It exists from process attach to process detach.
CRITICAL_SECTION g_lock;
// Null until a scheme has been loaded. The map is owned here and replaced as a whole, under
// g_lock.
std::map<std::string, COLORREF>* g_colors = nullptr;

std::wstring EnvValue(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  // When the buffer is too small the call returns the size it needs and the text is not usable, so
  // an overlong value counts as unset, just like a missing or empty one.
  if (n == 0 || n >= MAX_PATH * 2) return {};
  return value;
}

// Formats first and takes the lock just for the file. The file is opened and closed on every call,
// so a test can read a line as soon as the logged call has returned.
void LogLine(const wchar_t* format, ...) {
  std::wstring path = EnvValue(L"PLENK_LOG");
  if (path.empty()) return;
  wchar_t line[2048];
  va_list args;
  va_start(args, format);
  _vsnwprintf(line, 2047, format, args);
  va_end(args);
  // _vsnwprintf writes no terminator when the text fills the count it was given, so the last
  // element is set by hand and longer text is cut at 2047 units.
  line[2047] = L'\0';
  // One UTF-16 unit needs at most three bytes in UTF-8: 2047 * 3 + 1 for the terminator is 6142,
  // which is the size passed below. Raise both buffers together.
  char utf8[6144];
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8 - 2, nullptr, nullptr);
  if (n <= 0) return;
  EnterCriticalSection(&g_lock);
  if (FILE* f = _wfopen(path.c_str(), L"ab")) {
    std::fwrite(utf8, 1, std::strlen(utf8), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
  LeaveCriticalSection(&g_lock);
}

// Takes the next scripted answer; false when no script is set.
bool NextScriptedAnswer(int* answer) {
  std::wstring path = EnvValue(L"PLENK_ANSWERS");
  if (path.empty()) return false;
  // Reading and rewriting happen under one hold of the lock. Otherwise two threads could take the
  // same line.
  EnterCriticalSection(&g_lock);
  std::string all;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, n);
    std::fclose(f);
  }
  // Blank lines before the answer are skipped. For a missing or empty file start is npos, and
  // IDCANCEL stands.
  size_t start = all.find_first_not_of(" \r\n\t");
  *answer = IDCANCEL;
  std::string rest;
  if (start != std::string::npos) {
    // With "6\r\n7\r\n" the answer is 6 and "\r\n7\r\n" is written back; the next call skips the
    // leading line break and answers 7.
    size_t end = all.find_first_of("\r\n", start);
    std::string first = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    *answer = std::atoi(first.c_str());
    if (end != std::string::npos) rest = all.substr(end);
  }
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    std::fwrite(rest.data(), 1, rest.size(), f);
    std::fclose(f);
  }
  LeaveCriticalSection(&g_lock);
  return true;
}

// With a buffer size of 0, LoadStringW stores a pointer to the resource text itself instead of
// copying it. That text need not end in a null, so the returned length decides where it stops. A
// missing id gives an empty string.
std::wstring LoadText(HINSTANCE instance, DWORD id) {
  const wchar_t* text = nullptr;
  int length = LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return {};
  return std::wstring(text, static_cast<size_t>(length));
}

// Decodes the first frame into a 32-bit bitmap with premultiplied alpha, the form AlphaBlend
// expects. The caller owns the bitmap and keeps its own reference to the stream; any failure gives
// null.
HBITMAP BitmapFromStream(IStream* stream) {
  HBITMAP result = nullptr;
  // This fails when the thread already runs in another COM mode. Decoding goes on regardless, and
  // the result is kept because just a successful call, S_FALSE included, must be paired with
  // CoUninitialize.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  // The chain stops at the first failure and leaves the later pointers null, which is why the
  // clean-up tests each one.
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad,
                                                 &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA,
                                      WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom))) {
    UINT width = 0, height = 0;
    converter->GetSize(&width, &height);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    // A negative height makes the bitmap top-down, matching the row order of CopyPixels. With a
    // positive one the picture would stand on its head.
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Rows of 32-bit pixels need no padding, so the stride is width * 4: a 10 x 5 image has 40
    // bytes a row and 200 in all.
    if (bitmap && width && height &&
        SUCCEEDED(converter->CopyPixels(nullptr, width * 4, width * height * 4,
                                        static_cast<BYTE*>(bits)))) {
      result = bitmap;
    } else if (bitmap) {
      DeleteObject(bitmap);
    }
  }
  // The WIC objects have to go before CoUninitialize, which may unload the library that implements
  // them.
  if (converter) converter->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (factory) factory->Release();
  if (SUCCEEDED(init)) CoUninitialize();
  return result;
}

std::wstring NameText(LPCWSTR name) {
  // A resource name can be a number packed into the pointer, which must not be read as text.
  // Resource 101 becomes "#101", and null becomes "#0".
  if (IS_INTRESOURCE(name)) {
    wchar_t number[16];
    wsprintfW(number, L"#%u", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
    return number;
  }
  return name ? name : L"(null)";
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    InitializeCriticalSection(&g_lock);
  } else if (reason == DLL_PROCESS_DETACH) {
    delete g_colors;
    g_colors = nullptr;
    DeleteCriticalSection(&g_lock);
  }
  return TRUE;
}

// Loads text and caption from the caller's string resources, fills the inserts from the extra
// arguments, then takes the scripted answer or shows the box. A null box or a wrong cbSize returns
// 0 before any other field is read, and without a log line.
PLENK_API int __cdecl MessageBoxPlus(const MSGBOXPLUS* box, ...) {
  if (!box || box->cbSize != sizeof(MSGBOXPLUS)) return 0;
  std::wstring format = LoadText(box->hInstance, box->textId);
  std::wstring caption = LoadText(box->hInstance, box->captionId);
  // The unformatted text stays in use if FormatMessageW fails.
  std::wstring text = format;
  if (!format.empty()) {
    va_list args;
    va_start(args, box);
    wchar_t* formatted = nullptr;
    // Inserts are written %1, %2 and so on: "Delete %1?" with L"a.txt" gives "Delete a.txt?". The
    // system allocates the result, hence the LocalFree below.
    if (FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, format.c_str(),
                       0, 0, reinterpret_cast<LPWSTR>(&formatted), 0, &args) &&
        formatted) {
      text = formatted;
      LocalFree(formatted);
    }
    va_end(args);
  }
  int answer = 0;
  bool scripted = NextScriptedAnswer(&answer);
  if (!scripted) answer = MessageBoxW(box->hwndOwner, text.c_str(), caption.c_str(), box->style);
  LogLine(L"MessageBoxPlus text=%lu caption=%lu style=0x%lx options=%lu owner=%d answer=%d | %ls",
          box->textId, box->captionId, box->style, box->options,
          box->hwndOwner && IsWindow(box->hwndOwner) ? 1 : 0, answer, text.c_str());
  return answer;
}

// Looks for a "PNG" resource first and falls back to raw data of the same name. The caller owns
// the bitmap; null means not found or not decodable.
PLENK_API HBITMAP WINAPI LoadPNGFromResource(HMODULE module, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, L"PNG");
  if (!found) found = FindResourceW(module, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  HBITMAP bitmap = nullptr;
  if (found) {
    DWORD size = SizeofResource(module, found);
    // Resource memory belongs to the module, so nothing is freed or unlocked here.
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data && size) {
      IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(data), size);
      if (stream) {
        bitmap = BitmapFromStream(stream);
        stream->Release();
      }
    }
  }
  LogLine(L"LoadPNGFromResource %ls -> %d", NameText(name).c_str(), bitmap ? 1 : 0);
  return bitmap;
}

// The caller owns the returned bitmap. A null path or a file that cannot be opened gives null, and
// that is logged too.
PLENK_API HBITMAP WINAPI LoadPNG(LPCWSTR path) {
  HBITMAP bitmap = nullptr;
  IStream* stream = nullptr;
  if (path && SUCCEEDED(SHCreateStreamOnFileW(path, STGM_READ | STGM_SHARE_DENY_WRITE, &stream))) {
    bitmap = BitmapFromStream(stream);
    stream->Release();
  }
  LogLine(L"LoadPNG %ls -> %d", path ? path : L"(null)", bitmap ? 1 : 0);
  return bitmap;
}

PLENK_API HBITMAP WINAPI LoadThemeIcon(LPCWSTR name) {
  // Draws the matching system icon into a 32 x 32 bitmap with alpha.
  HICON icon = LoadIconW(nullptr, name);
  HBITMAP bitmap = nullptr;
  // Icons loaded without a module are shared system ones and must not be destroyed. The bitmap, in
  // contrast, passes to the caller.
  if (icon) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 32;
    info.bmiHeader.biHeight = -32;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) {
      HDC memory = CreateCompatibleDC(screen);
      HGDIOBJ old = SelectObject(memory, bitmap);
      DrawIconEx(memory, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
      // The bitmap must leave the device context before that is deleted, so that the caller can
      // select it into another one.
      SelectObject(memory, old);
      DeleteDC(memory);
    }
    ReleaseDC(nullptr, screen);
  }
  LogLine(L"LoadThemeIcon %ls -> %d", NameText(name).c_str(), bitmap ? 1 : 0);
  return bitmap;
}

PLENK_API int WINAPI plkStartup(DWORD flags, DWORD) {
  InterlockedIncrement(&g_started);
  LogLine(L"plkStartup %lu", flags);
  return 1;
}

// Fills a new map before touching the current one, so readers never see a half-loaded scheme, and
// a file that cannot be opened leaves the old colours in place.
PLENK_API BOOL WINAPI LoadColorScheme(LPCWSTR path, DWORD flags, DWORD) {
  BOOL ok = FALSE;
  FILE* f = path ? _wfopen(path, L"rb") : nullptr;
  if (f) {
    auto* colors = new std::map<std::string, COLORREF>();
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      char* equals = std::strchr(line, '=');
      // The key is everything before the first '=', spaces included, and GetUIColor must be given
      // exactly that.
      if (!equals || line[0] == '#' || line[0] == ';') continue;
      *equals = '\0';
      // "text=ff8000" gives red 255, green 128, blue 0, stored as 0x000080FF. When a key occurs
      // twice, the later line wins.
      unsigned long rgb = std::strtoul(equals + 1, nullptr, 16);
      // rrggbb in the file, COLORREF (0x00bbggrr) in memory.
      (*colors)[line] = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
    std::fclose(f);
    EnterCriticalSection(&g_lock);
    delete g_colors;
    g_colors = colors;
    LeaveCriticalSection(&g_lock);
    ok = TRUE;
  }
  LogLine(L"LoadColorScheme %ls %lu -> %d", path ? path : L"(null)", flags, ok);
  return ok;
}

// Changes no dialog; the call is just recorded.
PLENK_API void WINAPI GlobalSubclassDialog() { LogLine(L"GlobalSubclassDialog"); }

PLENK_API COLORREF WINAPI GetUIColor(const char* key) {
  COLORREF color = CLR_INVALID;
  EnterCriticalSection(&g_lock);
  if (g_colors && key) {
    auto it = g_colors->find(key);
    if (it != g_colors->end()) color = it->second;
  }
  LeaveCriticalSection(&g_lock);
  // A null or unknown key gets the system's window text colour while the library is started, and
  // CLR_INVALID otherwise.
  if (color == CLR_INVALID && g_started) color = GetSysColor(COLOR_WINDOWTEXT);
  return color;
}

// Leaves the loaded scheme alone, so its keys still answer afterwards.
PLENK_API void WINAPI plkShutdown() {
  InterlockedDecrement(&g_started);
  LogLine(L"plkShutdown");
}
