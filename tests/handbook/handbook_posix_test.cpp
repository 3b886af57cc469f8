#include "handbook/handbook.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/recording_runner.h"
#include "support/test_support.h"

namespace kp::handbook {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using Lines = std::vector<std::string>;

// A handbook makefile in the shape of the real one: run inside the source
// directory, it leaves its packed formats in ../Documentation/pack. The
// "pack-no-*" targets leave one format out; "none" leaves what is there.
constexpr const char* kMakefile = R"(OUT := ../Documentation/pack

pack: epub html pdf
pack-no-epub: html pdf
pack-no-html: epub pdf
pack-no-pdf: epub html

dir:
	mkdir -p $(OUT)
epub: dir
	printf 'epub book' > $(OUT)/book.epub
html: dir
	printf 'html book' > $(OUT)/book.zip
pdf: dir
	printf 'pdf book' > $(OUT)/book.pdf

broken:
	@echo 'the handbook does not build' >&2
	exit 3

none:

.PHONY: pack pack-no-epub pack-no-html pack-no-pdf dir epub html pdf broken none
)";

class HandbookTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    test::WriteFile(Path("clone/Handbook/Makefile"), kMakefile);
    config_.Make.ExecutableP = "make";
    config_.Handbook.Distribute = true;
    config_.Handbook.Build = {"pack",      "Handbook", "Documentation", "pack",
                              "book.epub", "book.zip", "book.pdf"};
    config_.Handbook.Pack = {"Documentation", true, true, true};
  }

  // Runs Pack with the real make, its output kept off the test's console.
  Status RunPack(const std::string& clone, const std::string& stage) {
    test::FdCapture out(STDOUT_FILENO);
    test::FdCapture err(STDERR_FILENO);
    return Pack(runner_, clone, stage, config_);
  }

  // The files in the handbook stage directory, sorted.
  Lines Staged() const {
    Lines names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Path("stage/Documentation"), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  config::Configuration config_;
  process::SystemRunner runner_{"KELTO_PACKAGER_REPOSITORY_PASSWORD"};
};

TEST_F(HandbookTest, BuildsAndStagesEveryFormat) {
  LogCapture log;
  ASSERT_OK(RunPack(Path("clone"), Path("stage"))) << log.Text();

  EXPECT_EQ(Staged(), (Lines{"book.epub", "book.pdf", "book.zip"}));
  EXPECT_EQ(test::ReadFile(Path("stage/Documentation/book.epub")), "epub book");
  EXPECT_EQ(test::ReadFile(Path("stage/Documentation/book.zip")), "html book");
  EXPECT_EQ(test::ReadFile(Path("stage/Documentation/book.pdf")), "pdf book");

  const std::string clone = Path("clone");
  const std::string source = Path("clone/Handbook");
  const std::string packed = Path("clone/Documentation/pack");
  const std::string staged = Path("stage/Documentation");
  const Lines expected = {
      "INFO Packing the handbook...",
      "INFO  - Clone Directory: " + clone,
      "INFO  - Handbook Source Directory: " + source,
      "INFO  - Handbook Output Directory: " + Path("clone/Documentation"),
      "INFO  - Handbook Output Packed Directory: " + packed,
      "INFO Building the handbook...",
      "INFO  - Make Target: pack",
      "INFO Invoking make...",
      "INFO  - Directory: " + source,
      "INFO  - Target: pack",
      "INFO Running...",
      "INFO  - Command: make",
      "INFO  - Arguments: [-C " + source + " -- pack]",
      "INFO Staging the packed handbook...",
      "INFO  - Stage Directory: " + Path("stage"),
      "INFO  - Handbook Stage Directory: " + staged,
      "INFO Creating '" + staged + "' directory...",
      "INFO Is packaging the EPUB handbook?",
      "INFO  - Included in the package: YES",
      "INFO Staging the EPUB handbook...",
      "INFO  - Built: " + packed + "/book.epub",
      "INFO  - Staged: " + staged + "/book.epub",
      "INFO Is packaging the HTML handbook?",
      "INFO  - Included in the package: YES",
      "INFO Staging the HTML handbook...",
      "INFO  - Built: " + packed + "/book.zip",
      "INFO  - Staged: " + staged + "/book.zip",
      "INFO Is packaging the PDF handbook?",
      "INFO  - Included in the package: YES",
      "INFO Staging the PDF handbook...",
      "INFO  - Built: " + packed + "/book.pdf",
      "INFO  - Staged: " + staged + "/book.pdf",
  };
  EXPECT_EQ(log.Lines(), expected);
}

