// Drives the modal windows that the code under test opens from a blocking
// call (a dialog's exec, a message box). Each time a modal window becomes the
// active one, it is the next step's (a window that a step took before and
// that stayed open, once it has stayed on top a moment): a message box is
// recorded, inspected and answered; any other window gets its step's action,
// run from the event loop, so the action may block in a modal call of its own. A window that no
// step is waiting for, a box without the step's button, and a window left open for 15 seconds are
// recorded as problems and closed, so a wrong path fails instead of hanging.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QObject;

namespace testsupport {

// A message box as the script saw it.
struct SBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    Qt::TextFormat Format = Qt::AutoText;
    Qt::TextInteractionFlags Interaction;
    QStringList ButtonTexts; // the buttons' captions, in the box's order
};

class TModalScript {
public:
    TModalScript();
    ~TModalScript();
    TModalScript(const TModalScript&) = delete;
    TModalScript& operator=(const TModalScript&) = delete;

    // The next message box: recorded, `inspect` called, then `button` pressed.
    TModalScript& Box(QMessageBox::StandardButton button,
                      std::function<void(const SBox&)> inspect = {});
    // The next modal window of class T (not a message box).
    template <class T> TModalScript& On(std::function<void(T&)> action) {
        SStep step;
        step.Matches = [](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; };
        step.Run = [action = std::move(action)](QWidget* w) { action(*dynamic_cast<T*>(w)); };
        FSteps.push_back(std::move(step));
        return *this;
    }

    // Every step ran.
    bool Finished() const { return FSteps.empty(); }
    // The message boxes seen, in order, the unexpected ones too.
    const std::vector<SBox>& Boxes() const { return FBoxes; }
    // What went otherwise than the steps said.
    const QStringList& Problems() const { return FProblems; }

    // Clicks a button once control is back in the event loop.
    static void Press(QAbstractButton* button);

private:
    struct SStep {
        std::function<bool(QWidget*)> Matches;
        std::function<void(QWidget*)> Run;
        bool IsBox = false;
        QMessageBox::StandardButton Button = QMessageBox::NoButton;
        std::function<void(const SBox&)> Inspect;
    };
    void Tick();

    std::deque<SStep> FSteps;
    std::vector<SBox> FBoxes;
    QStringList FProblems;
    QWidget* FCurrent = nullptr; // the active modal window of the last step, until it goes
    std::chrono::steady_clock::time_point FCurrentSince;
    std::vector<QPointer<QWidget>> FTaken; // taken by a step and not hidden since
    QWidget* FSettling = nullptr;          // one of those, back on top
    std::chrono::steady_clock::time_point FSettlingSince;
    std::unique_ptr<QObject> FHideWatch;
    QTimer FTimer;
};

} // namespace testsupport
