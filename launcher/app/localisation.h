// Language folder of the resource library, localised file paths, and the
// language and country lists of the main dialog.
#pragma once

#include <windows.h>

#include <string>

// Writes the folder name for the thread locale (at most 5 characters plus
// the zero) and returns the LCID it stands for.
LCID GetLanguageFolder(wchar_t* folder, size_t capacity);
// launcher folder + "Languages" + language folder + file name.
std::wstring GetLocalizedFilePath(const wchar_t* fileName);
// The LCID that the launcher's fixed abbreviation table gives for
// `abbreviation` (case-insensitive, first row wins), 0 when it has none.
LCID LanguageToLcid(const wchar_t* abbreviation);
void FillLanguageList(HWND combo);
void FillCountryList(HWND combo);
void FitComboDropWidth(HWND combo);
