/*
 * Provides the program-wide object that knows the settings and format catalogue paths, the title,
 * the version text and the web addresses, and the folders the program reads and writes. Folders
 * come first from environment variables, then from the user's account entry and the user-dirs.dirs
 * file. Output folders stored in the settings are checked, created or replaced by a fallback under
 * the home folder, and warnings go to a callback or to stderr. PrepareDataFolder makes the data
 * folders, installs the shipped catalogue when it differs and adds missing format sections from
 * the defaults. One instance is shared through GlobalObject and SetGlobalObject.
 */
#include "GlobalObject.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "TextRules.h"
#include "UserGuide.h"
#include "XdgFolder.h"

#ifndef TARVEX_VERSION
#define TARVEX_VERSION "0.0.0"
#endif

namespace tarvex {

namespace {

// One field of the user's account entry (name, home folder); empty when there is none.
std::string UserAccountField(char* passwd::*field) {
  // The buffer is fixed at 16384 bytes. A getpwuid_r error, a missing entry or a null field gives
  // an empty string. The member pointer lets one function read pw_name or pw_dir.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !(result->*field))
    return {};
  return result->*field;
}

constexpr const char* kAppTitle = "Tarvex Converter";
constexpr const char* kInitialVersionText = " Version ";
// Addresses under a reserved example domain: the project names no vendor site, and a user or
// a distribution points them elsewhere with the "settings" keys WebURL and SupportURL. Help opens
// the user guide shipped in the data folder unless the key HelpURL names another address.
constexpr const char* kWebURL = "https://tarvex-converter.example.org/";
constexpr const char* kSupportURL = "https://tarvex-converter.example.org/support/";
// The folder the program makes under the videos folder (or the home folder): the product name,
// with its space.
constexpr const char* kFolderName = "Tarvex Converter";

// The shared instance is null until SetGlobalObject is called, and this file neither creates nor
// deletes it.
TGlobalObject* globalObject = nullptr;

std::string Env(const char* name) {
  const char* value = ::getenv(name);
  return value ? value : "";
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  // "a/b.ini" gives "a", "/x.ini" gives "/", and a bare name gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

bool CreateFolders(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  // The error from creating the folders is ignored; the result is judged by whether a folder
  // stands there afterwards, so one that already existed counts as success.
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

// A folder files can be written into now, or a missing one that its nearest existing parent
// lets us create when it is first used.
bool WritableOrCreatable(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  std::filesystem::path path(folder);
  // An existing path is judged by a test write alone. For a missing one the walk climbs to the
  // nearest existing ancestor: for "/home/u/Videos/New/Out", with only /home/u present, /home/u
  // must be a writable folder. The walk ends at the root, whose parent is itself.
  if (std::filesystem::exists(path, ec)) return TGlobalObject::IsDirWritable(folder);
  while (path.has_parent_path() && path.parent_path() != path) {
    path = path.parent_path();
    if (std::filesystem::exists(path, ec))
      return std::filesystem::is_directory(path, ec) && TGlobalObject::IsDirWritable(path.string());
  }
  return false;
}

// Creates the folder with its parents; true when it then takes files.
bool UsableFolder(const std::string& folder) { return CreateFolders(folder) && TGlobalObject::IsDirWritable(folder); }

std::string ExecutableFolder() {
  std::error_code ec;
  // The link names the running executable on Linux; the result is empty when it cannot be read.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// The value of XDG_VIDEOS_DIR in user-dirs.dirs, the way xdg-user-dir reads it: a quoted path,
// absolute or starting with $HOME.
std::string UserDirsVideos() {
  std::string config = Env("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
  if (config.empty() || config[0] != '/') config = TGlobalObject::HomeFolder() + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  std::string found;
  // The last matching line wins; a relative value is skipped, and "$HOME/Movies" becomes the home
  // folder followed by "/Movies".
  while (std::getline(in, line)) {
    const std::string text = TrimBlanks(line);
    const std::string prefix = "XDG_VIDEOS_DIR=";
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    std::string value = text.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0)
      value = TGlobalObject::HomeFolder() + value.substr(5);
    else if (value.empty() || value[0] != '/')
      continue;
    found = value;
  }
  return WithoutTrailingSlash(found);
}

}  // namespace

TGlobalObject::TGlobalObject() {
  // GetSpecialFolder ends the folder with "/", so the file names are appended directly;
  // ReadAddresses can later replace the addresses.
  const std::string folder = GetSpecialFolder(kFolderCommonAppData);
  SetSettingsFile(folder + kSettingsFileName);
  SetFormatFile(folder + kFormatFileName);
  SetAppTitle(kAppTitle);
  SetVersionText(kInitialVersionText);
  SetWebURL(kWebURL);
  SetHelpURL(UserGuideURL(ShippedDataFolder()));
  SetSupportURL(kSupportURL);
}

void TGlobalObject::ReadAddresses() {
  const TIniStore settings = Settings();
  // The setters ignore empty strings, so a missing key keeps the address set in the constructor.
  SetWebURL(settings.ReadString(kSettingsSection, kWebURLKey, ""));
  SetHelpURL(settings.ReadString(kSettingsSection, kHelpURLKey, ""));
  SetSupportURL(settings.ReadString(kSettingsSection, kSupportURLKey, ""));
}

void TGlobalObject::SetSupportURL(const std::string& value) {
  if (!value.empty()) supportURL_ = value;
}

void TGlobalObject::SetHelpURL(const std::string& value) {
  if (!value.empty()) helpURL_ = value;
}
void TGlobalObject::SetSettingsFile(const std::string& value) {
  // A path of three characters or fewer is ignored and the previous one stays; the format file
  // follows the same rule.
  if (CharacterCount(value) > 3) settingsFile_ = value;
}
void TGlobalObject::SetFormatFile(const std::string& value) {
  if (CharacterCount(value) > 3) formatFile_ = value;
}
void TGlobalObject::SetAppTitle(const std::string& value) {
  if (!value.empty()) appTitle_ = value;
}
void TGlobalObject::SetVersionText(const std::string& value) {
  if (!value.empty()) versionText_ = value;
}
void TGlobalObject::SetWebURL(const std::string& value) {
  if (!value.empty()) webURL_ = value;
}

std::string TGlobalObject::RightText(const std::string& text, size_t n) {
  // Characters, not bytes: the cut never splits a UTF-8 character.
  const size_t count = CharacterCount(text);
  // The first count - n characters' bytes are skipped: RightText("héllo", 2) gives "lo".
  return count <= n ? text : text.substr(LeftCharacters(text, count - n).size());
}

std::string TGlobalObject::GetFileVersionText() {
  return FileVersionText(TARVEX_VERSION);
}

std::string TGlobalObject::FileVersionText(const std::string& version) {
  // Major, minor, release, build; a missing or unreadable part counts as 0.
  unsigned long parts[4] = {0, 0, 0, 0};
  size_t start = 0;
  // Up to four dot-separated parts are read; a part with anything but digits stays 0, so "2.x.5"
  // gives 2, 0, 5, 0, and any parts after the fourth are ignored.
  for (int i = 0; i < 4 && start <= version.size(); ++i) {
    size_t dot = version.find('.', start);
    if (dot == std::string::npos) dot = version.size();
    const std::string part = version.substr(start, dot - start);
    if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos)
      parts[i] = std::stoul(part);
    start = dot + 1;
  }
  return " " + std::to_string(parts[0]) + "." + std::to_string(parts[1]) + std::to_string(parts[2]) +
         std::to_string(parts[3]) + " ";
}

bool TGlobalObject::IsDirWritable(const std::string& folder) {
  if (folder.empty()) return false;
  // Writability is tested by creating a unique temporary file in the folder and deleting it; both
  // steps must succeed.
  std::string name = WithDelimiter(folder) + "DAXXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(name.c_str()) == 0;
}

std::string TGlobalObject::GetLoginName() {
  std::string name = UserAccountField(&passwd::pw_name);
  if (name.empty()) name = Env("USER");
  if (name.empty()) name = Env("LOGNAME");
  // The account entry comes first, then USER, then LOGNAME; the name is cut to 253 characters.
  return LeftCharacters(name, 253);
}

std::string TGlobalObject::GetSpecialFolder(int id) {
  std::string folder;
  switch (id) {
    case kFolderCommonAppData:
      folder = DataFolder();
      break;
    case kFolderMyVideo:
      folder = VideosFolder();
      break;
    case kFolderProfile:
      folder = HomeFolder();
      break;
    default:
      break;
  }
  // An unknown id, or an empty folder, gives an empty string; WithDelimiter would turn an empty
  // folder into "/".
  return folder.empty() ? folder : WithDelimiter(folder);
}

std::string TGlobalObject::HomeFolder() {
  std::string home = Env("HOME");
  // HOME wins; the account entry is read only when HOME is empty.
  if (home.empty()) home = UserAccountField(&passwd::pw_dir);
  return WithoutTrailingSlash(home);
}

std::string TGlobalObject::DataFolder() {
  const std::string data = Env("TARVEX_DATA_DIR");
  // TARVEX_DATA_DIR overrides the folder that XdgProgramFolder derives from XDG_CONFIG_HOME or
  // .config.
  if (!data.empty()) return WithoutTrailingSlash(data);
  return XdgProgramFolder("XDG_CONFIG_HOME", ".config");
}

std::string TGlobalObject::VideosFolder() {
  const std::string videos = UserDirsVideos();
  // Without a user-dirs.dirs entry the answer is ~/Videos, whether or not that folder exists.
  return videos.empty() ? HomeFolder() + "/Videos" : videos;
}

std::string TGlobalObject::DefaultFolder() {
  return WithDelimiter(VideosFolder()) + kFolderName;
}

std::string TGlobalObject::FallbackFolder() {
  return WithDelimiter(HomeFolder()) + kFolderName;
}

std::string TGlobalObject::WithDelimiter(const std::string& folder) {
  return RightText(folder, 1) == "/" ? folder : folder + "/";
}

std::string TGlobalObject::FolderAtShow(const std::string& key) const {
  TIniStore settings = Settings();
  const bool stored = settings.ValueExists(kSettingsSection, key);
  std::string folder = settings.ReadString(kSettingsSection, key, DefaultFolder());
  // The value is written back when the key was missing, so the default becomes stored, or when the
  // fallback replaced the stored folder.
  bool write = !stored;
  // A folder not made yet is created when it is first used (the default on a fresh machine).
  if (!WritableOrCreatable(folder)) {
    folder = FallbackFolder();
    write = true;
  }
  // A write that fails is lost silently; the folder in hand is still used.
  if (write) settings.WriteString(kSettingsSection, key, folder);
  return folder;
}

std::string TGlobalObject::FolderForUse(const std::string& key) const {
  TIniStore settings = Settings();
  const std::string folder = settings.ReadString(kSettingsSection, key, DefaultFolder());
  // A folder that exists but takes no files is as useless as one that cannot be made.
  if (UsableFolder(folder)) return folder;
  std::string fallback = DefaultFolder();
  Warn("Cannot create output directory:" + folder + ".It will create default directory " + fallback + "!");
  // When the default is the folder that failed, or fails too, the home folder's one is used.
  if (fallback == folder || !UsableFolder(fallback)) {
    fallback = FallbackFolder();
    CreateFolders(fallback);
  }
  // The fallback is stored even when creating it failed.
  settings.WriteString(kSettingsSection, key, fallback);
  return fallback;
}

TFolderChoice TGlobalObject::ChooseFolder(const std::string& key, const std::string& path,
                                          const std::string& shown) const {
  TFolderChoice choice;
  choice.Shown = shown;
  // An empty or unchanged path returns the choice with its Result left at the default and nothing
  // written.
  if (path.empty() || path == shown) return choice;
  // A path shorter than four characters, such as "/tm", is refused before any test write.
  if (CharacterCount(path) < 4) {
    Warn("The path " + path + " is not a valid directory.");
    choice.Result = TFolderChoiceResult::fcRefused;
    return choice;
  }
  TIniStore settings = Settings();
  // Only an existing folder that takes a test file is stored. A missing or read-only one stores
  // the home-folder fallback instead, unlike TypedFolder, which accepts a folder that can still be
  // made.
  if (IsDirWritable(path)) {
    settings.WriteString(kSettingsSection, key, path);
    choice.Result = TFolderChoiceResult::fcStored;
    choice.Shown = path;
    return choice;
  }
  Warn("You login as " + TrimBlanks(GetLoginName()) +
       " .You don't have permission to write to directory:" + path);
  const std::string fallback = FallbackFolder();
  settings.WriteString(kSettingsSection, key, fallback);
  choice.Result = TFolderChoiceResult::fcFallback;
  choice.Shown = fallback;
  return choice;
}

TFolderChoice TGlobalObject::TypedFolder(const std::string& key, const std::string& typed,
                                         const std::string& shown) const {
  TFolderChoice choice;
  choice.Shown = shown;
  std::string path = TrimBlanks(typed);
  // "~" and "~/..." become the home folder; "~name" is left as typed and then refused as a
  // relative path.
  if (path == "~" || path.compare(0, 2, "~/") == 0) path = HomeFolder() + path.substr(1);
  path = WithoutTrailingSlash(path);
  // Slashes are trimmed on both sides first, so typing "/a/b/" while "/a/b" is shown changes
  // nothing.
  if (path.empty() || path == WithoutTrailingSlash(shown)) return choice;
  const auto refuse = [&](const std::string& why) {
    Warn("The output folder cannot be " + path + ": " + why + "\nThe output folder stays " + shown + ".");
    choice.Result = TFolderChoiceResult::fcRefused;
    return choice;
  };
  if (path[0] != '/') return refuse("type the whole path, starting with \"/\" or \"~/\".");
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec))
    return refuse("it is a file, not a folder.");
  if (!WritableOrCreatable(path)) {
    return refuse(std::filesystem::exists(path, ec) ? "you (" + TrimBlanks(GetLoginName()) + ") may not write to it."
                                                    : "it cannot be made there.");
  }
  // The folder is stored without being created; FolderForUse makes it when output is first
  // written.
  Settings().WriteString(kSettingsSection, key, path);
  choice.Result = TFolderChoiceResult::fcStored;
  choice.Shown = path;
  return choice;
}

void TGlobalObject::Warn(const std::string& text) const {
  if (warning_)
    warning_(text);
  else
    std::fprintf(stderr, "Warning: %s\n", text.c_str());
}

bool TGlobalObject::PrepareDataFolder(const std::string& shippedFolder) {
  bool ok = true;
  std::string firstError;
  // Every step runs, but lastError_ is overwritten by later steps, so note keeps the first
  // failure's message and restores it at the end.
  auto note = [&](bool stepOk) {
    if (!stepOk && ok) firstError = lastError_;
    ok = ok && stepOk;
  };
  for (const std::string& folder : {FolderOf(settingsFile_), FolderOf(formatFile_)}) {
    if (!CreateFolders(folder)) {
      lastError_ = "Cannot create the folder " + folder;
      note(false);
    }
  }
  const std::string shipped = WithDelimiter(shippedFolder);
  note(InstallCatalogue(shipped + kFormatFileName));
  // Zero or more sections added counts as success; -1 is a failure.
  note(AddMissingFormatSections(shipped + kFormatDefaultsFileName) >= 0);
  if (!ok) lastError_ = firstError;
  return ok;
}

bool TGlobalObject::InstallCatalogue(const std::string& shippedCatalogue) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(shippedCatalogue, ec)) {
    lastError_ = "The format catalogue " + shippedCatalogue + " is missing.";
    return false;
  }
  std::string shipped, installed;
  if (!ReadWholeFile(shippedCatalogue, shipped, lastError_)) return false;
  // A missing or unreadable installed copy also leads to the rewrite; the file is left untouched
  // only when its contents equal the shipped ones.
  if (ReadWholeFile(formatFile_, installed, lastError_) && installed == shipped &&
      std::filesystem::exists(formatFile_, ec))
    return true;
  return ReplaceFileAtomically(formatFile_, shipped, lastError_);
}

