/*
 * Reads and writes the text of job lists. One key table per record type (job, mark, font) pairs
 * each key name with a member pointer, and std::visit over that pointer drives writing through
 * TValueText, reading through TValueReader, and the member-by-member copies in CopyWaterMark and
 * CopyJobEdits. A key added to a table is therefore written, read and copied alike. ParseJobList
 * scans the text line by line and gathers job and mark sections in maps keyed by number. Only
 * after the last line does it join marks to jobs, check the required keys and fill entries, so a
 * refused text leaves entries empty. SaveJobList and LoadJobList wrap this with the INI store's
 * atomic replace and whole-file read.
 */
#include "JobListFile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <variant>

#include "Catalogue.h"
#include "IniStore.h"
#include "Orientation.h"
#include "TextRules.h"

namespace tarvex {

namespace {

// A key of a section and the field it stands for. The kind of value follows the field's type:
// texts, 32- and 64-bit numbers, flags, and colours (the only unsigned fields).
template <class T>
using TField = std::variant<std::string T::*, int32_t T::*, int64_t T::*, bool T::*, uint32_t T::*>;

// A key and the member it stands for; ReadKey compares Name lowercased, so the table may spell it
// in any case.
template <class T>
struct TKey {
  const char* Name;
  TField<T> Field;
};

// The keys of a job section after SourceFile and Checked, in the order they are written.
const std::vector<TKey<TlvFilesRecord>>& JobKeys() {
  using R = TlvFilesRecord;
  // Built once on first call; the returned reference stays valid for the program's life, and the
  // table's order is the order the keys are written.
  static const std::vector<TKey<R>> keys = {
      {"TrimStart", &R::TrimStart},   {"TrimLength", &R::TrimLength}, {"Zoom", &R::Zoom},
      {"CropTop", &R::CropTop},       {"CropLeft", &R::CropLeft},     {"CropBottom", &R::CropBottom},
      {"CropRight", &R::CropRight},   {"EditUp", &R::EditUp},         {"EditLeft", &R::EditLeft},
      {"EditDown", &R::EditDown},     {"EditRight", &R::EditRight},   {"Brightness", &R::Brightness},
      {"Contrast", &R::Contrast},     {"Saturation", &R::Saturation}, {"Exposure", &R::Exposure},
      {"ProcessText", &R::ProcessText}, {"ProcessImage", &R::ProcessImage}, {"Rotate", &R::Rotate},
      {"Mirror", &R::Mirror},
  };
  return keys;
}

// The keys of a mark section that live in the mark itself; the font's keys follow them.
const std::vector<TKey<TWmRec>>& MarkKeys() {
  using M = TWmRec;
  // Font is not in this table: JobListText writes the font's keys after these, and CopyWaterMark
  // copies the font on its own.
  static const std::vector<TKey<M>> keys = {
      {"Kind", &M::Kind},
      {"Text", &M::Text},
      {"BackColor", &M::BackColor},
      {"BackFilled", &M::BackFilled},
      {"TextLeft", &M::TextLeft},
      {"TextTop", &M::TextTop},
      {"TextWidth", &M::TextWidth},
      {"TextHeight", &M::TextHeight},
      {"TextOpacity", &M::TextOpacity},
      {"ImageFile", &M::ImageFile},
      {"ImageLeft", &M::ImageLeft},
      {"ImageTop", &M::ImageTop},
      {"ImageWidth", &M::ImageWidth},
      {"ImageHeight", &M::ImageHeight},
      {"ImageOpacity", &M::ImageOpacity},
      {"StartSec", &M::StartSec},
      {"EndSec", &M::EndSec},
  };
  return keys;
}

// The "Font" prefix lets these keys share the mark section with the mark's own keys; ParseJobList
// tries the mark table first, then this one.
const std::vector<TKey<TWmFont>>& FontKeys() {
  using F = TWmFont;
  static const std::vector<TKey<F>> keys = {
      {"FontName", &F::Name},           {"FontSize", &F::Size},     {"FontBold", &F::Bold},
      {"FontItalic", &F::Italic},       {"FontUnderline", &F::Underline},
      {"FontStrikeOut", &F::StrikeOut}, {"FontColor", &F::Color},
  };
  return keys;
}

// ---- writing ----------------------------------------------------------------------------------

std::string QuotedText(const std::string& text) {
  // Escapes only the backslash, the quote and control bytes, so bytes from 0x80 up (UTF-8) pass
  // unchanged; for example, a"b followed by a newline becomes "a\"b\n" and byte 0x01 becomes \x01.
  std::string out = "\"";
  for (const char c : text) {
    // Taken as unsigned so that bytes from 0x80 up, negative where char is signed, are not caught
    // by the control-byte test.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          // Eight bytes hold the backslash, the x, two digits and the terminating null.
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string ColourText(uint32_t colour) {
  char text[16];
  // Only the low 24 bits are written: 0x12345678 gives "#345678", which reads back as 0x345678.
  std::snprintf(text, sizeof text, "#%06X", colour & 0xFFFFFFu);
  return text;
}

struct TValueText {
  std::string operator()(const std::string& v) const { return QuotedText(v); }
  std::string operator()(int32_t v) const { return std::to_string(v); }
  std::string operator()(int64_t v) const { return std::to_string(v); }
  std::string operator()(bool v) const { return v ? "1" : "0"; }
  std::string operator()(uint32_t v) const { return ColourText(v); }
};

template <class T>
void WriteKeys(std::string& out, const T& object, const std::vector<TKey<T>>& keys) {
  for (const TKey<T>& key : keys) {
    // The visit hands over the member pointer; object.*member reads the field, and its type picks
    // the TValueText overload.
    const std::string value =
        std::visit([&](auto member) { return TValueText{}(object.*member); }, key.Field);
    out += std::string(key.Name) + "=" + value + "\n";
  }
}

// ---- reading ----------------------------------------------------------------------------------

// Why a value cannot be read; empty when it was read.
std::string UnquotedText(const std::string& value, std::string& text) {
  // A value not starting with a quote is taken whole; callers have already trimmed it.
  if (value.empty() || value[0] != '"') {
    text = value;
    return {};
  }
  text.clear();
  size_t i = 1;
  // Stops at the first quote that is not escaped; an escaped quote is consumed inside the escape
  // branch.
  for (; i < value.size() && value[i] != '"'; ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    // A backslash as the last character leaves i at the end, which then reports the missing
    // closing quote.
    if (++i == value.size()) break;
    switch (value[i]) {
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'x': {
        unsigned byte = 0;
        const char* first = value.data() + i + 1;
        // At most two characters are offered; for "\x4" only the 4 parses, end is first + 1, and
        // the value is refused.
        const char* last = first + std::min<size_t>(2, value.size() - i - 1);
        const auto [end, ec] = std::from_chars(first, last, byte, 16);
        if (ec != std::errc() || end != first + 2) return "\\x wants two hexadecimal digits";
        text += static_cast<char>(byte);
        // Skips the two digits; the loop's ++i then moves past the second.
        i += 2;
        break;
      }
      default:
        return std::string("unknown escape \\") + value[i];
    }
  }
  if (i >= value.size()) return "the quoted text has no closing quote";
  // Only blanks may follow the closing quote.
  if (!TrimBlanks(std::string_view(value).substr(i + 1)).empty()) return "text after the closing quote";
  return {};
}

template <class N>
bool ReadInteger(const std::string& value, N& number) {
  const char* first = value.data();
  const char* last = value.data() + value.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, number);
  return ec == std::errc() && end == last && first != last;
}

// Holds a reference to the value text, so it is used only as a temporary within the statement that
// creates it.
class TValueReader {
 public:
  explicit TValueReader(const std::string& value) : value_(value) {}
  std::string operator()(std::string& field) const { return UnquotedText(value_, field); }
  std::string operator()(int32_t& field) const {
    return ReadInteger(value_, field) ? std::string() : "\"" + value_ + "\" is not a whole number";
  }
  std::string operator()(int64_t& field) const {
    return ReadInteger(value_, field) ? std::string() : "\"" + value_ + "\" is not a whole number";
  }
  // Only exactly "0" or "1" is accepted; "true" or "2" is refused.
  std::string operator()(bool& field) const {
    if (value_ != "0" && value_ != "1") return "\"" + value_ + "\" is not 0 or 1";
    field = value_ == "1";
    return {};
  }
  std::string operator()(uint32_t& field) const {
    uint32_t colour = 0;
    const char* first = value_.data() + 1;
    const char* last = value_.data() + value_.size();
    // Exactly '#' and six characters, all of which the base-16 parse must consume: "#FF8000" gives
    // 0xFF8000.
    if (value_.size() != 7 || value_[0] != '#') return "\"" + value_ + "\" is not a colour #RRGGBB";
    const auto [end, ec] = std::from_chars(first, last, colour, 16);
    if (ec != std::errc() || end != last) return "\"" + value_ + "\" is not a colour #RRGGBB";
    field = colour;
    return {};
  }

 private:
  const std::string& value_;
};

// Reads a key of the table into object. Returns whether the table has the key; problem says why
// its value could not be read.
template <class T>
bool ReadKey(T& object, const std::vector<TKey<T>>& keys, const std::string& name, const std::string& value,
             std::string& problem) {
  // A linear search of the table; callers pass name already lowercased.
  for (const TKey<T>& key : keys) {
    if (LowerCase(key.Name) != name) continue;
    problem = std::visit([&](auto member) { return TValueReader(value)(object.*member); }, key.Field);
    if (!problem.empty()) problem = std::string(key.Name) + ": " + problem;
    // True even when the value was refused, so the caller tells a known key with a bad value from
    // an unknown key, which is ignored.
    return true;
  }
  return false;
}

struct TMarkSection {
  int Line = 0;
  // The mark exists from construction, so key lines can be read straight into it; it is moved into
  // the job's record at the end.
  std::unique_ptr<TWmRec> Mark = std::make_unique<TWmRec>();
};

struct TJobSection {
  // The header's line, used in messages about the section after the whole text is read.
  int Line = 0;
  // Set only when a SourceFile line was read without a problem.
  bool HasSource = false;
  TJobListEntry Entry;
  // Ordered by number, so watermarks come out in mark order even when numbers have gaps.
  std::map<long, TMarkSection> Marks;  // by mark number
};

// "[job12]" gives job 12 and mark 0, "[job12.mark3]" job 12 and mark 3. False for other names.
bool SectionNumbers(const std::string& name, long& job, long& mark) {
  // Trace of "Job12.Mark3": lowered to "job12.mark3", 12 is read at offset 3, ".mark" matches, 3
  // is read and the end is reached, so the result is true. "job012" and "job0" are refused by the
  // leading-zero and value < 1 tests.
  const std::string lower = LowerCase(name);
  const auto number = [&](size_t& at, long& value) {
    const char* first = lower.data() + at;
    const auto [end, ec] = std::from_chars(first, lower.data() + lower.size(), value);
    if (ec != std::errc() || value < 1 || *first == '0') return false;
    at += static_cast<size_t>(end - first);
    return true;
  };
  size_t at = 3;
  mark = 0;
  if (lower.rfind("job", 0) != 0 || !number(at, job)) return false;
  if (at == lower.size()) return true;
  // Also fails when fewer than five characters remain.
  if (lower.compare(at, 5, ".mark") != 0) return false;
  at += 5;
  return number(at, mark) && at == lower.size();
}

// The keys of [output] that are not the format's settings.
bool IsOutputKey(const std::string& name) {
  // Settings with these names are left out of [output] on writing, as they would be read back as
  // the section's own keys.
  const std::string lower = LowerCase(name);
  return lower == "formatcode" || lower == "outputfolder";
}

std::string LineError(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

TJobListOutput CurrentJobListOutput(const TIniStore& settings, int code, const std::string& outputFolder) {
  TJobListOutput output;
  output.FormatCode = code;
  output.OutputFolder = outputFolder;
  const std::string section = FormatSection(code);
  // Keys in file order, each with its raw text value.
  for (const std::string& key : settings.ReadSection(section))
    output.FormatSettings.emplace_back(key, settings.ReadString(section, key, ""));
  return output;
}

std::unique_ptr<TWmRec> CopyWaterMark(const TWmRec& mark) {
  auto copy = std::make_unique<TWmRec>();
  // Only the members named in MarkKeys are copied, and then the font's contents.
  for (const TKey<TWmRec>& key : MarkKeys())
    std::visit([&](auto member) { (*copy).*member = mark.*member; }, key.Field);
  if (mark.Font) *copy->Font = *mark.Font;
  return copy;
}

void CopyJobEdits(const TlvFilesRecord& from, TlvFilesRecord& to) {
  // Copies just the JobKeys members, so SourceFile and anything else outside the table stay as
  // they were.
  for (const TKey<TlvFilesRecord>& key : JobKeys())
    std::visit([&](auto member) { to.*member = from.*member; }, key.Field);
  to.WaterMarks.clear();
  // The watermarks are replaced by deep copies; null entries are dropped.
  for (const auto& mark : from.WaterMarks)
    if (mark) to.WaterMarks.push_back(CopyWaterMark(*mark));
}

std::string JobListText(const std::vector<TJobListEntry>& entries, const TJobListOutput* output) {
  std::string out = "; Tarvex Converter job list\n";
  // Written only when FormatCode is 0 or more.
  if (output != nullptr && output->Stored()) {
    out += "\n[output]\n";
    out += "FormatCode=" + std::to_string(output->FormatCode) + "\n";
    out += "OutputFolder=" + QuotedText(output->OutputFolder) + "\n";
    for (const auto& [key, value] : output->FormatSettings) {
      // A key the file could not read back (an INI key never has these) is left out.
      const std::string name = TrimBlanks(key);
      // For example, " rate" differs from its trimmed form and is skipped, as is a key holding '='
      // that would split the line elsewhere.
      if (name.empty() || name != key || name.find_first_of("=[;#\r\n") != std::string::npos) continue;
      if (IsOutputKey(name)) continue;
      out += name + "=" + QuotedText(value) + "\n";
    }
  }
  for (size_t job = 0; job < entries.size(); ++job) {
    const TJobListEntry& entry = entries[job];
    // Jobs are numbered by position from 1, whatever numbers the list was read with.
    const std::string section = "job" + std::to_string(job + 1);
    out += "\n[" + section + "]\n";
    out += "SourceFile=" + QuotedText(entry.Record.SourceFile) + "\n";
    out += std::string("Checked=") + (entry.Checked ? "1" : "0") + "\n";
    WriteKeys(out, entry.Record, JobKeys());
    // Mark numbers follow the index, so a null entry leaves a gap; the reader accepts gaps.
    for (size_t m = 0; m < entry.Record.WaterMarks.size(); ++m) {
      const TWmRec* mark = entry.Record.WaterMarks[m].get();
      if (mark == nullptr) continue;
      out += "\n[" + section + ".mark" + std::to_string(m + 1) + "]\n";
      WriteKeys(out, *mark, MarkKeys());
      // A mark without a font writes a default font's values, so every mark section has all the
      // font keys.
      WriteKeys(out, mark->Font ? *mark->Font : TWmFont{}, FontKeys());
    }
  }
  return out;
}

bool ParseJobList(const std::string& text, std::vector<TJobListEntry>& entries, std::string& error,
                  TJobListOutput* output) {
  // Cleared first so that every failure leaves entries empty and output reset.
  entries.clear();
  if (output != nullptr) *output = TJobListOutput{};
  TJobListOutput readOutput;
  bool inOutput = false;
  bool hasFormatCode = false;
  int outputLine = 0;
  std::map<long, TJobSection> jobs;
  // Mark sections may come before their job's section; they are checked at the end.
  std::map<std::pair<long, long>, TMarkSection> marks;
  TJobSection* job = nullptr;
  TMarkSection* mark = nullptr;
  // Keyed by the parsed numbers, so [job1] and [JOB1] count as the same section.
  std::map<std::string, int> seen;  // section name -> line

  // Skips a UTF-8 byte-order mark.
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark
  int lineNumber = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = TrimBlanks(std::string_view(text).substr(start, end - start));
    // Past the last line start may exceed the size, which ends the loop.
    start = end + 1;
    ++lineNumber;
    // Only a ';' or '#' as the first non-blank character makes a comment; later in a line it
    // belongs to the value.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;

    if (line.front() == '[') {
      if (line.back() != ']') {
        error = LineError(lineNumber, "the section header \"" + line + "\" has no closing \"]\"");
        return false;
      }
      const std::string name = TrimBlanks(std::string_view(line).substr(1, line.size() - 2));
      // [output] is matched in any case; clearing both pointers sends the following keys to it.
      if (LowerCase(name) == "output") {
        if (outputLine != 0) {
          error = LineError(lineNumber,
                            "the section [output] is given twice (first on line " + std::to_string(outputLine) + ")");
          return false;
        }
        outputLine = lineNumber;
        inOutput = true;
        job = nullptr;
        mark = nullptr;
        continue;
      }
      // Any other header ends the [output] section.
      inOutput = false;
      long jobNumber = 0, markNumber = 0;
      if (!SectionNumbers(name, jobNumber, markNumber)) {
        error = LineError(lineNumber, "unknown section [" + name + "] (jobN or jobN.markM expected)");
        return false;
      }
      const std::string key = std::to_string(jobNumber) + "." + std::to_string(markNumber);
      if (const auto before = seen.find(key); before != seen.end()) {
        error = LineError(lineNumber,
                          "the section [" + name + "] is given twice (first on line " + std::to_string(before->second) + ")");
        return false;
      }
      seen[key] = lineNumber;
      if (markNumber == 0) {
        // A pointer into std::map stays valid as more sections are inserted.
        job = &jobs[jobNumber];
        job->Line = lineNumber;
        mark = nullptr;
      } else {
        mark = &marks[{jobNumber, markNumber}];
        mark->Line = lineNumber;
        job = nullptr;
      }
      continue;
    }

    // Split at the first '=', so a value may itself hold '='.
    const size_t equals = line.find('=');
    const std::string name = equals == std::string::npos ? std::string() : LowerCase(TrimBlanks(line.substr(0, equals)));
    if (name.empty()) {
      error = LineError(lineNumber, "\"" + line + "\" is neither a section header, a key=value pair nor a comment");
      return false;
    }
    if (inOutput) {
      const std::string value = TrimBlanks(std::string_view(line).substr(equals + 1));
      std::string problem;
      if (name == "formatcode") {
        problem = TValueReader(value)(readOutput.FormatCode);
        // A negative code is refused because -1 means the list gives no format.
        if (problem.empty() && readOutput.FormatCode < 0) problem = "\"" + value + "\" is not a format code";
        if (!problem.empty()) problem = "FormatCode: " + problem;
        hasFormatCode = problem.empty();
      } else if (name == "outputfolder") {
        problem = UnquotedText(value, readOutput.OutputFolder);
        if (!problem.empty()) problem = "OutputFolder: " + problem;
      } else {
        std::string setting;
        problem = UnquotedText(value, setting);
        // The name keeps its case and duplicates stay in order; TJobBuilder::SetFormatSettings
        // lets the first of them count.
        if (problem.empty()) readOutput.FormatSettings.emplace_back(TrimBlanks(line.substr(0, equals)), setting);
        else problem = TrimBlanks(line.substr(0, equals)) + ": " + problem;
      }
      if (!problem.empty()) {
        error = LineError(lineNumber, problem);
        return false;
      }
      continue;
    }
    // A key line before any section header.
    if (job == nullptr && mark == nullptr) {
      error = LineError(lineNumber, "the key \"" + TrimBlanks(line.substr(0, equals)) + "\" stands outside a section");
      return false;
    }
    const std::string value = TrimBlanks(std::string_view(line).substr(equals + 1));
    std::string problem;
    if (job != nullptr) {
      if (name == "sourcefile") {
        problem = UnquotedText(value, job->Entry.Record.SourceFile);
        if (!problem.empty()) problem = "SourceFile: " + problem;
        job->HasSource = problem.empty();
      } else if (name == "checked") {
        problem = TValueReader(value)(job->Entry.Checked);
        if (!problem.empty()) problem = "Checked: " + problem;
      } else if (ReadKey(job->Entry.Record, JobKeys(), name, value, problem) && problem.empty() &&
                 name == "rotate" && !orientation::IsQuarterTurn(job->Entry.Record.Rotate)) {
        problem = "Rotate: \"" + value + "\" is not 0, 90, 180 or 270";
      }
    } else if (!ReadKey(*mark->Mark, MarkKeys(), name, value, problem)) {
      ReadKey(*mark->Mark->Font, FontKeys(), name, value, problem);
    }
    if (!problem.empty()) {
      error = LineError(lineNumber, problem);
      return false;
    }
  }

  // Marks are joined to their jobs only now, since a mark section may come before its job.
  for (auto& [numbers, section] : marks) {
    const auto owner = jobs.find(numbers.first);
    if (owner == jobs.end()) {
      error = LineError(section.Line, "the mark section [job" + std::to_string(numbers.first) + ".mark" +
                                          std::to_string(numbers.second) + "] has no section [job" +
                                          std::to_string(numbers.first) + "]");
      return false;
    }
    owner->second.Marks[numbers.second] = std::move(section);
  }
  for (auto& [number, section] : jobs) {
    // A missing SourceFile line and an empty one are both refused.
    if (!section.HasSource || section.Entry.Record.SourceFile.empty()) {
      error = LineError(section.Line, "the section [job" + std::to_string(number) + "] has no SourceFile");
      return false;
    }
  }
  // A [output] section needs a readable FormatCode.
  if (outputLine != 0 && !hasFormatCode) {
    error = LineError(outputLine, "the section [output] has no FormatCode");
    return false;
  }
  // Entries are filled in job-number order only after every check has passed: sections [job3] and
  // [job1] give job 1 first, and a later save renumbers them 1 and 2.
  for (auto& [number, section] : jobs) {
    for (auto& [m, markSection] : section.Marks) section.Entry.Record.WaterMarks.push_back(std::move(markSection.Mark));
    entries.push_back(std::move(section.Entry));
  }
  // Output is set only on success.
  if (output != nullptr) *output = std::move(readOutput);
  return true;
}

bool SaveJobList(const std::string& path, const std::vector<TJobListEntry>& entries, std::string& error,
                 const TJobListOutput* output) {
  return ReplaceFileAtomically(path, JobListText(entries, output), error);
}

bool LoadJobList(const std::string& path, std::vector<TJobListEntry>& entries, std::string& error,
                 TJobListOutput* output) {
  // Reset before any check, so every failure leaves both empty.
  if (output != nullptr) *output = TJobListOutput{};
  entries.clear();
  std::error_code ec;
  // ReadWholeFile reads a missing file as empty text; this check refuses a missing path or a
  // folder instead of loading an empty list. The error_code overload does not throw.
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "The file " + path + " does not exist or is not a file.";
    return false;
  }
  std::string text;
  if (!ReadWholeFile(path, text, error)) return false;
  return ParseJobList(text, entries, error, output);
}

}  // namespace tarvex
