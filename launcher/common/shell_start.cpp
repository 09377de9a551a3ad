/*
 * Routes each start through one replaceable pointer; while it is null, the real shell call runs.
 */
#include "shell_start.h"

namespace {

ShellStartFunction g_shellStart = nullptr;

}  // namespace

BOOL ShellStart(SHELLEXECUTEINFOW* info) {
  return g_shellStart != nullptr ? g_shellStart(info) : ShellExecuteExW(info);
}

void SetShellStartForTest(ShellStartFunction function) { g_shellStart = function; }
