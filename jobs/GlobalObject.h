// The program's global object: where the settings file and the format catalogue live, the
// product strings, and the folder rules every window applies to the output and snapshot folders.
//
// Plain C++ without widgets: the rules that would show a message box report their text through
// a warning handler, which the main window points at a "Warning" message box and tests capture.
#pragma once

#include <functional>
#include <string>

#include "IniStore.h"

namespace tarvex {

// The shell folders the program asks for, by their old numbers.
inline constexpr int kFolderCommonAppData = 35;  // settings and catalogue folder
inline constexpr int kFolderMyVideo = 14;        // the user's videos folder
inline constexpr int kFolderProfile = 40;        // the user's home folder

inline constexpr const char* kSettingsFileName = "tarvexconverter.ini";
inline constexpr const char* kFormatFileName = "tarvexformat.ini";
// The user sections a fresh settings file receives, one per format code.
inline constexpr const char* kFormatDefaultsFileName = "tarvexconverter-defaults.ini";

// Section "settings" and its folder keys.
inline constexpr const char* kSettingsSection = "settings";
inline constexpr const char* kOutputDirKey = "OutPutDir";
inline constexpr const char* kSnapOutputDirKey = "SnapOutPutDir";
// Preferences of a run: codecs use every processor core (1, the default) or one thread each (0),
// and how many files convert at the same time (1 ... number of cores, default 1).
inline constexpr const char* kAllCoresKey = "AllCores";
inline constexpr const char* kParallelFilesKey = "ParallelFiles";
// What a stopped conversion leaves: 1 keeps the partly converted file, 0 (the default, and a
// settings file without the key) removes it. The window's run and tarvex-batch both read it.
inline constexpr const char* kKeepPartialFilesKey = "KeepPartialFiles";
// Keys of "settings" that replace the built-in web addresses.
inline constexpr const char* kWebURLKey = "WebURL";
inline constexpr const char* kHelpURLKey = "HelpURL";
inline constexpr const char* kSupportURLKey = "SupportURL";

// What the folder rule for a user's choice did.
enum class TFolderChoiceResult {
  fcUnchanged,  // empty path or the text already shown: nothing happened
  fcRefused,    // shorter than 4 characters: message shown, nothing stored
  fcStored,     // the chosen folder is writable and was stored
  fcFallback,   // not writable: message shown, the fallback folder was stored instead
};

struct TFolderChoice {
  TFolderChoiceResult Result = TFolderChoiceResult::fcUnchanged;
  std::string Shown;  // the text the window's edit box shows afterwards
};

class TGlobalObject {
 public:
  // Shows one message in a "Warning" box with an OK button.
  using TWarningHandler = std::function<void(const std::string& text)>;

  // Takes the two file paths from the settings folder (GetSpecialFolder(kFolderCommonAppData))
  // and sets the product strings.
  TGlobalObject();

  // The shipped user guide (a file:// address, jobs/UserGuide) unless the settings name another.
  const std::string& HelpURL() const { return helpURL_; }
  const std::string& SettingsFile() const { return settingsFile_; }
  const std::string& FormatFile() const { return formatFile_; }
  const std::string& AppTitle() const { return appTitle_; }
  const std::string& VersionText() const { return versionText_; }
  const std::string& WebURL() const { return webURL_; }
  const std::string& SupportURL() const { return supportURL_; }
  // Each setter keeps the old value when the new one fails its test: paths must be longer than
  // 3 characters, the other texts must not be empty.
  void SetHelpURL(const std::string& value);
  void SetSettingsFile(const std::string& value);
  void SetFormatFile(const std::string& value);
  void SetAppTitle(const std::string& value);
  void SetVersionText(const std::string& value);
  void SetWebURL(const std::string& value);
  void SetSupportURL(const std::string& value);
  // Takes the addresses the settings file names (WebURL, HelpURL, SupportURL in "settings");
  // a missing or empty key keeps the built-in address.
  void ReadAddresses();

  // A store over the settings file or the catalogue (nothing is cached; each call reads the file).
  TIniStore Settings() const { return TIniStore(settingsFile_); }
  TIniStore Formats() const { return TIniStore(formatFile_); }

