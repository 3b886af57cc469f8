#include "filesystem/work_directory.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "support/test_support.h"

namespace kp::filesystem {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::ReadFile;
using test::WriteFile;

constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4242;
constexpr const char* kMarker = ".kelto-packager-work";

class Silent final : public log::LineWriter {
 public:
  void Write(std::string_view) override {}
};

class WorkDirectoryTest : public test::TempDirTest {
 protected:
  static fs::perms Mode(const std::string& path) {
    return fs::status(path).permissions() & fs::perms::mask;
  }
  static bool Marked(const std::string& path) {
    return fs::is_regular_file(fs::symlink_status(path + "/" + kMarker));
  }
  static std::string Refusal(const std::string& path, const std::string& setting,
                             const std::string& reason) {
    return "The work directory '" + path + "' (" + setting + ") " + reason + "!";
  }
};

// Only a missing, an empty or a marked directory becomes a work directory;
// whatever else a directory holds is somebody's and stays as it is.
TEST_F(WorkDirectoryTest, OnlyAMissingAnEmptyOrAMarkedDirectoryIsClaimed) {
  struct Case {
    const char* name;
    std::function<std::string()> fixture;  // gives the work directory
    std::optional<std::string> refusal;    // the reason, when refused
    std::vector<std::string> kept;         // files that must stay as they are
  };
  const Case cases[] = {
      {"missing, with missing parents", [&] { return Path("new/a/work"); }, std::nullopt, {}},
      {"empty",
       [&] {
         fs::create_directories(Path("empty"));
         fs::permissions(Path("empty"), static_cast<fs::perms>(0755));
         return Path("empty");
       },
       std::nullopt,
       {}},
      {"made by this program, with content",
       [&] {
         WriteFile(Path("ours/") + kMarker, "");
         WriteFile(Path("ours/ue5.3/leftover.txt"), "x");
         return Path("ours");
       },
       std::nullopt,
       {"ours/ue5.3/leftover.txt"}},
      {"a settings directory such as ~/.config",
       [&] {
         WriteFile(Path("home/.config/editor/settings.ini"), "keep");
         WriteFile(Path("home/.config/kelto-packager/credentials.json"), "{}");
         return Path("home/.config");
       },
       "is not empty and was not made by this program (it holds no '.kelto-packager-work' "
       "file); empty or remove it yourself, or set Archive.Directory to another directory",
       {"home/.config/editor/settings.ini", "home/.config/kelto-packager/credentials.json"}},
      {"left with content by a version that did not mark it",
       [&] {
         WriteFile(Path("old/ue5.3/Quarrystone.uplugin"), "{}");
         return Path("old");
       },
       "is not empty and was not made by this program (it holds no '.kelto-packager-work' "
       "file); empty or remove it yourself, or set Archive.Directory to another directory",
       {"old/ue5.3/Quarrystone.uplugin"}},
      {"a link to somebody's directory",
       [&] {
         WriteFile(Path("documents/thesis.txt"), "keep");
         fs::create_directory_symlink(Path("documents"), Path("link"));
         return Path("link");
       },
       "is not empty and was not made by this program (it holds no '.kelto-packager-work' "
       "file); empty or remove it yourself, or set Archive.Directory to another directory",
       {"documents/thesis.txt"}},
      {"a file",
       [&] {
         WriteFile(Path("file"), "keep");
         return Path("file");
       },
       "is not a directory",
       {"file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.fixture();
    std::vector<std::string> before;
    for (const std::string& kept : c.kept) {
      before.push_back(ReadFile(Path(kept)));
    }
    LogCapture log;
    {
      Result<ClaimedWorkDirectories> claimed = ClaimWorkDirectories({{"Archive.Directory", path}});
      if (c.refusal) {
        ASSERT_FALSE(claimed.ok());
        EXPECT_EQ(claimed.error().message(), Refusal(path, "Archive.Directory", *c.refusal));
        EXPECT_FALSE(Marked(path));
      } else {
        ASSERT_TRUE(claimed.ok()) << claimed.error().message();
        EXPECT_TRUE(Marked(path));
        EXPECT_NE(ReadFile(path + "/" + kMarker).find("work directory of kelto-packager"),
                  std::string::npos);
      }
    }
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(ReadFile(Path(c.kept[i])), before[i]) << c.kept[i];
    }
    EXPECT_EQ(log.Lines()[0], "INFO Preparing the work directories...");
    EXPECT_EQ(log.Lines()[1], "INFO  - Archive.Directory: " + path);
  }
  // What the claim made or took over is private, the parents it made too.
  EXPECT_EQ(Mode(Path("new/a/work")), static_cast<fs::perms>(0700));
  EXPECT_EQ(Mode(Path("empty")), static_cast<fs::perms>(0700));
  EXPECT_EQ(Mode(Path("new")), static_cast<fs::perms>(0700));
  EXPECT_EQ(Mode(Path("new/a")), static_cast<fs::perms>(0700));
}

TEST_F(WorkDirectoryTest, NothingIsCreatedOrMarkedWhenAnyDirectoryIsRefused) {
  WriteFile(Path("settings/app.ini"), "keep");
  fs::create_directories(Path("empty"));
  const Result<ClaimedWorkDirectories> claimed =
      ClaimWorkDirectories({{"Archive.Directory", Path("missing")},
                            {"Git.CloneDirectory", Path("empty")},
                            {"Rsync.DestinationDirectory", Path("settings")}});
  ASSERT_FALSE(claimed.ok());
  EXPECT_NE(
      claimed.error().message().find("'" + Path("settings") + "' (Rsync.DestinationDirectory)"),
      std::string::npos);
  EXPECT_FALSE(fs::exists(Path("missing")));
  EXPECT_FALSE(Marked(Path("empty")));
  EXPECT_EQ(ReadFile(Path("settings/app.ini")), "keep");
}

// Another user who can write where the work lies could swap in files of
// theirs, and they would be shipped. Needs the administrator, to give the
// fixture's directories to another user.
TEST_F(WorkDirectoryTest, ADirectoryAnotherUserCouldChangeIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "handing directories to another user needs the administrator";
  }
  const auto give = [](const std::string& path, uid_t user, gid_t group, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
    if (!fs::is_symlink(path)) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
  };
  struct Case {
    const char* name;
    std::function<void()> fixture;
    std::string work;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"a parent made first by another user, as /tmp/kelto-packager can be",
       [&] {
         fs::create_directories(Path("shared/kelto-packager"));
         give(Path("shared"), 0, 0, 01777);
         give(Path("shared/kelto-packager"), kOtherUser, kOtherGroup, 0755);
       },
       Path("shared/kelto-packager/archive"),
       "is not private: '" + Path("shared/kelto-packager") +
           "' belongs to another user (user id 4242)"},
      {"the same, open to all with the sticky bit",
       [&] {
         fs::create_directories(Path("sticky/kelto-packager"));
         give(Path("sticky/kelto-packager"), kOtherUser, kOtherGroup, 01777);
       },
       Path("sticky/kelto-packager/archive"),
       "is not private: '" + Path("sticky/kelto-packager") +
           "' belongs to another user (user id 4242)"},
      {"a parent that every user may write to",
       [&] {
         fs::create_directories(Path("open"));
         give(Path("open"), 0, 0, 0777);
       },
       Path("open/archive"),
       "is not private: '" + Path("open") + "' may be written by other users"},
      {"a parent that another group may write to",
       [&] {
         fs::create_directories(Path("group"));
         give(Path("group"), 0, kOtherGroup, 0775);
       },
       Path("group/archive"),
       "is not private: '" + Path("group") + "' may be written by other users"},
      {"a parent open to all with the sticky bit, like /tmp",
       [&] {
         fs::create_directories(Path("tmp"));
         give(Path("tmp"), 0, 0, 01777);
       },
       Path("tmp/archive"), std::nullopt},
      {"the directory itself owned by another user",
       [&] {
         fs::create_directories(Path("theirs"));
         give(Path("theirs"), kOtherUser, kOtherGroup, 0700);
       },
       Path("theirs"),
       "is not private: '" + Path("theirs") + "' belongs to another user (user id 4242)"},
      {"the directory itself open to all, even with the sticky bit",
       [&] {
         fs::create_directories(Path("public"));
         give(Path("public"), 0, 0, 01777);
       },
       Path("public"), "is not private: '" + Path("public") + "' may be written by other users"},
      {"a link on the way that another user owns",
       [&] {
         fs::create_directories(Path("real"));
         fs::create_directory_symlink(Path("real"), Path("swappable"));
         give(Path("swappable"), kOtherUser, kOtherGroup, 0);
       },
       Path("swappable/archive"),
       "is not private: '" + Path("swappable") +
           "' is a link that belongs to another user (user id 4242)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fixture();
    LogCapture log;
    const Result<ClaimedWorkDirectories> claimed =
        ClaimWorkDirectories({{"Archive.Directory", c.work}});
    if (c.refusal) {
      ASSERT_FALSE(claimed.ok());
      EXPECT_EQ(claimed.error().message(), Refusal(c.work, "Archive.Directory", *c.refusal));
      EXPECT_FALSE(Marked(c.work));
    } else {
      ASSERT_TRUE(claimed.ok()) << claimed.error().message();
      EXPECT_TRUE(Marked(c.work));
    }
  }
}

// An ordinary user's own group may hold other users too (a shared primary
// group, a project folder's group): group write lets them swap the work
// directory as well. Each case is asked by a child process that has become
// such a user, since the administrator's own group is special.
TEST_F(WorkDirectoryTest, ADirectoryThatOurOwnGroupMayWriteToIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "becoming an ordinary user with a group of its own needs the administrator";
  }
  constexpr uid_t kUser = 4343;
  constexpr gid_t kUserGroup = 4343;
  // The ordinary user must be able to walk to the fixture.
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  const auto give = [](const std::string& path, uid_t user, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), user, kUserGroup), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  };
  // What ClaimWorkDirectories answers that user: empty when it claims.
  const auto claimAsUser = [](const std::string& work) {
    std::array<int, 2> pipe{};
    EXPECT_EQ(::pipe(pipe.data()), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      log::SetConsoleOutput(std::make_shared<Silent>());
      const gid_t groups[] = {kUserGroup};
      std::string answer = "could not become the user";
      if (::setgroups(1, groups) == 0 && ::setgid(kUserGroup) == 0 && ::setuid(kUser) == 0) {
        const Result<ClaimedWorkDirectories> claimed =
            ClaimWorkDirectories({{"Archive.Directory", work}});
        answer = claimed.ok() ? "" : claimed.error().message();
      }
      const ssize_t written = ::write(pipe[1], answer.data(), answer.size());
      ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string answer;
    std::array<char, 512> buffer{};
    for (ssize_t n; (n = ::read(pipe[0], buffer.data(), buffer.size())) > 0;) {
      answer.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return answer;
  };
  const struct {
    const char* name;
    std::function<void()> fixture;
    std::string work;
    std::string refusal;  // empty: claimed
  } cases[] = {
      {"a parent of the user's that the user's group may write to",
       [&] { give(Path("mine"), kUser, 0775); }, Path("mine/archive"),
       "is not private: '" + Path("mine") + "' may be written by other users"},
      {"a parent of the administrator's that the user's group may write to",
       [&] { give(Path("project"), 0, 02775); }, Path("project/archive"),
       "is not private: '" + Path("project") + "' may be written by other users"},
      {"the directory itself, even with the sticky bit",
       [&] { give(Path("itself"), kUser, 01770); }, Path("itself"),
       "is not private: '" + Path("itself") + "' may be written by other users"},
      {"a parent with the sticky bit, where nobody can take the directory away",
       [&] { give(Path("sticky"), kUser, 01775); }, Path("sticky/archive"), ""},
      {"a parent the group may only read", [&] { give(Path("readable"), kUser, 0755); },
       Path("readable/archive"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fixture();
    const std::string answer = claimAsUser(c.work);
    if (c.refusal.empty()) {
      EXPECT_EQ(answer, "");
      EXPECT_TRUE(Marked(c.work));
    } else {
      EXPECT_EQ(answer, Refusal(c.work, "Archive.Directory", c.refusal));
      EXPECT_FALSE(fs::exists(c.work + "/" + kMarker));
    }
  }
}

// Windows finds a file whatever the letter case, and drops the dots and
// blanks at the end of a name.
TEST(WorkDirectoryMarkerTest, NamesTheMarkerUnderEachSystemsRules) {
  const struct {
    const char* name;
    bool posix;
    bool windows;
  } cases[] = {
      {".kelto-packager-work", true, true},
      {".KELTO-Packager-Work", false, true},
      {".kelto-packager-work. .", false, true},
      {".kelto-packager-work.zip", false, false},
      {"kelto-packager-work", false, false},
      {".kelto-packager-work-", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NamesWorkDirectoryMarker(c.name, false), c.posix);
    EXPECT_EQ(NamesWorkDirectoryMarker(c.name, true), c.windows);
  }
}

TEST_F(WorkDirectoryTest, DirectoriesThatOverlapAreRefused) {
  fs::create_directories(Path("real"));
  fs::create_directory_symlink(Path("real"), Path("alias"));
  const struct {
    const char* name;
    std::string archive;
    std::string stage;
  } cases[] = {
      {"the same directory", Path("work"), Path("work/")},
      {"one inside the other", Path("work"), Path("work/stage")},
      {"one the other's parent", Path("work/archive"), Path("work")},
      {"the same through a link", Path("real/x"), Path("alias/x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ClaimedWorkDirectories> claimed = ClaimWorkDirectories(
        {{"Archive.Directory", c.archive}, {"Rsync.DestinationDirectory", c.stage}});
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(claimed.error().message(),
              "The work directories '" + c.archive + "' (Archive.Directory) and '" + c.stage +
                  "' (Rsync.DestinationDirectory) overlap; give each one of its own!");
    EXPECT_FALSE(fs::exists(c.archive));
  }
}

// One run at a time per directory: the lock of a run in another process
// refuses a claim of the same directory (naming that process) but not of
// another one, and goes with the process however it ends.
TEST_F(WorkDirectoryTest, ADirectoryInUseByAnotherRunIsRefusedUntilThatRunEnds) {
  std::array<int, 2> ready{};
  std::array<int, 2> hold{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  ASSERT_EQ(::pipe(hold.data()), 0);
  std::fflush(nullptr);
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    log::SetConsoleOutput(std::make_shared<Silent>());
    Result<ClaimedWorkDirectories> claimed =
        ClaimWorkDirectories({{"Git.CloneDirectory", Path("shared")}});
    const char status = claimed.ok() ? 'y' : 'n';
    (void)::write(ready[1], &status, 1);
    char wait = 0;
    (void)::read(hold[0], &wait, 1);  // until killed
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');

  {
    const Result<ClaimedWorkDirectories> same = ClaimWorkDirectories(
        {{"Archive.Directory", Path("archive")}, {"Git.CloneDirectory", Path("shared")}});
    ASSERT_FALSE(same.ok());
    EXPECT_EQ(same.error().message(),
              Refusal(Path("shared"), "Git.CloneDirectory",
                      "is in use by another run (process " + std::to_string(other) + ")"));
  }
  {
    const Result<ClaimedWorkDirectories> disjoint =
        ClaimWorkDirectories({{"Git.CloneDirectory", Path("mine")}});
    EXPECT_TRUE(disjoint.ok()) << disjoint.error().message();
  }

  // A run that crashed leaves its mark but no lock.
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]);
  ::close(hold[1]);
  const Result<ClaimedWorkDirectories> after =
      ClaimWorkDirectories({{"Git.CloneDirectory", Path("shared")}});
  EXPECT_TRUE(after.ok()) << after.error().message();
}

TEST_F(WorkDirectoryTest, CleanUpRemovesEverythingButTheMarker) {
  {
    const Result<ClaimedWorkDirectories> claimed =
        ClaimWorkDirectories({{"Rsync.DestinationDirectory", Path("stage")}});
    ASSERT_TRUE(claimed.ok()) << claimed.error().message();
  }
  WriteFile(Path("stage/ue5.3/Source/a.cpp"), "x");
  WriteFile(Path("stage/b.zip"), "x");
  fs::create_symlink("/etc/hostname", Path("stage/link"));
  LogCapture log;
  ASSERT_OK(CleanUpWorkDirectory(Path("stage")));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Path("stage"))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{kMarker});
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "INFO Cleaning up '" + Path("stage") + "' directory...",
                             "INFO Removing '" + Path("stage/b.zip") + "' directory...",
                             "INFO Removing '" + Path("stage/link") + "' directory...",
                             "INFO Removing '" + Path("stage/ue5.3") + "' directory...",
                         }));
  EXPECT_TRUE(fs::exists("/etc/hostname"));
}

TEST_F(WorkDirectoryTest, RemoveEmptyParentsStopsAtTheFirstThatIsNotEmpty) {
  fs::create_directories(Path("repo/release"));
  fs::create_directories(Path("repo/team/a/b"));
  WriteFile(Path("repo/team/keep.txt"), "x");
  ASSERT_OK(RemoveEmptyParents(Path("repo"), "release/5.3"));
  ASSERT_OK(RemoveEmptyParents(Path("repo"), "team/a/b/c"));
  ASSERT_OK(RemoveEmptyParents(Path("repo"), "plain"));
  EXPECT_FALSE(fs::exists(Path("repo/release")));
  EXPECT_FALSE(fs::exists(Path("repo/team/a")));
  EXPECT_TRUE(fs::exists(Path("repo/team/keep.txt")));
  EXPECT_TRUE(fs::is_directory(Path("repo")));
}

}  // namespace
}  // namespace kp::filesystem
