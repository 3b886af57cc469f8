// The Windows side of the test support: temporary directories, descriptors,
// the environment and child processes.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string_view>
#include <thread>

#include "platform/system.h"
#include "platform/windows_api.h"
#include "platform/windows_command_line.h"
#include "support/program_lookup.h"
#include "support/test_support.h"

namespace kp::test {

namespace fs = std::filesystem;
namespace win32 = platform::windows_api;

const bool kWindows = true;
const char* const kExeSuffix = ".exe";
const char kPathListSeparator = ';';

fs::path MakeUniqueDir(const fs::path& parent, const std::string& prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 6; ++i) {
      name += kLetters[random() % (sizeof(kLetters) - 1)];
    }
    const fs::path dir = parent / platform::ToFsPath(name);
    if (::CreateDirectoryW(dir.wstring().c_str(), nullptr)) {
      return dir;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return {};
    }
  }
  return {};
}

// ---- FdCapture ------------------------------------------------------------

namespace {

DWORD StdHandleOf(int fd) { return fd == kStderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE; }

}  // namespace

// Both the C runtime's descriptor and the process's standard handle are
// pointed at the file: the program writes through the handle.
FdCapture::FdCapture(int fd) : fd_(fd) {
  path_ = platform::FromFsPath(MakeUniqueDir(fs::temp_directory_path(), "kp-fd") / "captured");
  std::fflush(fd_ == kStderr ? stderr : stdout);
  const int file =
      ::_wopen(win32::Widen(path_).c_str(), _O_CREAT | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  saved_ = ::_dup(fd_);
  ::_dup2(file, fd_);
  ::_close(file);
  ::SetStdHandle(StdHandleOf(fd_), reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)));
}

FdCapture::~FdCapture() {
  std::fflush(fd_ == kStderr ? stderr : stdout);
  ::_dup2(saved_, fd_);
  ::_close(saved_);
  ::SetStdHandle(StdHandleOf(fd_), reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)));
  std::error_code ec;
  fs::remove_all(platform::ToFsPath(path_).parent_path(), ec);
}

std::string FdCapture::Text() const { return ReadFile(path_); }

// ---- environment ----------------------------------------------------------

// The C runtime keeps a copy of the environment beside the system's: both
// are changed.
namespace {

void setVariable(const std::string& name, const std::string* value) {
  const std::wstring wideName = win32::Widen(name);
  if (value != nullptr) {
    const std::wstring wideValue = win32::Widen(*value);
    ::_wputenv_s(wideName.c_str(), wideValue.c_str());
    ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
  } else {
    ::_wputenv_s(wideName.c_str(), L"");
    ::SetEnvironmentVariableW(wideName.c_str(), nullptr);
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::string* value) : name_(std::move(name)) {
  if (std::optional<std::string> old = platform::GetEnv(name_)) {
    hadValue_ = true;
    oldValue_ = *old;
  }
  setVariable(name_, value);
}

ScopedEnv::~ScopedEnv() { setVariable(name_, hadValue_ ? &oldValue_ : nullptr); }

// ---- running programs -----------------------------------------------------

namespace {

class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A pipe whose one end (`childEnd`) the child inherits.
bool OpenPipe(Handle& read, Handle& write, bool childReads) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(read.out(), write.out(), &inheritable, 0)) {
    return false;
  }
  return ::SetHandleInformation(childReads ? write.get() : read.get(), HANDLE_FLAG_INHERIT, 0);
}

std::string Drain(HANDLE pipe) {
  std::string text;
  std::array<char, 65536> buffer{};
  DWORD n = 0;
  while (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
    text.append(buffer.data(), n);
  }
  return text;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& workingDirectory, const std::string& stdinText) {
  ProgramResult result;
  if (argv.empty()) {
    return result;
  }
  const Result<std::string> line = platform::windows_rules::CommandLine(
      argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!line.ok()) {
    return result;
  }
  std::wstring commandLine = win32::Widen(*line);
  std::wstring block;
  if (!environment.empty()) {
    const Result<std::string> narrow = platform::windows_rules::EnvironmentBlock(environment);
    if (!narrow.ok()) {
      return result;
    }
    block = win32::Widen(*narrow);
  }
  Handle inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!OpenPipe(inRead, inWrite, true) || !OpenPipe(outRead, outWrite, false) ||
      !OpenPipe(errRead, errWrite, false)) {
    return result;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead.get();
  startup.hStdOutput = outWrite.get();
  startup.hStdError = errWrite.get();
  PROCESS_INFORMATION process{};
  const std::wstring program = win32::Widen(argv[0]);
  const std::wstring directory = win32::Widen(workingDirectory);
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : block.data(),
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
    return result;
  }
  ::CloseHandle(process.hThread);
  inRead.Close();
  outWrite.Close();
  errWrite.Close();
  std::thread writer([&] {
    std::string_view data = stdinText;
    while (!data.empty()) {
      DWORD written = 0;
      if (!::WriteFile(inWrite.get(), data.data(), static_cast<DWORD>(data.size()), &written,
                       nullptr) ||
          written == 0) {
        break;
      }
      data.remove_prefix(written);
    }
    inWrite.Close();
  });
  std::thread errReader([&] { result.stderrText = Drain(errRead.get()); });
  result.stdoutText = Drain(outRead.get());
  errReader.join();
  writer.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  result.exitStatus = static_cast<int>(status);
  return result;
}

// ---- program lookup -------------------------------------------------------

std::string FindProgram(const std::string& name) {
  std::string_view dirs;
  const std::string path = platform::GetEnv("PATH").value_or("");
  dirs = path;
  while (!dirs.empty()) {
    const std::size_t separator = dirs.find(';');
    const std::string_view dir = dirs.substr(0, separator);
    dirs = separator == std::string_view::npos ? std::string_view() : dirs.substr(separator + 1);
    for (const char* suffix : {"", ".exe"}) {
      const fs::path candidate = fs::path(win32::Widen(dir)) / win32::Widen(name + suffix);
      std::error_code ec;
      if (!dir.empty() && fs::is_regular_file(candidate, ec)) {
        return win32::Narrow(candidate.wstring());
      }
    }
  }
  return name;
}

}  // namespace kp::test
