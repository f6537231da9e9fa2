// Path, file and string routines ("/" is the path delimiter).
#pragma once

#include <cstdint>
#include <string>

namespace tarvex {

// Everything up to and including the last "/".
std::string ExtractFilePath(const std::string& fileName);
// Everything after the last "/".
std::string ExtractFileName(const std::string& fileName);
std::string IncludeTrailingPathDelimiter(const std::string& dir);
// Present and not a directory.
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dir);
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& dir);
// "" when the variable is not set.
std::string GetEnvVar(const std::string& name);
std::string ExpandFileName(const std::string& fileName);
// Size on disk; -1 when the name is missing or a directory.
int64_t GetFileSize(const std::string& fileName);

// Makes a folder current and brings the previous one back when it goes out of scope, whatever
// happens in between. When the current directory cannot be read it is left alone, since it
// could not be restored.
class TCurrentDirectoryChange {
 public:
  explicit TCurrentDirectoryChange(const std::string& dir);
  ~TCurrentDirectoryChange();
  TCurrentDirectoryChange(const TCurrentDirectoryChange&) = delete;
  TCurrentDirectoryChange& operator=(const TCurrentDirectoryChange&) = delete;

 private:
  std::string saved_;
  bool changed_ = false;
};

// Puts the folder in front of "PATH" unless "PATH" already holds it in any letter case.
// "PATH" keeps its own letter case (Linux paths are case-sensitive).
void AddFolderToPath(const std::string& folder);

// The part of text before the first separator. With cut, text keeps only what follows the
// separator (or becomes empty when there is none).
std::string SplitString(std::string& text, const std::string& separator, bool cut);

// Gives the calling thread a name that tools like top and gdb show (at most 15 characters).
void NameThisThread(const char* name);

// Raises the soft limit of open files (RLIMIT_NOFILE) to the hard limit, so a long batch does
// not run out of descriptors. Returns the soft limit in force afterwards (-1 when unknown).
long RaiseOpenFileLimit();

// True when both names lead to the same file: the same device and inode when both exist, else
// the same resolved path (the real path of the parent folder plus the name, for a file that
// does not exist yet).
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace tarvex
