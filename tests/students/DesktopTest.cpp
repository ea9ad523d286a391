/*
 * Tests the students program's windows against the desktop: Qt's standard captions in Chinese,
 * keyboard shortcuts and the search box, each window's Tab order, and what accessibility tools
 * read from its controls. Windows are either opened logged in against a TDemoServer, whose
 * recorded request paths show whether a key loaded a page, or built unshown by MakeWindow for the
 * static checks. Boxes and dialogs that a key brings up are met by a TModalScript step that
 * records and closes them, so each test goes on and its counts can be checked.
 */
#include "DesktopTest.h"

#include "ClickArea.h"
#include "StudentsSupport.h"
#include "UiServices.h"
#include "UnitAddStu.h"
#include "UnitAdminLogin.h"
#include "UnitStuList.h"
#include "UnitUpdateInfo.h"
#include "UnitUserinfo.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace studentstest;

namespace {

// A caption without its mnemonic: "是(&Y)" and "&Yes" read "是" and "Yes".
QString Plain(QString caption) {
    // The bracketed form goes first, because removing '&' alone would leave "(Y)" behind.
    caption.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    caption.remove(QLatin1Char('&'));
    return caption;
}

// Counts exact matches; the result is compared with before + 1 to tell how many list requests a
// key caused.
long Count(const std::vector<std::string>& paths, const std::string& path) {
    return static_cast<long>(std::count(paths.begin(), paths.end(), path));
}

// The window's controls that Tab reaches, in the order it reaches them from
// the one with the focus when the window opens: as Qt's own walk, past
// widgets that hand their focus to a proxy; Qt's inner widgets (a tab
// widget's bar) named by their owner.
QStringList TabChain(QWidget& window) {
    QStringList names;
    int first = 0;
    // Follows the focus chain from the window back round to itself, the order Tab moves in.
    for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain()) {
        // Skips widgets Tab cannot land on: those without TabFocus, those with a focus proxy, and
        // those hidden within the window.
        if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() != nullptr ||
            !w->isVisibleTo(&window)) {
            continue;
        }
        const QWidget* named = w;
        // Climbs from Qt's inner widgets, named "qt_…", to the first owner with its own name.
        while (named->objectName().startsWith(QLatin1String("qt_"))) {
            named = named->parentWidget();
        }
        // The index the focused widget will have, so the list can start there.
        if (w == window.focusWidget()) {
            first = static_cast<int>(names.size());
        }
        names << named->objectName();
    }
    // Starts the list at the focused control: [A, B, C] with focus on B gives [B, C, A]. With no
    // focused control in the chain it keeps the walk's order.
    std::rotate(names.begin(), names.begin() + first, names.end());
    return names;
}

// One of the windows, made as its opener makes it, not shown.
std::unique_ptr<QWidget> MakeWindow(const QString& which, const std::string& url) {
    if (which == QLatin1String("login")) {
        return std::make_unique<TFormAdminLogin>();
    }
    if (which == QLatin1String("list")) {
        return OpenUnshown(url);
    }
    if (which == QLatin1String("editor")) {
        auto editor = std::make_unique<TFormAddStu>();
        // The editor gets the server link and the session before use, as its opener gives them.
        editor->HandOver(0, url, kLoopbackSession);
        return editor;
    }
    if (which == QLatin1String("account")) {
        return std::make_unique<TFormUserinfo>();
    }
    // Any other name, "update" in the rows, gives the update notice with a fixed link and code.
    auto notice = std::make_unique<TFormUpdateInfo>();
    notice->HandOver("https://downloads.example.com/tarvo.deb", "Tv42");
    return notice;
}

bool Activate(QWidget& window) {
    window.activateWindow();
    // Reports whether the window became active, which the key tests need before sending keys.
    return QTest::qWaitForWindowActive(&window);
}

} // namespace

