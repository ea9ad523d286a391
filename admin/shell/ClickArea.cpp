/*
 * Gives the click label its keyboard and accessibility behaviour. A factory installed once per
 * process makes an interface that shows each area as a pressable button whose press emits clicked.
 * Space and Enter do the same from the keyboard, and a focus frame marks the area that holds
 * focus.
 */
#include "ClickArea.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace {

// A click area as assistive tools see it: a button that can be pressed.
class TClickAreaAccessible : public QAccessibleWidget {
public:
    explicit TClickAreaAccessible(TClickArea* area) : QAccessibleWidget(area, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked()"));
    }

    // The name falls back in turn from the accessible name to the text and then the tool tip, so a
    // label showing no text can still be named.
    QString text(QAccessible::Text t) const override {
        const auto* area = static_cast<const TClickArea*>(widget());
        if (t != QAccessible::Name) {
            return QAccessibleWidget::text(t);
        }
        if (!area->accessibleName().isEmpty()) {
            return area->accessibleName();
        }
        return area->text().isEmpty() ? area->toolTip() : area->text();
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& action) override {
        if (action == pressAction() && widget()->isEnabled()) {
            emit static_cast<TClickArea*>(widget())->clicked();
        }
    }
};

QAccessibleInterface* ClickAreaAccessible(const QString& key, QObject* object) {
    // Other classes get null, which leaves them to Qt's own interfaces.
    if (key != QLatin1String("TClickArea")) {
        return nullptr;
    }
    return new TClickAreaAccessible(static_cast<TClickArea*>(object)); // owned by QAccessible
}

} // namespace

TClickArea::TClickArea(QWidget* parent) : QLabel(parent) {
    // Once for the process, before the first area can be asked for.
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(ClickAreaAccessible);
        return true;
    }();
}

void TClickArea::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Returning without the base call keeps the key from passing on to the parent, such as a
        // dialog's default button; with Ctrl or Shift held, the key goes on as usual.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            emit clicked();
            return;
        }
        break;
    default:
        break;
    }
    QLabel::keyPressEvent(event);
}

void TClickArea::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    QStylePainter painter(this);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
}
