// The main window's further actions: the "更多" button's menu, the same
// actions in the grid's context menu, and their shortcuts (Ctrl+E export,
// Ctrl+I batch add, Ctrl+P login slips). Lives as long as the window.
#pragma once

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QObject>
#include <QPushButton>
#include <QString>

class TFormStuList;

class TStuListMore : public QObject {
    Q_OBJECT

public:
    explicit TStuListMore(TFormStuList& form);

    QPushButton BtnMore;
    QMenu MenuMore;
    QAction ActExport;
    QAction ActBatchAdd;
    QAction ActPrintSlips;

    void ActExportClick();

private:
    // A file chosen in Qt's file dialog; empty when none was.
    QString ChooseFile(QFileDialog::AcceptMode mode, const QString& title, const QString& filters);

    TFormStuList& FForm;
};
