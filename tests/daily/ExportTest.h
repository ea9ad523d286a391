// The export of the student list: through the main window against the
// development server (all students, a search) and scripted servers (a page
// that fails), a cancelled export, and the entry points.
#pragma once

#include <QObject>

class TestStudentExport : public QObject {
    Q_OBJECT

private slots:
    void entryPoints();
    void exportAll_data();
    void exportAll();
    void exportUnderSearch();
    void cancelledExport_data();
    void cancelledExport();
    void cancelledInWindow();
    void failingPage_data();
    void failingPage();
};