TEST_F(HandbookTest, SwitchedOffFormatIsNeitherCopiedNorLookedFor) {
  struct Case {
    const char* name;
    bool config::HandbookPack::*pack;
    const char* target;  // builds every format but this one
    Lines staged;
  };
  const std::vector<Case> cases = {
      {"EPUB", &config::HandbookPack::Epub, "pack-no-epub", {"book.pdf", "book.zip"}},
      {"HTML", &config::HandbookPack::Html, "pack-no-html", {"book.epub", "book.pdf"}},
      {"PDF", &config::HandbookPack::Pdf, "pack-no-pdf", {"book.epub", "book.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("clone/Documentation"));
    fs::remove_all(Path("stage"));
    config_.Handbook.Pack = {"Documentation", true, true, true};
    config_.Handbook.Pack.*c.pack = false;
    config_.Handbook.Build.MakeTarget = c.target;

    LogCapture log;
    ASSERT_OK(RunPack(Path("clone"), Path("stage"))) << log.Text();
    EXPECT_EQ(Staged(), c.staged);
    const Lines lines = log.Lines();
    const auto question = std::find(lines.begin(), lines.end(),
                                    std::string("INFO Is packaging the ") + c.name + " handbook?");
    ASSERT_NE(question, lines.end());
    ASSERT_NE(question + 1, lines.end());
    EXPECT_EQ(question[1], "INFO  - Included in the package: NO");
    EXPECT_FALSE(log.Contains(std::string("Staging the ") + c.name + " handbook..."));
  }
}

TEST_F(HandbookTest, AllSwitchesOffStillBuildsAndCreatesAnEmptyDirectory) {
  config_.Handbook.Pack = {"Documentation", false, false, false};
  LogCapture log;
  ASSERT_OK(RunPack(Path("clone"), Path("stage"))) << log.Text();

  EXPECT_TRUE(fs::exists(Path("clone/Documentation/pack/book.pdf")));  // make ran
  EXPECT_TRUE(fs::is_directory(Path("stage/Documentation")));
  EXPECT_EQ(Staged(), Lines{});
  const Lines lines = log.Lines();
  const Lines tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail,
            (Lines{"INFO Is packaging the EPUB handbook?", "INFO  - Included in the package: NO",
                   "INFO Is packaging the HTML handbook?", "INFO  - Included in the package: NO",
                   "INFO Is packaging the PDF handbook?", "INFO  - Included in the package: NO"}));
}

TEST_F(HandbookTest, MissingEpubStopsBeforeTheOtherFormats) {
  config_.Handbook.Build.MakeTarget = "pack-no-epub";
  LogCapture log;
  const Status status = RunPack(Path("clone"), Path("stage"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Failed to stage the EPUB handbook!");

  const std::string built = Path("clone/Documentation/pack/book.epub");
  const std::string staged = Path("stage/Documentation/book.epub");
  Lines errors;
  for (const std::string& line : log.Lines()) {
    if (line.rfind("ERROR ", 0) == 0) {
      errors.push_back(line);
    }
  }
  ASSERT_EQ(errors.size(), 3u) << log.Text();
  EXPECT_NE(errors[0].find(built), std::string::npos);  // the system's cause
  EXPECT_NE(errors[0].find("No such file or directory"), std::string::npos);
  EXPECT_EQ(errors[1], "ERROR Failed to open the file '" + built + "'!");
  EXPECT_EQ(errors[2],
            "ERROR Failed to stage the handbook from '" + built + "' to '" + staged + "'!");
  EXPECT_FALSE(log.Contains("the HTML handbook"));
  EXPECT_FALSE(log.Contains("the PDF handbook"));
  EXPECT_EQ(Staged(), Lines{});
}

TEST_F(HandbookTest, FailingTargetStopsBeforeStaging) {
  config_.Handbook.Build.MakeTarget = "broken";
  LogCapture log;
  const Status status = RunPack(Path("clone"), Path("stage"));
  ASSERT_FALSE(status.ok());
  const std::string source = Path("clone/Handbook");
  EXPECT_EQ(status.error().message(), "Failed to pack the handbook '" + source + "'!");
  const Lines lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"ERROR exit status 2", "ERROR Failed to run 'make'!",
                   "ERROR Failed to invoke the make target 'broken' inside '" + source + "'!"}));
  EXPECT_FALSE(fs::exists(Path("stage")));
}

