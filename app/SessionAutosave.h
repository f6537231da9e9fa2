// The list of the running session, kept on disk so that a crash or a kill does not lose it: the
// rows with their ticks and every edit (trim, crop, effects, watermarks) as a job list
// (session.tvjobs in the folder given, by default XDG data home/tarvex-converter). It is written
// after every change of the list, at most once per kSaveDelayMs (a run's progress texts do not
// write it more often), atomically, and removed on a normal exit. A file found at start means the
// last session ended without one: the window offers its rows back.
#pragma once

#include <QObject>
#include <QTimer>
#include <string>
#include <vector>

#include "JobListFile.h"

namespace tarvex {

class TFileListView;

class TSessionAutosave : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSaveDelayMs = 500;
  static constexpr const char* kFileName = "session.tvjobs";

  // $XDG_DATA_HOME/tarvex-converter, or ~/.local/share/tarvex-converter when it is unset or not
  // an absolute path.
  static std::string DefaultFolder();

  TSessionAutosave(TFileListView& view, std::string folder, QObject* parent = nullptr);

  const std::string& FileName() const { return fileName_; }
  // The rows a session that did not end normally left behind; false when there is no such file,
  // it cannot be read or it holds no rows.
  bool ReadLeftOver(std::vector<TJobListEntry>& entries, std::string& error) const;
  // Forgets what the last session left.
  void Discard();

  // From now on every change of the list is saved.
  void Start();
  // Writes the rows at once (an empty list removes the file; a list as last written is not
  // written again). False, with LastError, when the file cannot be written.
  bool SaveNow();
  // A normal exit: no more saves, and the file is removed.
  void Finish();
  bool Pending() const { return timer_.isActive(); }
  int SaveCount() const { return saves_; }
  const std::string& LastError() const { return lastError_; }

 private:
  void Changed();

  TFileListView& view_;
  std::string folder_;
  std::string fileName_;
  QTimer timer_;
  bool active_ = false;
  int saves_ = 0;
  std::string written_;  // the text last written, to skip writing the same list again
  std::string lastError_;
};

}  // namespace tarvex
