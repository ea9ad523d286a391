// Login slips: rendered to PDF and read back with poppler's tools (page
// count, texts), and printed from the main window for the selected rows.
#pragma once

#include <QObject>

class TestLoginSlips : public QObject {
    Q_OBJECT

private slots:
    void pdfPages_data();
    void pdfPages();
    void selectedRows();
    void lastBatch();
};
