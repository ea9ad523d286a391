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
#include <string>
#include <vector>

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
    void ActBatchAddClick();
    void ActPrintSlipsClick();

private:
    // A student the last batch add added: name and phone (UTF-8).
    struct SAdded {
        std::string Name;
        std::string Phone;
    };

    // Slips for the selected rows of the grid (the current one when none
    // is selected), and for the students of the last batch add.
    std::vector<struct SLoginSlip> SelectedSlips() const;
    std::vector<struct SLoginSlip> LastBatchSlips() const;
    // A file chosen in Qt's file dialog; empty when none was.
    QString ChooseFile(QFileDialog::AcceptMode mode, const QString& title, const QString& filters);

    TFormStuList& FForm;
    std::vector<SAdded> FLastBatch;
};
