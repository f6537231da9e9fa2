#include "SessionAutosave.h"

#include <filesystem>
#include <system_error>

#include "FileListView.h"
#include "IniStore.h"
#include "XdgFolder.h"

namespace tarvex {

std::string TSessionAutosave::DefaultFolder() {
  return XdgProgramFolder("XDG_DATA_HOME", ".local/share");
}

TSessionAutosave::TSessionAutosave(TFileListView& view, std::string folder, QObject* parent)
    : QObject(parent), view_(view), folder_(std::move(folder)), fileName_(folder_ + "/" + kFileName) {
  timer_.setSingleShot(true);
  timer_.setInterval(kSaveDelayMs);
  connect(&timer_, &QTimer::timeout, this, [this] { SaveNow(); });
}

bool TSessionAutosave::ReadLeftOver(std::vector<TJobListEntry>& entries, std::string& error) const {
  entries.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName_, ec)) return false;
  return LoadJobList(fileName_, entries, error) && !entries.empty();
}

void TSessionAutosave::Discard() {
  std::error_code ec;
  std::filesystem::remove(fileName_, ec);
  written_.clear();
}

void TSessionAutosave::Start() {
  if (active_) return;
  active_ = true;
  QAbstractItemModel* model = &view_.Model();
  // Rows added, removed or cleared, ticks, and records an editor changed (their rows are shown
  // again) all pass through the model.
  connect(model, &QAbstractItemModel::dataChanged, this, &TSessionAutosave::Changed);
  connect(model, &QAbstractItemModel::modelReset, this, &TSessionAutosave::Changed);
  connect(model, &QAbstractItemModel::rowsInserted, this, &TSessionAutosave::Changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &TSessionAutosave::Changed);
  connect(model, &QAbstractItemModel::layoutChanged, this, &TSessionAutosave::Changed);
  SaveNow();
}

void TSessionAutosave::Changed() {
  // Not restarted by later changes: a steady stream of changes still saves every kSaveDelayMs.
  if (active_ && !timer_.isActive()) timer_.start();
}

bool TSessionAutosave::SaveNow() {
  timer_.stop();
  const TFileList& list = view_.List();
  if (list.Empty()) {
    Discard();
    ++saves_;
    return true;
  }
  // A run's progress texts change the model but not the list: nothing new to write.
  std::string text = JobListText(list.JobEntries());
  if (text == written_) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (!ReplaceFileAtomically(fileName_, text, lastError_)) return false;
  written_ = std::move(text);
  ++saves_;
  return true;
}

void TSessionAutosave::Finish() {
  active_ = false;
  timer_.stop();
  disconnect(&view_.Model(), nullptr, this, nullptr);
  Discard();
}

}  // namespace tarvex
