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

// The part of text before the first separator. With cut, text keeps only what follows the
// separator (or becomes empty when there is none).
std::string SplitString(std::string& text, const std::string& separator, bool cut);

}  // namespace tarvex