void TestDesktop::qtButtonsInChinese_data() {
    QTest::addColumn<bool>("question");
    QTest::addColumn<QStringList>("captions");
    // A question is expected to show two buttons and a warning one.
    QTest::newRow("question") << true << QStringList{Q(u8"是"), Q(u8"否")};
    QTest::newRow("warning") << false << QStringList{Q(u8"确定")};
}

void TestDesktop::qtButtonsInChinese() {
    QFETCH(bool, question);
    QFETCH(QStringList, captions);
    TModalScript script;
    QStringList seen;
    // No makes AskQuestion return false and Ok closes the warning; the callback reads the captions
    // while the box is up.
    script.Box(question ? QMessageBox::No : QMessageBox::Ok, [&](const SBox& box) {
        for (const QString& caption : box.ButtonTexts) {
            seen << Plain(caption);
        }
    });
    if (question) {
        QVERIFY(!shell::AskQuestion(std::string("?")));
    } else {
        shell::ShowWarning(std::string("!"));
    }
    CHECK_SCRIPT(script);
    // Both lists are sorted, so only the set of captions counts and not the order the style lays
    // the buttons out in.
    seen.sort();
    captions.sort();
    QCOMPARE(seen, captions);
}

void TestDesktop::lineEditMenuInChinese() {
    QLineEdit edit;
    edit.setText(QStringLiteral("13800138000"));
    // The caller owns the menu that createStandardContextMenu returns, so it is held here.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList captions;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            // The shortcut text after a tab and the mnemonic are dropped before comparing.
            captions << Plain(action->text().section(QLatin1Char('\t'), 0, 0));
        }
    }
    // All seven standard actions in this order, with separators left out.
    QCOMPARE(captions, (QStringList{Q(u8"撤消"), Q(u8"重做"), Q(u8"剪切"), Q(u8"复制"), Q(u8"粘贴"),
                                    Q(u8"删除"), Q(u8"全选")}));
}

void TestDesktop::enterInSearchBoxSearches() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    QVERIFY(Activate(*form));
    // Row 3's phone number is typed as the condition.
    const QString phone = PageCell(*form, 3, "Account");
    const long before = Count(server.RequestPaths(), "/astulist");
    Control<QLineEdit>(*form, "EditCondition")->setFocus();
    QTest::keyClicks(Control<QLineEdit>(*form, "EditCondition"), phone);
    // Typing alone sends no list request; Return sends one more, and the result is the single row
    // with that phone.
    QCOMPARE(Count(server.RequestPaths(), "/astulist"), before);
    QTest::keyClick(Control<QLineEdit>(*form, "EditCondition"), Qt::Key_Return);
    QCOMPARE(Count(server.RequestPaths(), "/astulist"), before + 1);
    QCOMPARE(GridRows(*form), 1);
    QCOMPARE(PageCell(*form, 0, "Account"), phone);
}

void TestDesktop::refreshAndFindKeys() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    QVERIFY(Activate(*form));
    Control<QTableView>(*form, "DBGridDB")->setFocus();
    QCOMPARE(form->focusWidget(), Control<QTableView>(*form, "DBGridDB"));
    // Ctrl+F from the grid moves the focus to the search box.
    QTest::keyClick(Control<QTableView>(*form, "DBGridDB"), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(form->focusWidget(), Control<QLineEdit>(*form, "EditCondition"));

    // F5 from the search box, with a name typed: the search goes out.
    Control<QComboBox>(*form, "cb_SearchType")->setCurrentIndex(1);
    const QString name = PageCell(*form, 2, "Name");
    Control<QLineEdit>(*form, "EditCondition")->setText(name); // QTest types Latin-1 only
    const long before = Count(server.RequestPaths(), "/astulist");
    QTest::keyClick(Control<QLineEdit>(*form, "EditCondition"), Qt::Key_F5);
    // QTRY_COMPARE retries while events run, so a request sent after the key press returns still
    // counts.
    QTRY_COMPARE(Count(server.RequestPaths(), "/astulist"), before + 1);
    QVERIFY(GridRows(*form) >= 1);
    QCOMPARE(PageCell(*form, 0, "Name"), name);
}

