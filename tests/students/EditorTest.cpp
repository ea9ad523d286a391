/*
 * Qt Test cases for the student editor dialog in add mode (0) and change mode (1). Each case
 * drives the dialog with clicks and typed text, against either a loopback server with a fixed
 * answer or a demo server that stores students. Every modal window (the editor opened from the
 * list, a message box, the continue question) is answered by a TModalScript. The script is built
 * before the click that opens the first modal, and CHECK_SCRIPT checks it afterwards. The cases
 * then look at the boxes shown, the requests sent, the dialog's result and state, and the records
 * the server holds.
 */
#include "EditorTest.h"

#include "CodePage.h"
#include "Json.h"
#include "LoopbackServer.h"
#include "QtGbk.h"
#include "StudentsSupport.h"
#include "UnitAddStu.h"
#include "UnitStuList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace studentstest;

namespace {

// Turns the GBK bytes the editor keeps (reader serial, photo path) into UTF-8, so they can be
// compared with what the demo server stored.
std::string Utf8(const std::string& gbk) {
    return tarvo::cp::GbkToUtf8(gbk);
}

// QImage equality also compares the format. Converting both sides to RGB32 makes a label's pixmap
// and a BMP loaded from disk compare by pixels only.
QImage Rgb(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Mode 0 presses BtnAdd and mode 1 presses BtnModify. The rows fix the order of the checks. In add
// mode an empty or all-space name is reported first, then a missing number, then a malformed
// number, then characters GBK cannot hold, with the name's before the number's. In change mode the
// name is never checked.
void TestStudentEditor::validation_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    const QString noPhone = Q(u8"请输入手机号码");
    const QString badPhone = Q(u8"请输入有效的手机号码");
    const QString noName = Q(u8"姓名不能为空！");
    const QString name = Q(u8"张三");
    // Plain ASCII inputs need no UTF-8 decoding, so Latin-1 is enough.
    const auto text = [](const char* latin) { return QString::fromLatin1(latin); };
    // An empty name outranks an empty number: only the name's message appears.
    QTest::newRow("add: nothing typed, the name's message wins")
        << 0 << QString() << QString() << noName;
    // "   " counts as an empty name, so it beats the malformed number.
    QTest::newRow("add: a bad number and no name") << 0 << text("abc") << text("   ") << noName;
    QTest::newRow("add: no number") << 0 << QString() << name << noPhone;
    // A number of spaces only is treated as no number, not as a malformed one.
    QTest::newRow("add: only spaces as number") << 0 << text("    ") << name << noPhone;
    QTest::newRow("add: ten digits") << 0 << text("1391234500") << name << badPhone;
    QTest::newRow("add: first digit not 1") << 0 << text("23912345000") << name << badPhone;
    QTest::newRow("add: second digit 2") << 0 << text("12912345000") << name << badPhone;
    // After the leading "139", the same digit repeated eight times is refused even though the
    // length and prefix are right.
    QTest::newRow("add: one digit eight times") << 0 << text("13911111111") << name << badPhone;
    QTest::newRow("add: a letter") << 0 << text("1391234500x") << name << badPhone;
    // Characters GBK cannot hold are named, not sent as '?'.
    const QString phone = text("13912340001");
    // The valid number isolates the name check, so only the name's unsendable character is
    // reported.
    QTest::newRow("add: a name outside GBK")
        << 0 << phone << Q(u8"王䶮") << Q(u8"姓名中含有无法提交的字符：䶮");
    // Each unsendable character is listed once, in order of first appearance, and a character
    // needing a surrogate pair counts as one. For "𠀀王䶮𠀀", 王 is sendable and the second 𠀀 repeats,
    // which leaves "𠀀、䶮".
    QTest::newRow("add: each once, outside the 16-bit plane too")
        << 0 << phone << Q(u8"𠀀王䶮𠀀") << Q(u8"姓名中含有无法提交的字符：𠀀、䶮");
    QTest::newRow("add: a number outside GBK")
        << 0 << Q(u8"1391234000䶮") << name << Q(u8"手机号码中含有无法提交的字符：䶮");
    QTest::newRow("add: both, the name's message wins")
        << 0 << Q(u8"1391234000䶮") << Q(u8"王䶮") << Q(u8"姓名中含有无法提交的字符：䶮");
    // The empty-name check runs before any GBK check on the number.
    QTest::newRow("add: a number outside GBK and no name")
        << 0 << Q(u8"1391234000䶮") << QString() << noName;
    // Same input as the add row with both bad, but in change mode the name is skipped, so the
    // number's character is the one named.
    QTest::newRow("change: a number outside GBK")
        << 1 << Q(u8"1391234000䶮") << Q(u8"王䶮") << Q(u8"手机号码中含有无法提交的字符：䶮");
    QTest::newRow("change: no number, the name is not checked")
        << 1 << QString() << QString() << noPhone;
    QTest::newRow("change: a bad number") << 1 << text("123") << QString() << badPhone;
}

// The server accepts everything. If a check failed to stop the press, a request would be recorded
// and the lone warning would not match.
void TestStudentEditor::validation() {
    QFETCH(int, mode);
    QFETCH(QString, phone);
    QFETCH(QString, name);
    QFETCH(QString, message);

    const testsupport::ScriptedServer server(
        [](const testsupport::ReceivedRequest&) { return JsonReply(1, ""); });
    TFormAddStu editor;
    // The fourth HandOver argument is the id that changeSendsStudentId later sees sent as stuid.
    editor.HandOver(static_cast<std::int16_t>(mode), server.Url(""), kLoopbackSession, 7);
    editor.show();
    Control<QLineEdit>(editor, "EditUserAccount")->setText(phone);
    Control<QLineEdit>(editor, "EditName")->setText(name);

    // Exactly one box is expected, answered with OK. A second box (the continue question after a
    // send) would break the script.
    TModalScript script;
    script.Box(QMessageBox::Ok);
    QTest::mouseClick(mode == 0 ? Control<QPushButton>(editor, "BtnAdd")
                                : Control<QPushButton>(editor, "BtnModify"),
                      Qt::LeftButton);
    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes().size(), std::size_t{1});
    QCOMPARE(script.Boxes()[0].Title, Q(u8"提示"));
    QCOMPARE(script.Boxes()[0].Icon, QMessageBox::Warning);
    QCOMPARE(script.Boxes()[0].Text, message);
    // Nothing was sent and the window is as it was.
    QVERIFY(RequestsTo(server.Requests(), "/aaddstu").empty());
    QVERIFY(RequestsTo(server.Requests(), "/amodifystu").empty());
    QVERIFY(editor.isVisible());
    // The text fields still hold what was typed; a failed check does not empty them.
    QCOMPARE(Fields(editor), (QStringList{phone, name, QString()}));
}

