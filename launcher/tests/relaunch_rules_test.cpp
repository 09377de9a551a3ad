/*
 * Parses the access rule string for the copy folder with the Windows API and checks the resulting
 * list entry by entry. The list must be cut off from the parent folder's rules and hold three
 * allow entries in a fixed order: system and administrators with full access, authenticated users
 * with read and execute only. Nothing is applied to a real folder, so the result does not depend
 * on the file system.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "relaunch.h"

namespace {

TEST(LauncherRelaunchRules, CopyFolderRulesAreProtectedAndInheritedByChildren) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kCopyFolderRules, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl);
  ASSERT_EQ(acl->AceCount, 3);
  const WELL_KNOWN_SID_TYPE owners[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinAuthenticatedUserSid};
  const DWORD masks[] = {FILE_ALL_ACCESS, FILE_ALL_ACCESS, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE};
  for (DWORD i = 0; i < 3; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Inherited by files and folders below, and not marked as inherited
    // itself (an inherited mark would let a later merge replace it).
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, masks[i]);
    EXPECT_TRUE(IsWellKnownSid(reinterpret_cast<PSID>(&ace->SidStart), owners[i])) << i;
  }
  // The list checked above points into this one block, so it is freed only after the last use.
  LocalFree(descriptor);
}

}  // namespace
