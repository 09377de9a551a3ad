// Target-path checks shared by the zip reader and the cabinet extraction:
// an archive's stored names must never lead outside the folder they are
// extracted into.
#pragma once

#include <stdint.h>

#include <string>

// Longest full target path in characters, terminating zero excluded.
const size_t kArchiveMaxPath = 259;

bool ArchiveIsSeparator(wchar_t c);

// True for a path that begins with "\" or "/" or with a drive letter.
bool ArchiveIsAbsolutePath(const std::wstring& path);

// True when one path component is a plain name: not empty, not "." or "..",
// no trailing dot or space, no ':' (alternate streams, drives) or other
// character Windows refuses, and not a device name such as "CON" or "LPT1.txt".
bool ArchiveIsPlainComponent(const std::wstring& component);

// True when `name` is a relative path made of plain components only.
// Empty components (doubled separators, a trailing separator) are allowed
// except at the start.
bool ArchiveIsSafeRelativePath(const std::wstring& name);

// True when an absolute `path` (drive, root or UNC prefix) continues with
// plain components only and is at most kArchiveMaxPath characters long.
bool ArchiveIsSafeAbsolutePath(const std::wstring& path);

// Joins `folder` and the relative `name` into `out`. Fails when `name` is not
// a safe relative path, when the canonical result does not lie below the
// canonical folder, or when it is longer than kArchiveMaxPath.
bool ArchiveJoinBelow(const std::wstring& folder, const std::wstring& name, std::wstring* out);

// The path with the platform's separator ("\" on Windows, "/" elsewhere).
std::wstring ArchiveNativePath(const std::wstring& path);

// A name in the target's folder for the file being written: "~zx", eight
// hex digits of `salt`, ".tmp"; short, so that it fits wherever the target
// fits.
std::wstring ArchiveTempNameBeside(const std::wstring& target, uint32_t salt);