// Adds one student through the list window. Clicking BtnAdd on the list opens the editor modally.
// The first On step checks the add-mode setup, types a name padded with spaces and presses add.
// The server's reply box is answered OK and the continue question No. Answering No accepts the
// dialog, which makes the list reload from page 1.
void TestStudentEditor::addByHand() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // Moving to page 2 first makes the reload to page 1 after acceptance visible.
    form->ChangePage(+1);

    int result = -1;
    QStringList atQuestion;
    bool pictureAtQuestion = false;
    bool looked = false;
    TModalScript script;
    script
        .On<TFormAddStu>([&](TFormAddStu& editor) {
            // The dialog has closed before the click on the list returns, so its result is
            // captured through finished.
            QObject::connect(&editor, &QDialog::finished, [&result](int r) { result = r; });
            QCOMPARE(editor.windowTitle(), Q(u8"添加学员"));
            QCOMPARE(Control<QLabel>(editor, "lb_title")->text(), Q(u8"添加学员"));
            QCOMPARE(int(editor.FMode), 0);
            QCOMPARE(editor.FStuId, 0);
            QCOMPARE(editor.FGUID, form->FGUID);
            QCOMPARE(editor.FServerUrl, server.BaseUrl());
            QVERIFY(Control<QPushButton>(editor, "BtnModify")->isHidden());
            QVERIFY(!Control<QPushButton>(editor, "BtnAdd")->isHidden());
            QVERIFY(!Control<QToolButton>(editor, "ToolbarBtnRead")->isHidden());
            QCOMPARE(Control<QToolButton>(editor, "ToolbarBtnRead")->text(), Q(u8"读卡器开启"));
            QVERIFY(!Control<QLineEdit>(editor, "EditName")->isReadOnly());
            QCOMPARE(Fields(editor), (QStringList{QString(), QString(), QString()}));
            looked = true;
            Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912340001"));
            Control<QLineEdit>(editor, "EditName")
                ->setText(QStringLiteral("  ") + Q(u8"测试学员") + QStringLiteral(" "));
            // This press leads to the two boxes that follow in the script.
            QTest::mouseClick(Control<QPushButton>(editor, "BtnAdd"), Qt::LeftButton);
        })
        .Box(QMessageBox::Ok)
        .Box(QMessageBox::No, [&](const SBox&) {
            // Taken while the question is open, to show that the fields and picture are cleared
            // before the question is asked, not after.
            atQuestion = Fields(*FormAddStu);
            pictureAtQuestion = PictureEmpty(*FormAddStu);
        });
    QTest::mouseClick(Control<QPushButton>(*form, "BtnAdd"), Qt::LeftButton);
    CHECK_SCRIPT(script);
    QVERIFY(looked);

    // The server's answer first, then the question; the fields were emptied.
    QCOMPARE(script.Boxes().size(), std::size_t{2});
    // The success reply is shown with a warning icon; only its start is fixed because the password
    // it reports varies.
    QCOMPARE(script.Boxes()[0].Icon, QMessageBox::Warning);
    QVERIFY2(script.Boxes()[0].Text.startsWith(Q(u8"添加学员成功！学员登录密码：")),
             qPrintable(script.Boxes()[0].Text));
    QCOMPARE(script.Boxes()[1].Title, Q(u8"提示"));
    QCOMPARE(script.Boxes()[1].Icon, QMessageBox::Question);
    QCOMPARE(script.Boxes()[1].Text, Q(u8"是否继续添加！"));
    QCOMPARE(atQuestion, (QStringList{QString(), QString(), QString()}));
    QVERIFY(pictureAtQuestion);

    // No: the result is OK and the list is back on page 1, the new student first.
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(form->FCurPage, 1);
    QCOMPARE(Control<QLabel>(*form, "LabelCurpage")->text(), Q(u8"第 1 页"));
    QCOMPARE(GridRows(*form), 30);
    // The padded name is listed and stored trimmed: "  name " becomes "name".
    QCOMPARE(PageCell(*form, 0, "Name"), Q(u8"测试学员"));
    QCOMPARE(PageCell(*form, 0, "Account"), QStringLiteral("13912340001"));
    QVERIFY(Control<QPushButton>(*form, "BtnAdd")->isEnabled());

    // All twelve members as typed: no card, no photo.
    const auto stored = server.StudentByAccount("13912340001");
    QVERIFY(stored);
    QCOMPARE(stored->Name, U8(u8"测试学员"));
    // These card members are compared against a vector of the same number of empty strings, so
    // each one must be empty.
    const std::vector<std::string> card{stored->DeviceSerial, stored->IdCardNum, stored->Sex,
                                        stored->Nation,       stored->Born,      stored->Address,
                                        stored->GrantDept,    stored->LifeBegin, stored->LifeEnd,
                                        stored->PhotoPath};
    QCOMPARE(card, std::vector<std::string>(card.size()));
    QVERIFY(!stored->Photo);
    // The demo server's count grows by exactly the one student added.
    QCOMPARE(server.StudentCount(), kDemoStudents + 1);
}

