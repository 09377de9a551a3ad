/*
 * Gives the tests scratch folders and small file helpers, each with a Windows branch and a POSIX
 * branch. Callers pass wide paths everywhere; the POSIX branches turn them into UTF-8 with
 * TestNarrow. A TestFolder creates a new folder when constructed and deletes the whole tree when
 * destroyed. Listings are sorted and use forward slashes on both platforms, so one expected list
 * fits both.
 */
#include "test_folder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ftw.h>
#endif

namespace {

#ifdef _WIN32
// Empties the folder depth first, because RemoveDirectoryW removes only empty folders.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = path + L"\\" + name;
      // DeleteFileW refuses read-only files, and some tests create them, so the attributes are
      // reset first. The folder test below still uses the attributes found by the search.
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

// Walks the tree and appends files by their path relative to root, such as sub/deeper/nested.bin.
// Folders are entered but not listed, so an empty one leaves no trace in the result.
void List(const std::wstring& root, const std::wstring& rel, std::vector<std::string>* out) {
  WIN32_FIND_DATAW data;
  std::wstring dir = rel.empty() ? root : root + L"\\" + rel;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring sub = rel.empty() ? name : rel + L"/" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      List(root, sub, out);
    } else {
      out->push_back(TestNarrow(sub));
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}
#else
// Callback for nftw. remove deletes files and empty folders alike; a nonzero result ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void List(const std::string& root, const std::string& rel, std::vector<std::string>* out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string sub = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    // lstat does not follow symbolic links, so a link to a folder is listed as an entry and not
    // entered.
    if (lstat((root + "/" + sub).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      List(root, sub, out);
    } else {
      out->push_back(sub);
    }
  }
  closedir(d);
}
#endif

#ifdef _WIN32
// The running number in the Windows folder names (the other hosts let
// mkdtemp choose).
std::atomic<int> counter{0};
#endif

}  // namespace

// Widens byte by byte, which is right for ASCII only; it does not decode the UTF-8 that TestNarrow
// produces for other characters.
std::wstring TestWide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Encodes as UTF-8 in one to three bytes. For example, U+00E9 becomes C3 A9, and U+20AC becomes E2
// 82 AC.
std::string TestNarrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    uint32_t u = static_cast<uint32_t>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | ((u >> 12) & 0x0F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

TestFolder::TestFolder() {
#ifdef _WIN32
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring base = temp;
  for (;;) {
    std::wstring candidate = base + L"arch" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                             std::to_wstring(counter++);
    // Creation fails when the name exists, so success means the folder is new and belongs to this
    // object. A leftover from an earlier process with the same ID just moves the counter on.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      break;
    }
  }
#else
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to /tmp.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/archtestXXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  // mkdtemp replaces the six X characters in place, hence the writable, zero-terminated buffer. On
  // failure path_ stays empty.
  if (mkdtemp(buffer.data())) path_ = TestWide(buffer.data());
#endif
}

TestFolder::~TestFolder() {
  // Without this check an empty path would make RemoveTree search "\*", the root of the current
  // drive.
  if (path_.empty()) return;
#ifdef _WIN32
  RemoveTree(path_);
#else
  // FTW_DEPTH visits the contents before their folder, so each folder is empty when removed.
  // FTW_PHYS keeps the walk from following links out of the tree.
  nftw(TestNarrow(path_).c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
#endif
}

// The forward slash works on both platforms, as Windows file functions accept it too.
std::wstring TestFolder::Join(const std::wstring& relative) const { return path_ + L"/" + relative; }

bool TestWriteFile(const std::wstring& path, const std::string& bytes) {
#ifdef _WIN32
  FILE* f = _wfopen(path.c_str(), L"wb");
#else
  FILE* f = fopen(TestNarrow(path).c_str(), "wb");
#endif
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closes the file even after a short write, and counts a failed close as an error because
  // buffered bytes may reach the disk only then.
  return fclose(f) == 0 && ok;
}

bool TestWriteFile(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  // Building the string from iterators keeps embedded zero bytes.
  return TestWriteFile(path, std::string(bytes.begin(), bytes.end()));
}

bool TestReadFile(const std::wstring& path, std::string* bytes) {
#ifdef _WIN32
  FILE* f = _wfopen(path.c_str(), L"rb");
#else
  FILE* f = fopen(TestNarrow(path).c_str(), "rb");
#endif
  if (!f) return false;
  // Cleared only after the open succeeded, so a file that cannot be opened leaves the caller's
  // string as it was.
  bytes->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, n);
  fclose(f);
  return true;
}

bool TestFileExists(const std::wstring& path) {
#ifdef _WIN32
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
#else
  struct stat st;
  return stat(TestNarrow(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

bool TestFolderExists(const std::wstring& path) {
#ifdef _WIN32
  DWORD a = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
#else
  struct stat st;
  return stat(TestNarrow(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool TestMarkFile(const std::wstring& path, bool readOnly, bool hidden) {
#ifdef _WIN32
  DWORD a = (readOnly ? FILE_ATTRIBUTE_READONLY : 0) | (hidden ? FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM : 0);
  // Replaces the whole attribute set. With both flags false it clears earlier marks, using
  // FILE_ATTRIBUTE_NORMAL to stand for no attributes.
  return SetFileAttributesW(path.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL) != 0;
#else
  (void)hidden;
  return chmod(TestNarrow(path).c_str(), readOnly ? 0444 : 0644) == 0;
#endif
}

bool TestIsReadOnly(const std::wstring& path) {
#ifdef _WIN32
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
#else
  struct stat st;
  // Read-only here means that no write bit is set for owner, group or others. The mode is checked
  // instead of trying to write, which root could do anyway.
  return stat(TestNarrow(path).c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
#endif
}

std::vector<std::string> TestListFiles(const std::wstring& folder) {
  std::vector<std::string> out;
#ifdef _WIN32
  List(folder, L"", &out);
#else
  List(TestNarrow(folder), "", &out);
#endif
  // The system returns entries in no fixed order; sorting lets tests compare against a literal
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the previous folder so that a test can restore it with a second call. The current folder
// belongs to the whole process, so relative paths in all threads are affected.
std::wstring TestSetCurrentFolder(const std::wstring& folder) {
#ifdef _WIN32
  wchar_t old[MAX_PATH * 2];
  GetCurrentDirectoryW(MAX_PATH * 2, old);
  SetCurrentDirectoryW(folder.c_str());
  return old;
#else
  char old[4096];
  if (!getcwd(old, sizeof old)) old[0] = 0;
  if (chdir(TestNarrow(folder).c_str()) != 0) return TestWide(old);
  return TestWide(old);
#endif
}
