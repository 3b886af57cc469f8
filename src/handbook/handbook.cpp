#include "handbook/handbook.h"

#include "base/format.h"
#include "filesystem/filesystem.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "make/make.h"
#include "platform/resolve.h"

namespace kp::handbook {

namespace {

// Where `path` leads, links followed, when that lies inside `base` (the
// clone or the stage); fails otherwise. The handbook never reads a file from
// elsewhere into the archive, nor writes one elsewhere.
Result<std::string> resolveInside(const std::string& path, const std::string& base,
                                  const char* what) {
  Result<std::string> realBase = platform::ResolvePath(base, true);
  if (!realBase) {
    return realBase.error();
  }
  Result<std::string> real = platform::ResolvePath(path, true);
  if (!real) {
    return real.error();
  }
  if (!platform::IsWithin(*realBase, *real)) {
    return Error(Format("%s %s leads to %s, outside %s", what, path, *real, base));
  }
  return real;
}

// Copies one built format into the stage when its switch is on; a format
// that is switched off is not looked at. The built file must come from the
// clone and the staged one go into the stage, links followed, and the two
// must not be one file.
Status stageFile(const std::string& format, bool included, const std::string& builtFile,
                 const std::string& stagedFile, const std::string& cloneDirectory,
                 const std::string& stageDirectory) {
  log::Info(Format("Is packaging the %s handbook?", format));
  if (!included) {
    log::Info(" - Included in the package: NO");
    return {};
  }
  log::Info(" - Included in the package: YES");
  log::Info(Format("Staging the %s handbook...", format));
  log::Info(" - Built:", builtFile);
  log::Info(" - Staged:", stagedFile);
  const Error failure(
      Format("Failed to stage the handbook from '%s' to '%s'!", builtFile, stagedFile));
  Result<std::string> built = resolveInside(builtFile, cloneDirectory, "built file");
  if (!built) {
    log::Err(built.error());
    return failure;
  }
  Result<std::string> staged = resolveInside(stagedFile, stageDirectory, "staged file");
  if (!staged) {
    log::Err(staged.error());
    return failure;
  }
  if (*built == *staged) {
    // Opening the target would empty the source first.
    log::Err("copy " + builtFile + " to " + stagedFile + ": they are the same file");
    return failure;
  }
  if (Status copied = filesystem::CopyFileContent(builtFile, stagedFile); !copied.ok()) {
    log::Err(copied.error());
    return failure;
  }
  return {};
}

}  // namespace

Status Pack(process::Runner& runner, const std::string& cloneDirectory,
            const std::string& stageDirectory, const config::Configuration& config) {
  const config::HandbookBuild& build = config.Handbook.Build;
  const config::HandbookPack& pack = config.Handbook.Pack;

  const std::string sourceDirectory = filesystem::JoinPath({cloneDirectory, build.SourceDirectory});
  const std::string outputDirectory = filesystem::JoinPath({cloneDirectory, build.OutputDirectory});
  const std::string packedDirectory =
      filesystem::JoinPath({outputDirectory, build.OutputPackedDirectory});
  log::Info("Packing the handbook...");
  log::Info(" - Clone Directory:", cloneDirectory);
  log::Info(" - Handbook Source Directory:", sourceDirectory);
  log::Info(" - Handbook Output Directory:", outputDirectory);
  log::Info(" - Handbook Output Packed Directory:", packedDirectory);

  log::Info("Building the handbook...");
  log::Info(" - Make Target:", build.MakeTarget);
  if (Status invoked = make::InvokeTarget(runner, sourceDirectory, build.MakeTarget, config);
      !invoked.ok()) {
    log::Err(invoked.error());
    return Error(Format("Failed to pack the handbook '%s'!", sourceDirectory));
  }

  const std::string handbookStageDirectory = filesystem::JoinPath({stageDirectory, pack.Directory});
  log::Info("Staging the packed handbook...");
  log::Info(" - Stage Directory:", stageDirectory);
  log::Info(" - Handbook Stage Directory:", handbookStageDirectory);
  // A link in the stage (staged from the clone) must not carry the
  // directory, or what is copied into it, out of the stage.
  Result<std::string> inside =
      resolveInside(handbookStageDirectory, stageDirectory, "handbook stage directory");
  const Status created =
      inside ? filesystem::CreateDirectories(handbookStageDirectory) : Status(inside.error());
  if (!created.ok()) {
    log::Err(created.error());
    return Error(
        Format("Failed to create the handbook stage directory '%s'!", handbookStageDirectory));
  }

  struct {
    const char* name;
    bool included;
    const std::string& file;
    const char* failure;
  } const formats[] = {
      {"EPUB", pack.Epub, build.EpubFile, "Failed to stage the EPUB handbook!"},
      {"HTML", pack.Html, build.HtmlFile, "Failed to stage the HTML handbook!"},
      {"PDF", pack.Pdf, build.PdfFile, "Failed to stage the PDF handbook!"},
  };
  for (const auto& format : formats) {
    if (Status staged = stageFile(format.name, format.included,
                                  filesystem::JoinPath({packedDirectory, format.file}),
                                  filesystem::JoinPath({handbookStageDirectory, format.file}),
                                  cloneDirectory, stageDirectory);
        !staged.ok()) {
      log::Err(staged.error());
      return Error(format.failure);
    }
  }
  return {};
}

}  // namespace kp::handbook