int TGlobalObject::AddMissingFormatSections(const std::string& defaultsFile) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(defaultsFile, ec)) {
    lastError_ = "The format defaults " + defaultsFile + " are missing.";
    return -1;
  }
  TIniStore settings = Settings();
  // The sections come from the defaults file; a negative count means the write failed, and the
  // store's message is kept.
  const int added = settings.AddMissingSections(TIniStore(defaultsFile));
  if (added < 0) lastError_ = settings.LastError();
  return added;
}

std::string TGlobalObject::ShippedDataFolder() {
  std::vector<std::string> candidates;
  const std::string exeFolder = ExecutableFolder();
  if (!exeFolder.empty()) {
    candidates.push_back(exeFolder + "/data");
    candidates.push_back(exeFolder + "/../app/data");
    candidates.push_back(exeFolder + "/../share/tarvex-converter");
  }
#ifdef TARVEX_SOURCE_DATA_DIR
  candidates.push_back(TARVEX_SOURCE_DATA_DIR);
#endif
  std::error_code ec;
  // The first candidate holding the catalogue wins, canonicalised. If none holds it, the last
  // candidate is returned as it is, and with no candidates at all the result is empty.
  for (const std::string& folder : candidates)
    if (std::filesystem::is_regular_file(folder + "/" + kFormatFileName, ec))
      return std::filesystem::weakly_canonical(folder, ec).string();
  return candidates.empty() ? std::string() : candidates.back();
}

TGlobalObject* GlobalObject() {
  return globalObject;
}

void SetGlobalObject(TGlobalObject* object) {
  globalObject = object;
}

}  // namespace tarvex
