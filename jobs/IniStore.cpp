#include "IniStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>

#include "TextRules.h"

namespace tarvex {

namespace {

// One line of the file. Key lines keep their spelling; every other line (comments, blanks,
// anything unreadable) is written back exactly as it was read.
struct TIniLine {
  bool IsKey = false;
  std::string Key;    // trimmed
  std::string Value;  // trimmed
  std::string Raw;
};

struct TIniSection {
  bool HasHeader = false;  // false only for the lines before the first header
  std::string Name;        // trimmed, as spelled in the file
  std::string RawHeader;
  std::vector<TIniLine> Lines;
};

// A rewrite keeps the file's own form: its byte-order mark and its line ends (the first line
// end decides; Windows editors write "\r\n").
struct TIniDocument {
  std::vector<TIniSection> Sections;
  bool ByteOrderMark = false;
  std::string LineEnd = "\n";
};

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// One lock for every read-modify-write of any store in this process, so two windows writing
// the same file at once never lose each other's key.
std::mutex& WriteLock() {
  static std::mutex lock;
  return lock;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

TIniLine ParseLine(const std::string& raw) {
  TIniLine line;
  line.Raw = raw;
  const std::string text = TrimBlanks(raw);
  if (text.empty() || text[0] == ';') return line;
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    // The profile functions read a bare word as a key without a value.
    line.IsKey = true;
    line.Key = text;
    return line;
  }
  std::string key = TrimBlanks(text.substr(0, equals));
  if (key.empty()) return line;
  line.IsKey = true;
  line.Key = std::move(key);
  line.Value = TrimBlanks(text.substr(equals + 1));
  return line;
}

TIniDocument ParseText(const std::string& text) {
  TIniDocument doc;
  doc.Sections.emplace_back();  // lines before the first header
  doc.ByteOrderMark = text.compare(0, 3, kByteOrderMark) == 0;
  const size_t firstEnd = text.find('\n');
  if (firstEnd != std::string::npos && firstEnd > 0 && text[firstEnd - 1] == '\r') doc.LineEnd = "\r\n";
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (first && doc.ByteOrderMark) raw.erase(0, 3);
    first = false;

    const std::string trimmed = TrimBlanks(raw);
    if (!trimmed.empty() && trimmed[0] == '[') {
      TIniSection section;
      section.HasHeader = true;
      const size_t close = trimmed.find(']');
      section.Name = TrimBlanks(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      section.RawHeader = raw;
      doc.Sections.push_back(std::move(section));
      continue;
    }
    doc.Sections.back().Lines.push_back(ParseLine(raw));
  }
  return doc;
}

std::string SerializeDocument(const TIniDocument& doc) {
  std::string text = doc.ByteOrderMark ? kByteOrderMark : "";
  for (const TIniSection& section : doc.Sections) {
    if (section.HasHeader) text += section.RawHeader + doc.LineEnd;
    for (const TIniLine& line : section.Lines) text += line.Raw + doc.LineEnd;
  }
  return text;
}

// The whole file as text; false (and the reason) only when an existing file cannot be read.
bool ReadFileText(const std::string& fileName, std::string& text, std::string& error) {
  text.clear();
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // a missing file reads as all defaults
    error = "Cannot read " + fileName + ": " + std::strerror(errno);
    return false;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Cannot read " + fileName + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

TIniDocument LoadDocument(const std::string& fileName) {
  std::string text, error;
  ReadFileText(fileName, text, error);
  return ParseText(text);
}

TIniSection* FindSection(TIniDocument& doc, const std::string& name) {
  for (TIniSection& section : doc.Sections)
    if (section.HasHeader && SameName(section.Name, name)) return &section;
  return nullptr;
}

const TIniSection* FindSection(const TIniDocument& doc, const std::string& name) {
  return FindSection(const_cast<TIniDocument&>(doc), name);
}

TIniLine* FindKey(TIniSection& section, const std::string& key) {
  for (TIniLine& line : section.Lines)
    if (line.IsKey && SameName(line.Key, key)) return &line;
  return nullptr;
}

const TIniLine* FindKey(const TIniDocument& doc, const std::string& section, const std::string& key) {
  const TIniSection* found = FindSection(doc, section);
  return found ? FindKey(const_cast<TIniSection&>(*found), key) : nullptr;
}

// A value is one line of the file: line breaks inside it become blanks.
std::string OneLine(const std::string& value) {
  std::string text = value;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

TIniLine KeyLine(const std::string& key, const std::string& value) {
  TIniLine line;
  line.IsKey = true;
  line.Key = key;
  line.Value = TrimBlanks(OneLine(value));
  line.Raw = key + "=" + OneLine(value);
  return line;
}

bool ValidSectionName(const std::string& name) {
  return !TrimBlanks(name).empty() && name.find_first_of("]\r\n") == std::string::npos;
}

bool ValidKeyName(const std::string& key) {
  return !TrimBlanks(key).empty() && key.find_first_of("=\r\n") == std::string::npos && TrimBlanks(key)[0] != ';' &&
         TrimBlanks(key)[0] != '[';
}

// A new section goes at the end, after one blank line when the file has text before it.
TIniSection& AppendSection(TIniDocument& doc, const std::string& name) {
  TIniSection& last = doc.Sections.back();
  const bool empty = doc.Sections.size() == 1 && last.Lines.empty();
  if (!empty && (last.Lines.empty() ? last.HasHeader : !TrimBlanks(last.Lines.back().Raw).empty()))
    last.Lines.push_back(ParseLine(""));
  TIniSection section;
  section.HasHeader = true;
  section.Name = TrimBlanks(name);
  section.RawHeader = "[" + TrimBlanks(name) + "]";
  doc.Sections.push_back(std::move(section));
  return doc.Sections.back();
}

// Index just after the section's last non-blank line: new keys go there, so the blank line
// that separates it from the next section stays at the end.
size_t InsertPosition(const TIniSection& section) {
  size_t position = section.Lines.size();
  while (position > 0 && TrimBlanks(section.Lines[position - 1].Raw).empty()) --position;
  return position;
}

mode_t ProcessUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return fileName.substr(0, slash);
}

std::string ErrnoText(const std::string& what, const std::string& name) {
  return what + " " + name + ": " + std::strerror(errno);
}

// The file a name finally stands for, following symbolic links (also to a file not made yet).
// A settings file that is a link (kept with the user's other files, say) stays a link: the
// store's writes replace the file it points to.
std::string LinkTarget(const std::string& fileName) {
  std::string name = fileName;
  for (int depth = 0; depth < 40; ++depth) {  // the kernel's own limit of links in a row
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
    if (n <= 0) break;
    target.resize(static_cast<size_t>(n));
    name = target[0] == '/' ? target : FolderOf(name) + "/" + target;
  }
  return name;
}

// Replaces the file with text so that every reader sees either the old or the new file whole:
// the text goes into an unnamed file in the same folder, reaches the disk, gets a name and is
// renamed over the old file. A crash before the rename leaves the old file; the unnamed file
// only has a name for the moment between the link and the rename.
bool ReplaceFile(const std::string& fileName, const std::string& text, std::string& error) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOf(fileName);

  struct stat st {};
  const mode_t mode =
      ::stat(fileName.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(0666 & ~ProcessUmask());

  std::string tempName;
  bool named = false;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Folders on file systems without unnamed files take a named temporary file.
    tempName = fileName + ".tmpXXXXXX";
    fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0) {
      error = ErrnoText("Cannot write", fileName);
      return false;
    }
    named = true;
  }
  auto fail = [&](const std::string& what) {
    error = ErrnoText(what, fileName);
    ::close(fd);
    if (named) ::unlink(tempName.c_str());
    return false;
  };