  // The last n characters of text, or all of it when it is shorter.
  static std::string RightText(const std::string& text, size_t n);
  // " major.minorreleasebuild " of the program's version: 2.3.0.5 gives " 2.305 ".
  static std::string GetFileVersionText();
  static std::string FileVersionText(const std::string& version);
  // True when a unique "DA" file can be created in the folder and deleted again.
  static bool IsDirWritable(const std::string& folder);
  // The logged-on user's name (at most 253 characters).
  static std::string GetLoginName();
  // A shell folder's path with a trailing "/", or empty when the system has none.
  static std::string GetSpecialFolder(int id);

  // The settings folder: $TARVEX_DATA_DIR when set, else $XDG_CONFIG_HOME/tarvex-converter
  // (~/.config/tarvex-converter when XDG_CONFIG_HOME is not set). No trailing "/".
  static std::string DataFolder();
  // The user's videos folder as xdg-user-dir VIDEOS gives it (~/Videos when none is set).
  static std::string VideosFolder();
  // The home folder ($HOME, else the password database).
  static std::string HomeFolder();
  // Default output and snapshot folder: <videos folder>/Tarvex Converter.
  static std::string DefaultFolder();
  // The folder a folder that cannot be written falls back to: $HOME/Tarvex Converter.
  static std::string FallbackFolder();
  // The folder with a "/" at its end (added only when RightText(folder, 1) is not "/").
  static std::string WithDelimiter(const std::string& folder);

  // Folder rule 1, at a window's show: the stored folder (or the default); when it is not
  // writable and cannot be created either, the fallback folder, which is written back under the
  // key. A folder that does not exist yet but can be made is kept (rule 2 makes it). Shows
  // nothing and creates nothing.
  std::string FolderAtShow(const std::string& key) const;
  // Folder rule 2, when a folder is about to be used: creates the stored folder with its
  // parents; when that fails or the folder takes no files, warns, creates the default folder
  // (the fallback folder when the default is no better), stores it and returns it.
  std::string FolderForUse(const std::string& key) const;
  // Folder rule 3, a folder the user chose while the window showed `shown`.
  TFolderChoice ChooseFolder(const std::string& key, const std::string& path, const std::string& shown) const;
  // A folder the user typed into the window's box while it showed `shown`, checked when the box
  // is left. Blanks around it are dropped and a leading "~/" is the home folder. Empty or
  // unchanged: fcUnchanged. A path that is not absolute, or a folder that cannot be written
  // and cannot be made either: a warning naming it and the folder kept, fcRefused with `shown`.
  // Otherwise the path is stored (a missing folder is made when it is first used), fcStored.
  TFolderChoice TypedFolder(const std::string& key, const std::string& typed, const std::string& shown) const;

  void SetWarningHandler(TWarningHandler handler) { warning_ = std::move(handler); }
  // Shows a warning through the handler (standard error when none is set).
  void Warn(const std::string& text) const;

  // Start-up: creates the settings folder, copies the shipped catalogue into it and gives every
  // format without a user section in the settings file the shipped default section. False (with
  // the reason in LastError()) when a step failed; the steps after it still run.
  bool PrepareDataFolder(const std::string& shippedFolder);
  // Copies the shipped catalogue over FormatFile() when their contents differ.
  bool InstallCatalogue(const std::string& shippedCatalogue);
  // Adds each section of the defaults file that the settings file lacks; every other line of
  // the settings file stays as it is. The number of sections added, -1 on failure.
  int AddMissingFormatSections(const std::string& defaultsFile);
  // The folder of the data files shipped with the program: "data" beside the executable, the
  // application's data folder of the build tree, or the source tree's data folder.
  static std::string ShippedDataFolder();

  const std::string& LastError() const { return lastError_; }

 private:
  std::string helpURL_;
  std::string settingsFile_;
  std::string formatFile_;
  std::string appTitle_;
  std::string versionText_;
  std::string webURL_;
  std::string supportURL_;
  TWarningHandler warning_;
  std::string lastError_;
};

// The program's one global object, set by the main window that owns it (null before that).
TGlobalObject* GlobalObject();
void SetGlobalObject(TGlobalObject* object);

}  // namespace tarvex
