// The spreadsheet pieces without a server: CSV quoting and parsing, the
// format by file ending, spreadsheet dates, and the two writers read back.
#pragma once

#include <QObject>

class TestSheetFiles : public QObject {
    Q_OBJECT

private slots:
    void csvField_data();
    void csvField();
    void parseCsv_data();
    void parseCsv();
    void formatOf_data();
    void formatOf();
    void serialDate_data();
    void serialDate();
    void writersReadBack_data();
    void writersReadBack();
    void xlsxLayout();
    void unreadableXlsx();
};
