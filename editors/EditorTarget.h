// What one showing of an editor works on. The owner resolves the file list's current row (making
// the first row current when none is) before it shows the editor.
#pragma once

#include <functional>

#include "JobRecord.h"

namespace tarvex {

struct TEditorTarget {
  TlvFilesRecord* Record = nullptr;     // null: the list is empty, the window stays idle
  bool MadeFirstRowCurrent = false;     // the owner had to make the first row current
  std::function<void()> RecordChanged;  // Ok wrote the record: the owner redraws the row
};

}  // namespace tarvex
