// Puts the browsing tests' fake portable device into another process: this
// COM server, registered under the portable-device class ids, loads the fake
// named by FAKE_PHONE_DLL, points it at the folder FAKE_PHONE_ROOT once, and
// hands out the fake's classes. Lets the built launcher find a phone under
// Wine.
#include <windows.h>
#include <objbase.h>

namespace {

typedef HRESULT(WINAPI* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef void(WINAPI* ResetFn)(const wchar_t*);

GetClassObjectFn LoadFake() {
  static GetClassObjectFn getClassObject = nullptr;
  if (getClassObject) return getClassObject;
  wchar_t dll[MAX_PATH] = {}, root[MAX_PATH] = {};
  if (!GetEnvironmentVariableW(L"FAKE_PHONE_DLL", dll, MAX_PATH) ||
      !GetEnvironmentVariableW(L"FAKE_PHONE_ROOT", root, MAX_PATH))
    return nullptr;
  HMODULE fake = LoadLibraryW(dll);
  if (!fake) return nullptr;
  auto reset = reinterpret_cast<ResetFn>(reinterpret_cast<void*>(GetProcAddress(fake, "FakeWpdReset")));
  if (reset) reset(root);
  getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(fake, "DllGetClassObject")));
  return getClassObject;
}

}  // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  GetClassObjectFn getClassObject = LoadFake();
  if (!getClassObject) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return getClassObject(clsid, iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }
