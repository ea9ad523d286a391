#include "DailySupport.h"

#include "UnitStuList.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

namespace dailytest {

QAction* FormAction(const TFormStuList& form, const QString& name) {
    for (QAction* action : form.actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

void TypePathInFileDialog(testsupport::TModalScript& script, const QString& path) {
    script.On<QFileDialog>([path](QFileDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (edit == nullptr || QApplication::focusWidget() != edit) {
            QTest::qFail("the file name box does not have the focus", __FILE__, __LINE__);
            dialog.reject();
            return;
        }
        QTest::keyClicks(edit, path);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

QList<QStringList> AllGridRows(TFormStuList& form) {
    form.BtnStuListClick();
    QList<QStringList> rows;
    for (;;) {
        const QAbstractItemModel& model = *form.DBGridDB->model();
        for (int row = 0; row < model.rowCount(); ++row) {
            QStringList cells;
            for (int column = 1; column < model.columnCount(); ++column)
                cells << model.index(row, column).data().toString();
            rows << cells;
        }
        if (!form.RzToolbarBtnPageDown->isEnabled())
            break;
        form.RzToolbarBtnPageDown->click();
    }
    form.BtnStuListClick();
    return rows;
}

QStringList FolderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace dailytest