// Adds two students in one editor session. Yes to the continue question leaves the editor open and
// empty, and the script's next On step runs on the same dialog. The third On step closes it by its
// close box, which gives Rejected. No reload follows, so the list stays on page 2 even though both
// students were stored.
void TestStudentEditor::addContinued() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    form->ChangePage(+1);

    int result = -1;
    QStringList second;
    bool secondPictureEmpty = false;
    TModalScript script;
    script
        .On<TFormAddStu>([&](TFormAddStu& editor) {
            QObject::connect(&editor, &QDialog::finished, [&result](int r) { result = r; });
            Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912340011"));
            Control<QLineEdit>(editor, "EditName")->setText(Q(u8"甲学员"));
            QTest::mouseClick(Control<QPushButton>(editor, "BtnAdd"), Qt::LeftButton);
        })
        .Box(QMessageBox::Ok)
        .Box(QMessageBox::Yes)
        .On<TFormAddStu>([&](TFormAddStu& editor) {
            // Yes: still open, for the next student.
            second = Fields(editor);
            secondPictureEmpty = PictureEmpty(editor);
            Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912340012"));
            Control<QLineEdit>(editor, "EditName")->setText(Q(u8"乙学员"));
            QTest::mouseClick(Control<QPushButton>(editor, "BtnAdd"), Qt::LeftButton);
        })
        .Box(QMessageBox::Ok)
        .Box(QMessageBox::Yes)
        .On<TFormAddStu>([](TFormAddStu& editor) { editor.close(); });
    QTest::mouseClick(Control<QPushButton>(*form, "BtnAdd"), Qt::LeftButton);
    CHECK_SCRIPT(script);

    QCOMPARE(second, (QStringList{QString(), QString(), QString()}));
    QVERIFY(secondPictureEmpty);
    // Closed by its close box: not OK, so the list was not loaded again.
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(form->FCurPage, 2);
    QCOMPARE(GridRows(*form), 15);
    QVERIFY(server.StudentByAccount("13912340011"));
    QVERIFY(server.StudentByAccount("13912340012"));
    QCOMPARE(server.StudentCount(), kDemoStudents + 2);
}

