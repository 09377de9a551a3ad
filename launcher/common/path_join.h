// Joining Windows paths.
#pragma once

#include <string>

// Joins a folder and a relative path with one backslash.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
