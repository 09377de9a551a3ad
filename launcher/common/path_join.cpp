/*
 * A separator already ending the folder is kept; an empty folder yields `name` unchanged.
 */
#include "path_join.h"

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L"\\" + name;
}
