#include "UserMessages.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "Catalogue.h"
#include "MediaLogger.h"
#include "MyUtils.h"

namespace tarvex {

namespace fs = std::filesystem;

namespace {

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::string DisplayFileName(const std::string& path) {
  // A folder's path (ending in a slash) has no name of its own: it is shown whole.
  if (!path.empty() && path.back() == '/') return path;
  return ExtractFileName(path);
}

std::string FileProblem(const std::string& path) {
  // Addresses ("http://...") are the libraries' to judge.
  if (path.find("://") != std::string::npos) return {};
  std::error_code ec;
  const fs::file_status status = fs::status(fs::path(path), ec);
  if (ec == std::errc::filename_too_long) return "the file's name is too long";
  if (status.type() == fs::file_type::not_found) return "the file does not exist";
  if (status.type() == fs::file_type::directory) return "it is a folder";
  if (ec || status.type() != fs::file_type::regular) return "it is not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return "the file cannot be read (no permission)";
  if (fs::file_size(fs::path(path), ec) == 0 && !ec) return "the file is empty";
  return {};
}

std::string ReasonInWords(const std::string& reason) {
  static const struct {
    const char* library;
    const char* words;
  } kWords[] = {
      {"Invalid data found when processing input", "the file is damaged or is not a video or sound file"},
      {"No such file or directory", "the file does not exist"},
      {"Permission denied", "the file cannot be read (no permission)"},
      {"Unknown format", "the program does not know this kind of file"},
      {"End of file", "the file ends before any picture or sound"},
      {"could not find codec parameters", "the file is damaged or is not a video or sound file"},
      {"I/O error", "the disk could not be read or written"},
  };
  for (const auto& entry : kWords)
    if (reason == entry.library) return entry.words;
  // "Output file #0 does not contain any stream": the format has no room for what the file holds.
  if (StartsWith(reason, "Output file #") && reason.find("does not contain any stream") != std::string::npos)
    return "the file holds nothing the chosen format can carry";
  return reason;
}

namespace {

// The reason without the file it may begin with, by its full path or its name.
std::string WithoutFilePrefix(const std::string& path, const std::string& reason) {
  if (path.empty()) return reason;
  for (const std::string& prefix : {path + ": ", DisplayFileName(path) + ": "})
    if (StartsWith(reason, prefix)) return reason.substr(prefix.size());
  return reason;
}

}  // namespace

std::string FileMessage(const std::string& path, const std::string& reason) {
  const std::string name = DisplayFileName(path);
  std::string text = WithoutFilePrefix(path, reason);
  if (!path.empty() && path != name) ReplaceAll(text, path, name);
  text = ReasonInWords(text);
  if (text.empty()) text = "it could not be converted";
  return name + ": " + text;
}

std::string LoggedFileMessage(const std::string& path, const std::string& reason) {
  const std::string message = FileMessage(path, reason);
  // The log keeps what the message leaves out: the file's folder and the libraries' own words.
  const std::string detail = path + ": " + WithoutFilePrefix(path, reason);
  if (detail != message) MediaLogger().Log(nullptr, TLogLevel::llInfo, detail);
  return message;
}

std::string FormatShortName(int code) {
  const std::string name = FormatDisplayName(code);
  const size_t blank = name.find(' ');
  if (name.empty()) return "the chosen format";
  return blank == std::string::npos ? name : name.substr(0, blank);
}

}  // namespace tarvex
