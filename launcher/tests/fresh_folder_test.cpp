// Scratch folders under Wine: an old folder with files and sub-folders is
// replaced by an empty one, a new one is made, and each is left for deletion
// at the next restart.
#include "fresh_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "win_process.h"

using namespace testsupport;

namespace {

// The paths waiting for deletion at the next restart: the sources of the
// pending renames without a target, "\??\" taken off.
std::vector<std::wstring> PendingDeletions() {
  std::vector<std::wstring> paths;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return paths;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ) {
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
      // Pairs of source and target; an empty target means a deletion.
      std::vector<std::wstring> items;
      size_t count = size / sizeof(wchar_t);
      for (size_t at = 0; at < count;) {
        std::wstring item(&data[at]);
        items.push_back(item);
        at += item.size() + 1;
      }
      for (size_t i = 0; i + 1 < items.size(); i += 2) {
        if (!items[i + 1].empty() || items[i].empty()) continue;
        std::wstring source = items[i];
        if (source.compare(0, 4, L"\\??\\") == 0) source.erase(0, 4);
        paths.push_back(source);
      }
    }
  }
  RegCloseKey(key);
  return paths;
}

bool PendingDeletion(const std::wstring& path) {
  for (const std::wstring& pending : PendingDeletions())
    if (lstrcmpiW(pending.c_str(), path.c_str()) == 0) return true;
  return false;
}

TEST(LauncherFreshFolder, AnOldFolderIsReplacedByAnEmptyOneLeftForTheRestart) {
  TempFolder root(L"fresh_folder");
  std::wstring folder = root.Child(L"Setup");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\data").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(folder + L"\\Setup.exe", "old setup"));
  ASSERT_TRUE(WriteFileBytes(folder + L"\\data\\marker.txt", "old marker"));

  ASSERT_TRUE(CreateFreshFolder(folder));
  EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(ListTree(folder), std::set<std::string>());
  EXPECT_TRUE(PendingDeletion(folder));
  // Only the folder itself: its neighbours stay.
  EXPECT_EQ(ListTree(root.Path()), std::set<std::string>({"Setup\\"}));
}

TEST(LauncherFreshFolder, AMissingFolderIsMadeAndAMissingParentFails) {
  TempFolder root(L"fresh_folder");
  ASSERT_TRUE(WriteFileBytes(root.Child(L"keep.txt"), "neighbour"));
  std::wstring folder = root.Child(L"Graphics");
  ASSERT_TRUE(CreateFreshFolder(folder));
  EXPECT_EQ(ListTree(folder), std::set<std::string>());
  EXPECT_TRUE(PendingDeletion(folder));
  EXPECT_EQ(ReadFileBytes(root.Child(L"keep.txt")), "neighbour");

  std::wstring orphan = root.Child(L"no_such_parent\\Setup");
  EXPECT_FALSE(CreateFreshFolder(orphan));
  EXPECT_EQ(GetFileAttributesW(orphan.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(PendingDeletion(orphan));
}

}  // namespace
