// One walk of the plug-in folder, then every rule over what it found.

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "marketplace/marketplace_detail.h"
#include "platform/file.h"
#include "platform/items.h"
#include "platform/paths.h"

namespace kp::marketplace {

namespace {

using detail::foldCase;

// One file or folder of the plug-in, by its path relative to the plug-in
// folder with "/" between names.
struct Entry {
  std::string path;
  bool isDirectory = false;
  // A folder the walk did not enter.
  bool sealed = false;

  std::string_view name() const {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
  }
  std::string_view parent() const {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view()
                                      : std::string_view(path).substr(0, slash);
  }
  bool atTop() const { return path.find('/') == std::string::npos; }
};

// The extension of a name after its last dot, in lower case; empty without
// one.
std::string extensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return "";
  }
  return ToLowerAscii(name.substr(dot + 1));
}

bool startsWithFolded(std::string_view path, std::string_view prefix) {
  return path.size() >= prefix.size() && foldCase(path.substr(0, prefix.size())) == prefix;
}

bool underThirdParty(std::string_view path) { return startsWithFolded(path, "source/thirdparty/"); }

// Folders at the top that hold what a build or the editor made.
bool isBuildFolder(std::string_view foldedName) {
  static constexpr std::array<std::string_view, 5> kNames = {"binaries", "intermediate", "saved",
                                                             "build", "deriveddatacache"};
  return std::find(kNames.begin(), kNames.end(), foldedName) != kNames.end();
}

// Folders of an editor's or a CI service's settings, at any depth.
bool isToolFolder(std::string_view foldedName) {
  static constexpr std::array<std::string_view, 5> kNames = {".vs", ".vscode", ".idea", ".github",
                                                             ".gitlab"};
  return std::find(kNames.begin(), kNames.end(), foldedName) != kNames.end();
}

bool isVersionControlName(std::string_view foldedName) {
  static constexpr std::array<std::string_view, 4> kNames = {".git", ".gitmodules", ".gitignore",
                                                             ".gitattributes"};
  return std::find(kNames.begin(), kNames.end(), foldedName) != kNames.end();
}

// Folders that the walk names but does not enter: what must not ship at
// all, whose one finding says enough.
bool isSealedFolder(std::string_view foldedName, bool top) {
  return foldedName == ".git" || isToolFolder(foldedName) || (top && isBuildFolder(foldedName));
}

// The names of third-party code's own folders.
bool isThirdPartyFolderName(std::string_view foldedName) {
  static constexpr std::array<std::string_view, 4> kNames = {"thirdparty", "extern", "external",
                                                             "vendor"};
  return std::find(kNames.begin(), kNames.end(), foldedName) != kNames.end();
}

// A licence file of someone's code: LICENSE, LICENCE, COPYING or NOTICE,
// with any extension.
bool isLicenceFileName(std::string_view foldedName) {
  const std::string_view stem = foldedName.substr(0, foldedName.find('.'));
  return stem == "license" || stem == "licence" || stem == "copying" || stem == "notice";
}

