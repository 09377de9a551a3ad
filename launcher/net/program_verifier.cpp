#include "program_verifier.h"

#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

#include "shell_start.h"
#include "trace_message.h"

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

ProgramVerifier g_verifier = nullptr;
std::wstring g_launcherImage;

std::wstring LauncherImage() {
  if (!g_launcherImage.empty()) return g_launcherImage;
  std::vector<wchar_t> path(32768);
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return std::wstring();
  return std::wstring(path.data(), length);
}

std::wstring CertificateName(PCCERT_CONTEXT certificate) {
  wchar_t name[256] = {};
  CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  return name;
}

// The signer certificate of a file's embedded signature, or null for a file
// without one. The launcher's own signature is not checked here: a changed
// launcher image has lost anyway.
PCCERT_CONTEXT EmbeddedSigner(const std::wstring& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  DWORD encoding = 0, content = 0, format = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &message, nullptr))
    return nullptr;
  PCCERT_CONTEXT signer = nullptr;
  DWORD size = 0;
  if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<BYTE> info(size);
    if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size))
      signer = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, info.data(), nullptr);
  }
  CryptMsgClose(message);
  CertCloseStore(store, 0);
  return signer;
}

// The publisher is its signing key: the signer's certificate must hold the
// public key of the certificate that signed the launcher. A name proves
// nothing, since any trusted root may issue a certificate with the
// publisher's name in it; a certificate the publisher renews for the same
// key still matches.
bool SamePublisherKey(PCCERT_CONTEXT own, PCCERT_CONTEXT signer) {
  return CertComparePublicKeyInfo(kEncoding, &own->pCertInfo->SubjectPublicKeyInfo,
                                  &signer->pCertInfo->SubjectPublicKeyInfo) != FALSE;
}

// The chain that the system check built for the signer must end in a
// trusted root with no error. Some systems pass a signature whose chain
// stops short of any root, or ends in a root nobody trusts; that is no
// trust. Revocation and the validity times stay the system check's
// decision: it knows the signature's time stamp (and some systems build
// this chain as of the file's own time).
bool ChainIsTrusted(PCCERT_CHAIN_CONTEXT chain) {
  if (chain == nullptr) return false;
  const DWORD decided = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                        CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED;
  return (chain->TrustStatus.dwErrorStatus & ~decided) == CERT_TRUST_NO_ERROR;
}

// WinVerifyTrust over the held handle, the signer's chain and the publisher;
// each refusal traces its reason.
bool SystemCheck(const HeldFile& program) {
  const std::wstring& path = program.Path();
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  file.hFile = program.Handle();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  bool trusted = status == ERROR_SUCCESS;
  if (!trusted)
    TraceMessage("WinVerifyTrust() refused %ws: Error 0x%08x", path.c_str(), static_cast<unsigned>(status));

  PCCERT_CONTEXT signer = nullptr;
  if (trusted) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signerData =
        provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signerData != nullptr && signerData->csCertChain > 0 && signerData->pasCertChain != nullptr)
      signer = CertDuplicateCertificateContext(signerData->pasCertChain[0].pCert);
    if (signer == nullptr) {
      TraceMessage("ERROR! No signer certificate found in %ws", path.c_str());
      trusted = false;
    } else if (!ChainIsTrusted(signerData->pChainContext)) {
      TraceMessage("ERROR! The signer of %ws (%ls) does not chain to a trusted root: Error 0x%08x", path.c_str(),
                   CertificateName(signer).c_str(),
                   static_cast<unsigned>(signerData->pChainContext ? signerData->pChainContext->TrustStatus.dwErrorStatus
                                                                   : 0xFFFFFFFFu));
      trusted = false;
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  std::wstring image = trusted ? LauncherImage() : std::wstring();
  if (trusted && image.empty()) {
    // Without its own image the launcher cannot tell whether it is signed.
    TraceMessage("ERROR! The launcher's own file name is not known: %ws not trusted", path.c_str());
    trusted = false;
  }
  if (trusted) {
    PCCERT_CONTEXT own = EmbeddedSigner(image);
    // An unsigned launcher (a developer build) has no publisher to hold
    // programs to: any trusted signature is then taken.
    if (own != nullptr) {
      if (!SamePublisherKey(own, signer)) {
        TraceMessage("ERROR! %ws is signed by %ls, not by the launcher's publisher %ls (another signing key)",
                     path.c_str(), CertificateName(signer).c_str(), CertificateName(own).c_str());
        trusted = false;
      }
      CertFreeCertificateContext(own);
    }
  }
  if (signer != nullptr) CertFreeCertificateContext(signer);
  return trusted;
}

}  // namespace

void SetProgramVerifierForTest(ProgramVerifier verifier) { g_verifier = verifier; }
void SetLauncherImageForTest(const std::wstring& path) { g_launcherImage = path; }

bool VerifyHeldProgram(const HeldFile& program) {
  bool trusted = program.IsHeld() && (g_verifier != nullptr ? g_verifier(program.Path()) : SystemCheck(program));
  if (!trusted) TraceMessage("The signature of %ws could not be verified: not launched.", program.Path().c_str());
  return trusted;
}

bool VerifyDownloadedProgram(const std::wstring& path) {
  HeldFile program;
  if (!program.Hold(path)) {
    TraceMessage("ERROR! Failed to open %ws: Error %u", path.c_str(), static_cast<unsigned>(GetLastError()));
    TraceMessage("The signature of %ws could not be verified: not launched.", path.c_str());
    return false;
  }
  return VerifyHeldProgram(program);
}

int RunVerifiedProgram(const std::wstring& parameters, const std::wstring& program, HWND owner,
                       HANDLE* process) {
  if (process != nullptr) *process = nullptr;
  // Held from before the check until the process has started: what runs is
  // what was checked.
  HeldFile held;
  if (!held.Hold(program)) {
    TraceMessage("ERROR! Failed to open %ws: Error %u", program.c_str(), static_cast<unsigned>(GetLastError()));
    TraceMessage("The signature of %ws could not be verified: not launched.", program.c_str());
    return 0;
  }
  if (!VerifyHeldProgram(held)) return 0;
  TraceMessage("Launching %ls with parameters [%ls]", program.c_str(), parameters.c_str());
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = owner;
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOW;
  BOOL started = ShellStart(&info);
  held.Release();
  if (!started || info.hProcess == nullptr) {
    TraceMessage("Launching the process failed");
    return 0;
  }
  if (process != nullptr)
    *process = info.hProcess;
  else
    CloseHandle(info.hProcess);
  return 1;
}
