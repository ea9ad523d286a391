/*
 * Support for the main-window tests: finding actions by name, a script step that types a path into
 * Qt's file dialog, reading the grid over all pages, and listing a folder. TQuotaServer first
 * creates an agent with the given quota in a fresh SQLite store using the server's add-agent
 * command, then starts the server process on that store. Students() opens the same file read-only
 * to show what the server stored. The store is set up before the server starts, so the server
 * serves that agent from its first request.
 */
#include "DailySupport.h"

#include "StudentsSupport.h"
#include "UnitStuList.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <sqlite3.h>
#include <stdexcept>

namespace dailytest {

// A linear search of the form's actions by object name that returns the first match.
QAction* FormAction(const TFormStuList& form, const QString& name) {
    for (QAction* action : form.actions()) {
        if (action->objectName() == name) {
            return action;
        }
    }
    return nullptr;
}

void TypePathInFileDialog(testsupport::TModalScript& script, const QString& path) {
    script.On<QFileDialog>([path](QFileDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // On a failed check the dialog is rejected, so its modal loop ends and the script can go
        // on instead of waiting.
        if (edit == nullptr || QApplication::focusWidget() != edit) {
            QTest::qFail("the file name box does not have the focus", __FILE__, __LINE__);
            dialog.reject();
            return;
        }
        // Characters beyond ASCII come as key events that carry their text.
        for (const QChar c : path) {
            // ASCII characters are sent as ordinary key clicks. Others use Key_unknown with the
            // character as the event's text, which the line edit inserts.
            if (c.unicode() < 0x80) {
                QTest::keyClick(edit, c.toLatin1());
            } else {
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            }
        }
        // Return accepts the typed path, as if the user had pressed Enter.
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

QList<QStringList> AllGridRows(TFormStuList& form) {
    // Reloads the list so reading starts on page 1. The second call at the end brings the window
    // back to page 1.
    form.BtnStuListClick();
    QList<QStringList> rows;
    for (;;) {
        const QAbstractItemModel& model =
            *studentstest::Control<QTableView>(form, "DBGridDB")->model();
        for (int row = 0; row < model.rowCount(); ++row) {
            QStringList cells;
            // Starts at column 1, so the model's first column is left out of every row.
            for (int column = 1; column < model.columnCount(); ++column) {
                cells << model.index(row, column).data().toString();
            }
            rows << cells;
        }
        // A disabled page-down button marks the last page.
        if (!studentstest::Control<QToolButton>(form, "RzToolbarBtnPageDown")->isEnabled()) {
            break;
        }
        studentstest::Control<QToolButton>(form, "RzToolbarBtnPageDown")->click();
    }
    form.BtnStuListClick();
    return rows;
}

QStringList FolderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// FDb is built from FDir, so the temporary folder must be declared, and thus made, before FDb.
TQuotaServer::TQuotaServer(int quota) : FDb(FDir / "store.db") {
    std::string output;
    // Creates the agent in the store before the server starts; a non-zero exit throws with the
    // command's output.
    if (devtest::RunServerCommand({"add-agent", "--db", FDb, "--account", kAccount, "--password",
                                   kPassword, "--name", kName, "--quota", std::to_string(quota)},
                                  &output) != 0) {
        throw std::runtime_error("add-agent failed: " + output);
    }
    // Listening on port 0 lets the system choose a free port; BaseUrl reports the address the
    // server actually got.
    FProcess = std::make_unique<devtest::ServerProcess>(
        std::vector<std::string>{"--db", FDb, "--listen", "127.0.0.1:0"});
}

std::vector<std::pair<std::string, std::string>> TQuotaServer::Students() const {
    sqlite3* db = nullptr;
    std::vector<std::pair<std::string, std::string>> students;
    if (sqlite3_open_v2(FDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open the store");
    }
    // Waits up to 5000 ms while the running server holds a lock on the store.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT account, name FROM students ORDER BY id", -1, &statement,
                       nullptr);
    // If the statement could not be prepared, `statement` stays null and the result is an empty
    // list.
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        students.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                              reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return students;
}

} // namespace dailytest
