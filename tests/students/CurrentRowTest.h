// The main window as the agent works in it: the current row drawn as
// current through every load, the editor and the account window placed over
// the main window, the raised titles, Esc in the editor, the power request's
// timer and a page that lacks a display field.
#pragma once

#include <QObject>

class TestCurrentRow : public QObject {
    Q_OBJECT

private slots:
    void drawnAfterEveryLoad();
    void ctrlClick();
    void editorKeepsTypedTextOnEsc();
    void placement();
    void raisedTitles();
    void powerRequestTimer();
    void pageWithoutDisplayField();
};
