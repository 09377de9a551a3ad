// Makes the loopback server's test root a trusted root of the Wine prefix, or
// takes it away again: "test_root add|remove". The root is the DER file
// %NET_TEST_STATE% (a Unix path) + "/tls/root.der"; "add" first removes the
// roots earlier runs may have left, "remove" every root of that name.
// "test_root add|remove ROOT_DER SUBJECT" does the same for another root (a
// Unix path and the root's subject), such as the code-signing test root. The
// local machine's registry root store is used itself: a certificate deleted
// through the combined system store stays in the registry under Wine. A
// process sees the change only when it starts after it, so the tests' set-up
// runs this first. Adding waits for the server and is nothing to do (exit 0)
// when it was started without TLS.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string StatePath(const char* name) {
  const char* state = std::getenv("NET_TEST_STATE");
  if (state == nullptr) return {};
  std::string path = std::string("Z:") + state + "/" + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Under Wine the server's start command returns before the server is up: its
// certificates are complete once it has published its port.
bool WaitForServer() {
  std::string port = StatePath("port");
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (GetFileAttributesA(port.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(100);
  }
  return false;
}

std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::vector<BYTE> ReadRoot(const std::string& path) {
  if (path.empty()) return {};
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::vector<BYTE> bytes(GetFileSize(file, nullptr));
  DWORD got = 0;
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size())
    bytes.clear();
  CloseHandle(file);
  return bytes;
}

// The subject the loopback server gives its roots.
const wchar_t kLoopbackRootName[] = L"Zorv Loopback Test Root";

bool RemoveTestRoots(HCERTSTORE store, const std::wstring& name) {
  while (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                           name.c_str(), nullptr))
    if (!CertDeleteCertificateFromStore(found)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 2 && argc != 4) || (std::string(argv[1]) != "add" && std::string(argv[1]) != "remove")) {
    std::fprintf(stderr, "usage: test_root add|remove [ROOT_DER SUBJECT]\n");
    return 2;
  }
  bool add = std::string(argv[1]) == "add";
  bool loopback = argc == 2;
  if (add && loopback && !WaitForServer()) {
    std::fprintf(stderr, "the loopback server did not come up\n");
    return 1;
  }
  std::wstring name = kLoopbackRootName;
  if (!loopback) {
    std::string subject = argv[3];
    name.assign(subject.begin(), subject.end());
  }
  std::vector<BYTE> root =
      add ? ReadRoot(loopback ? StatePath("tls/root.der") : WindowsPath(argv[2])) : std::vector<BYTE>();
  if (add && !loopback && root.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  if (add && root.empty()) {
    std::printf("no test root: nothing to do\n");
    return 0;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open the root store: %lu\n", GetLastError());
    return 1;
  }
  bool ok = RemoveTestRoots(store, name);
  if (ok && add)
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, root.data(), static_cast<DWORD>(root.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
  if (!ok) std::fprintf(stderr, "%s failed: %lu\n", argv[1], GetLastError());
  CertCloseStore(store, 0);
  return ok ? 0 : 1;
}
