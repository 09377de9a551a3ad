// Every language's resource library holds every string and dialog the
// launcher loads from it: a library short of one would show an empty text
// or no dialog only in that language.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "kdl_resource_table.h"
#include "launcher_folder.h"
#include "win_process.h"

using namespace testsupport;

TEST(LanguageLibraries, EachHoldsEveryStringAndDialogTheLauncherLoads) {
  const std::vector<std::wstring> languages = LauncherLanguages();
  ASSERT_FALSE(languages.empty());
  ASSERT_GT(sizeof kKdlResources / sizeof kKdlResources[0], 0u);  // the header was read
  for (const std::wstring& language : languages) {
    const std::wstring path = Widen(STANDINS_DIR) + L"\\Languages\\" + language + L"\\KDLResources.dll";
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(library, nullptr) << Narrow(path) << " (error " << GetLastError() << ")";
    for (const KdlResourceRow& row : kKdlResources) {
      if (row.dialog) {
        EXPECT_NE(FindResourceW(library, MAKEINTRESOURCEW(row.id), RT_DIALOG), nullptr)
            << Narrow(language) << " has no dialog " << Narrow(row.name);
      } else {
        const wchar_t* text = nullptr;
        EXPECT_GT(LoadStringW(library, row.id, reinterpret_cast<LPWSTR>(&text), 0), 0)
            << Narrow(language) << " has no string " << Narrow(row.name);
      }
    }
    FreeLibrary(library);
  }
}
