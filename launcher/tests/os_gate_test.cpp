#include "os_gate.h"

#include <gtest/gtest.h>

namespace {

bool g_printScreenDown = false;
bool g_capsLockDown = false;
SHORT WINAPI FakeKeyState(int key) {
  bool down = (key == VK_SNAPSHOT && g_printScreenDown) || (key == VK_CAPITAL && g_capsLockDown);
  return static_cast<SHORT>(down ? 0x8000 : 0);
}

TEST(LauncherOsGate, PrintScreenWithCapsLockRefusesAndEitherAloneDoesNot) {
  SetKeyStateProbeForTest(FakeKeyState);
  struct Case {
    bool printScreen, capsLock, supported;
  } cases[] = {{false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}};
  for (const Case& c : cases) {
    g_printScreenDown = c.printScreen;
    g_capsLockDown = c.capsLock;
    EXPECT_EQ(IsOsSupported(), c.supported) << c.printScreen << c.capsLock;
  }
  SetKeyStateProbeForTest(nullptr);
}

}  // namespace
