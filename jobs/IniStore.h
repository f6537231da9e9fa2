// An INI file with the Windows private-profile semantics the settings always had: sections and
// keys compared without regard to letter case, values unquoted and read as written, a missing
// or malformed integer gives the caller's default. Every write reaches the disk at once through
// write-to-temp, fsync and rename, so a crash never leaves a half-written file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarvex {

class TIniStore {
 public:
  explicit TIniStore(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;  // "1"/"0"

  // False when the file cannot be written (the text of the failure in LastError()).
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, int value);
  bool WriteBool(const std::string& section, const std::string& key, bool value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Key names of a section, in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;
  std::vector<std::string> ReadSections() const;
  bool EraseSection(const std::string& section);
  bool DeleteKey(const std::string& section, const std::string& key);
  // Writes (replacing) a whole section: key=value lines in the order given.
  bool WriteSection(const std::string& section,
                    const std::vector<std::pair<std::string, std::string>>& values);
  // Appends, in one write, every section of `source` this file lacks (keys in source order);
  // nothing else in this file changes. The number of sections added, -1 when the write failed.
  int AddMissingSections(const TIniStore& source);

  const std::string& LastError() const { return lastError_; }

 private:
  std::string fileName_;
  mutable std::string lastError_;
};

// The file handling under every write, for other files that must never be seen half-written:
// replaces fileName with text (temporary file in the same folder, fsync, rename).
bool ReplaceFileAtomically(const std::string& fileName, const std::string& text, std::string& error);
// The whole file; a missing file reads as empty text. False only when an existing file cannot
// be read.
bool ReadWholeFile(const std::string& fileName, std::string& text, std::string& error);

}  // namespace tarvex