// Uses the editor without the list window, with a real login session. The number belongs to an
// existing demo student, so the server refuses it. The refusal is shown as a warning and the
// dialog keeps its input.
void TestStudentEditor::addRefused() {
    const TDemoServer server;
    TFormAddStu editor;
    editor.HandOver(0, server.BaseUrl(), LoginSession(server.BaseUrl()));
    editor.show();
    // The number of a demo student.
    const QStringList typed{QStringLiteral("13912345000"), Q(u8"重号学员"), QString()};
    Control<QLineEdit>(editor, "EditUserAccount")->setText(typed[0]);
    Control<QLineEdit>(editor, "EditName")->setText(typed[1]);

    // The press must bring up exactly this warning text.
    CHECK_PRESS_WARNS(Control<QPushButton>(editor, "BtnAdd"), Q(u8"该手机号码已被其他学员使用！"));
    QVERIFY(editor.isVisible());
    QCOMPARE(Fields(editor), typed);
    QCOMPARE(server.StudentCount(), kDemoStudents);
}

// Card files come from the sample card folder. The second sample's end field is a word rather than
// a date, and it must pass through unchanged.
void TestStudentEditor::readCardAndAdd_data() {
    QTest::addColumn<QString>("cardFile");
    QTest::addColumn<QStringList>("expected"); // name, idcardnum, sex, nation, born,
                                               // address, grantdept, begin, end

    QTest::newRow("card.ini") << QStringLiteral("card.ini")
                              << QStringList{Q(u8"林晓雨"),
                                             "110101199803140022",
                                             Q(u8"女"),
                                             Q(u8"汉"),
                                             "1998-03-14",
                                             Q(u8"北京市东城区示例胡同12号"),
                                             Q(u8"北京市公安局东城分局"),
                                             "2018-05-20",
                                             "2028-05-20"};
    QTest::newRow("card2.ini, valid without end")
        << QStringLiteral("card2.ini")
        << QStringList{Q(u8"马建国"),
                       "31011519650822003X",
                       Q(u8"男"),
                       Q(u8"回"),
                       "1965-08-22",
                       Q(u8"上海市浦东新区样板路88弄6号1201室"),
                       Q(u8"上海市公安局浦东分局"),
                       "2015-09-01",
                       Q(u8"长期")};
}

