#pragma once

// What the tests of the rotating log file share: helpers that read a log
// directory, fixtures with a clock the test sets, and the cases' loops that
// run on every system with rows that differ between them.

#include <time.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/rotating_file.h"
#include "support/test_support.h"

namespace kp::log::testing {

namespace fs = std::filesystem;
using kp::test::ReadFile;
using kp::test::WriteFile;
using std::chrono::milliseconds;

constexpr std::int64_t kMiB = 1024 * 1024;

// The content of a gzip file; nullopt when it is not one. The file is read
// and inflated in memory: gzopen takes the name in the code page on Windows.
inline std::optional<std::string> Gunzip(const kp::test::PathArg& path) {
  const std::string packed = ReadFile(path);
  z_stream stream{};
  if (packed.empty() || inflateInit2(&stream, MAX_WBITS + 16) != Z_OK) {
    return std::nullopt;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string text;
  std::array<char, 4096> buffer{};
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    text.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  const bool ok = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return ok ? std::optional(text) : std::nullopt;
}

inline void WriteGzip(const kp::test::PathArg& path, std::string_view content) {
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string packed(deflateBound(&stream, static_cast<uLong>(content.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(packed.size() - stream.avail_out);
  deflateEnd(&stream);
  WriteFile(path, packed);
}

// What a directory holds: each name with its content (".gz" files
// decompressed, "<dir>" for a directory, "<fifo>" for a FIFO, "-> target"
// for a symbolic link).
inline std::map<std::string, std::string> Listing(const kp::test::PathArg& directory) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory.fs())) {
    const std::string name = kp::platform::FromFsPath(entry.path().filename());
    if (entry.is_symlink()) {
      entries[name] = "-> " + kp::platform::FromFsPath(fs::read_symlink(entry.path()));
    } else if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else if (entry.is_fifo()) {
      entries[name] = "<fifo>";
    } else if (name.ends_with(".gz")) {
      entries[name] = Gunzip(entry.path()).value_or("<not gzip>");
    } else {
      entries[name] = ReadFile(entry.path());
    }
  }
  return entries;
}

// The last `size` bytes of a file (of a big, sparse one too).
inline std::string Tail(const fs::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(-static_cast<std::streamoff>(size), std::ios::end);
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  return in ? text : std::string();
}

// A line of exactly `size` bytes, line feed included.
inline std::string Line(std::int64_t size, char fill = 'x') {
  std::string line(static_cast<std::size_t>(size - 1), fill);
  line.push_back('\n');
  return line;
}

// Sets TZ for the life of the object and makes the C library read it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) : env_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<kp::test::ScopedEnv> env_;
};

// Real files in a fresh directory and a clock the test sets.
class RotatingFileTest : public kp::test::TempDirTest {
 protected:
  // 2031-04-05T09:07:03.250 UTC; every reading of the clock adds step_.
  static std::int64_t StartMillis() {
    using namespace std::chrono;
    const auto start =
        sys_days(year(2031) / April / 5) + hours(9) + minutes(7) + seconds(3) + milliseconds(250);
    return duration_cast<milliseconds>(start.time_since_epoch()).count();
  }

  Clock TestClock() {
    return [this] {
      return std::chrono::system_clock::time_point(milliseconds(now_.fetch_add(step_)));
    };
  }

  std::unique_ptr<RotatingFile> MakeWriter(FileLogSettings settings) {
    return std::make_unique<RotatingFile>(std::move(settings), TestClock());
  }

  std::atomic<std::int64_t> now_{StartMillis()};
  std::int64_t step_ = 0;

