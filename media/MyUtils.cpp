/*
 * Path, directory, environment and process helpers built on POSIX calls and std::filesystem, with
 * '/' as the only separator. Failures come back as empty strings, false or -1 instead of
 * exceptions, since the filesystem calls use their error_code forms. TCurrentDirectoryChange pairs
 * GetCurrentDir with SetCurrentDir so that the working directory is restored when it leaves scope.
 */
#include "MyUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarvex {

namespace {

constexpr char kPathDelimiter = '/';

// An empty name fails without calling stat. stat follows symbolic links, so a link counts as
// whatever it points to.
bool StatPath(const std::string& name, struct stat* st) { return !name.empty() && ::stat(name.c_str(), st) == 0; }

}  // namespace

// Keeps the trailing '/': "/a/b.mp4" gives "/a/", and a name with no '/' gives empty text.
std::string ExtractFilePath(const std::string& fileName) {
  size_t pos = fileName.rfind(kPathDelimiter);
  return pos == std::string::npos ? std::string() : fileName.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  size_t pos = fileName.rfind(kPathDelimiter);
  return pos == std::string::npos ? fileName : fileName.substr(pos + 1);
}

// An empty dir becomes "/".
std::string IncludeTrailingPathDelimiter(const std::string& dir) {
  if (!dir.empty() && dir.back() == kPathDelimiter) return dir;
  return dir + kPathDelimiter;
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  return StatPath(fileName, &st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dir) {
  struct stat st {};
  return StatPath(dir, &st) && S_ISDIR(st.st_mode);
}

std::string GetCurrentDir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

bool SetCurrentDir(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

std::string GetEnvVar(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

std::string ExpandFileName(const std::string& fileName) {
  if (fileName.empty()) return {};
  std::error_code ec;
  // Relative names resolve against the current directory. "dir/.." becomes the current directory
  // without a trailing '/', while "/" stays "/".
  std::filesystem::path full = std::filesystem::absolute(fileName, ec);
  if (ec) return {};
  std::string normal = full.lexically_normal().string();
  // Folding a final "." or ".." leaves a "/" behind; keep one only where the caller wrote it.
  if (normal.size() > 1 && normal.back() == kPathDelimiter && fileName.back() != kPathDelimiter) normal.pop_back();
  return normal;
}

int64_t GetFileSize(const std::string& fileName) {
  struct stat st {};
  if (!StatPath(fileName, &st) || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Returns the text before the first separator; with cut, that part and the separator are removed
// from text. "a,b,c" with "," returns "a" and leaves "b,c". With no match the whole text is
// returned and, with cut, emptied.
std::string SplitString(std::string& text, const std::string& separator, bool cut) {
  // An empty separator never matches, like a separator that does not occur.
  size_t pos = separator.empty() ? std::string::npos : text.find(separator);
  if (pos == std::string::npos) {
    std::string part = text;
    if (cut) text.clear();
    return part;
  }
  std::string part = text.substr(0, pos);
  if (cut) text.erase(0, pos + separator.size());
  return part;
}

TCurrentDirectoryChange::TCurrentDirectoryChange(const std::string& dir) : saved_(GetCurrentDir()) {
  // When the current directory cannot be read, no change is made, since nothing could be restored.
  // The destructor restores only after a successful change.
  changed_ = !saved_.empty() && SetCurrentDir(dir);
}

TCurrentDirectoryChange::~TCurrentDirectoryChange() {
  if (changed_) SetCurrentDir(saved_);
}

void AddFolderToPath(const std::string& folder) {
  const std::string path = GetEnvVar("PATH");
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  // A case-insensitive substring test over the whole PATH value, so a folder found anywhere, even
  // inside a longer entry, is not added again. Otherwise it is put first.
  if (std::search(path.begin(), path.end(), folder.begin(), folder.end(), same) != path.end()) return;
  const std::string extended = path.empty() ? folder : folder + ":" + path;
  ::setenv("PATH", extended.c_str(), 1);
}

void NameThisThread(const char* name) {
  // A thread name takes at most 15 characters plus the terminator; snprintf cuts longer names to
  // fit.
  char shortName[16] = {};
  std::snprintf(shortName, sizeof shortName, "%s", name);
  pthread_setname_np(pthread_self(), shortName);
}

long RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // Raises the soft limit to the hard limit, and a failed raise keeps the old value. Returns -1
  // when the limit cannot be read or is unlimited.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

namespace {

// The absolute path of a name with symbolic links and "." / ".." resolved in its folder; the
// last component is kept as written when it does not exist yet.
std::string ResolvedPath(const std::string& name) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(name, ec);
  // If absolute fails, the name is returned as written. If weakly_canonical fails, the lexically
  // normal form is used instead.
  if (ec) return name;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal().string() : resolved.string();
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa {}, sb {};
  // When both names exist, device and inode decide, so hard links and different spellings of one
  // path match. Otherwise the resolved paths are compared as text.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return ResolvedPath(a) == ResolvedPath(b);
}

}  // namespace tarvex
