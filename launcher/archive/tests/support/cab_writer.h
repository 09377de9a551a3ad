// Test-side cabinet writer over the system's FCI: cabinets with chosen names,
// dates and attributes, split into a set of several files when asked.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct CabWriterFile {
  std::string nameInCabinet;  // ANSI, stored as given
  std::string data;
  USHORT dosDate = 0x5A21;  // 2025-01-01
  USHORT dosTime = 0x6000;  // 12:00:00
  USHORT attributes = FILE_ATTRIBUTE_ARCHIVE;
};

// Writes `folder`\`name` (and, with a small `maxCabinetSize`, further
// cabinets "<name>N.cab" beside it). Returns false on any FCI failure.
bool CabWriterBuild(const std::string& folder, const std::string& name, const std::vector<CabWriterFile>& files,
                    unsigned long maxCabinetSize = 0x7FFFFFFF);
