#include "FileList.h"

#include <filesystem>
#include <utility>

#include "ConvertOptions.h"
#include "Converter.h"
#include "IniStore.h"

namespace tarvex {

namespace fs = std::filesystem;

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(fs::path(path), ec).type() != fs::file_type::not_found && !ec;
}

std::string MakeOutputFileName(const std::string& folder, const std::string& source, const std::string& ext,
                               const std::function<bool(const std::string&)>& taken) {
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  base += fs::path(source).stem().string();
  const auto inUse = [&](const std::string& name) { return taken ? taken(name) : PathExists(name); };
  std::string name = base + "_(new)" + ext;
  for (int n = 1; inUse(name); ++n) name = base + "_(new_" + std::to_string(n) + ")" + ext;
  return name;
}

TAddSettings ReadAddSettings(const TIniStore& settings, const TIniStore& catalogue) {
  TAddSettings result;
  const int code = settings.ReadInteger("settings", "FormatCode", 1);
  const std::string section = "formatInfo" + std::to_string(code);
  result.FileExt = catalogue.ReadString(section, "FileExt", "mp4");
  result.Zoom = settings.ReadString(section, "paraZoom", zoom::kLetterbox);
  return result;
}

TConverterProber::TConverterProber(TConverter& converter, std::string libraryFolder)
    : converter_(converter), libraryFolder_(std::move(libraryFolder)) {}

bool TConverterProber::Prepare() {
  if (!converter_.LibrariesLoaded() && !converter_.LoadLibraries(libraryFolder_)) return false;
  converter_.ClearTasks();
  return true;
}

void TConverterProber::ClearTasks() { converter_.ClearTasks(); }

bool TConverterProber::ProbeDuration(const std::string& path, int64_t& durationUs) {
  TInputOptions options;
  InitInputOptions(options);
  options.FileName = path;
  const int index = converter_.AddTask(path, &options);
  if (index < 0) return false;
  durationUs = -1;
  if (TMediaProbe* probe = converter_.InputProbe(index, 0)) {
    TFileStreamInfo info;
    probe->GetFileStreamInfo(info);
    durationUs = info.Duration;
  }
  // The task only served to read the file's stream information.
  converter_.RemoveTask(index);
  converter_.ClearTasks();
  return true;
}

const char* TFileList::ColumnTitle(int column) {
  static const char* const kTitles[colCount] = {"Source", "Length", "Trimmed Length", "Destination File",
                                                "Progress"};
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
      return std::to_string(r.Record->TrimmedSeconds());
    case colDestination:
      return fs::path(r.Record->DestFile).filename().string();
    case colProgress:
      return r.Progress;
    default:
      return {};
  }
}

const TlvFilesRecord* TFileList::SelectedRecord() const { return selected_ >= 0 ? &Record(selected_) : nullptr; }
TlvFilesRecord* TFileList::SelectedRecord() { return selected_ >= 0 ? &Record(selected_) : nullptr; }

void TFileList::SetSelected(int row) { selected_ = row >= 0 && row < Count() ? row : -1; }

int TFileList::Append(std::unique_ptr<TlvFilesRecord> record) {
  TFileRow row;
  row.Record = std::move(record);
  rows_.push_back(std::move(row));
  return Count() - 1;
}

int TFileList::AddFiles(const std::vector<std::string>& paths, const TAddSettings& settings,
                        const std::string& outputFolder, IFileProber& prober) {
  if (!prober.Prepare()) return 0;
  int added = 0;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(path), ec) || Contains(path)) continue;
    const std::string dest = MakeOutputFileName(outputFolder, path, "." + settings.FileExt);
    int64_t durationUs = -1;
    if (!prober.ProbeDuration(path, durationUs)) continue;
    auto record = std::make_unique<TlvFilesRecord>();
    record->SourceFile = path;
    record->DestFile = dest;
    record->Duration = durationUs > 0 ? static_cast<int32_t>(durationUs / 1000000) : 0;
    record->Zoom = settings.Zoom;
    Append(std::move(record));
    ++added;
  }
  if (added > 0) SetSelected(0);
  return added;
}

bool TFileList::RemoveSelected() {
  if (selected_ < 0 || selected_ >= Count()) return false;
  rows_.erase(rows_.begin() + selected_);
  SetSelected(selected_ < Count() ? selected_ : Count() - 1);
  return true;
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
