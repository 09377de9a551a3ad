/*
 * Loads a library by its full path in the system folder and looks up a function in it; a failed
 * lookup frees the module again.
 */
#include "system_library.h"

#include <string>

HMODULE LoadSystemLibrary(const wchar_t* name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  wchar_t folder[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not the length of a path in the buffer.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  if (path.back() != L'\\') path += L'\\';
  path += name;
  return LoadLibraryW(path.c_str());
}

FARPROC LoadSystemFunction(const wchar_t* name, const char* function, HMODULE* library) {
  *library = LoadSystemLibrary(name);
  FARPROC found = *library ? GetProcAddress(*library, function) : nullptr;
  if (!found && *library) {
    FreeLibrary(*library);
    *library = nullptr;
  }
  return found;
}