// Walks the card reader through its states: FReadState 0 idle, 1 reading on the timer, 2 read with
// the timer stopped. The card is simulated by pointing the environment variable at a file. At
// first it names a file in the temporary directory that is never created, meaning no card on the
// reader. Then it names the sample card. The read card is sent with the next add, and the reader
// serial stays for later students.
void TestStudentEditor::readCardAndAdd() {
    QFETCH(QString, cardFile);
    QFETCH(QStringList, expected);

    const TDemoServer server;
    const QTemporaryDir dir;
    // Only a path: the file is never written, so it always reads as absent.
    const QByteArray noCard = dir.filePath(QStringLiteral("no-card.ini")).toLocal8Bit();
    const QByteArray card = QByteArray(TARVO_CARD_FOLDER) + '/' + cardFile.toLocal8Bit();
    ScopedEnv cardOnReader("TARVO_IDCARD_FILE", noCard.toStdString());

    TFormAddStu editor;
    editor.HandOver(0, server.BaseUrl(), LoginSession(server.BaseUrl()));
    editor.show();
    QCOMPARE(Control<QToolButton>(editor, "ToolbarBtnRead")->text(), Q(u8"读卡器开启"));
    QCOMPARE(editor.FReadState, 0);
    QVERIFY(!editor.TimerRead.isActive());
    QCOMPARE(editor.TimerRead.interval(), 1000);
    // From here the ticks come faster than once a second.
    editor.TimerRead.setInterval(10);

    QTest::mouseClick(Control<QToolButton>(editor, "ToolbarBtnRead"), Qt::LeftButton);
    QCOMPARE(editor.FReadState, 1);
    QCOMPARE(Control<QToolButton>(editor, "ToolbarBtnRead")->text(), Q(u8"身份证读取中"));
    QVERIFY(editor.TimerRead.isActive());
    // A pass without a card: the reader's serial comes, reading goes on.
    QTRY_VERIFY(!editor.FDeviceSerial.empty());
    QCOMPARE(editor.FReadState, 1);
    QVERIFY(Control<QLineEdit>(editor, "EditName")->text().isEmpty());
    // A click while reading changes nothing.
    QTest::mouseClick(Control<QToolButton>(editor, "ToolbarBtnRead"), Qt::LeftButton);
    QCOMPARE(editor.FReadState, 1);
    QCOMPARE(Control<QToolButton>(editor, "ToolbarBtnRead")->text(), Q(u8"身份证读取中"));
    QVERIFY(editor.TimerRead.isActive());

    // The card is laid on the reader.
    cardOnReader.Set(card.toStdString());
    // The next tick after the variable changes reads the card, moves to state 2 and stops the
    // timer.
    QTRY_COMPARE(editor.FReadState, 2);
    QCOMPARE(Control<QToolButton>(editor, "ToolbarBtnRead")->text(), Q(u8"重新读取"));
    QVERIFY(!editor.TimerRead.isActive());
    QCOMPARE(Control<QLineEdit>(editor, "EditName")->text(), expected[0]);
    QCOMPARE(Control<QLineEdit>(editor, "EditIDCardNum")->text(), expected[1]);
    const SStuInfo& read = editor.FCard;
    QCOMPARE((QStringList{ToQ(read.Name), ToQ(read.IDCardNum), ToQ(read.Sex), ToQ(read.Nation),
                          ToQ(read.Born), ToQ(read.Address), ToQ(read.GrantDept),
                          ToQ(read.UserLifeBegin), ToQ(read.UserLifeEnd)}),
             expected);
    // The reader writes the card photo as a BMP under the system temp path, and the label shows
    // that same image.
    QVERIFY(ToQ(read.PhotoFile).startsWith(QDir::tempPath() + QLatin1Char('/')));
    QImage file;
    QVERIFY(file.load(ToQ(read.PhotoFile), "BMP"));
    QVERIFY(!PictureEmpty(editor));
    QCOMPARE(Rgb(Control<QLabel>(editor, "ImageHead")->pixmap().toImage()), Rgb(file));

    // Reading again empties the card first, then takes it anew.
    cardOnReader.Set(noCard.toStdString());
    QTest::mouseClick(Control<QToolButton>(editor, "ToolbarBtnRead"), Qt::LeftButton);
    QCOMPARE(editor.FReadState, 1);
    QCOMPARE(Control<QToolButton>(editor, "ToolbarBtnRead")->text(), Q(u8"身份证读取中"));
    QCOMPARE(Fields(editor), (QStringList{QString(), QString(), QString()}));
    QVERIFY(PictureEmpty(editor));
    QCOMPARE(CardTexts(editor.FCard), CardTexts(SStuInfo{}));
    cardOnReader.Set(card.toStdString());
    QTRY_COMPARE(editor.FReadState, 2);

    // Saved before the add because the Yes answer clears FCard; the saved values are compared with
    // the server's record afterwards.
    const std::string serial = editor.FDeviceSerial;
    const std::string photoPath = editor.FCard.PhotoFile;
    const std::string photo = ReadFile(photoPath);
    // "BM" is the BMP file signature.
    QVERIFY(photo.starts_with("BM"));

    Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912340021"));
    {
        QStringList atQuestion;
        TModalScript script;
        // OK answers the success reply, Yes asks to continue; the fields are sampled while the
        // question is open.
        script.Box(QMessageBox::Ok).Box(QMessageBox::Yes, [&](const SBox&) {
            atQuestion = Fields(editor);
        });
        QTest::mouseClick(Control<QPushButton>(editor, "BtnAdd"), Qt::LeftButton);
        CHECK_SCRIPT(script);
        QVERIFY(script.Boxes()[0].Text.startsWith(Q(u8"添加学员成功！")));
        QCOMPARE(atQuestion, (QStringList{QString(), QString(), QString()}));
    }
    // Yes: open, the card gone, the reading state and the serial kept.
    QVERIFY(editor.isVisible());
    QVERIFY(PictureEmpty(editor));
    QCOMPARE(CardTexts(editor.FCard), CardTexts(SStuInfo{}));
    // Continuing clears the card data but not the reader state or serial, so the button still
    // offers a re-read.
    QCOMPARE(editor.FReadState, 2);
    QCOMPARE(Control<QToolButton>(editor, "ToolbarBtnRead")->text(), Q(u8"重新读取"));
    QCOMPARE(editor.FDeviceSerial, serial);

    // The card's data and the photo's bytes as the server stored them.
    const auto stored = server.StudentByAccount("13912340021");
    QVERIFY(stored);
    QCOMPARE(
        (QStringList{
            QString::fromStdString(stored->Name), QString::fromStdString(stored->IdCardNum),
            QString::fromStdString(stored->Sex), QString::fromStdString(stored->Nation),
            QString::fromStdString(stored->Born), QString::fromStdString(stored->Address),
            QString::fromStdString(stored->GrantDept), QString::fromStdString(stored->LifeBegin),
            QString::fromStdString(stored->LifeEnd)}),
        expected);
    // The serial and photo path are stored as UTF-8 conversions of the GBK strings the editor
    // held, and the photo bytes match the file.
    QCOMPARE(stored->DeviceSerial, Utf8(serial));
    QCOMPARE(stored->PhotoPath, Utf8(photoPath));
    QVERIFY(stored->Photo);
    QVERIFY(*stored->Photo == photo);

    // The next student, typed without reading: no card data, no photo.
    Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912340022"));
    Control<QLineEdit>(editor, "EditName")->setText(Q(u8"手填学员"));
    TModalScript next;
    next.Box(QMessageBox::Ok).Box(QMessageBox::No);
    QTest::mouseClick(Control<QPushButton>(editor, "BtnAdd"), Qt::LeftButton);
    CHECK_SCRIPT(next);
    // Answering No accepts and hides the editor it was used from directly.
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QVERIFY(!editor.isVisible());
    const auto typed = server.StudentByAccount("13912340022");
    QVERIFY(typed);
    QCOMPARE(typed->Name, U8(u8"手填学员"));
    // DeviceSerial is left out here because it is expected to carry the kept serial.
    const std::vector<std::string> card2{typed->IdCardNum, typed->Sex,     typed->Nation,
                                         typed->Born,      typed->Address, typed->GrantDept,
                                         typed->LifeBegin, typed->LifeEnd, typed->PhotoPath};
    QCOMPARE(card2, std::vector<std::string>(card2.size()));
    QVERIFY(!typed->Photo);
    QCOMPARE(typed->DeviceSerial, Utf8(serial));
}

