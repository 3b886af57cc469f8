#include "archive/archive.h"

#include "archive/archive_detail.h"
#include "base/format.h"
#include "filesystem/path.h"
#include "filesystem/work_directory.h"
#include "log/logger.h"

namespace kp::archive {

std::string GetArchiveName(const std::string& nameTemplate, const std::string& branch,
                           const std::string& version) {
  // A branch such as "release/5.3" names one file, not a folder.
  return ReplaceAll(ReplaceAll(nameTemplate, "{BRANCH}", ReplaceAll(branch, "/", "-")), "{VERSION}",
                    version);
}

Status CheckArchiveName(const std::string& name) {
  if (!filesystem::IsPlainName(name)) {
    log::Err("archive name " + name + ": not a single file name inside the archive directory");
    return Error(Format("Invalid archive name '%s'!", name));
  }
  // The archive would take the place of the marker and its lock.
  if (filesystem::NamesWorkDirectoryMarker(name)) {
    log::Err("archive name " + name +
             ": the name of the file that marks the archive directory as the program's own");
    return Error(Format("Invalid archive name '%s'!", name));
  }
  return {};
}

namespace {

// Create, and with `kept` the archive kept open.
Status create(const std::string& archivePath, const std::string& sourcePath, int compressionLevel,
              OpenArchive* kept) {
  log::Info("Creating a zip archive...");
  log::Info(" - Archive Path:", archivePath);
  log::Info(" - Source Path:", sourcePath);
  Result<detail::FileList> files = detail::readFilesMetadata(sourcePath);
  if (!files) {
    return Error(Format("Failed to read the files meta data for '%s'!", archivePath));
  }
  if (!detail::createArchive(archivePath, *files, compressionLevel, 0, detail::kWholeFileLimit,
                             detail::kMemoryBudget, kept)
           .ok()) {
    return Error(Format("Failed to create the zip archive '%s'!", archivePath));
  }
  return {};
}

}  // namespace

Status Create(const std::string& archivePath, const std::string& sourcePath, int compressionLevel) {
  return create(archivePath, sourcePath, compressionLevel, nullptr);
}

Result<OpenArchive> CreateAndOpen(const std::string& archivePath, const std::string& sourcePath,
                                  int compressionLevel) {
  OpenArchive kept;
  if (Status created = create(archivePath, sourcePath, compressionLevel, &kept); !created.ok()) {
    return created.error();
  }
  return kept;
}

}  // namespace kp::archive
