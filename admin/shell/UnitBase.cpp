#include "UnitBase.h"

#include "CodePage.h"
#include "QtGbk.h"

#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <memory>

namespace {

// The text drawn over copies of itself in the highlight colour (one pixel up
// and left) and the shadow colour (one pixel down and right).
class TRaisedText : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    QRectF boundingRectFor(const QRectF& rect) const override {
        return rect.adjusted(-1, -1, 1, 1);
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap text = sourcePixmap(Qt::DeviceCoordinates, &offset, NoPad);
        if (text.isNull()) {
            return;
        }
        const QTransform world = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->drawPixmap(offset - QPoint(1, 1), Tinted(text, QColor(255, 255, 255)));
        painter->drawPixmap(offset + QPoint(1, 1), Tinted(text, QColor(128, 128, 128)));
        painter->drawPixmap(offset, text);
        painter->setWorldTransform(world);
    }

private:
    static QPixmap Tinted(const QPixmap& text, const QColor& colour) {
        QPixmap tinted = text;
        QPainter painter(&tinted);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), colour);
        return tinted;
    }
};

} // namespace

TFormBase::TFormBase(QWidget* parent) : TWindowBase(parent) {
    setWindowTitle(ToQ(Gbk(u8"Quorvi管理系统")));
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(240, 248, 253));
    setPalette(look);
    setAutoFillBackground(true);
    setFont(QFont("Tahoma", 8));
}

void TFormBase::HandleNavKey(QWidget* /*sender*/, int key, Qt::KeyboardModifiers /*shift*/) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        focusNextChild();
        break;
    case Qt::Key_Up:
        focusPreviousChild();
        break;
    case Qt::Key_Escape:
        close();
        break;
    default:
        break;
    }
}

void TWindowBase::setVisible(bool visible) {
    // Before the show itself: what FormShow hides or fills in is laid out
    // once, and the main window's layout and fonts wait until its login ends.
    if (visible && !FShown && !isVisible()) {
        FShown = true;
        FormShow();
    }
    QDialog::setVisible(visible);
}

void TFormBase::FocusEdit(QLineEdit* edit) {
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

void TFormBase::BindNavKeys(std::initializer_list<QWidget*> controls) {
    for (QWidget* control : controls) {
        control->installEventFilter(this);
    }
}

bool TFormBase::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return TWindowBase::eventFilter(watched, event);
    }
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = keyEvent->key();
    HandleNavKey(qobject_cast<QWidget*>(watched), key, keyEvent->modifiers());
    // The keys acted on end here: passed on, Enter would also press the
    // dialog's default button and Esc would close the dialog a second time.
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down ||
           key == Qt::Key_Up || key == Qt::Key_Escape;
}

void TWindowBase::CentreOn(const QWidget* over) {
    QRect area;
    if (over != nullptr && over->isVisible()) {
        area = over->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    } else {
        return;
    }
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
}

void ShowRaised(QLabel* label) {
    auto effect = std::make_unique<TRaisedText>();
    label->setGraphicsEffect(effect.release()); // the label owns it
}
