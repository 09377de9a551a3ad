// Cabinet extraction of the launcher: "CABINET.DLL" from the system folder,
// driven through its file decompression interface with our own callbacks.
#pragma once

#include <windows.h>
#include <fdi.h>

#include <string>

struct CabExtractor {
  HMODULE library;
  decltype(&FDICreate) fdiCreate;
  decltype(&FDIIsCabinet) fdiIsCabinet;
  decltype(&FDICopy) fdiCopy;
  decltype(&FDIDestroy) fdiDestroy;
  HFDI context;
  FDICABINETINFO cabinetInfo;
  ERF error;
  char cabinetPath[MAX_PATH];
  char targetFolder[MAX_PATH];
  // Extraction state: the file being written and whether a stored name was refused.
  std::wstring currentTarget;
  bool refusedName;
};

// Loads the library and takes its entry points; clears the other members.
void CabInit(CabExtractor* cab);
// S_OK when `cabinetPath` is a cabinet, else E_FAIL.
HRESULT CabOpen(CabExtractor* cab, const wchar_t* cabinetPath);
// Extracts every file below `targetFolder`; S_OK or E_FAIL. Stored names that
// would leave the folder are skipped and make the result E_FAIL.
HRESULT CabExtract(CabExtractor* cab, const wchar_t* targetFolder);
// Destroys the decompressor context and frees the library.
void CabClose(CabExtractor* cab);
