// The windows as a desktop program: Qt's own texts in Chinese, the keys of
// the list window, the tab order (the layout's, or the design's where that
// fixes one) and what assistive tools are told.
#pragma once

#include <QObject>

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void qtButtonsInChinese_data();
    void qtButtonsInChinese();
    void lineEditMenuInChinese();
    void enterInSearchBoxSearches();
    void refreshAndFindKeys();
    void buttonKeys_data();
    void buttonKeys();
    void deleteKeyInSearchBoxEditsText();
    void tabOrder_data();
    void tabOrder();
    void accessibleControls_data();
    void accessibleControls();
    void gridRowNumbersAnnounced();
    void closePanelIsAButton();
};