bool isCodeExtension(std::string_view extension) {
  static constexpr std::array<std::string_view, 10> kExtensions = {"h", "hh", "hpp", "hxx", "inl",
                                                                   "c", "cc", "cpp", "cxx", "ipp"};
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

// `directory` joined with a path relative to it whose names "/" separates,
// by the system's rules (an extended-length path on Windows takes only "\\").
std::string joinPath(const std::string& directory, std::string_view relative) {
  return filesystem::JoinPath({directory, relative});
}

// The walk: the names of each folder in byte order, a folder before what it
// holds. Links are listed, not followed. Folders that the plug-in must not
// ship at all (a build folder at the top, a .git folder or an editor's
// settings anywhere) are listed but not entered.
class Walk {
 public:
  explicit Walk(std::string root) : root_(std::move(root)) {}

  Status Run() {
    Result<platform::ItemInfo> info = platform::Examine(root_);
    if (!info || info->kind != platform::ItemKind::kDirectory) {
      // The system's reason alone: the line names the folder already.
      const std::string prefix = "stat " + root_ + ": ";
      std::string reason = info ? std::string() : info.error().message();
      if (reason.starts_with(prefix)) {
        reason.erase(0, prefix.size());
      }
      log::Err(Format("'%s' is not a folder%s", root_, reason.empty() ? "" : ": " + reason));
      return Error(Format("Failed to read the plug-in folder '%s'!", root_));
    }
    if (!listFolder(root_, "", /*top=*/true)) {
      return Error(Format("Failed to read the plug-in folder '%s'!", root_));
    }
    return {};
  }

  std::vector<Entry>& entries() { return entries_; }

 private:
  // Lists `folder` (`relative` inside the plug-in); false when it cannot be
  // listed. Below the top, such a folder is logged and passed over.
  bool listFolder(const std::string& folder, const std::string& relative, bool top) {
    // The listing's own idea of each item's kind serves, so that the walk
    // costs no system call per entry; links are not directories here.
    Result<std::vector<platform::DirectoryEntry>> listed = platform::ListDirectoryEntries(folder);
    if (!listed) {
      if (top) {
        log::Err(Format("Cannot list '%s': %s", folder, listed.error().message()));
        return false;
      }
      log::Warn(Format("The marketplace check passes over '%s', which it cannot list: %s", relative,
                       listed.error().message()));
      return true;
    }
    std::vector<std::pair<std::string, bool>> items;
    for (platform::DirectoryEntry& entry : *listed) {
      items.emplace_back(std::move(entry.name), entry.kind == platform::ItemKind::kDirectory);
    }
    std::sort(items.begin(), items.end());
    for (auto& [name, isDirectory] : items) {
      std::string path = relative.empty() ? name : relative + "/" + name;
      const bool sealed = isDirectory && isSealedFolder(foldCase(name), top);
      entries_.push_back(Entry{path, isDirectory, sealed});
      if (isDirectory && !sealed) {
        listFolder(platform::JoinPath(folder, name, filesystem::PathSeparator()), path, false);
      }
    }
    return true;
  }

  std::string root_;
  std::vector<Entry> entries_;
};

// The last name of a "/"-separated path without its extension.
std::string stemOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    name = name.substr(0, dot);
  }
  return std::string(name);
}

// The size of the first read of a file.
constexpr std::size_t kFirstBlock = 4096;

// Reads at most `limit` bytes from the start of a regular file; anything
// else (a FIFO, a device) is refused at once instead of waited on. The
// buffer grows as the file fills it, so that a small file costs a small
// buffer.
Result<std::string> readHead(const std::string& path, std::size_t limit) {
  Result<platform::File> file = platform::File::OpenRegularForReading(path);
  if (!file) {
    return file.error();
  }
  std::string text;
  std::size_t filled = 0;
  while (filled < limit) {
    if (filled == text.size()) {
      text.resize(std::min(limit, std::max(kFirstBlock, text.size() * 2)));
    }
    Result<std::size_t> n = file->Read(std::span<char>(text.data() + filled, text.size() - filled));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    filled += *n;
  }
  text.resize(filled);
  return text;
}

// Reads a whole descriptor-sized file; larger files are an error.
Result<std::string> readSmallFile(const std::string& path) {
  Result<std::string> text =
      readHead(path, static_cast<std::size_t>(detail::kMaxDescriptorBytes) + 1);
  if (text && text->size() > static_cast<std::size_t>(detail::kMaxDescriptorBytes)) {
    return Error(Format("it is larger than %d bytes", detail::kMaxDescriptorBytes));
  }
  return text;
}

// The names of the plug-ins that ship with an engine, in folded case: the
// engine finds a plug-in as a .uplugin file and does not look below a
// folder that holds one. Engine/Plugins/Marketplace holds what the
// launcher installed from the marketplace, which no customer can be
// assumed to have: it is left out.
std::unordered_set<std::string> listEnginePlugins(const std::string& engineRoot) {
  std::unordered_set<std::string> names;
  const std::string top = joinPath(engineRoot, "Engine/Plugins");
  std::vector<std::string> folders = {top};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    std::vector<std::string> below;
    bool holdsPlugin = false;
    Result<std::vector<platform::DirectoryEntry>> listed = platform::ListDirectoryEntries(folder);
    for (const platform::DirectoryEntry& entry :
         listed ? *listed : std::vector<platform::DirectoryEntry>()) {
      const std::string& name = entry.name;
      if (entry.kind == platform::ItemKind::kDirectory) {
        if (folder != top || foldCase(name) != "marketplace") {
          below.push_back(platform::JoinPath(folder, name, filesystem::PathSeparator()));
        }
      } else if (extensionOf(name) == "uplugin") {
        names.insert(foldCase(stemOf(name)));
        holdsPlugin = true;
      }
    }
    if (!holdsPlugin) {
      folders.insert(folders.end(), below.begin(), below.end());
    }
  }
  return names;
}

