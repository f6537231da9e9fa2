/*
 * Holds the batch of conversion jobs and fills it. AddFiles checks each path, names its
 * destination with MakeOutputFileName and asks an IFileProber for the length and stream facts
 * before it appends a row. AddJobs sends a stored job list through AddFiles and then restores each
 * job's edits and tick. TConverterProber answers the probe by opening the file as a task in a
 * TConverter and removing the task again. Every removal goes through SetSelected, which keeps the
 * selection index inside the list or at -1.
 */
#include "FileList.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <utility>

#include "ConvertOptions.h"
#include "Converter.h"
#include "IniStore.h"
#include "JobListFile.h"
#include "TextRules.h"
#include "UserMessages.h"

namespace tarvex {

namespace fs = std::filesystem;

bool PathExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing; a missing path,
  // or one whose status cannot be read, counts as free.
  return fs::symlink_status(fs::path(path), ec).type() != fs::file_type::not_found && !ec;
}

std::string MakeOutputFileName(const std::string& folder, const std::string& source, const std::string& ext,
                               const std::function<bool(const std::string&)>& taken) {
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string stem = fs::path(source).stem().string();
  // A source name near the file system's limit would not take the suffix: the base name gives
  // way, by whole characters.
  const auto candidate = [&](const std::string& suffix) {
    // The room is NAME_MAX less the suffix's bytes, never below zero: with NAME_MAX 255 and the
    // suffix "_(new).mp4" (10 bytes), the stem keeps at most 245 bytes. The folder prefix is not
    // counted.
    const size_t room = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
    return prefix + FitBytes(stem, room) + suffix;
  };
  // Without a taken test, a name counts as in use only when something already exists on disk under
  // it.
  const auto inUse = [&](const std::string& name) { return taken ? taken(name) : PathExists(name); };
  std::string name = candidate("_(new)" + ext);
  // Numbers rise from 1 until a name is free: when "clip_(new).mp4" and "clip_(new_1).mp4" are
  // taken, the result is "clip_(new_2).mp4".
  for (int n = 1; inUse(name); ++n) name = candidate("_(new_" + std::to_string(n) + ")" + ext);
  return name;
}

TAddSettings ReadAddSettings(const TIniStore& settings, const TIniStore& catalogue) {
  TAddSettings result;
  // A missing FormatCode means format 1; code 3 reads the section "formatInfo3" in both files, its
  // extension from the catalogue and its zoom from the user's settings.
  const int code = settings.ReadInteger("settings", "FormatCode", 1);
  const std::string section = "formatInfo" + std::to_string(code);
  result.FileExt = catalogue.ReadString(section, "FileExt", "mp4");
  result.Zoom = settings.ReadString(section, "paraZoom", zoom::kLetterbox);
  return result;
}

TConverterProber::TConverterProber(TConverter& converter, std::string libraryFolder)
    : converter_(converter), libraryFolder_(std::move(libraryFolder)) {}

bool TConverterProber::Prepare() {
  // The libraries are loaded only when they are not loaded yet; the task list is emptied so each
  // probe starts from an empty list.
  if (!converter_.LibrariesLoaded() && !converter_.LoadLibraries(libraryFolder_)) return false;
  converter_.ClearTasks();
  return true;
}

void TConverterProber::ClearTasks() { converter_.ClearTasks(); }

bool TConverterProber::ProbeDuration(const std::string& path, int64_t& durationUs) {
  std::optional<TSourceInfo> source;
  return ProbeSource(path, durationUs, source);
}

bool TConverterProber::ProbeSource(const std::string& path, int64_t& durationUs,
                                   std::optional<TSourceInfo>& source) {
  // Both outputs and the refusal text are reset first, so a refused file never shows facts or
  // words from an earlier one.
  source.reset();
  TInputOptions options;
  InitInputOptions(options);
  options.FileName = path;
  refusal_.clear();
  const int index = converter_.AddTask(path, &options);
  // A negative index means the converter refused the file; its own message is kept for
  // LastRefusal.
  if (index < 0) {
    refusal_ = converter_.LastErrMsg();
    return false;
  }
  durationUs = -1;
  // A file accepted without a probe at index 0 still succeeds, with its duration left at -1 and no
  // stream facts.
  if (TMediaProbe* probe = converter_.InputProbe(index, 0)) {
    TFileStreamInfo info;
    probe->GetFileStreamInfo(info);
    durationUs = info.Duration;
    if (probe->Loaded()) source = SourceInfoOf(*probe);
  }
  // The task only served to read the file's stream information.
  converter_.RemoveTask(index);
  // After the task is removed the whole list is cleared too, leaving the converter empty for the
  // next probe.
  converter_.ClearTasks();
  return true;
}

