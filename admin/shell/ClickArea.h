// A label that reports clicks and the mouse entering and leaving it: the
// login dialog's close panel and the list window's update link. Given a
// focus policy it takes Space and Enter as a click; assistive tools see it
// as a button named by its accessible name, its text or its tool tip.
#pragma once

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

class TClickArea : public QLabel {
    Q_OBJECT

public:
    explicit TClickArea(QWidget* parent = nullptr);

signals:
    void clicked();
    void entered();
    void left();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            emit clicked();
        }
        QLabel::mouseReleaseEvent(event);
    }
    void enterEvent(QEnterEvent* event) override {
        emit entered();
        QLabel::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        emit left();
        QLabel::leaveEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override;
    // With the keyboard's focus, the style's focus frame over the label.
    void paintEvent(QPaintEvent* event) override;
};