void TestDesktop::buttonKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("window");   // the modal window the key opens
    QTest::addColumn<QString>("pageText"); // after a page load the key makes
    // Keys and modifiers are kept as int columns, and buttonKeys casts them back.
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    // A load key expects the page label after it and no window; a window key expects the class of
    // the dialog it opens.
    QTest::newRow("F5 刷新") << int(Qt::Key_F5) << none << QString() << Q(u8"第 1 页");
    QTest::newRow("PageDown 下一页")
        << int(Qt::Key_PageDown) << none << QString() << Q(u8"第 2 页");
    QTest::newRow("Ctrl+N 添加学员") << int(Qt::Key_N) << ctrl << "TFormAddStu" << QString();
    QTest::newRow("F2 更绑手机号") << int(Qt::Key_F2) << none << "TFormAddStu" << QString();
    // Delete and Ctrl+Q both ask first, so the window they bring up is a box.
    QTest::newRow("Delete 删除学员") << int(Qt::Key_Delete) << none << "QMessageBox" << QString();
    QTest::newRow("Ctrl+U 我的信息") << int(Qt::Key_U) << ctrl << "TFormUserinfo" << QString();
    QTest::newRow("Ctrl+Q 退出") << int(Qt::Key_Q) << ctrl << "QMessageBox" << QString();
}

void TestDesktop::buttonKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, window);
    QFETCH(QString, pageText);
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    QVERIFY(Activate(*form));
    Control<QTableView>(*form, "DBGridDB")->setFocus();
    const long before = Count(server.RequestPaths(), "/astulist");

    TModalScript script;
    QString opened;
    if (!window.isEmpty()) {
        // Any dialog is recorded by its class name and rejected, so neither the delete nor the
        // quit goes through.
        script.On<QDialog>([&](QDialog& dialog) {
            opened = QString::fromLatin1(dialog.metaObject()->className());
            dialog.done(QDialog::Rejected);
        });
    }
    QTest::keyClick(Control<QTableView>(*form, "DBGridDB"), Qt::Key(key),
                    Qt::KeyboardModifiers(modifiers));
    if (window.isEmpty()) {
        // A load key: exactly one more list request, and the page label set as the row expects.
        QTRY_COMPARE(Count(server.RequestPaths(), "/astulist"), before + 1);
        QCOMPARE(Control<QLabel>(*form, "LabelCurpage")->text(), pageText);
    } else {
        QTRY_COMPARE(opened, window);
        // A window key: no list request at all.
        QCOMPARE(Count(server.RequestPaths(), "/astulist"), before);
    }
    CHECK_SCRIPT(script);
    // The rejected boxes left every demo student in place.
    QCOMPARE(server.StudentCount(), kDemoStudents);
}

void TestDesktop::deleteKeyInSearchBoxEditsText() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    QVERIFY(Activate(*form));
    TModalScript script; // no box may come
    Control<QLineEdit>(*form, "EditCondition")->setFocus();
    QTest::keyClicks(Control<QLineEdit>(*form, "EditCondition"), QStringLiteral("138"));
    QTest::keyClick(Control<QLineEdit>(*form, "EditCondition"), Qt::Key_Home);
    // With the cursor moved to the start by Home, Delete removes the first character, so "138"
    // becomes "38", and it must not act as the delete-student key.
    QTest::keyClick(Control<QLineEdit>(*form, "EditCondition"), Qt::Key_Delete);
    QCOMPARE(Control<QLineEdit>(*form, "EditCondition")->text(), QStringLiteral("38"));
    // A shortcut presses its button down at once and clicks it later.
    QVERIFY(!Control<QPushButton>(*form, "BtnDel")->isDown());
    // Runs any queued click before the script is checked; no box may have come up.
    QCoreApplication::processEvents();
    CHECK_SCRIPT(script);
    QVERIFY(script.Boxes().empty());
}

