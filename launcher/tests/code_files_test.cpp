// Which files of a package count as code, and the walk that finds them all.
#include "code_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "win_process.h"

using namespace testsupport;

namespace {

TEST(CodeFiles, CodeByExtensionOrByAnImageHeader) {
  struct Case {
    const wchar_t* name;
    const char* data;
    bool code;
  };
  const Case cases[] = {
      {L"Setup.exe", "text", true},        {L"helper.DLL", "", true},         {L"control.ocx", "x", true},
      {L"phone.sys", "x", true},           {L"old.drv", "x", true},           {L"runtime.msi", "x", true},
      {L"patch.msp", "x", true},           {L"applet.cpl", "x", true},        {L"saver.SCR", "x", true},
      {L"tool.com", "x", true},            {L"library.dat", "MZ\x90", true},  {L"no_extension", "MZ", true},
      {L"readme.txt", "hello", false},     {L"image.png", "\x89PNG", false},  {L"short.bin", "M", false},
      {L"empty.bin", "", false},           {L"reversed.bin", "ZM", false},    {L"Setup.exe.exit", "0", false},
      {L"lower.bin", "mz", false},
  };
  TempFolder folder(L"code_files");
  CreateDirectoryW(folder.Child(L"dir.exe").c_str(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    std::wstring path = folder.Child(c.name);
    ASSERT_TRUE(WriteFileBytes(path, c.data));
    HeldFile file;
    ASSERT_TRUE(file.Hold(path));
    EXPECT_EQ(IsCodeFile(file), c.code);
    // The held handle reads from the start again afterwards (the signature
    // check reads through it).
    char first = 0;
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file.Handle(), &first, 1, &got, nullptr));
    EXPECT_EQ(got, c.data[0] ? 1u : 0u);
    if (got) {
      EXPECT_EQ(first, c.data[0]);
    }
  }
  // A folder's extension says nothing of the files in it.
  std::wstring inside = folder.Child(L"dir.exe\\notes");
  ASSERT_TRUE(WriteFileBytes(inside, "notes"));
  HeldFile file;
  ASSERT_TRUE(file.Hold(inside));
  EXPECT_FALSE(IsCodeFile(file));
  EXPECT_FALSE(IsCodeFile(HeldFile()));
}

TEST(CodeFiles, TheWalkFindsEveryFileOfEverySubFolder) {
  TempFolder folder(L"code_files_walk");
  for (const wchar_t* sub : {L"a", L"a\\b", L"a\\b\\c", L"empty"})
    ASSERT_TRUE(CreateDirectoryW(folder.Child(sub).c_str(), nullptr));
  const std::vector<std::wstring> names = {L"top.exe", L"a\\one.txt", L"a\\b\\two.dll", L"a\\b\\c\\three"};
  for (const std::wstring& name : names) ASSERT_TRUE(WriteFileBytes(folder.Child(name), "x"));
  std::vector<std::wstring> found;
  ASSERT_TRUE(ListFilesBelow(folder.Path(), &found));
  std::vector<std::wstring> expected;
  for (const std::wstring& name : names) expected.push_back(folder.Child(name));
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);

  // A trailing backslash names the same folder; an empty folder has none.
  found.clear();
  ASSERT_TRUE(ListFilesBelow(folder.Path() + L"\\", &found));
  EXPECT_EQ(found.size(), names.size());
  found.clear();
  EXPECT_TRUE(ListFilesBelow(folder.Child(L"empty"), &found));
  EXPECT_TRUE(found.empty());
  // A folder that is not there cannot vouch for anything.
  EXPECT_FALSE(ListFilesBelow(folder.Child(L"missing\\deeper"), &found));
}

}  // namespace
