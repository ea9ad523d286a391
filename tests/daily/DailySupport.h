// What the tests of the main window's further actions share: the actions
// found on the window, the file dialog answered by typing a path, the grid's
// rows over all pages, and a folder's entries.
#pragma once

#include "ModalScript.h"

#include <QList>
#include <QString>
#include <QStringList>

class QAction;
class TFormStuList;

namespace dailytest {

// The window's action of that object name; nullptr when there is none.
QAction* FormAction(const TFormStuList& form, const QString& name);

// Answers the next modal window, which must be Qt's file dialog: checks that
// its file name box has the focus, types `path` there and presses Enter.
void TypePathInFileDialog(testsupport::TModalScript& script, const QString& path);

// The grid's texts (the five field columns) on every page from the first,
// paging down as the agent would; the window is back on page 1 afterwards.
QList<QStringList> AllGridRows(TFormStuList& form);

// The names in a folder, hidden ones too.
QStringList FolderEntries(const QString& folder);

} // namespace dailytest