TEST_F(HandbookTest, OverwritesAFileAlreadyStaged) {
  test::WriteFile(Path("stage/Documentation/book.pdf"), "an older and much longer handbook");
  LogCapture log;
  ASSERT_OK(RunPack(Path("clone"), Path("stage"))) << log.Text();
  EXPECT_EQ(test::ReadFile(Path("stage/Documentation/book.pdf")), "pdf book");
}

TEST_F(HandbookTest, DirectoriesAreJoinedClean) {
  config_.Handbook.Build.SourceDirectory = "./Handbook/";
  config_.Handbook.Build.OutputDirectory = "Handbook/../Documentation";
  config_.Handbook.Pack = {"Docs//", false, false, false};
  test::RecordingRunner runner;
  LogCapture log;
  ASSERT_OK(Pack(runner, Path("clone/"), Path("stage/."), config_)) << log.Text();
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].args, (Lines{"-C", Path("clone/Handbook"), "--", "pack"}));
  EXPECT_TRUE(log.Contains(" - Clone Directory: " + Path("clone/") + "\n"));
  EXPECT_TRUE(log.Contains(
      " - Handbook Output Packed Directory: " + Path("clone/Documentation/pack") + "\n"));
  EXPECT_TRUE(log.Contains(" - Handbook Stage Directory: " + Path("stage/Docs") + "\n"));
  EXPECT_TRUE(fs::is_directory(Path("stage/Docs")));
}

