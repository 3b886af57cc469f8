// The token file on Windows: only the user who saved it may open it, whatever
// its folder passes on and whatever a file of that name allowed before.
// Run under Wine.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdrive/token.h"
#include "gdrive/token_cache.h"
#include "platform/windows_api.h"
#include "support/test_support.h"

namespace kp::gdrive {
namespace {

using platform::windows_api::Widen;

struct Entry {
  bool allowed = false;
  std::string sid;
  DWORD mask = 0;
};

struct AccessList {
  bool known = false;
  bool isProtected = false;  // not passed on from the folder
  std::vector<Entry> entries;
};

std::string sidText(PSID sid) {
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) {
    return "?";
  }
  std::string result(text);
  ::LocalFree(text);
  return result;
}

std::string currentUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return "";
  }
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const BOOL known = ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  return known ? sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) : "";
}

AccessList accessListOf(const std::string& path) {
  AccessList list;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return list;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  list.known = acl != nullptr && ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  list.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; list.known && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) {
      list.known = false;
      break;
    }
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Allowed and denied entries share their layout: mask, then the SID.
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    list.entries.push_back({header->AceType == ACCESS_ALLOWED_ACE_TYPE,
                            sidText(const_cast<DWORD*>(&allowed->SidStart)), allowed->Mask});
  }
  ::LocalFree(descriptor);
  return list;
}

// Lets everybody read and write `path`, the way a shared folder might.
bool openToEverybody(const std::string& path) {
  PSID everybody = nullptr;
  if (!::ConvertStringSidToSidA("S-1-1-0", &everybody)) {
    return false;
  }
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(everybody);
  PACL acl = nullptr;
  bool done = ::SetEntriesInAclW(1, &access, nullptr, &acl) == ERROR_SUCCESS;
  std::wstring wide = Widen(path);
  done = done && ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  ::LocalFree(acl);
  ::LocalFree(everybody);
  return done;
}

// What the allowed entries for `sid` grant, together.
DWORD rightsOf(const AccessList& list, const std::string& sid) {
  DWORD rights = 0;
  for (const Entry& entry : list.entries) {
    if (entry.allowed && entry.sid == sid) {
      rights |= entry.mask;
    }
  }
  return rights;
}

constexpr const char* kEverybody = "S-1-1-0";

class WindowsTokenFileTest : public test::TempDirTest {};

TEST_F(WindowsTokenFileTest, OnlyTheUserMayOpenTheSavedFileEvenOverOneOpenToEverybody) {
  const std::string user = currentUser();
  ASSERT_FALSE(user.empty());
  test::WriteFile(Path("token.json"), "old and longer content that must go");
  ASSERT_TRUE(openToEverybody(Path("token.json")));
  const AccessList before = accessListOf(Path("token.json"));
  ASSERT_TRUE(before.known);
  ASSERT_NE(rightsOf(before, kEverybody) & FILE_WRITE_DATA, 0u);
  // Windows keeps the list as it was set. Wine keeps Unix modes only and
  // shows a list made from the mode (the system account, the owner and
  // everybody), and lets the folder's entries in even into a protected
  // list: there only what the mode can say is checked.
  const bool keepsLists = before.entries.size() == 1 && before.entries[0].sid == kEverybody;

  const Token token{"a", "Bearer", "r", std::nullopt, 0};
  for (const std::string name : {"token.json", "new.json"}) {
    SCOPED_TRACE(name);
    test::LogCapture log;
    ASSERT_OK(detail::saveToken(Path(name), token));
    const AccessList after = accessListOf(Path(name));
    ASSERT_TRUE(after.known);
    const DWORD readWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
    EXPECT_EQ(rightsOf(after, user) & readWrite, readWrite);
    EXPECT_EQ(rightsOf(after, kEverybody) & (FILE_WRITE_DATA | FILE_APPEND_DATA), 0u);
    if (keepsLists) {
      EXPECT_TRUE(after.isProtected);
      ASSERT_EQ(after.entries.size(), 1u);
      EXPECT_TRUE(after.entries[0].allowed);
      EXPECT_EQ(after.entries[0].sid, user);
    }
    // The user can still read it back.
    const Result<Token> loaded = detail::tokenFromFile(Path(name));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(loaded->refreshToken, "r");
  }
}

}  // namespace
}  // namespace kp::gdrive