  // Something other than a regular file at the log path and how the log
  // directory lists after a line (see Listing).
  struct ForeignEntry {
    const char* name;
    std::function<void()> make;
    std::map<std::string, std::string> listing;
  };
  // Whatever stands at `path` (in "logs") is never appended to, moved aside
  // or replaced: the line is dropped as on any write failure, and once a
  // regular file can be made there, the next line goes into it. A file in
  // "elsewhere" stands for what a link might lead to.
  void ExpectNeverWrittenOrMovedAside(const std::string& path,
                                      const std::vector<ForeignEntry>& cases) {
    for (const ForeignEntry& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(FsPath("logs"));
      fs::create_directories(FsPath("logs"));
      c.make();
      // A limit the line passes at once, so that a rotation is due as well.
      auto writer = MakeWriter({.Filename = path, .MaxSize = 1});
      writer->Write(Line(kMiB - 10));
      writer->Write("refused\n");
      EXPECT_EQ(Listing(Path("logs")), c.listing);
      EXPECT_EQ(Listing(Path("elsewhere")),
                (std::map<std::string, std::string>{{"notes.txt", "the user's own file"}}));
      if (fs::is_directory(fs::symlink_status(kp::platform::ToFsPath(path)))) {
        EXPECT_EQ(ReadFile(path + "/settings.ini"), "kept");
      }

      fs::remove_all(kp::platform::ToFsPath(path));
      writer->Write("kept\n");
      EXPECT_EQ(ReadFile(path), "kept\n");
    }
  }
};

// A log directory with backups of several ages, a compressed twin and
// entries that only look like backups.
class CleanUpTest : public RotatingFileTest {
 protected:
  void Populate(const fs::path& folder) {
    fs::create_directories(folder);
    WriteFile(folder / "packager.log", "live\n");
    WriteFile(folder / "packager-2031-04-04T09-07-03.250.log", "one day\n");
    WriteGzip(folder / "packager-2031-04-04T09-07-03.250.log.gz", "stale twin\n");
    WriteGzip(folder / "packager-2031-04-01T00-00-00.000.log.gz", "four days\n");
    WriteFile(folder / "packager-2031-03-20T00-00-00.000.log", "sixteen days\n");
    for (const std::string& name : kLookalikes) {
      WriteFile(folder / kp::platform::ToFsPath(name), "lookalike\n");
    }
    fs::create_directories(folder / "packager-2031-03-01T00-00-00.000.log");
  }

  std::map<std::string, std::string> Untouched() const {
    std::map<std::string, std::string> listing = {
        {"packager.log", "live\nnew\n"},
        {"packager-2031-04-04T09-07-03.250.log", "one day\n"},
        {"packager-2031-04-04T09-07-03.250.log.gz", "stale twin\n"},
        {"packager-2031-04-01T00-00-00.000.log.gz", "four days\n"},
        {"packager-2031-03-20T00-00-00.000.log", "sixteen days\n"},
        {"packager-2031-03-01T00-00-00.000.log", "<dir>"},
    };
    for (const std::string& name : kLookalikes) {
      listing[name] = "lookalike\n";
    }
    return listing;
  }

  // What spoils the compression of the newer of two backups: done to the
  // name its compressed twin would take, and what is left there afterwards.
  struct Spoiler {
    const char* name;
    std::function<void(const fs::path& target)> spoil;
    std::map<std::string, std::string> leftAtTarget;
  };
  // A backup whose compression fails stays as it is, and the clean-up goes
  // on to the next.
  void ExpectAFailedCompressionKeepsTheBackup(const std::vector<Spoiler>& cases) {
    const std::string newer = "packager-2031-04-04T00-00-00.000.log";
    const std::string older = "packager-2031-04-03T00-00-00.000.log";
    int index = 0;
    for (const Spoiler& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path folder = FsPath("case" + std::to_string(index++));
      WriteFile(folder / kp::platform::ToFsPath(newer), "newer\n");
      WriteFile(folder / kp::platform::ToFsPath(older), "older\n");
      c.spoil(folder / kp::platform::ToFsPath(newer + ".gz"));
      auto writer = MakeWriter(
          {.Filename = kp::platform::FromFsPath(folder / "packager.log"), .Compress = true});
      writer->Write("new\n");
      writer->WaitForCleanUp();

      std::map<std::string, std::string> expected = {
          {"packager.log", "new\n"},
          {newer, "newer\n"},
          {older + ".gz", "older\n"},
      };
      expected.insert(c.leftAtTarget.begin(), c.leftAtTarget.end());
      EXPECT_EQ(Listing(folder), expected);
    }
  }

  const std::vector<std::string> kLookalikes = {
      "other.txt",
      "packager-2031-13-01T00-00-00.000.log",  // no 13th month
      "packager-2031-02-30T00-00-00.000.log",  // no 30 February
      "packager-2031-03-01T00-00-00.00.log",   // two digits of milliseconds
      "packager-2031-03-01T00-00-00.000.txt",  // another extension
      "server-2031-03-01T00-00-00.000.log",    // another prefix
      "packager-2031-03-01T00:00:00.000.log",  // another layout
      "packager-2031-03-01T00-00-00.000.log.zip",
  };
};

}  // namespace kp::log::testing