  if (!WriteAll(fd, text)) return fail("Cannot write");
  if (::fchmod(fd, mode) != 0) return fail("Cannot set the mode of");
  if (::fsync(fd) != 0) return fail("Cannot flush");

  if (!named) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100 && !named; ++attempt) {
      tempName = fileName + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
      if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, tempName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        named = true;
      else if (errno != EEXIST)
        return fail("Cannot name the new");
    }
    if (!named) return fail("Cannot name the new");
  }
  if (::rename(tempName.c_str(), fileName.c_str()) != 0) return fail("Cannot replace");
  ::close(fd);

  // The rename itself reaches the disk with the folder.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool ParseInteger(const std::string& text, int& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  long long result = 0;
  for (; i < text.size(); ++i) {
    const char c = Lower(text[i]);
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    result = result * base + digit;
    if (result > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) result = -result;
  if (result < INT_MIN || result > INT_MAX) return false;
  value = static_cast<int>(result);
  return true;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& fileName, const std::string& text, std::string& error) {
  return ReplaceFile(fileName, text, error);
}

bool ReadWholeFile(const std::string& fileName, std::string& text, std::string& error) {
  return ReadFileText(fileName, text, error);
}

TIniStore::TIniStore(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniStore::ReadString(const std::string& section, const std::string& key,
                                  const std::string& def) const {
  const TIniDocument doc = LoadDocument(fileName_);
  const TIniLine* line = FindKey(doc, section, key);
  return line ? line->Value : def;
}

int TIniStore::ReadInteger(const std::string& section, const std::string& key, int def) const {
  const TIniDocument doc = LoadDocument(fileName_);
  const TIniLine* line = FindKey(doc, section, key);
  int value = def;
  if (line && ParseInteger(line->Value, value)) return value;
  return def;
}

bool TIniStore::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniStore::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  if (!ValidSectionName(section) || !ValidKeyName(key)) {
    lastError_ = "Invalid section or key name: [" + section + "] " + key;
    return false;
  }
  std::lock_guard<std::mutex> guard(WriteLock());
  std::string text;
  if (!ReadFileText(fileName_, text, lastError_)) return false;
  TIniDocument doc = ParseText(text);
  TIniSection* target = FindSection(doc, section);
  if (!target) target = &AppendSection(doc, section);
  if (TIniLine* line = FindKey(*target, key)) {
    // The key keeps the spelling it already has in the file.
    *line = KeyLine(line->Key, value);
  } else {
    const size_t position = InsertPosition(*target);
    target->Lines.insert(target->Lines.begin() + static_cast<std::ptrdiff_t>(position),
                         KeyLine(TrimBlanks(key), value));
  }
  return ReplaceFile(LinkTarget(fileName_), SerializeDocument(doc), lastError_);
}