void TestDesktop::tabOrder_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("chain");
    QTest::newRow("login") << "login" << QStringList{"EditUserName", "EditPassword", "ButtonLogin"};
    // RzPageControl1 can stand for its inner tab bar, because TabChain names Qt's inner widgets by
    // their owner.
    QTest::newRow("list") << "list"
                          << QStringList{"BtnLogout",
                                         "RzButton2",
                                         "cb_SearchType",
                                         "EditCondition",
                                         "BtnStuList",
                                         "BtnAdd",
                                         "RzButton1",
                                         "BtnDel",
                                         "BtnMore",
                                         "RzPageControl1",
                                         "DBGridDB",
                                         "lblUpInfo",
                                         "RzToolbarBtnPageUp",
                                         "RzToolbarBtnPageDown"};
    // The editor's order is its design's: the name before the phone number.
    QTest::newRow("editor") << "editor"
                            << QStringList{"EditName", "EditUserAccount", "ToolbarBtnRead",
                                           "BtnAdd", "BtnModify"};
    QTest::newRow("update") << "update"
                            << QStringList{"edtUpgradeURL", "edtUpgradeCode", "BitBtnCopy",
                                           "ButtonLogin"};
}

void TestDesktop::tabOrder() {
    QFETCH(QString, window);
    QFETCH(QStringList, chain);
    // Built unshown with DeadUrl; TabChain checks visibility within the window, not on screen.
    const auto form = MakeWindow(window, DeadUrl());
    // Joined with spaces, so a failure prints the whole chain.
    QCOMPARE(TabChain(*form).join(' '), chain.join(' '));
}

void TestDesktop::accessibleControls_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("controls"); // "name|role|accessible name"
    // Builds each expected row as "name|role|accessible name", with the role written as a number.
    const auto row = [](const char* object, QAccessible::Role role, const char8_t* name) {
        return QString::fromLatin1(object) + QLatin1Char('|') + QString::number(role) +
               QLatin1Char('|') + QString::fromUtf8(name);
    };
    using A = QAccessible;
    QTest::newRow("login") << "login"
                           << QStringList{row("EditUserName", A::EditableText, u8"代理商账号："),
                                          row("EditPassword", A::EditableText, u8"登录密码："),
                                          row("ButtonLogin", A::Button, u8"登录"),
                                          row("PanelClose", A::Button, u8"关闭")};
    QTest::newRow("list") << "list"
                          << QStringList{row("BtnLogout", A::Button, u8"退出"),
                                         row("RzButton2", A::Button, u8"我的信息"),
                                         // On Linux a combo box is named by
                                         // its current text.
                                         row("cb_SearchType", A::ComboBox, u8"手机号码"),
                                         row("EditCondition", A::EditableText, u8"查询条件"),
                                         row("BtnStuList", A::Button, u8"刷新"),
                                         row("BtnAdd", A::Button, u8"添加学员"),
                                         row("RzButton1", A::Button, u8"更绑手机号"),
                                         row("BtnDel", A::Button, u8"删除学员"),
                                         row("DBGridDB", A::Table, u8"学员列表"),
                                         row("lblUpInfo", A::Button, u8"检查更新"),
                                         row("RzToolbarBtnPageUp", A::Button, u8"上一页"),
                                         row("RzToolbarBtnPageDown", A::Button, u8"下一页")};
    QTest::newRow("editor") << "editor"
                            << QStringList{row("EditUserAccount", A::EditableText, u8"手机号码："),
                                           row("EditName", A::EditableText, u8"姓        名："),
                                           row("ToolbarBtnRead", A::Button, u8"读卡器开启"),
                                           row("ImageHead", A::StaticText, u8"照片"),
                                           row("BtnAdd", A::Button, u8"确认"),
                                           row("BtnModify", A::Button, u8"保存")};
    QTest::newRow("account") << "account"
                             << QStringList{row("lb_title", A::StaticText, u8"我的信息"),
                                            row("RzLabel1", A::StaticText, u8"登录账号：")};
    QTest::newRow("update") << "update"
                            << QStringList{row("edtUpgradeURL", A::EditableText, u8"下载地址："),
                                           row("edtUpgradeCode", A::EditableText, u8"提取码："),
                                           row("BitBtnCopy", A::Button, u8"复制"),
                                           row("ButtonLogin", A::Button, u8"立即下载")};
}

