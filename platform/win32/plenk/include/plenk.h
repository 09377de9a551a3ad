// The theming library "Plenk.dll" as the launcher binds it.
#pragma once

#include <windows.h>

#include <cstddef>

// Message-box request: 80 bytes. The launcher fills size, owner, resource
// instance, the text and caption string identifiers and the MB_ style, and
// always sets `options` to 1; the rest stays zero.
struct MSGBOXPLUS {
  DWORD cbSize;          // 80
  HWND hwndOwner;
  HINSTANCE hInstance;   // where the strings are loaded from
  DWORD textId;
  DWORD captionId;
  DWORD style;           // MB_ values
  DWORD options;         // always 1
  BYTE reserved[40];
};
static_assert(sizeof(MSGBOXPLUS) == 80, "MSGBOXPLUS is 80 bytes");
static_assert(offsetof(MSGBOXPLUS, options) == 36, "the options word sits at offset 36");

#ifdef PLENK_BUILDING
#define PLENK_API extern "C" __declspec(dllexport)
#else
#define PLENK_API extern "C" __declspec(dllimport)
#endif

// Shows the box; the values after the record are inserted into the text
// (%1, %2, ... of the loaded string). Returns the button pressed.
PLENK_API int __cdecl MessageBoxPlus(const MSGBOXPLUS* box, ...);
// Bitmaps the caller deletes (32-bit with alpha), null on failure.
PLENK_API HBITMAP WINAPI LoadPNGFromResource(HMODULE module, LPCWSTR name);
PLENK_API HBITMAP WINAPI LoadPNG(LPCWSTR path);
PLENK_API HBITMAP WINAPI LoadThemeIcon(LPCWSTR name);
PLENK_API int WINAPI plkStartup(DWORD flags, DWORD reserved);
PLENK_API BOOL WINAPI LoadColorScheme(LPCWSTR path, DWORD flags, DWORD reserved);
PLENK_API void WINAPI GlobalSubclassDialog();
PLENK_API COLORREF WINAPI GetUIColor(const char* key);
PLENK_API void WINAPI plkShutdown();