// Reads a copy of the first sample card whose name holds a character GBK cannot encode. The editor
// shows the name as read, but the add press refuses it by naming that character. Nothing is sent
// and both the fields and the card data survive. After the name is corrected by hand, the same
// card's number and photo go in with the student.
void TestStudentEditor::readCardOutsideGbk() {
    const TDemoServer server;
    const QTemporaryDir dir;
    // The first sample card with a name that GBK cannot hold.
    QFile sample(QStringLiteral(TARVO_CARD_FOLDER "/card.ini"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    // The sample is read and written back as UTF-8, so only the name line differs from the
    // original file.
    QString text = QString::fromUtf8(sample.readAll());
    // Guards the replacement: if the sample changed, replace would silently do nothing.
    QVERIFY(text.contains(Q(u8"name=林晓雨")));
    text.replace(Q(u8"name=林晓雨"), Q(u8"name=王䶮"));
    const QString cardPath = dir.filePath(QStringLiteral("card.ini"));
    QFile card(cardPath);
    QVERIFY(card.open(QIODevice::WriteOnly));
    card.write(text.toUtf8());
    card.close();
    ScopedEnv cardOnReader("TARVO_IDCARD_FILE", cardPath.toLocal8Bit().toStdString());

    TFormAddStu editor;
    editor.HandOver(0, server.BaseUrl(), LoginSession(server.BaseUrl()));
    editor.show();
    // Runs a read of the pointed-to card through the shared helper.
    ReadCard(editor);
    // The name as the card holds it.
    QCOMPARE(Control<QLineEdit>(editor, "EditName")->text(), Q(u8"王䶮"));
    QCOMPARE(Control<QLineEdit>(editor, "EditIDCardNum")->text(),
             QStringLiteral("110101199803140022"));
    QVERIFY(!PictureEmpty(editor));

    // Refused, named, nothing sent, the fields and the card kept.
    Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912340051"));
    // Snapshots taken just before the refused press, to prove it changed neither the fields nor
    // FCard.
    const QStringList read = Fields(editor);
    const std::vector<std::string> cardRead = CardTexts(editor.FCard);
    CHECK_PRESS_WARNS(Control<QPushButton>(editor, "BtnAdd"), Q(u8"姓名中含有无法提交的字符：䶮"));
    QCOMPARE(server.StudentCount(), kDemoStudents);
    QVERIFY(!server.StudentByAccount("13912340051"));
    QVERIFY(editor.isVisible());
    QCOMPARE(Fields(editor), read);
    QCOMPARE(CardTexts(editor.FCard), cardRead);
    QVERIFY(!PictureEmpty(editor));

    // Corrected by the agent, the student goes in with the card's data.
    Control<QLineEdit>(editor, "EditName")->setText(Q(u8"王岩"));
    TModalScript script;
    script.Box(QMessageBox::Ok).Box(QMessageBox::No);
    QTest::mouseClick(Control<QPushButton>(editor, "BtnAdd"), Qt::LeftButton);
    CHECK_SCRIPT(script);
    QVERIFY2(script.Boxes()[0].Text.startsWith(Q(u8"添加学员成功！")),
             qPrintable(script.Boxes()[0].Text));
    const auto stored = server.StudentByAccount("13912340051");
    QVERIFY(stored);
    QCOMPARE(stored->Name, U8(u8"王岩"));
    QCOMPARE(stored->IdCardNum, std::string("110101199803140022"));
    QVERIFY(stored->Photo);
    QCOMPARE(server.StudentCount(), kDemoStudents + 1);
}

// Opens the third row in change mode with RzButton1 and changes only the phone number. The checks
// cover the change-mode setup: a title naming the change, the row's id, account and name
// prefilled, the name read-only, the reader and add buttons hidden, and the stored photo fetched
// and shown. After success the dialog is accepted, but the list is not reloaded.
void TestStudentEditor::changePhoneNumber() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // Every third demo student has a photo; the third row is one of them.
    Control<QTableView>(*form, "DBGridDB")->selectRow(2);
    const long long id = PageCell(*form, 2, "Id").toLongLong();
    const QString account = PageCell(*form, 2, "Account");
    const QString name = PageCell(*form, 2, "Name");
    const auto before = server.StudentById(id);
    QVERIFY(before && before->Photo);
    QImage photo;
    // The stored photo bytes are decoded here to compare with what the editor displays.
    QVERIFY(photo.loadFromData(QByteArray::fromStdString(*before->Photo), "BMP"));

    int result = -1;
    bool looked = false;
    TModalScript script;
    script
        .On<TFormAddStu>([&](TFormAddStu& editor) {
            QObject::connect(&editor, &QDialog::finished, [&result](int r) { result = r; });
            QCOMPARE(editor.windowTitle(), Q(u8"修改学员"));
            QCOMPARE(Control<QLabel>(editor, "lb_title")->text(), Q(u8"修改学员"));
            QCOMPARE(int(editor.FMode), 1);
            QCOMPARE(static_cast<long long>(editor.FStuId), id);
            QCOMPARE(Control<QLineEdit>(editor, "EditUserAccount")->text(), account);
            QCOMPARE(Control<QLineEdit>(editor, "EditName")->text(), name);
            QVERIFY(Control<QLineEdit>(editor, "EditName")->isReadOnly());
            QVERIFY(Control<QToolButton>(editor, "ToolbarBtnRead")->isHidden());
            // In change mode the read button is also disabled, not only hidden.
            QVERIFY(!Control<QToolButton>(editor, "ToolbarBtnRead")->isEnabled());
            QVERIFY(Control<QPushButton>(editor, "BtnAdd")->isHidden());
            QVERIFY(!Control<QPushButton>(editor, "BtnModify")->isHidden());
            QVERIFY(!PictureEmpty(editor));
            QCOMPARE(Rgb(Control<QLabel>(editor, "ImageHead")->pixmap().toImage()), Rgb(photo));
            looked = true;
            Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912340031"));
            QTest::mouseClick(Control<QPushButton>(editor, "BtnModify"), Qt::LeftButton);
        })
        .Box(QMessageBox::Ok);
    QTest::mouseClick(Control<QPushButton>(*form, "RzButton1"), Qt::LeftButton);
    CHECK_SCRIPT(script);
    QVERIFY(looked);
    QCOMPARE(script.Boxes()[0].Icon, QMessageBox::Warning);
    QCOMPARE(script.Boxes()[0].Text, Q(u8"更绑手机号成功！"));
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(Control<QPushButton>(*form, "RzButton1")->isEnabled());

    const auto after = server.StudentById(id);
    QVERIFY(after);
    QCOMPARE(after->Account, std::string("13912340031"));
    // A number change leaves the stored name untouched.
    QCOMPARE(after->Name, before->Name);
    // The grid shows the old number until the next load.
    QCOMPARE(PageCell(*form, 2, "Account"), account);
}

// Tries to move row 5's student onto row 6's number. The server refuses it. The editor stays open
// with the refused number, so the next On step can check it and close the dialog, which gives
// Rejected. The stored account must still match the grid's row 5.
void TestStudentEditor::changeRefused() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    const long long id = PageCell(*form, 5, "Id").toLongLong();
    const QString taken = PageCell(*form, 6, "Account");

    int result = -1;
    bool stillOpen = false;
    QString kept;
    TModalScript script;
    script
        .On<TFormAddStu>([&](TFormAddStu& editor) {
            QObject::connect(&editor, &QDialog::finished, [&result](int r) { result = r; });
            QCOMPARE(static_cast<long long>(editor.FStuId), id);
            Control<QLineEdit>(editor, "EditUserAccount")->setText(taken);
            QTest::mouseClick(Control<QPushButton>(editor, "BtnModify"), Qt::LeftButton);
        })
        .Box(QMessageBox::Ok)
        .On<TFormAddStu>([&](TFormAddStu& editor) {
            stillOpen = editor.isVisible();
            kept = Control<QLineEdit>(editor, "EditUserAccount")->text();
            editor.close();
        });
    // A double click on the row opens the editor in change mode.
    QTableView& grid = *Control<QTableView>(*form, "DBGridDB");
    // The centre of column 1 in row 5. A single click selects the row before the double click
    // opens the editor on it.
    const QPoint cell = grid.visualRect(grid.model()->index(5, 1)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell);
    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes()[0].Text, Q(u8"该手机号码已被其他学员使用！"));
    QVERIFY(stillOpen);
    QCOMPARE(kept, taken);
    QCOMPARE(result, int(QDialog::Rejected));
    // The grid still shows the number loaded before the attempt, so equality means the server kept
    // the old number.
    QCOMPARE(QString::fromStdString(server.StudentById(id)->Account),
             PageCell(*form, 5, "Account"));
}