void TestDesktop::accessibleControls() {
    QFETCH(QString, window);
    QFETCH(QStringList, controls);
    const auto form = MakeWindow(window, DeadUrl());
    for (const QString& control : controls) {
        // Splits the row back into object name, role number and expected name.
        const QStringList parts = control.split(QLatin1Char('|'));
        auto* widget = form->findChild<QWidget*>(parts[0]);
        QVERIFY2(widget != nullptr, qPrintable(parts[0]));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(face != nullptr, qPrintable(parts[0]));
        // The role is compared as a number, as the rows store it.
        QCOMPARE(QString::number(face->role()), parts[1]);
        QCOMPARE(face->text(QAccessible::Name), parts[2]);
    }
    // Whatever the keyboard reaches has a name, the ones above and any other
    // (Qt's inner widgets, a tab widget's bar, name their parts themselves).
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        // Every widget that takes focus at all, not only by Tab, is checked unless it forwards its
        // focus, is hidden in the window or is one of Qt's own.
        if (widget->focusPolicy() == Qt::NoFocus || widget->focusProxy() != nullptr ||
            !widget->isVisibleTo(form.get()) ||
            widget->objectName().startsWith(QLatin1String("qt_"))) {
            continue;
        }
        const QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(face != nullptr && !face->text(QAccessible::Name).isEmpty(),
                 qPrintable(widget->objectName()));
    }
}

void TestDesktop::gridRowNumbersAnnounced() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    const int rows = GridRows(*form);
    QVERIFY(rows > 1);
    QAccessibleInterface* grid =
        QAccessible::queryAccessibleInterface(Control<QTableView>(*form, "DBGridDB"));
    QVERIFY(grid != nullptr && grid->tableInterface() != nullptr);
    // The first and last rows of the page.
    for (const int row : {0, rows - 1}) {
        QAccessibleInterface* number = grid->tableInterface()->cellAt(row, 0);
        QVERIFY(number != nullptr);
        // Column 0 reads the row number counted from 1, so row 0 is announced as "1".
        QCOMPARE(number->text(QAccessible::Name), QString::number(row + 1));
        QAccessibleInterface* name = grid->tableInterface()->cellAt(row, 1);
        QVERIFY(name != nullptr);
        // Column 1 reads the student's name, as the page holds it.
        QCOMPARE(name->text(QAccessible::Name), PageCell(*form, row, "Name"));
    }
}

void TestDesktop::closePanelIsAButton() {
    TFormAdminLogin dialog;
    auto* panel = dialog.findChild<TClickArea*>(QStringLiteral("PanelClose"));
    QVERIFY(panel != nullptr);
    // Only the signal: the dialog's handler would end the process.
    QObject::disconnect(panel, &TClickArea::clicked, &dialog, nullptr);
    QSignalSpy clicks(panel, &TClickArea::clicked);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(panel);
    QVERIFY(face != nullptr && face->actionInterface() != nullptr);
    QCOMPARE(face->role(), QAccessible::Button);
    QVERIFY(
        face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Pressing through accessibility must emit clicked once.
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicks.count(), 1);
    QTest::keyClick(panel, Qt::Key_Space);
    QTest::keyClick(panel, Qt::Key_Return);
    // Space and Return each emit clicked once more: one from the action and two from the keys
    // gives 3.
    QCOMPARE(clicks.count(), 3);
}
