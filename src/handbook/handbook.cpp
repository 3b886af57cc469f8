#include "handbook/handbook.h"

#include "base/format.h"
#include "filesystem/filesystem.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "make/make.h"

namespace kp::handbook {

namespace {

// Copies one built format into the stage when its switch is on; a format
// that is switched off is not looked at.
Status stageFile(const std::string& format, bool included, const std::string& builtFile,
                 const std::string& stagedFile) {
  log::Info(Format("Is packaging the %s handbook?", format));
  if (!included) {
    log::Info(" - Included in the package: NO");
    return {};
  }
  log::Info(" - Included in the package: YES");
  log::Info(Format("Staging the %s handbook...", format));
  log::Info(" - Built:", builtFile);
  log::Info(" - Staged:", stagedFile);
  if (Status copied = filesystem::CopyFileContent(builtFile, stagedFile); !copied.ok()) {
    log::Error(copied.error());
    return Error(Format("Failed to stage the handbook from '%s' to '%s'!", builtFile, stagedFile));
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
    log::Error(invoked.error());
    return Error(Format("Failed to pack the handbook '%s'!", sourceDirectory));
  }

  const std::string handbookStageDirectory = filesystem::JoinPath({stageDirectory, pack.Directory});
  log::Info("Staging the packed handbook...");
  log::Info(" - Stage Directory:", stageDirectory);
  log::Info(" - Handbook Stage Directory:", handbookStageDirectory);
  if (Status created = filesystem::CreateDirectories(handbookStageDirectory); !created.ok()) {
    log::Error(created.error());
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
                                  filesystem::JoinPath({handbookStageDirectory, format.file}));
        !staged.ok()) {
      log::Error(staged.error());
      return Error(format.failure);
    }
  }
  return {};
}

}  // namespace kp::handbook
