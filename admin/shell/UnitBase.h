// The base of every window (its first show and its centring), and the base
// of every agent window on it (the session pair, the look and the keyboard
// navigation of the edit boxes).
#pragma once

#include <QDialog>
#include <initializer_list>
#include <string>

class QLabel;
class QLineEdit;

class TWindowBase : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;

    // Runs once, when the window is first shown, before it is laid out and
    // put on screen.
    virtual void FormShow() {}
    void setVisible(bool visible) override;
    // Centres the window on `over` when that is shown, else on the screen.
    void CentreOn(const QWidget* over = nullptr);

private:
    bool FShown = false;
};

class TFormBase : public TWindowBase {
    Q_OBJECT

public:
    explicit TFormBase(QWidget* parent = nullptr);

    std::string FUserName; // the agent's account, as typed at login
    std::string FGUID;     // the session identifier, 36 characters when valid

    // Enter or Down: focus to the next tab stop (wrapping); Up: to the
    // previous one; Esc: close the window; other keys: nothing.
    void HandleNavKey(QWidget* sender, int key, Qt::KeyboardModifiers shift);
    // Focus to the edit box with all of its text selected.
    void FocusEdit(QLineEdit* edit);

protected:
    // Routes the key-down events of `controls` to HandleNavKey.
    void BindNavKeys(std::initializer_list<QWidget*> controls);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Draws the label's text raised: a light edge above and to the left, a
// dark one below and to the right.
void ShowRaised(QLabel* label);