// The server accepts only /amodifystu and answers every other target with code 0, so the photo
// request fails and the picture stays empty. The same id is sent in two forms: a JSON integer in
// the photo request and decimal text in the change request.
void TestStudentEditor::changeSendsStudentId() {
    const testsupport::ScriptedServer server([](const testsupport::ReceivedRequest& request) {
        return request.target == "/amodifystu" ? JsonReply(1, Gbk(u8"更绑手机号成功！"))
                                               : JsonReply(0, Gbk(u8"该学员没有照片"));
    });
    TFormAddStu editor;
    // HandOver and the fields come before show, so the single photo request counted below is the
    // one made when the dialog appears.
    editor.HandOver(1, server.Url(""), kLoopbackSession, 43);
    Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912345000"));
    Control<QLineEdit>(editor, "EditName")->setText(Q(u8"王伟"));
    editor.show();

    // The photo is asked for with the identifier as a JSON number...
    const auto pictures = RequestsTo(server.Requests(), "/agetpicdata");
    QCOMPARE(pictures.size(), std::size_t{1});
    // The payload is decoded with the same session the editor was handed.
    const auto picture = RequestPayload(pictures[0], kLoopbackSession);
    QVERIFY(picture);
    QCOMPARE(picture->Member("stuid")->Value().Kind(), Json::TValueKind::kInteger);
    QCOMPARE(picture->Member("stuid")->Value().AsString(), std::string("43"));
    QVERIFY(PictureEmpty(editor));

    // ...the change with it as decimal text.
    Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912340041"));
    TModalScript script;
    script.Box(QMessageBox::Ok);
    QTest::mouseClick(Control<QPushButton>(editor, "BtnModify"), Qt::LeftButton);
    CHECK_SCRIPT(script);
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    const auto changes = RequestsTo(server.Requests(), "/amodifystu");
    QCOMPARE(changes.size(), std::size_t{1});
    const auto change = RequestPayload(changes[0], kLoopbackSession);
    QVERIFY(change);
    QCOMPARE(change->Member("username")->Value().AsString(), std::string("13912340041"));
    QCOMPARE(change->Member("stuid")->Value().Kind(), Json::TValueKind::kString);
    QCOMPARE(change->Member("stuid")->Value().AsString(), std::string("43"));
}
