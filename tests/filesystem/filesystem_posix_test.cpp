#include "filesystem/filesystem.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace kp::filesystem {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::ReadFile;
using test::WriteFile;

class FilesystemTest : public test::TempDirTest {};

TEST_F(FilesystemTest, CreateDirectories) {
  struct Case {
    const char* name;
    std::string path;
    bool ok;
  };
  WriteFile(Path("file"), "x");
  fs::create_directories(Path("exists"));
  const Case cases[] = {
      {"nested parents", Path("new/a/b"), true},
      {"existing directory", Path("exists"), true},
      {"existing file", Path("file"), false},
      {"below a file", Path("file/sub"), false},
      {"empty path", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const Status status = CreateDirectories(c.path);
    EXPECT_EQ(status.ok(), c.ok);
    EXPECT_EQ(log.Lines().front(), "INFO Creating '" + c.path + "' directory...");
    if (c.ok) {
      EXPECT_TRUE(fs::is_directory(c.path));
    } else {
      EXPECT_EQ(status.error().message(), "Failed to create the directory '" + c.path + "'!");
      ASSERT_EQ(log.Lines().size(), 2u);
      EXPECT_EQ(log.Lines()[1].rfind("ERROR mkdir ", 0), 0u);
    }
  }
}

TEST_F(FilesystemTest, CreateDirectoryHonoursTheCreationMask) {
  const mode_t old = ::umask(027);
  ASSERT_OK(CreateDirectories(Path("masked/inner")));
  ::umask(old);
  EXPECT_EQ(fs::status(Path("masked")).permissions(), static_cast<fs::perms>(0750));
  EXPECT_EQ(fs::status(Path("masked/inner")).permissions(), static_cast<fs::perms>(0750));
}

TEST_F(FilesystemTest, RemoveTree) {
  WriteFile(Path("tree/a/b.txt"), "x");
  WriteFile(Path("single.txt"), "x");
  fs::create_directories(Path("dot"));
  struct Case {
    const char* name;
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"a tree", Path("tree"), true},
      {"a single file", Path("single.txt"), true},
      {"missing", Path("missing"), true},
      {"empty path", "", true},
      {"last element is a dot", Path("dot/."), false},
      {"dot alone", ".", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const Status status = RemoveTree(c.path);
    EXPECT_EQ(log.Lines().front(), "INFO Removing '" + c.path + "' directory...");
    EXPECT_EQ(status.ok(), c.ok);
    if (c.ok) {
      EXPECT_FALSE(!c.path.empty() && fs::exists(c.path));
    } else {
      EXPECT_EQ(status.error().message(), "Failed to remove the directory '" + c.path + "'!");
    }
  }
  EXPECT_TRUE(fs::exists(Path("dot")));
}

TEST_F(FilesystemTest, NeverRemovesTheRootOrTheHomeDirectory) {
  const std::string home = Path("home");
  WriteFile(Path("home/precious.txt"), "keep");
  fs::create_symlink(home, Path("link-to-home"));
  test::ScopedEnv env("HOME", home);
  for (const std::string& path : {std::string("/"), home, home + "/", Path("home/sub/.."),
                                  Path("link-to-home"), std::string("/tmp/..")}) {
    SCOPED_TRACE(path);
    LogCapture log;
    const Status removed = RemoveTree(path);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message(), "Failed to remove the directory '" + path + "'!");
    EXPECT_TRUE(log.Contains("ERROR"));
  }
  EXPECT_EQ(ReadFile(Path("home/precious.txt")), "keep");
}

// A work directory set to a directory above the home directory by mistake
// would take the home directory with it.
TEST_F(FilesystemTest, NeverRemovesADirectoryThatHoldsTheHomeDirectory) {
  WriteFile(Path("users/me/precious.txt"), "keep");
  WriteFile(Path("users/other/work.txt"), "work");
  test::ScopedEnv env("HOME", Path("users/me"));
  for (const std::string& path : {Path("users"), dir().string(), Path("users/other/..")}) {
    SCOPED_TRACE(path);
    LogCapture log;
    const Status removed = RemoveTree(path);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message(), "Failed to remove the directory '" + path + "'!");
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "INFO Removing '" + path + "' directory...",
                  "ERROR remove " + path + ": refusing to remove it, it holds the home directory",
              }));
  }
  EXPECT_EQ(ReadFile(Path("users/me/precious.txt")), "keep");
  // Beside or below the home directory, removal goes on as ever.
  EXPECT_OK(RemoveTree(Path("users/other")));
  EXPECT_OK(RemoveTree(Path("users/me/sub")));
  EXPECT_FALSE(fs::exists(Path("users/other")));
}

TEST_F(FilesystemTest, RemoveFile) {
  WriteFile(Path("file.zip"), "x");
  fs::create_directories(Path("empty-dir"));
  WriteFile(Path("full-dir/x"), "x");
  struct Case {
    const char* name;
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"a file", Path("file.zip"), true},
      {"an empty directory", Path("empty-dir"), true},
      {"missing", Path("missing.zip"), false},
      {"a directory with content", Path("full-dir"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const Status status = RemoveFile(c.path);
    EXPECT_EQ(log.Lines().front(), "INFO Removing '" + c.path + "' file...");
    EXPECT_EQ(status.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(status.error().message(), "Failed to remove the file '" + c.path + "'!");
      ASSERT_EQ(log.Lines().size(), 2u);
      EXPECT_EQ(log.Lines()[1].rfind("ERROR remove " + c.path + ": ", 0), 0u) << log.Lines()[1];
    } else {
      EXPECT_FALSE(fs::exists(c.path));
    }
  }
}

TEST_F(FilesystemTest, CopyFileCopiesContentOnly) {
  struct Case {
    const char* name;
    std::string source;
    std::string existingTarget;
  };
  const Case cases[] = {
      {"onto a longer target", "short", std::string(5000, 'L')},
      {"empty source", "", ""},
      {"large source", std::string(3 * 1024 * 1024 + 17, 'q'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("src.bin"), c.source);
    fs::remove(Path("dst.bin"));
    if (!c.existingTarget.empty()) {
      WriteFile(Path("dst.bin"), c.existingTarget);
    }
    fs::permissions(Path("src.bin"), static_cast<fs::perms>(0400));
    LogCapture log;
    ASSERT_OK(CopyFileContent(Path("src.bin"), Path("dst.bin")));
    EXPECT_EQ(ReadFile(Path("dst.bin")), c.source);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_NE(fs::status(Path("dst.bin")).permissions(), static_cast<fs::perms>(0400));
    fs::permissions(Path("src.bin"), static_cast<fs::perms>(0600));
  }
}

TEST_F(FilesystemTest, CopyFileFailures) {
  WriteFile(Path("src.txt"), "x");
  struct Case {
    const char* name;
    std::string source;
    std::string target;
    std::string message;
  };
  const Case cases[] = {
      {"missing source", Path("missing.txt"), Path("dst.txt"),
       "Failed to open the file '" + Path("missing.txt") + "'!"},
      {"target directory missing", Path("src.txt"), Path("nowhere/dst.txt"),
       "Failed to create the file '" + Path("nowhere/dst.txt") + "'!"},
      {"source is a directory", dir().string(), Path("dst2.txt"),
       "Failed to copy the file '" + dir().string() + "' to '" + Path("dst2.txt") + "'!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const Status status = CopyFileContent(c.source, c.target);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.message);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].rfind("ERROR ", 0), 0u);
  }
}

}  // namespace
}  // namespace kp::filesystem
