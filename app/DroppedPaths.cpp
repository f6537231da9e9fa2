#include "DroppedPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "FileListView.h"

namespace tarvex {

int NaturalCompare(const QString& a, const QString& b) {
  int i = 0, j = 0;
  int caseOrder = 0;  // the first difference of letter case, used when nothing else differs
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      int ei = i, ej = j;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      // Compare the values: leading zeros aside, the longer run is the larger number.
      int si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      if (const int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj)); c != 0)
        return c < 0 ? -1 : 1;
      if (ei - i != ej - j && caseOrder == 0) caseOrder = ei - i < ej - j ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const QChar ca = a[i].toLower(), cb = b[j].toLower();
    if (ca != cb) return ca < cb ? -1 : 1;
    // Upper case first on a tie, as file managers list "A" before "a".
    if (a[i] != b[j] && caseOrder == 0) caseOrder = a[i].isUpper() ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return caseOrder;
}

namespace {

void AppendMediaFilesUnder(const QString& folder, QStringList& out) {
  QDir dir(folder);
  QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable);
  std::sort(entries.begin(), entries.end(), [](const QFileInfo& x, const QFileInfo& y) {
    return NaturalCompare(x.fileName(), y.fileName()) < 0;
  });
  for (const QFileInfo& entry : entries) {
    // Links to folders are not followed: a link back up the tree would never end.
    if (entry.isDir() && !entry.isSymLink())
      AppendMediaFilesUnder(entry.filePath(), out);
    else if (entry.isFile() && IsMediaFileName(entry.fileName()))
      out << entry.filePath();
  }
}

}  // namespace

QStringList ExpandFolders(const QStringList& paths) {
  QStringList out;
  for (const QString& path : paths) {
    if (QFileInfo(path).isDir())
      AppendMediaFilesUnder(path, out);
    else
      out << path;
  }
  return out;
}

QStringList LocalPathsOf(const QMimeData* mime) {
  QStringList paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    QString path = url.toLocalFile();
    // A folder's address may end in "/"; the list names files without it.
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    if (!path.isEmpty()) paths << path;
  }
  return paths;
}

}  // namespace tarvex
