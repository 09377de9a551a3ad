// Small interfaces for the framework's tests.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

// An implementation must supply the three IUnknown methods as well as the one declared here. That
// method takes the vtable slot right after them, so a method added before it would move it.
struct ITestAlpha : public IUnknown {
  virtual int STDMETHODCALLTYPE Alpha() = 0;
};
// Ties the id to the type for __uuidof. QueryInterface tells interfaces apart by this id, so each
// one here has to stay distinct.
__CRT_UUID_DECL(ITestAlpha, 0x5a1b0001, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01)

struct ITestBeta : public IUnknown {
  virtual int STDMETHODCALLTYPE Beta() = 0;
};
__CRT_UUID_DECL(ITestBeta, 0x5a1b0002, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02)

struct ITestGamma : public IUnknown {
  virtual int STDMETHODCALLTYPE Gamma() = 0;
};
__CRT_UUID_DECL(ITestGamma, 0x5a1b0003, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03)

// Event sink interface for the connection point tests.
struct ITestEvents : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnTestEvent(int id) = 0;
};
__CRT_UUID_DECL(ITestEvents, 0x5a1b0004, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x04)
