#include "support/test_support.h"

#include <fstream>
#include <sstream>

#include "platform/items.h"
#include "support/standin.h"

namespace kp::test {

namespace fs = std::filesystem;

// ---- TempDirTest ----------------------------------------------------------

void TempDirTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  std::error_code ec;
  dir_ = MakeUniqueDir(fs::temp_directory_path(ec), "kp-" + name);
  ASSERT_FALSE(dir_.empty()) << "cannot create a test directory";
  previous_ = fs::current_path();
  fs::current_path(dir_);
}

void TempDirTest::TearDown() {
  std::error_code ec;
  fs::current_path(previous_, ec);
  if (HasFailure()) {
    std::cerr << "Keeping the test directory \"" << platform::FromFsPath(dir_) << "\"\n";
    return;
  }
  // Read-only test trees must not stop their own removal.
  for (auto it = fs::recursive_directory_iterator(dir_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all,
                    fs::perm_options::add | fs::perm_options::nofollow, ec);
  }
  // The platform's own removal: std::filesystem's stops at 260 characters
  // on Windows, and some tests make deeper trees.
  (void)platform::RemoveTree(platform::FromFsPath(dir_));
}

std::filesystem::path TempDirTest::FsPath(std::string_view relative) const {
  return dir_ / platform::ToFsPath(relative);
}

std::string TempDirTest::Path(std::string_view relative) const {
  return platform::FromFsPath(dir_ / platform::ToFsPath(relative));
}

// ---- LogCapture -----------------------------------------------------------

class LogCapture::Sink final : public log::LineWriter {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    text_.append(line);
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  log::SetConsoleThreshold(log::Level::kTrace);
  log::SetConsoleOutput(sink_);
}

LogCapture::~LogCapture() { log::SetConsoleOutput(nullptr); }

std::vector<std::string> LogCapture::RawLines() const {
  std::vector<std::string> lines;
  std::istringstream in(sink_->Text());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> LogCapture::Lines() const { return LinesWithoutTimeStamps(sink_->Text()); }

std::string LogCapture::Text() const { return sink_->Text(); }

bool LogCapture::Contains(std::string_view needle) const {
  return sink_->Text().find(needle) != std::string::npos;
}

void LogCapture::Clear() { sink_->Clear(); }

// ---- RecordingWriter ------------------------------------------------------

void RecordingWriter::Write(std::string_view line) {
  std::lock_guard lock(mutex_);
  writes_.emplace_back(line);
}

std::vector<std::string> RecordingWriter::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::string RecordingWriter::Text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const std::string& line : writes_) {
    text += line;
  }
  return text;
}

std::string WithoutTimeStamp(const std::string& line) {
  // What follows the level: 'd' stands for a digit.
  constexpr std::string_view kStamp = " dddd/dd/dd dd:dd:dd ";
  const std::size_t space = line.find(' ');
  if (space == 0 || space == std::string::npos || line.size() < space + kStamp.size()) {
    return line;
  }
  for (std::size_t i = 0; i < space; ++i) {
    if (line[i] < 'A' || line[i] > 'Z') {
      return line;
    }
  }
  for (std::size_t i = 0; i < kStamp.size(); ++i) {
    const char c = line[space + i];
    if (kStamp[i] == 'd' ? (c < '0' || c > '9') : c != kStamp[i]) {
      return line;
    }
  }
  return line.substr(0, space) + " " + line.substr(space + kStamp.size());
}

std::vector<std::string> LinesWithoutTimeStamps(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(WithoutTimeStamp(line));
  }
  return lines;
}

// ---- files and environment ------------------------------------------------

void WriteFile(const PathArg& path, std::string_view content) {
  if (path.fs().has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.fs().parent_path(), ec);
  }
  std::ofstream out(path.fs(), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const PathArg& path) {
  std::ifstream in(path.fs(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string BinaryPath() { return BuildDir() + "/kelto-packager" + kExeSuffix; }
std::string SourceDir() { return KP_SOURCE_DIR; }

}  // namespace kp::test