bool TIniStore::WriteInteger(const std::string& section, const std::string& key, int value) {
  return WriteString(section, key, std::to_string(value));
}

bool TIniStore::WriteBool(const std::string& section, const std::string& key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool TIniStore::SectionExists(const std::string& section) const {
  const TIniDocument doc = LoadDocument(fileName_);
  return FindSection(doc, section) != nullptr;
}

bool TIniStore::ValueExists(const std::string& section, const std::string& key) const {
  const TIniDocument doc = LoadDocument(fileName_);
  return FindKey(doc, section, key) != nullptr;
}

std::vector<std::string> TIniStore::ReadSection(const std::string& section) const {
  const TIniDocument doc = LoadDocument(fileName_);
  std::vector<std::string> keys;
  if (const TIniSection* found = FindSection(doc, section))
    for (const TIniLine& line : found->Lines)
      if (line.IsKey) keys.push_back(line.Key);
  return keys;
}

std::vector<std::string> TIniStore::ReadSections() const {
  const TIniDocument doc = LoadDocument(fileName_);
  std::vector<std::string> names;
  for (const TIniSection& section : doc.Sections) {
    if (!section.HasHeader) continue;
    bool seen = false;
    for (const std::string& name : names) seen = seen || SameName(name, section.Name);
    if (!seen) names.push_back(section.Name);
  }
  return names;
}

bool TIniStore::EraseSection(const std::string& section) {
  std::lock_guard<std::mutex> guard(WriteLock());
  std::string text;
  if (!ReadFileText(fileName_, text, lastError_)) return false;
  TIniDocument doc = ParseText(text);
  const size_t before = doc.Sections.size();
  std::erase_if(doc.Sections, [&](const TIniSection& s) { return s.HasHeader && SameName(s.Name, section); });
  if (doc.Sections.size() == before) return true;
  return ReplaceFile(LinkTarget(fileName_), SerializeDocument(doc), lastError_);
}

bool TIniStore::DeleteKey(const std::string& section, const std::string& key) {
  std::lock_guard<std::mutex> guard(WriteLock());
  std::string text;
  if (!ReadFileText(fileName_, text, lastError_)) return false;
  TIniDocument doc = ParseText(text);
  TIniSection* target = FindSection(doc, section);
  if (!target) return true;
  const size_t before = target->Lines.size();
  std::erase_if(target->Lines, [&](const TIniLine& line) { return line.IsKey && SameName(line.Key, key); });
  if (target->Lines.size() == before) return true;
  return ReplaceFile(LinkTarget(fileName_), SerializeDocument(doc), lastError_);
}

bool TIniStore::WriteSection(const std::string& section,
                             const std::vector<std::pair<std::string, std::string>>& values) {
  if (!ValidSectionName(section)) {
    lastError_ = "Invalid section name: [" + section + "]";
    return false;
  }
  for (const auto& [key, value] : values) {
    if (!ValidKeyName(key)) {
      lastError_ = "Invalid key name: " + key;
      return false;
    }
  }
  std::lock_guard<std::mutex> guard(WriteLock());
  std::string text;
  if (!ReadFileText(fileName_, text, lastError_)) return false;
  TIniDocument doc = ParseText(text);
  TIniSection* target = FindSection(doc, section);
  std::vector<TIniLine> trailing;
  if (target) {
    // Blank lines after the old keys still separate the section from the next one.
    const size_t position = InsertPosition(*target);
    trailing.assign(target->Lines.begin() + static_cast<std::ptrdiff_t>(position), target->Lines.end());
    target->Lines.clear();
  } else {
    target = &AppendSection(doc, section);
  }
  for (const auto& [key, value] : values) target->Lines.push_back(KeyLine(TrimBlanks(key), value));
  target->Lines.insert(target->Lines.end(), trailing.begin(), trailing.end());
  return ReplaceFile(LinkTarget(fileName_), SerializeDocument(doc), lastError_);
}

int TIniStore::AddMissingSections(const TIniStore& source) {
  std::string sourceText;
  if (!ReadFileText(source.FileName(), sourceText, lastError_)) return -1;
  const TIniDocument from = ParseText(sourceText);

  std::lock_guard<std::mutex> guard(WriteLock());
  std::string text;
  if (!ReadFileText(fileName_, text, lastError_)) return -1;
  TIniDocument doc = ParseText(text);
  int added = 0;
  for (const TIniSection& section : from.Sections) {
    if (!section.HasHeader || section.Name.empty() || FindSection(doc, section.Name)) continue;
    TIniSection& target = AppendSection(doc, section.Name);
    for (const TIniLine& line : section.Lines)
      if (line.IsKey) target.Lines.push_back(line);
    ++added;
  }
  if (added == 0) return 0;
  return ReplaceFile(LinkTarget(fileName_), SerializeDocument(doc), lastError_) ? added : -1;
}

}  // namespace tarvex
