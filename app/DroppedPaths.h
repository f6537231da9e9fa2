// What a drop onto the file list (or the command line) names: the local paths of a drag, and the
// media files under the folders among them in the order a file manager lists them.
#pragma once

#include <QString>
#include <QStringList>

class QMimeData;

namespace tarvex {

// Order of names as a file manager shows them: runs of digits by their value ("2" before "10"),
// letters regardless of case, then case as the tie-break. Negative, zero or positive.
int NaturalCompare(const QString& a, const QString& b);
// The paths with every folder replaced by the media files under it, recursively, each folder's
// entries in natural order (files and subfolders mixed, as they are listed). Files stay as given.
QStringList ExpandFolders(const QStringList& paths);
// The local files and folders of a drag (text/uri-list); other addresses are left out.
QStringList LocalPathsOf(const QMimeData* mime);

}  // namespace tarvex
