// What the tests of the main window's further actions share: the actions
// found on the window, the file dialog answered by typing a path, the grid's
// rows over all pages, a folder's entries, and a development server with an
// agent of a given quota, logged in through the main window.
#pragma once

#include "ModalScript.h"
#include "ServerProcess.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The development server with one agent of its own (no demo data), whose
// quota is `quota`; its store read back through SQLite.
class TQuotaServer {
public:
    static constexpr char kAccount[] = "13700137000";
    static constexpr char kPassword[] = "quota123";
    static constexpr char kName[] = "配额代理";

    explicit TQuotaServer(int quota);
    std::string BaseUrl() const { return FProcess->BaseUrl(); }
    // The students in the store, in the order they were added: phone, name.
    std::vector<std::pair<std::string, std::string>> Students() const;

private:
    devtest::TempDir FDir;
    std::string FDb;
    std::unique_ptr<devtest::ServerProcess> FProcess;
};

} // namespace dailytest
