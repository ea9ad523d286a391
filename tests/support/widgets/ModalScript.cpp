#include "ModalScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <algorithm>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 5ms;
constexpr auto kStepLimit = 15s; // a window left open this long is closed
// A window that a step took before and that stayed open counts as active
// again only once it has stayed on top this long: between a box that closes
// and the next one its code opens, it is on top for one pass of the closing
// box's loop.
constexpr auto kSettleTime = 100ms;

QString Describe(const QWidget* window) {
    QString text = QString::fromLatin1(window->metaObject()->className()) + QStringLiteral(" \"") +
                   window->windowTitle() + QStringLiteral("\"");
    if (const auto* box = qobject_cast<const QMessageBox*>(window)) {
        text += QStringLiteral(": ") + box->text();
    }
    return text;
}

void Close(QWidget* window) {
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->done(QDialog::Rejected);
    } else {
        window->close();
    }
}

// Calls back when a watched window hides.
class THideWatch : public QObject {
public:
    explicit THideWatch(std::function<void(QObject*)> hidden) : FHidden(std::move(hidden)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            FHidden(watched);
        }
        return false;
    }

private:
    std::function<void(QObject*)> FHidden;
};

} // namespace

TModalScript::TModalScript()
    : FHideWatch(std::make_unique<THideWatch>([this](QObject* window) {
          // Shown again later, even at once (the login dialog is), it is a new step's.
          if (window == FCurrent) {
              FCurrent = nullptr;
          }
          if (window == FSettling) {
              FSettling = nullptr;
          }
          std::erase_if(FTaken, [window](const QPointer<QWidget>& taken) {
              return taken == nullptr || taken == window;
          });
      })) {
    FTimer.setInterval(kPollInterval);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Tick(); });
    FTimer.start();
}

TModalScript::~TModalScript() = default;

TModalScript& TModalScript::Box(QMessageBox::StandardButton button,
                                std::function<void(const SBox&)> inspect) {
    SStep step;
    step.Matches = [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; };
    step.IsBox = true;
    step.Button = button;
    step.Inspect = std::move(inspect);
    FSteps.push_back(std::move(step));
    return *this;
}

void TModalScript::Press(QAbstractButton* button) {
    QTimer::singleShot(0, button, [button] { button->click(); });
}

void TModalScript::Tick() {
    QWidget* top = QApplication::activeModalWidget();
    if (top == nullptr || !top->isVisible()) {
        FCurrent = nullptr;
        FSettling = nullptr;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (top == FCurrent) {
        if (now - FCurrentSince > kStepLimit) {
            FProblems << QStringLiteral("left open: ") + Describe(top);
            FCurrent = nullptr;
            Close(top);
        }
        return;
    }
    const bool taken = std::find(FTaken.begin(), FTaken.end(), top) != FTaken.end();
    if (taken) {
        if (top != FSettling) {
            FSettling = top;
            FSettlingSince = now;
            return;
        }
        if (now - FSettlingSince < kSettleTime) {
            return;
        }
    }
    FSettling = nullptr;
    FCurrent = top;
    FCurrentSince = now;
    if (!taken) {
        FTaken.emplace_back(top);
        top->installEventFilter(FHideWatch.get());
    }

    auto* box = qobject_cast<QMessageBox*>(top);
    if (box != nullptr) {
        QStringList captions;
        for (const QAbstractButton* button : box->buttons()) {
            captions << button->text();
        }
        FBoxes.push_back(SBox{box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                              box->textFormat(), box->textInteractionFlags(), captions});
    }
    if (FSteps.empty() || !FSteps.front().Matches(top)) {
        FProblems << QStringLiteral("unexpected: ") + Describe(top);
        Close(top);
        return;
    }
    SStep step = std::move(FSteps.front());
    FSteps.pop_front();
    if (step.IsBox) {
        if (step.Inspect) {
            step.Inspect(FBoxes.back());
        }
        if (QAbstractButton* button = box->button(step.Button)) {
            Press(button);
        } else {
            FProblems << QStringLiteral("no such button on ") + Describe(box);
            Close(box);
        }
        return;
    }
    // From the event loop: the action may open modal windows itself.
    QTimer::singleShot(0, top, [top, run = std::move(step.Run)] { run(top); });
}

} // namespace testsupport
