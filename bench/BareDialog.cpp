// The start-up benchmark's yardstick: a bare Qt dialog with the login
// window's controls (banner picture, title, close area, two labelled edit
// boxes, the button, the copyright line) at the same places, 400 x 295,
// frameless and white. It does nothing else.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace {

// Returns a pixmap the given size, filled corner to corner (top-left to bottom-right) with a
// gradient between two blues; fillRect covers the whole rect, so no uninitialised pixels remain.
QPixmap Banner(QSize size) {
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(31, 94, 168));
    sky.setColorAt(1, QColor(88, 160, 226));
    painter.fillRect(pixmap.rect(), sky);
    return pixmap;
}

// Lets the u8 literals, which are char8_t arrays under C++20, go straight to QString::fromUtf8.
QString Text(const char8_t* text) {
    return QString::fromUtf8(text);
}

class TBareLogin : public QDialog {
public:
    // A parentless, frameless top-level dialog; every child below is placed by absolute geometry
    // in dialog pixels.
    TBareLogin() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
        setWindowTitle(Text(u8"Quorvi管理系统"));
        setFixedSize(400, 295);
        setStyleSheet(QStringLiteral("QDialog { background: white; border: 1px solid #9bb4d3; }"));
        // The 1 px border takes x=0 and y=0, so the banner starts at (1,1) and is 398 wide: 1 +
        // 398 + 1 = 400.
        ImageTop.setGeometry(1, 1, 398, 80);
        // Runs after setGeometry, so ImageTop.size() is already 398 x 80.
        ImageTop.setPixmap(Banner(ImageTop.size()));
        FTitle.setGeometry(8, 19, 260, 40);
        FTitle.setStyleSheet(QStringLiteral("color: white; font-size: 29px;"));
        // 374 + 25 = 399: the close area ends one pixel inside the right border.
        FClose.setGeometry(374, 1, 25, 25);
        FClose.setCursor(Qt::PointingHandCursor);
        FAccountLabel.setGeometry(80, 141, 78, 17);
        FAccount.setGeometry(158, 140, 140, 19);
        FAccount.setMaxLength(11);
        FPasswordLabel.setGeometry(92, 166, 66, 17);
        FPassword.setGeometry(158, 165, 140, 19);
        FPassword.setMaxLength(18);
        FPassword.setEchoMode(QLineEdit::Password);
        FLogin.setGeometry(158, 190, 140, 25);
        FCopyright.setGeometry(58, 275, 282, 14);
        FCopyright.setAlignment(Qt::AlignCenter);
        FCopyright.setStyleSheet(QStringLiteral("color: black; font-size: 12px;"));
    }

private:
    // Each member takes `this` as parent and is destroyed before the QDialog base, removing itself
    // from the child list first, so QDialog never deletes it a second time.
    QLabel ImageTop{this};
    QLabel FTitle{Text(u8"Quorvi管理系统"), this};
    QLabel FClose{this};
    QLabel FAccountLabel{Text(u8"代理商账号："), this};
    QLineEdit FAccount{this};
    QLabel FPasswordLabel{Text(u8"登录密码："), this};
    QLineEdit FPassword{this};
    QPushButton FLogin{Text(u8"登录"), this};
    QLabel FCopyright{Text(u8"© 2026 Quorvi 驾考速学 版权所有"), this};
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TBareLogin dialog;
    dialog.show();
    return app.exec();
}
