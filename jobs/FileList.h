// The batch of source files to convert: one row per job with its record, its tick and the texts
// the list shows. Plain logic without widgets; the Qt view in FileListView.h draws it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "JobOptions.h"
#include "JobRecord.h"

namespace tarvex {

class TConverter;
class TIniStore;
struct TJobListEntry;

// Destination of a converted source file: folder + source name without its extension +
// "_(new)" + ext, or "_(new_1)", "_(new_2)" ... when that name is taken. ext includes its dot.
// A base name too long for the suffix within NAME_MAX bytes is shortened by whole characters.
// taken decides whether a name is in use; without it a name is taken when the file exists.
// A run passes a test that also counts the names its earlier jobs got, so no two outputs of one
// run share a name.
std::string MakeOutputFileName(const std::string& folder, const std::string& source, const std::string& ext,
                               const std::function<bool(const std::string&)>& taken = {});
// True when something exists at the path.
bool PathExists(const std::string& path);

// What adding files needs to know about the current output format.
struct TAddSettings {
  std::string FileExt = "mp4";  // without its dot
  std::string Zoom = zoom::kLetterbox;
};
// The current format (settings/FormatCode, default 1), its extension from the catalogue and the
// user's paraZoom for it.
TAddSettings ReadAddSettings(const TIniStore& settings, const TIniStore& catalogue);

// How the list learns a file's length: the conversion component opens it as a task.
class IFileProber {
 public:
  virtual ~IFileProber() = default;
  // Makes the component ready (libraries loaded, task list empty). False: nothing can be added.
  virtual bool Prepare() = 0;
  // False when the component refuses the file; else its duration in microseconds (-1 unknown).
  virtual bool ProbeDuration(const std::string& path, int64_t& durationUs) = 0;
  // ProbeDuration that also tells the stream facts (picture size, bit rates) when it knows them.
  virtual bool ProbeSource(const std::string& path, int64_t& durationUs, std::optional<TSourceInfo>& source) {
    source.reset();
    return ProbeDuration(path, durationUs);
  }
  // Why the last file was refused (empty when not known).
  virtual std::string LastRefusal() const { return {}; }
  // Empties the component's task list (the list was cleared).
  virtual void ClearTasks() {}
};

// The prober of the program: a conversion component and the folder its libraries come from.
class TConverterProber : public IFileProber {
 public:
  TConverterProber(TConverter& converter, std::string libraryFolder);
  bool Prepare() override;
  bool ProbeDuration(const std::string& path, int64_t& durationUs) override;
  bool ProbeSource(const std::string& path, int64_t& durationUs, std::optional<TSourceInfo>& source) override;
  std::string LastRefusal() const override { return refusal_; }
  void ClearTasks() override;

 private:
  TConverter& converter_;
  std::string libraryFolder_;
  std::string refusal_;
};

// A file Add left out, and why.
struct TLeftOutFile {
  std::string Path;
  std::string Reason;
};
// One message for the files Add left out: a line per file with its reason.
std::string LeftOutMessage(const std::vector<TLeftOutFile>& files);

struct TFileRow {
  std::unique_ptr<TlvFilesRecord> Record;
  bool Checked = true;
  std::string Progress;  // "", "NN%", "100%", "Failed"
  std::string ToolTip;   // e.g. the reason of a failure
  std::optional<TSourceInfo> Source;  // the source's streams as probed when the row was added
};

class TFileList {
 public:
  enum TColumn { colSource, colLength, colTrimmedLength, colDestination, colProgress, colCount };
  static const char* ColumnTitle(int column);
  static int ColumnWidth(int column);

  int Count() const { return static_cast<int>(rows_.size()); }
  bool Empty() const { return rows_.empty(); }
  const TFileRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }
  TlvFilesRecord& Record(int row) { return *rows_.at(static_cast<size_t>(row)).Record; }
  const TlvFilesRecord& Record(int row) const { return *rows_.at(static_cast<size_t>(row)).Record; }
  // A row whose caption is exactly this path (letter case counts).
  bool Contains(const std::string& path) const;
  std::string CellText(int row, int column) const;

  // The selected job: the row with the focus, -1 for none.
  int Selected() const { return selected_; }
  const TlvFilesRecord* SelectedRecord() const;
  TlvFilesRecord* SelectedRecord();
  void SetSelected(int row);
  // Commands that work on the selected job (remove, clear, start, information ...) are offered.
  bool SelectionCommandsEnabled() const { return !Empty() && selected_ >= 0; }

  // Adds the files in order: folders, missing or unreadable files and files the prober refuses
  // are left out, each with its reason in leftOut; a path already listed is left out silently.
  // Each new row is ticked; afterwards the first row is selected. outputFolder is where
  // converted files go. Returns the number of rows added.
  int AddFiles(const std::vector<std::string>& paths, const TAddSettings& settings, const std::string& outputFolder,
               IFileProber& prober, std::vector<TLeftOutFile>* leftOut = nullptr);
  // Adds the jobs of a job list the way AddFiles adds files (probed length, destination for the
  // current format), then gives each new row its job's stored edits and tick. Sources that are
  // missing, unreadable, refused or listed twice are left out with their reason. Returns the
  // number of rows added.
  int AddJobs(const std::vector<TJobListEntry>& jobs, const TAddSettings& settings, const std::string& outputFolder,
              IFileProber& prober, std::vector<TLeftOutFile>* leftOut = nullptr);
  // The current format changed: every row's destination takes the format's extension (without
  // its dot). Returns the number of rows whose destination changed.
  int FollowFormat(const std::string& fileExt);
  // Appends one row for the record, ticked.
  int Append(std::unique_ptr<TlvFilesRecord> record);

  // Deletes the selected row; the row now at its place, else the new last row, is selected.
  // False without a selected row.
  bool RemoveSelected();
  // Deletes the given rows (any order, repeats and rows out of range ignored); the row now at
  // the place of the first one deleted, else the new last row, is selected. Returns the number
  // of rows deleted.
  int RemoveRows(std::vector<int> rows);
  // Deletes every row. False when the list was empty.
  bool Clear();

  bool Checked(int row) const { return Row(row).Checked; }
  // The rows as a job list keeps them: source, tick and the user's edits, in list order.
  std::vector<TJobListEntry> JobEntries() const;
  void SetChecked(int row, bool on) { rows_.at(static_cast<size_t>(row)).Checked = on; }
  std::vector<int> TickedRows() const;
  void SetProgress(int row, const std::string& text) { rows_.at(static_cast<size_t>(row)).Progress = text; }
  void SetToolTip(int row, const std::string& text) { rows_.at(static_cast<size_t>(row)).ToolTip = text; }

 private:
  std::vector<TFileRow> rows_;
  int selected_ = -1;
};

}  // namespace tarvex