class Checker {
 public:
  Checker(const Plugin& plugin, std::vector<Entry> entries)
      : plugin_(plugin), entries_(std::move(entries)) {
    for (const Entry& entry : entries_) {
      if (!entry.isDirectory) {
        files_.insert(entry.path);
      }
    }
  }

  Outcome Run() {
    descriptor();
    prebuiltFiles();
    versionControl();
    windowsNames();
    sources();
    filterPlugin();
    thirdPartyCode();
    std::stable_sort(outcome_.findings.begin(), outcome_.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.rule < b.rule; });
    return std::move(outcome_);
  }

 private:
  void add(int rule, std::string file, std::string change, bool adviceOnly = false) {
    outcome_.findings.push_back(Finding{rule, std::move(file), std::move(change), adviceOnly});
  }

  // The engine's version from its Build.version. No such file means no
  // version to compare with; one that cannot be read is said so.
  std::optional<detail::EngineVersion> engineVersion() {
    if (plugin_.engineRoot.empty()) {
      return std::nullopt;
    }
    const std::string path = joinPath(plugin_.engineRoot, "Engine/Build/Build.version");
    if (const Result<bool> exists = platform::Exists(path); !exists || !*exists) {
      return std::nullopt;
    }
    Result<std::string> text = readSmallFile(path);
    if (!text) {
      add(2, path,
          "make it a readable engine version file, so that \"EngineVersion\" can be compared "
          "with it (" +
              text.error().message() + ")",
          true);
      return std::nullopt;
    }
    return detail::readBuildVersion(*text);
  }

  // Rule 1: one descriptor at the top, the configured one when a name is
  // given; then rules 2 to 6 on its content.
  void descriptor() {
    std::vector<std::string> atTop;
    for (const Entry& entry : entries_) {
      if (entry.atTop() && !entry.isDirectory && extensionOf(entry.name()) == "uplugin") {
        atTop.push_back(entry.path);
      }
    }
    std::string chosen;
    if (!plugin_.descriptorFile.empty()) {
      // The configured name in the form of the walk's paths: cleaned, with
      // "/" between names.
      chosen = filesystem::CleanPath(plugin_.descriptorFile);
      if (filesystem::PathSeparator() != '/') {
        std::replace(chosen.begin(), chosen.end(), filesystem::PathSeparator(), '/');
      }
      if (chosen.find('/') != std::string::npos || chosen.find('\\') != std::string::npos) {
        add(1, chosen, "move the plug-in descriptor to the top of the plug-in folder");
      }
      for (const std::string& other : atTop) {
        if (other != chosen) {
          add(1, other,
              Format("remove this second plug-in descriptor; the plug-in's own is '%s'", chosen));
        }
      }
      if (files_.count(chosen) == 0) {
        add(1, chosen, "add the plug-in descriptor, which the configuration names");
        pluginName_ = stemOf(chosen);
        return;
      }
    } else if (atTop.empty()) {
      add(1, "*.uplugin", "add the plug-in descriptor (<PluginName>.uplugin) at the top");
      return;
    } else if (atTop.size() > 1) {
      for (const std::string& path : atTop) {
        add(1, path,
            Format("keep one plug-in descriptor at the top of the plug-in folder (it holds %d)",
                   static_cast<std::int64_t>(atTop.size())));
      }
      return;
    } else {
      chosen = atTop.front();
    }
    pluginName_ = stemOf(chosen);
    descriptor_ = chosen;

    Result<std::string> text = readSmallFile(joinPath(plugin_.directory, chosen));
    if (!text) {
      add(1, chosen, "make it a readable descriptor (" + text.error().message() + ")");
      return;
    }
    detail::DescriptorContext context;
    context.file = chosen;
    context.engine = engineVersion();
    context.releaseVersion = plugin_.releaseVersion;
    if (!context.releaseVersion.empty() && context.releaseVersion.front() == 'v') {
      context.releaseVersion.erase(0, 1);
    }
    context.hasModuleRules = [this](const std::string& module) {
      if (!moduleRules_) {
        moduleRules_.emplace();
        for (const std::string& path : files_) {
          constexpr std::string_view kSuffix = ".Build.cs";
          const std::string_view file(path);
          if (!startsWithFolded(file, "source/") || !file.ends_with(kSuffix)) {
            continue;
          }
          // <Name>/<Name>.Build.cs, in any folder under Source.
          const std::string_view rest = file.substr(0, file.size() - kSuffix.size());
          const std::size_t slash = rest.rfind('/');
          const std::string_view name = rest.substr(slash + 1);
          const std::string_view folder = rest.substr(0, slash);
          if (folder.ends_with("/" + std::string(name))) {
            moduleRules_->insert(std::string(name));
          }
        }
      }
      return moduleRules_->count(module) > 0;
    };
    if (!plugin_.engineRoot.empty()) {
      context.engineHasPlugin = [this](const std::string& name) {
        if (!enginePlugins_) {
          enginePlugins_ = listEnginePlugins(plugin_.engineRoot);
        }
        return enginePlugins_->count(foldCase(name)) > 0;
      };
    }
    std::vector<Finding> found =
        detail::checkDescriptor(*text, context, &outcome_.uncheckedDependencies);
    outcome_.findings.insert(outcome_.findings.end(), found.begin(), found.end());
  }

  // Rule 7: nothing built, no editor or CI settings, no executables or
  // installers, prebuilt libraries only with third-party sources.
  void prebuiltFiles() {
    for (const Entry& entry : entries_) {
      if (entry.isDirectory) {
        const std::string folded = foldCase(entry.name());
        if (entry.atTop() && isBuildFolder(folded)) {
          add(7, entry.path, "remove this folder: the marketplace ships no build output");
        } else if (isToolFolder(folded)) {
          add(7, entry.path, "remove this folder: the marketplace ships no editor or CI settings");
        }
        continue;
      }
      const std::string extension = extensionOf(entry.name());
      if (extension == "exe" || extension == "msi") {
        add(7, entry.path, "remove this file: the marketplace ships no programs or installers");
      } else if ((extension == "dll" || extension == "lib" || extension == "a" ||
                  extension == "so" || extension == "dylib") &&
                 !underThirdParty(entry.path)) {
        add(7, entry.path, "move this prebuilt library under Source/ThirdParty, or remove it");
      }
    }
  }

  // Rule 8: no version-control files anywhere. Advice: no requirement
  // names them, and the engine's build leaves out those at the top.
  void versionControl() {
    for (const Entry& entry : entries_) {
      if (isVersionControlName(foldCase(entry.name()))) {
        add(8, entry.path,
            entry.isDirectory ? "remove this version-control folder"
                              : "remove this version-control file",
            true);
      }
    }
  }

  // Rule 9: paths that Windows can hold when the plug-in is unpacked into a
  // folder of its own name.
  void windowsNames() {
    const std::string prefix = (pluginName_.empty() ? fallbackName() : pluginName_) + "/";
    std::string tooLong;                                // the last folder reported as too long
    std::unordered_map<std::string, std::string> seen;  // parent + folded name -> first path
    for (const Entry& entry : entries_) {
      const std::string_view name = entry.name();
      if (const std::string problem = detail::windowsNameProblem(name); !problem.empty()) {
        add(9, entry.path, "rename it: Windows cannot hold a name that " + problem);
      }
      std::string key = std::string(entry.parent()) + "/" + foldCase(name);
      const auto [first, fresh] = seen.emplace(std::move(key), entry.path);
      if (!fresh) {
        add(9, entry.path,
            Format("rename it: it differs from '%s' only in letter case, and Windows holds only "
                   "one of them",
                   first->second));
      }
      if (!tooLong.empty() && entry.path.size() > tooLong.size() &&
          entry.path.compare(0, tooLong.size(), tooLong) == 0 &&
          entry.path[tooLong.size()] == '/') {
        continue;  // below a folder already reported
      }
      const std::size_t length =
          detail::windowsPathLength(prefix) + detail::windowsPathLength(entry.path);
      if (length > detail::kMaxPathLength) {
        add(9, entry.path,
            Format("shorten it: as '%s%s' it is %d characters long, more than %d", prefix,
                   entry.path, static_cast<std::int64_t>(length),
                   static_cast<std::int64_t>(detail::kMaxPathLength)));
        if (entry.isDirectory) {
          tooLong = entry.path;
        }
      }
    }
  }

  // The plug-in folder's own name, for when there is no descriptor to name
  // the plug-in.
  std::string fallbackName() const { return filesystem::BaseName(plugin_.directory); }

  // Rules 10 and 12: the seller's copyright notice, with a name and a year,
  // in the comments that open every source file of its own, and no other
  // licence there.
  void sources() {
    for (const Entry& entry : entries_) {
      if (entry.isDirectory || !startsWithFolded(entry.path, "source/") ||
          underThirdParty(entry.path)) {
        continue;
      }
      const std::string extension = extensionOf(entry.name());
      if (extension != "h" && extension != "hpp" && extension != "cpp" && extension != "inl" &&
          extension != "cs") {
        continue;
      }
      // Most leading comments end within the first block; only those that
      // may run on past it are read further.
      const std::string path = joinPath(plugin_.directory, entry.path);
      Result<std::string> head = readHead(path, kFirstBlock);
      detail::LeadingComments comments;
      if (head) {
        comments = detail::leadingComments(*head);
        if (!comments.ended && head->size() == kFirstBlock) {
          head = readHead(path, detail::kNoticeBytes);
          if (head) {
            comments = detail::leadingComments(*head);
          }
        }
      }
      if (!head) {
        add(10, entry.path,
            "make it readable to check its copyright notice: " + head.error().message());
        continue;
      }
      constexpr std::string_view kWithNameAndYear = ", with your name and the year of publication";
      switch (detail::copyrightNotice(comments.text)) {
        case detail::Notice::kMissing:
          add(10, entry.path,
              Format("add your copyright notice%s, in the comments that open the file",
                     kWithNameAndYear));
          break;
        case detail::Notice::kPlaceholder:
          add(10, entry.path,
              Format("replace the editor's placeholder with your copyright notice%s",
                     kWithNameAndYear));
          break;
        case detail::Notice::kEngineDefault:
          add(10, entry.path,
              Format("replace the engine maker's default notice with your own%s",
                     kWithNameAndYear));
          break;
        case detail::Notice::kWithoutYear:
          add(10, entry.path, "add the year of publication to the copyright notice");
          break;
        case detail::Notice::kWithoutName:
          add(10, entry.path, "add your name to the copyright notice");
          break;
        case detail::Notice::kPresent:
          break;
      }
      if (const std::string licence = detail::licenceMention(comments.text); !licence.empty()) {
        add(12, entry.path,
            Format("remove the licence from the comments that open the file (they hold \"%s\"): "
                   "the marketplace's own licence is the one that applies",
                   licence));
      }
    }
  }

  // Whether a file is the filter's own: read by the build, never shipped.
  static bool isFilterFile(const Entry& entry) {
    if (entry.isDirectory || foldCase(entry.parent()) != "config") {
      return false;
    }
    const std::string name = foldCase(entry.name());
    return name.starts_with("filterplugin") && name.ends_with(".ini");
  }

  // Rule 11: every folder and file at the top that the engine's plug-in
  // build would not take by itself matches an entry of FilterPlugin.ini
  // (or what it holds does); every entry matches something.
  void filterPlugin() {
    struct Listed {
      detail::FilterRule rule;
      std::string file;
    };
    std::vector<detail::FilterRule> rules = detail::defaultFilterRules(descriptor_);
    // The filter for every platform first, then those for one platform.
    std::vector<const Entry*> filterFiles;
    for (const Entry& entry : entries_) {
      if (isFilterFile(entry)) {
        filterFiles.push_back(&entry);
      }
    }
    std::stable_partition(filterFiles.begin(), filterFiles.end(), [](const Entry* entry) {
      return foldCase(entry->name()) == "filterplugin.ini";
    });
    std::vector<Listed> listed;
    for (const Entry* file : filterFiles) {
      Result<std::string> text = readSmallFile(joinPath(plugin_.directory, file->path));
      if (!text) {
        add(11, file->path,
            "make it readable to check what the plug-in ships: " + text.error().message());
        continue;
      }
      for (detail::FilterRule& rule : detail::readFilterPlugin(*text)) {
        rules.push_back(rule);
        listed.push_back(Listed{std::move(rule), file->path});
      }
    }
    const auto matchedByAny = [&](const std::string& path) {
      return std::any_of(rules.begin(), rules.end(), [&](const detail::FilterRule& rule) {
        return detail::filterMatches(rule, path);
      });
    };

    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& top = entries_[i];
      if (!top.atTop()) {
        continue;
      }
      // What has a finding of its own, and hidden files, which need not
      // ship.
      const std::string folded = foldCase(top.name());
      const bool exempt = top.sealed || folded.starts_with('.') ||
                          (!top.isDirectory && extensionOf(top.name()) == "uplugin");
      if (!exempt) {
        bool holdsFiles = false;
        bool matched = false;
        for (std::size_t k = i; k < entries_.size() && !matched; ++k) {
          const Entry& entry = entries_[k];
          if (k > i && !isBelow(entry.path, top.path)) {
            break;
          }
          if (entry.isDirectory || isFilterFile(entry)) {
            continue;
          }
          holdsFiles = true;
          matched = matchedByAny(entry.path);
        }
        if (holdsFiles && !matched) {
          add(11, top.path,
              Format("list it under [FilterPlugin] in Config/FilterPlugin.ini, as \"/%s%s\", or "
                     "remove it: the "
                     "engine's plug-in build leaves out what it does not take by itself",
                     top.path, top.isDirectory ? "/..." : ""));
        }
      }
      if (folded == "config") {
        for (const Listed& entry : listed) {
          if (!matchesAnything(entry.rule)) {
            add(11, entry.file,
                Format("correct or remove the entry \"%s%s\" of [FilterPlugin]: it matches no file "
                       "of the plug-in",
                       entry.rule.include ? "" : "-", entry.rule.pattern),
                true);
          }
        }
      }
    }
  }

  // Whether a filter rule matches a file of the plug-in, or might match one
  // in a folder the walk did not enter.
  bool matchesAnything(const detail::FilterRule& rule) const {
    for (const Entry& entry : entries_) {
      if (entry.isDirectory ? entry.sealed && detail::filterMayMatchBelow(rule, entry.path)
                            : detail::filterMatches(rule, entry.path)) {
        return true;
      }
    }
    return false;
  }

  static bool isBelow(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
  }

  // Rule 13: third-party code (a folder named for it, or one holding a
  // licence file, with code in or below it) only under Source/ThirdParty.
  void thirdPartyCode() {
    std::unordered_set<std::string> candidates;
    for (const Entry& entry : entries_) {
      const std::string folded = foldCase(entry.path);
      if (folded == "source/thirdparty" || underThirdParty(entry.path)) {
        continue;
      }
      if (entry.isDirectory) {
        if (isThirdPartyFolderName(foldCase(entry.name()))) {
          candidates.insert(entry.path);
        }
      } else if (!entry.atTop() && isLicenceFileName(foldCase(entry.name()))) {
        candidates.insert(std::string(entry.parent()));
      }
    }
    if (candidates.empty()) {
      return;
    }
    std::string reported;  // the last folder reported; what it holds is not
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& folder = entries_[i];
      if (!folder.isDirectory || candidates.count(folder.path) == 0 ||
          (!reported.empty() && isBelow(folder.path, reported))) {
        continue;
      }
      for (std::size_t k = i + 1; k < entries_.size() && isBelow(entries_[k].path, folder.path);
           ++k) {
        if (!entries_[k].isDirectory && isCodeExtension(extensionOf(entries_[k].name()))) {
          add(13, folder.path, "move this third-party code under Source/ThirdParty");
          reported = folder.path;
          break;
        }
      }
    }
  }

  const Plugin& plugin_;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> files_;
  std::string pluginName_;
  // The descriptor read, relative to the plug-in folder; empty when none.
  std::string descriptor_;
  std::optional<std::unordered_set<std::string>> moduleRules_;
  std::optional<std::unordered_set<std::string>> enginePlugins_;
  Outcome outcome_;
};

}  // namespace

Result<Outcome> Check(const Plugin& plugin) {
  Walk walk(plugin.directory);
  if (Status walked = walk.Run(); !walked.ok()) {
    return walked.error();
  }
  return Checker(plugin, std::move(walk.entries())).Run();
}

}  // namespace kp::marketplace