TEST_F(HandbookTest, StageDirectoryThatCannotBeCreated) {
  test::WriteFile(Path("stage/Documentation"), "a file in the way");
  LogCapture log;
  const Status status = RunPack(Path("clone"), Path("stage"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "Failed to create the handbook stage directory '" + Path("stage/Documentation") + "'!");
  EXPECT_EQ(log.Lines().back(),
            "ERROR Failed to create the directory '" + Path("stage/Documentation") + "'!");
  EXPECT_FALSE(log.Contains("Is packaging"));
}

// The handbook reads only from the clone and writes only into the stage,
// links followed: a link (in the repository, or staged from it) that leads
// elsewhere fails the handbook, naming where it leads, and nothing outside
// is read into the archive or written over. A file copied onto itself
// (clone and stage one directory) would be emptied: refused too.
TEST_F(HandbookTest, LinksOutOfTheCloneOrTheStageAndCopiesOntoItselfFail) {
  const std::string clone = Path("clone");
  const std::string stage = Path("stage");
  const std::string packed = Path("clone/Documentation/pack");
  const std::string staged = Path("stage/Documentation");
  test::WriteFile(Path("outside/secret.epub"), "not for the archive");
  test::WriteFile(Path("outside/victim.epub"), "the user's own file");
  test::WriteFile(Path("outside/docs/pack/book.epub"), "not for the archive");
  const std::string outside = fs::canonical(Path("outside")).string();
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::string stageDirectory;  // Pack's stage directory
    std::vector<std::string> errors;
    std::string failure;
  } cases[] = {
      {"a built file that is a link out of the clone",
       [&] {
         fs::create_directories(packed);
         fs::create_symlink(Path("outside/secret.epub"), packed + "/book.epub");
       },
       stage,
       {"ERROR built file " + packed + "/book.epub leads to " + outside + "/secret.epub, outside " +
            clone,
        "ERROR Failed to stage the handbook from '" + packed + "/book.epub' to '" + staged +
            "/book.epub'!"},
       "Failed to stage the EPUB handbook!"},
      {"an output directory that is a link out of the clone",
       [&] { fs::create_symlink(Path("outside/docs"), Path("clone/Documentation")); },
       stage,
       {"ERROR built file " + packed + "/book.epub leads to " + outside +
            "/docs/pack/book.epub, outside " + clone,
        "ERROR Failed to stage the handbook from '" + packed + "/book.epub' to '" + staged +
            "/book.epub'!"},
       "Failed to stage the EPUB handbook!"},
      {"a staged file that is a link out of the stage",
       [&] {
         fs::create_directories(packed);
         test::WriteFile(packed + "/book.epub", "epub book");
         fs::create_directories(staged);
         fs::create_symlink(Path("outside/victim.epub"), staged + "/book.epub");
       },
       stage,
       {"ERROR staged file " + staged + "/book.epub leads to " + outside +
            "/victim.epub, outside " + stage,
        "ERROR Failed to stage the handbook from '" + packed + "/book.epub' to '" + staged +
            "/book.epub'!"},
       "Failed to stage the EPUB handbook!"},
      {"a handbook stage directory that is a link out of the stage",
       [&] {
         fs::create_directories(stage);
         fs::create_symlink(Path("outside"), staged);
       },
       stage,
       {"ERROR handbook stage directory " + staged + " leads to " + outside + ", outside " + stage},
       "Failed to create the handbook stage directory '" + staged + "'!"},
      {"the clone as its own stage, the packed file copied onto itself",
       [&] {
         config_.Handbook.Build.OutputPackedDirectory = ".";
         fs::create_directories(Path("clone/Documentation"));
         test::WriteFile(Path("clone/Documentation/book.epub"), "epub book");
       },
       clone,
       {"ERROR copy " + Path("clone/Documentation/book.epub") + " to " +
            Path("clone/Documentation/book.epub") + ": they are the same file",
        "ERROR Failed to stage the handbook from '" + Path("clone/Documentation/book.epub") +
            "' to '" + Path("clone/Documentation/book.epub") + "'!"},
       "Failed to stage the EPUB handbook!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("clone/Documentation"));
    fs::remove_all(stage);
    config_.Handbook.Build.MakeTarget = "none";
    config_.Handbook.Build.OutputPackedDirectory = "pack";
    c.prepare();
    LogCapture log;
    Status status;
    {
      test::FdCapture out(STDOUT_FILENO);  // make's own lines
      status = Pack(runner_, clone, c.stageDirectory, config_);
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.failure);
    const Lines lines = log.Lines();
    ASSERT_GE(lines.size(), c.errors.size());
    EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(c.errors.size()), lines.end()),
              c.errors);
    EXPECT_EQ(test::ReadFile(Path("outside/victim.epub")), "the user's own file");
    EXPECT_EQ(test::ReadFile(Path("clone/Documentation/book.epub")),
              c.stageDirectory == clone ? "epub book" : "");
    EXPECT_FALSE(fs::exists(Path("outside/book.epub")));
    EXPECT_FALSE(fs::exists(stage + "/Documentation/book.epub") &&
                 test::ReadFile(stage + "/Documentation/book.epub") == "not for the archive");
  }
}

// Links that stay inside the clone and the stage are followed as before.
TEST_F(HandbookTest, LinksInsideTheCloneAndTheStageAreFollowed) {
  test::WriteFile(Path("clone/Handbook/book.epub"), "epub from the sources");
  fs::create_directories(Path("clone/Documentation/pack"));
  fs::create_symlink("../../Handbook/book.epub", Path("clone/Documentation/pack/book.epub"));
  fs::create_directories(Path("stage/Docs"));
  fs::create_symlink("Docs", Path("stage/Documentation"));
  config_.Handbook.Build.MakeTarget = "none";
  config_.Handbook.Pack = {"Documentation", true, false, false};
  LogCapture log;
  ASSERT_OK(RunPack(Path("clone"), Path("stage"))) << log.Text();
  EXPECT_EQ(test::ReadFile(Path("stage/Docs/book.epub")), "epub from the sources");
}

}  // namespace
}  // namespace kp::handbook
