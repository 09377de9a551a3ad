/*
 * Builds test cabinets through the system's FCI library. Each input is first written to a
 * temporary source file, because FCI reads its input by path through callbacks. The callbacks do
 * plain C runtime I/O and reach the shared WriterState through the user pointer given to
 * FCICreate. That state supplies the names of follow-up cabinets and replaces the dates and
 * attributes on disk with those the test chose. Files are added in order, then the cabinet is
 * flushed, the context destroyed and the sources removed.
 */
#include "cab_writer.h"

#include <fci.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

struct WriterState {
  std::string baseName;  // first cabinet's name without ".cab"
  // The keys must be exactly the path strings handed to FCIAddFile, since OpenInfo looks files up
  // by them.
  std::map<std::string, const CabWriterFile*> sources;  // source path -> file
};

FNFCIFILEPLACED(Placed) { return 0; }
FNFCIALLOC(Alloc) { return std::malloc(cb); }
FNFCIFREE(Free) { std::free(memory); }
FNFCIOPEN(Open) {
  int fd = _open(pszFile, oflag, pmode);
  if (fd < 0) *err = errno;
  return fd;
}
// A failed read gives -1, which becomes the largest UINT, the value FCI takes as an error. Write
// works the same way.
FNFCIREAD(Read) { return static_cast<UINT>(_read(static_cast<int>(hf), memory, cb)); }
FNFCIWRITE(Write) { return static_cast<UINT>(_write(static_cast<int>(hf), memory, cb)); }
FNFCICLOSE(Close) { return _close(static_cast<int>(hf)); }
FNFCISEEK(Seek) { return _lseek(static_cast<int>(hf), dist, seektype); }
FNFCIDELETE(Delete) { return std::remove(pszFile); }
FNFCIGETTEMPFILE(TempFile) {
  char folder[MAX_PATH];
  char name[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  if (!GetTempFileNameA(folder, "fci", 0, name)) return FALSE;
  // GetTempFileNameA creates the file when its number argument is 0. Only the unique name is
  // wanted here, as FCI creates the file itself through Open.
  DeleteFileA(name);
  // A name as long as the buffer is refused too, since the terminating zero needs a place.
  if (std::strlen(name) >= static_cast<size_t>(cbTempName)) return FALSE;
  std::strcpy(pszTempName, name);
  return TRUE;
}
// Called when a cabinet is full, with iCab already counted up: base name "set" and number 2 give
// set2.cab.
FNFCIGETNEXTCABINET(NextCabinet) {
  WriterState* state = static_cast<WriterState*>(pv);
  std::snprintf(pccab->szCab, sizeof pccab->szCab, "%s%d.cab", state->baseName.c_str(), pccab->iCab);
  return TRUE;
}
FNFCISTATUS(Status) { return 0; }
FNFCIGETOPENINFO(OpenInfo) {
  WriterState* state = static_cast<WriterState*>(pv);
  auto found = state->sources.find(pszName);
  // -1 makes FCI fail the add, so a path that is not in the map ends the build.
  if (found == state->sources.end()) return -1;
  *pdate = found->second->dosDate;
  *ptime = found->second->dosTime;
  *pattribs = found->second->attributes;
  // Binary mode keeps line ends and the 0x1A byte from being translated, so the cabinet holds the
  // exact test data.
  int fd = _open(pszName, _O_RDONLY | _O_BINARY);
  if (fd < 0) *err = errno;
  return fd;
}

}  // namespace

bool CabWriterBuild(const std::string& folder, const std::string& name, const std::vector<CabWriterFile>& files,
                    unsigned long maxCabinetSize) {
  WriterState state;
  // Drops the four characters of ".cab", so "set.cab" becomes "set"; a shorter name is kept whole.
  state.baseName = name.substr(0, name.size() >= 4 ? name.size() - 4 : name.size());
  std::vector<std::string> sources;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string source = folder + "\\fci_source_" + std::to_string(i) + ".tmp";
    FILE* f = std::fopen(source.c_str(), "wb");
    if (!f) return false;
    std::fwrite(files[i].data.data(), 1, files[i].data.size(), f);
    std::fclose(f);
    sources.push_back(source);
    // Points into the caller's vector, which stays alive and unchanged for the whole call.
    state.sources[source] = &files[i];
  }
  CCAB cab = {};
  cab.cb = maxCabinetSize;
  // The same limit as for the cabinet, so the folder threshold does not split the data earlier.
  cab.cbFolderThresh = maxCabinetSize;
  cab.iCab = 1;
  cab.setID = 77;
  // FCI puts path and name together as they are, so the path must end in a backslash.
  std::snprintf(cab.szCabPath, sizeof cab.szCabPath, "%s\\", folder.c_str());
  std::snprintf(cab.szCab, sizeof cab.szCab, "%s", name.c_str());
  ERF erf = {};
  HFCI fci = FCICreate(&erf, Placed, Alloc, Free, Open, Read, Write, Close, Seek, Delete, TempFile, &cab, &state);
  bool ok = fci != nullptr;
  for (size_t i = 0; ok && i < files.size(); ++i) {
    ok = FCIAddFile(fci, &sources[i][0], const_cast<char*>(files[i].nameInCabinet.c_str()), FALSE, NextCabinet,
                    Status, OpenInfo, tcompTYPE_MSZIP) != FALSE;
  }
  // The last cabinet is written only by this flush; without it the added files would stay in FCI's
  // temporary storage.
  if (ok) ok = FCIFlushCabinet(fci, FALSE, NextCabinet, Status) != FALSE;
  if (fci) FCIDestroy(fci);
  // Runs whether or not the build succeeded, so that the folder holds only cabinets afterwards.
  for (const std::string& s : sources) std::remove(s.c_str());
  return ok;
}
