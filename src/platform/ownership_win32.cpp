#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <vector>

#include "platform/ownership.h"
#include "platform/windows_api.h"

namespace kp::platform {

Result<EntryStatus> InspectEntry(const std::string& path) {
  EntryStatus status;
  const DWORD attributes = ::GetFileAttributesW(windows_api::SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return status;
    }
    return Error("lstat " + path + ": " + windows_api::ErrorText(error));
  }
  status.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink
                : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::kDirectory
                                                                 : EntryKind::kOther;
  return status;
}

Status MakePrivateDirectory(const std::string& path) {
  if (!::CreateDirectoryW(windows_api::SystemPath(path).c_str(), nullptr)) {
    return Error("mkdir " + path + ": " + windows_api::ErrorText(::GetLastError()));
  }
  return {};
}

Status RestrictDirectoryToOwner(const std::string&) { return {}; }

Status RestrictFileToOwner(const std::string& path) {
  auto failure = [&path](DWORD error) {
    return Error("chmod " + path + ": " + windows_api::ErrorText(error));
  };
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return failure(::GetLastError());
  }
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const BOOL known = ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  const DWORD tokenError = ::GetLastError();
  ::CloseHandle(token);
  if (!known) {
    return failure(tokenError);
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const DWORD listSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
  std::vector<unsigned char> list(listSize);
  ACL* acl = reinterpret_cast<ACL*>(list.data());
  if (!::InitializeAcl(acl, listSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) {
    return failure(::GetLastError());
  }
  // A protected list: the entries the folder passes on no longer apply.
  std::wstring wide = windows_api::SystemPath(path);
  const DWORD set = ::SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  if (set != ERROR_SUCCESS) {
    return failure(set);
  }
  return {};
}

}  // namespace kp::platform
