// Scratch-file helpers of the browsing tests: whole-file writes and reads,
// and emptying a scratch folder between tests.
#pragma once

#include <string>

namespace fbtest {

// Writes bytes to path, replacing it; false when the file cannot be made.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// The file's bytes, or "<missing>" when it cannot be opened.
std::string ReadFileBytes(const std::wstring& path);

// Deletes everything below folder (given with or without a final
// backslash) but not folder itself. Links and junctions are not entered,
// so a test's link never leads the wipe outside its scratch area.
void WipeFolder(const std::wstring& folder);

}  // namespace fbtest
