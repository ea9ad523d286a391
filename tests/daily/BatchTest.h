// Batch adds: the rows' checks without a server, and through the main
// window against the development server: files in both formats and both
// encodings, a run cancelled half-way and retried.
#pragma once

#include <QObject>

class TestBatchAdd : public QObject {
    Q_OBJECT

private slots:
    void checkRows();
    void headerFound_data();
    void headerFound();
    void fromFile_data();
    void fromFile();
    void cancelAndRetry();
};