const char* TFileList::ColumnTitle(int column) {
  static const char* const kTitles[colCount] = {"Source", "Length", "Trimmed Length", "Destination File",
                                                "Progress"};
  // A column outside the enum gets an empty title here and a width of 0 in ColumnWidth.
  return column >= 0 && column < colCount ? kTitles[column] : "";
}

int TFileList::ColumnWidth(int column) {
  static const int kWidths[colCount] = {140, 65, 90, 120, 60};
  return column >= 0 && column < colCount ? kWidths[column] : 0;
}

bool TFileList::Contains(const std::string& path) const {
  for (const TFileRow& row : rows_)
    if (row.Record->SourceFile == path) return true;
  return false;
}

std::string TFileList::CellText(int row, int column) const {
  const TFileRow& r = Row(row);
  switch (column) {
    case colSource:
      return r.Record->SourceFile;
    case colLength:
      return std::to_string(r.Record->Duration);
    case colTrimmedLength:
      // Lengths are whole seconds; AddFiles stores them that way.
      return std::to_string(r.Record->TrimmedSeconds());
    case colDestination:
      return fs::path(r.Record->DestFile).filename().string();
    case colProgress:
      return r.Progress;
    default:
      return {};
  }
}

// Record uses at(), so this relies on SetSelected and the removal methods keeping selected_ within
// the list or at -1.
const TlvFilesRecord* TFileList::SelectedRecord() const { return selected_ >= 0 ? &Record(selected_) : nullptr; }
TlvFilesRecord* TFileList::SelectedRecord() { return selected_ >= 0 ? &Record(selected_) : nullptr; }

void TFileList::SetSelected(int row) { selected_ = row >= 0 && row < Count() ? row : -1; }

int TFileList::Append(std::unique_ptr<TlvFilesRecord> record) {
  TFileRow row;
  row.Record = std::move(record);
  rows_.push_back(std::move(row));
  // The returned value is the new row's index; the row is ticked because TFileRow starts with
  // Checked true.
  return Count() - 1;
}

std::string LeftOutMessage(const std::vector<TLeftOutFile>& files) {
  if (files.empty()) return {};
  std::string text = files.size() == 1 ? "This file was not added:" : "These files were not added:";
  // Each file by its name once; the reasons are words (the library's own went to the log).
  for (const TLeftOutFile& file : files) text += "\n" + FileMessage(file.Path, file.Reason);
  return text;
}

int TFileList::AddFiles(const std::vector<std::string>& paths, const TAddSettings& settings,
                        const std::string& outputFolder, IFileProber& prober, std::vector<TLeftOutFile>* leftOut) {
  const auto leaveOut = [&](const std::string& path, const std::string& reason) {
    if (leftOut) leftOut->push_back({path, reason});
  };
  // When the prober cannot be made ready, every path, even one already listed, is reported with
  // the same reason and nothing is added.
  if (!prober.Prepare()) {
    for (const std::string& path : paths) leaveOut(path, "the media libraries are not loaded");
    return 0;
  }
  int added = 0;
  for (const std::string& path : paths) {
    // Contains also sees rows appended earlier in this call, so a path given twice is added once.
    if (Contains(path)) continue;  // already listed: nothing to say
    const std::string notAFile = FileProblem(path);
    if (!notAFile.empty()) {
      leaveOut(path, notAFile);
      continue;
    }
    const std::string dest = MakeOutputFileName(outputFolder, path, "." + settings.FileExt);
    int64_t durationUs = -1;
    std::optional<TSourceInfo> source;
    if (!prober.ProbeSource(path, durationUs, source)) {
      // The library's words ("Invalid data found when processing input") go to the log.
      const std::string refusal = prober.LastRefusal();
      if (!refusal.empty()) LoggedFileMessage(path, refusal);
      leaveOut(path, "not a video or sound file the program can read");
      continue;
    }
    auto record = std::make_unique<TlvFilesRecord>();
    record->SourceFile = path;
    record->DestFile = dest;
    // Microseconds become whole seconds, cut down: 90,500,000 gives 90. An unknown length (-1) or
    // a zero length gives 0.
    record->Duration = durationUs > 0 ? static_cast<int32_t>(durationUs / 1000000) : 0;
    record->Zoom = settings.Zoom;
    Append(std::move(record));
    // Append takes only the record, so the probed stream facts go onto the row it just appended at
    // the back.
    rows_.back().Source = source;
    ++added;
  }
  // This selects row 0 of the whole list, which is not the first new row when the list already had
  // rows.
  if (added > 0) SetSelected(0);
  return added;
}

int TFileList::AddJobs(const std::vector<TJobListEntry>& jobs, const TAddSettings& settings,
                       const std::string& outputFolder, IFileProber& prober, std::vector<TLeftOutFile>* leftOut) {
  std::vector<std::string> paths;
  std::map<std::string, const TJobListEntry*> jobOf;
  for (const TJobListEntry& job : jobs) {
    const std::string& path = job.Record.SourceFile;
    // Repeats and already-listed paths are reported here with their own reasons, because AddFiles
    // would skip a listed path without a word.
    if (jobOf.count(path) > 0 || Contains(path)) {
      if (leftOut) leftOut->push_back({path, Contains(path) ? "already on the list" : "listed more than once"});
      continue;
    }
    jobOf[path] = &job;
    paths.push_back(path);
  }
  const int first = Count();
  const int added = AddFiles(paths, settings, outputFolder, prober, leftOut);
  // The rows from first on are exactly the ones AddFiles appended, each from a path in jobOf, so
  // at() always finds its job.
  for (int row = first; row < Count(); ++row) {
    const TJobListEntry& job = *jobOf.at(Record(row).SourceFile);
    CopyJobEdits(job.Record, Record(row));
    SetChecked(row, job.Checked);
  }
  return added;
}

std::vector<TJobListEntry> TFileList::JobEntries() const {
  // The vector is sized first and filled by index, so entries keep the list's order.
  std::vector<TJobListEntry> entries(static_cast<size_t>(Count()));
  for (int row = 0; row < Count(); ++row) {
    TJobListEntry& entry = entries[static_cast<size_t>(row)];
    entry.Record.SourceFile = Record(row).SourceFile;
    CopyJobEdits(Record(row), entry.Record);
    entry.Checked = Checked(row);
  }
  return entries;
}

int TFileList::FollowFormat(const std::string& fileExt) {
  int changed = 0;
  for (TFileRow& row : rows_) {
    TlvFilesRecord& record = *row.Record;
    const fs::path current(record.DestFile);
    // Rows without a destination, and rows whose destination already has the extension, are left
    // alone. Any other row is renamed in its current folder from the source's stem, so
    // "/out/clip_(new).avi" with "mp4" becomes "/out/clip_(new).mp4" when that name is free.
    if (record.DestFile.empty() || current.extension() == "." + fileExt) continue;
    record.DestFile = MakeOutputFileName(current.parent_path().string(), record.SourceFile, "." + fileExt);
    ++changed;
  }
  return changed;
}

bool TFileList::RemoveSelected() {
  if (selected_ < 0 || selected_ >= Count()) return false;
  rows_.erase(rows_.begin() + selected_);
  // With three rows and row 2 selected, removing it leaves two rows, and row 1 is selected.
  // Removing the only row selects -1.
  SetSelected(selected_ < Count() ? selected_ : Count() - 1);
  return true;
}

int TFileList::RemoveRows(std::vector<int> rows) {
  // The list is sorted, repeats dropped, then bad indexes removed: {4, 1, 1, 9} on a five-row list
  // becomes {1, 4}. Row 4 is erased, then row 1, and row 1 is selected.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int row) { return row < 0 || row >= Count(); }),
             rows.end());
  if (rows.empty()) return 0;
  // From the last to the first, so the indexes still to go keep their meaning.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) rows_.erase(rows_.begin() + *it);
  const int first = rows.front();
  SetSelected(first < Count() ? first : Count() - 1);
  return static_cast<int>(rows.size());
}

bool TFileList::Clear() {
  if (Empty()) return false;
  rows_.clear();
  selected_ = -1;
  return true;
}

std::vector<int> TFileList::TickedRows() const {
  std::vector<int> ticked;
  for (int i = 0; i < Count(); ++i)
    if (rows_[static_cast<size_t>(i)].Checked) ticked.push_back(i);
  return ticked;
}

}  // namespace tarvex
