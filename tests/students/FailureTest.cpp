/*
 * Drives the student list window and the student editor against a loopback ScriptedServer, and
 * checks how they react to broken, refused or missing answers. It checks grid contents, paging
 * state, message boxes answered through TModalScript, exceptions counted in the log file, and the
 * requests the server received. ServeRow builds most servers: the first list request gets a page,
 * the call under test gets the data row's bytes, and any other call gets a Code 0 answer.
 * ServeFetchedRow and PressAndCheckAnswer use QFETCH, so they work only inside a test whose data
 * function added matching columns, as AnswerColumns does. The last tests use no table: markup in a
 * student's name, an unreachable server, and a card photo deleted before adding.
 */
#include "FailureTest.h"

#include "CodePage.h"
#include "DataPacket.h"
#include "DemoData.h"
#include "Json.h"
#include "LoopbackServer.h"
#include "QtGbk.h"
#include "StudentsSupport.h"
#include "UnitAddStu.h"
#include "UnitStuList.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QPainter>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <memory>

using namespace studentstest;

// Registering After with the meta-type system is what lets it be a QTest column type and be read
// back with QFETCH.
Q_DECLARE_METATYPE(testsupport::After)

namespace {

// What photoAnswer expects of the photo label: the image decoded from the row's "shown" bytes, the
// red placeholder set before showing, or an empty picture. It is stored as an int in the data
// table and cast back.
enum class TPicture { kShown, kKept, kEmpty };

QByteArray Bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

// Builds a raw HTTP response whose JSON body is declared as GBK, for answers that JsonReply cannot
// express: other statuses, bodies that are not JSON, or JSON missing members.
std::string Http(int status, const char* reason, const std::string& body) {
    return testsupport::HttpResponse(status, reason, body,
                                     {{"Content-Type", "application/json; charset=GBK"}});
}

// A loopback server that answers `path` from the table row and every other
// call with `others`; the first answer to "/astulist" is a full page.
std::unique_ptr<testsupport::ScriptedServer> ServeRow(const std::string& path, QByteArray reply,
                                                      testsupport::After after,
                                                      std::string others = {}) {
    // The counter sits behind a shared_ptr, so every copy of the by-value lambda counts the same
    // list requests.
    auto pages = std::make_shared<std::atomic<int>>(0);
    return std::make_unique<testsupport::ScriptedServer>(
        [=](const testsupport::ReceivedRequest& request) -> testsupport::Reply {
            // Only the first "/astulist" request gets the page. When `path` is "/astulist" itself,
            // later list requests (paging) fall through to the row's reply.
            if (request.target == "/astulist" && (*pages)++ == 0) {
                // A test about the list gets 30 rows on the first page, which leaves paging down
                // enabled (brokenPage checks both). Every other test gets a short page of 5 rows.
                return {JsonReply(1, PagePacket(path == "/astulist" ? 30 : 5, 30))};
            }
            if (request.target == path) {
                return {reply.toStdString(), after};
            }
            // With no `others` given, any unscripted call is refused with Code 0 and empty
            // content.
            return {others.empty() ? JsonReply(0, "") : others};
        });
}

// A loopback server that answers `path` with the table row's "reply" and
// "after" (ServeRow).
std::unique_ptr<testsupport::ScriptedServer> ServeFetchedRow(const std::string& path) {
    // Reads the current data row, so it must be called from a test function whose data function
    // added the "reply" and "after" columns.
    QFETCH(QByteArray, reply);
    QFETCH(testsupport::After, after);
    return ServeRow(path, reply, after);
}

// The columns of a table of answers to one of the windows' calls: the
// answer's bytes and what the server does after them, the text of the box
// the window shows (empty: no box), and whether it logged an exception.
void AnswerColumns() {
    // Every data function that calls this must append the four values of each row in this order:
    // QByteArray, After, QString, bool.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<testsupport::After>("after");
    QTest::addColumn<QString>("message"); // empty: no box
    QTest::addColumn<bool>("logged");
}

// The rows of AnswerColumns that every editor call has: an answer that is
// no JSON (logged, no box), and one without "Code", which reads as 0 and
// shows its `content`.
void AddUnreadableAnswers(const char8_t* content) {
    using testsupport::After;
    QTest::newRow("answer not JSON: logged")
        << Bytes(Http(200, "OK", "<html>")) << After::kContinue << QString() << true;
    QTest::newRow("Code missing: its Content shown")
        << Bytes(Http(200, "OK", Gbk(std::u8string(u8"{\"Content\":\"") + content + u8"\"}")))
        << After::kContinue << Q(content) << false;
}

// Presses `button` of the editor and answers the box of the table row's
// "message": the box as the row says, and the exceptions logged under
// `where` ("logged").
void PressAndCheckAnswer(QAbstractButton* button, const TLogFile& log, const char* where) {
    // Needs the "message" and "logged" columns of AnswerColumns in the current data row.
    QFETCH(QString, message);
    QFETCH(bool, logged);
    TModalScript script;
    // The script answers only boxes it was given. An expected box is pre-answered Ok, and a row
    // with no box scripts nothing, so an unexpected box makes CHECK_SCRIPT fail.
    if (!message.isEmpty()) {
        script.Box(QMessageBox::Ok);
    }
    QTest::mouseClick(button, Qt::LeftButton);
    CHECK_SCRIPT(script);
    // Exactly one box when the row names a message, none otherwise; its text must match the row's.
    QCOMPARE(script.Boxes().size(), std::size_t{message.isEmpty() ? 0u : 1u});
    if (!message.isEmpty()) {
        QCOMPARE(script.Boxes()[0].Text, message);
    }
    // The exception count is taken only under `where`, so exceptions logged by other methods do
    // not count.
    QCOMPARE(log.Count("Tarvo", where, "Exception: "), logged ? 1 : 0);
}

// Selects the first row and presses the delete button, answering its question
// No; the question in `question`. Use through CHECK_STEP.
void DeclineToDeleteTheFirstRow(TFormStuList& form, SBox& question) {
    // Deletion acts on the selected row, so a row is selected before pressing.
    Control<QTableView>(form, "DBGridDB")->selectRow(0);
    TModalScript script;
    script.Box(QMessageBox::No);
    // Declining the question must stop the delete: callers check afterwards that no "/adeletestu"
    // request went out.
    form.BtnDelClick();
    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes().size(), std::size_t{1});
    question = script.Boxes()[0];
}

// The editor opened to add at `url`, the card on the stand-in reader read
// and `phone` typed; use through CHECK_STEP.
void ReadCardAndType(TFormAddStu& editor, const std::string& url, const QString& phone) {
    // The first argument 0 opens the editor for adding, as in addAnswers and addServerDown; the
    // card read next comes from the file named by TARVO_IDCARD_FILE, which callers set with
    // ScopedEnv.
    editor.HandOver(0, url, kLoopbackSession);
    editor.show();
    ReadCard(editor);
    Control<QLineEdit>(editor, "EditUserAccount")->setText(phone);
}

} // namespace

void TestStudentFailures::brokenPage_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<testsupport::After>("after");
    QTest::addColumn<bool>("logged");

    using testsupport::After;
    std::string noRowData = PagePacket(3, 3);
    // "</ROWDATA>" is 10 characters long, so the erased span runs from the opening tag through the
    // end of the closing tag. The packet keeps its metadata but loses the whole row element.
    noRowData.erase(noRowData.find("<ROWDATA>"),
                    noRowData.find("</ROWDATA>") + 10 - noRowData.find("<ROWDATA>"));
    // The XML stops after the opening METADATA tag, so the packet cannot be parsed.
    QTest::newRow("packet not well-formed")
        << Bytes(JsonReply(
               1,
               "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA>"))
        << After::kContinue << true;
    QTest::newRow("packet without ROWDATA")
        << Bytes(JsonReply(1, noRowData)) << After::kContinue << true;
    // The third argument leaves the "Id" field out of the packet while its rows stay.
    QTest::newRow("packet without the field Id")
        << Bytes(JsonReply(1, PagePacket(3, 3, "Id"))) << After::kContinue << true;
    QTest::newRow("answer not JSON")
        << Bytes(Http(200, "OK", "{\"Code\":1,\"Content\":")) << After::kContinue << true;
    // The rows from here on are failures the list handles without an exception: the grid is
    // emptied but nothing is logged.
    QTest::newRow("Code 0") << Bytes(JsonReply(0, Gbk(u8"页码无效！"))) << After::kContinue
                            << false;
    QTest::newRow("Code 1, Content empty") << Bytes(JsonReply(1, "")) << After::kContinue << false;
    QTest::newRow("status 500") << Bytes(Http(500, "Internal Server Error",
                                              "{\"Code\":1,\"Content\":\"\"}"))
                                << After::kContinue << false;
    QTest::newRow("empty answer") << Bytes(Http(200, "OK", "")) << After::kContinue << false;
    // No bytes and a reset connection: the request fails at the transport level.
    QTest::newRow("no answer") << QByteArray() << After::kReset << false;
}

void TestStudentFailures::brokenPage() {
    QFETCH(bool, logged);

    const TLogFile log;
    // The first list request gets a full page; the second, made by paging down, gets the row's
    // broken answer.
    const auto server = ServeFetchedRow("/astulist");
    const auto form = OpenUnshown(server->Url(""));
    TModalScript script;
    form->BtnStuListClick();
    QCOMPARE(GridRows(*form), 30);
    QVERIFY(Control<QToolButton>(*form, "RzToolbarBtnPageDown")->isEnabled());

    // The page counter and label still advance to page 2 although its load failed. Paging down is
    // then disabled and paging up stays enabled, so the user can go back.
    form->ChangePage(+1);
    // Nothing shown; the grid is empty on the page asked for.
    QCOMPARE(GridRows(*form), 0);
    QVERIFY(!form->ClientDataSet1.Active());
    QCOMPARE(form->FCurPage, 2);
    QCOMPARE(Control<QLabel>(*form, "LabelCurpage")->text(), Q(u8"第 2 页"));
    QVERIFY(Control<QToolButton>(*form, "RzToolbarBtnPageUp")->isEnabled());
    QVERIFY(!Control<QToolButton>(*form, "RzToolbarBtnPageDown")->isEnabled());
    QCOMPARE(log.Count("Tarvo", "InitDBGrid", "Exception: "), logged ? 1 : 0);

    // Change and delete do nothing on an empty list.
    form->RzButton1Click();
    form->BtnDelClick();
    CHECK_SCRIPT(script);
    QVERIFY(script.Boxes().empty());
    QCOMPARE(RequestsTo(server->Requests(), "/adeletestu").size(), std::size_t{0});
    QCOMPARE(RequestsTo(server->Requests(), "/agetpicdata").size(), std::size_t{0});
}

void TestStudentFailures::deleteRefused_data() {
    AnswerColumns();

    using testsupport::After;
    const QString failed = Q(u8"删除失败！");
    QTest::newRow("Code 0") << Bytes(JsonReply(0, Gbk(u8"学员不存在！"))) << After::kContinue
                            << failed << false;
    QTest::newRow("Code not a number")
        << Bytes(Http(200, "OK", "{\"Code\":\"one\",\"Content\":\"\"}")) << After::kContinue
        << failed << false;
    QTest::newRow("status 500") << Bytes(Http(500, "Internal Server Error",
                                              "{\"Code\":1,\"Content\":\"\"}"))
                                << After::kContinue << failed << false;
    QTest::newRow("Code missing") << Bytes(Http(200, "OK", "{\"Content\":\"\"}"))
                                  << After::kContinue << failed << false;
    QTest::newRow("empty answer") << Bytes(Http(200, "OK", "")) << After::kContinue << failed
                                  << false;
    QTest::newRow("no answer") << QByteArray() << After::kReset << failed << false;
    QTest::newRow("answer not JSON: only logged")
        << Bytes(Http(200, "OK", "Code=1")) << After::kContinue << QString() << true;
}

void TestStudentFailures::deleteRefused() {
    QFETCH(QString, message);
    QFETCH(bool, logged);

    const TLogFile log;
    // Only "/adeletestu" is scripted; the first list request gets 5 rows.
    const auto server = ServeFetchedRow("/adeletestu");
    const auto form = OpenUnshown(server->Url(""));
    form->BtnStuListClick();
    QCOMPARE(GridRows(*form), 5);
    Control<QTableView>(*form, "DBGridDB")->selectRow(1);
    const QString id = PageCell(*form, 1, "Id");

    TModalScript script;
    // The first box is the confirmation, answered Yes. When the row expects a warning, a second
    // box is pre-answered Ok.
    script.Box(QMessageBox::Yes);
    if (!message.isEmpty()) {
        script.Box(QMessageBox::Ok);
    }
    form->BtnDelClick();
    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes().size(), std::size_t{message.isEmpty() ? 1u : 2u});
    if (!message.isEmpty()) {
        // Every refused or failed delete shows the same warning text, whatever the server said;
        // only an answer that is not JSON is logged instead.
        QCOMPARE(script.Boxes()[1].Text, message);
        QCOMPARE(script.Boxes()[1].Icon, QMessageBox::Warning);
    }
    QCOMPARE(log.Count("Tarvo", "BtnDelClick", "Exception: "), logged ? 1 : 0);

    // The current row's identifier as text went out; the list is unchanged.
    const auto deletes = RequestsTo(server->Requests(), "/adeletestu");
    QVERIFY(!deletes.empty());
    const auto payload = RequestPayload(deletes.front(), kLoopbackSession);
    QVERIFY(payload);
    // The identifier must go out as a JSON string, not a number, and equal the Id cell of the
    // selected row.
    QCOMPARE(payload->Member("stuid")->Value().Kind(), Json::TValueKind::kString);
    QCOMPARE(ToQ(payload->Member("stuid")->Value().AsString()), id);
    // A failed delete does not reload the list: there is still only the first "/astulist" request,
    // and the page stays at 1.
    QCOMPARE(RequestsTo(server->Requests(), "/astulist").size(), std::size_t{1});
    QCOMPARE(GridRows(*form), 5);
    QCOMPARE(form->FCurPage, 1);
}

void TestStudentFailures::deleteAnsweredNo() {
    const auto server =
        ServeRow("/adeletestu", Bytes(JsonReply(1, "")), testsupport::After::kContinue);
    const auto form = OpenUnshown(server->Url(""));
    form->BtnStuListClick();

    SBox question;
    CHECK_STEP(DeclineToDeleteTheFirstRow(*form, question));
    QCOMPARE(question.Text, Q(u8"删除学员“Student30”，是否继续？"));
    QVERIFY(RequestsTo(server->Requests(), "/adeletestu").empty());
    QCOMPARE(RequestsTo(server->Requests(), "/astulist").size(), std::size_t{1});
    QCOMPARE(GridRows(*form), 5);
}

void TestStudentFailures::photoAnswer_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<testsupport::After>("after");
    QTest::addColumn<int>("picture");      // TPicture
    QTest::addColumn<QByteArray>("shown"); // the bytes whose image is shown
    QTest::addColumn<bool>("logged");

    using testsupport::After;
    // The expected picture is a real BMP. The answer carries it as hexadecimal text, upper-case
    // here and lower-case in one row.
    const QByteArray bmp = Bytes(tarvo::devserver::MakeBmp(102, 126, 7));
    const QByteArray hex = bmp.toHex().toUpper();
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The PNG is the same image re-encoded, so the row that sends it differs only in format
        // and must be refused as not a BMP.
        QImage::fromData(bmp, "BMP").save(&buffer, "PNG");
    }
    // Decoding stops at a pair that is not hexadecimal; zero bytes follow.
    QByteArray badPixels = hex;
    // Hex characters 120 and 121 encode byte 60. Decoding stops there, so the expected image keeps
    // bytes 0 to 59 and has zeros from byte 60 on.
    badPixels.replace(120, 2, "ZZ");
    QByteArray zeroedPixels = bmp;
    zeroedPixels.replace(60, bmp.size() - 60, QByteArray(bmp.size() - 60, '\0'));
    QByteArray badHeader = hex;
    // A non-hex character in the third digit falls inside the BMP header, so nothing decodable
    // remains and the old picture is kept with a logged exception.
    badHeader[2] = 'G';

    const auto reply = [](const QByteArray& content) {
        return Bytes(JsonReply(1, content.toStdString()));
    };
    const int shown = int(TPicture::kShown);
    const int kept = int(TPicture::kKept);
    const int empty = int(TPicture::kEmpty);
    QTest::newRow("BMP, upper-case digits")
        << reply(hex) << After::kContinue << shown << bmp << false;
    QTest::newRow("BMP, lower-case digits")
        << reply(bmp.toHex()) << After::kContinue << shown << bmp << false;
    // With one extra digit, the odd length drops the last digit and the full bitmap still decodes.
    QTest::newRow("odd length: the last digit left over")
        << reply(hex + "A") << After::kContinue << shown << bmp << false;
    // Five digits decode to too few bytes to be a BMP, so this is logged and the placeholder kept.
    QTest::newRow("odd length, too short for a BMP")
        << reply("424D3") << After::kContinue << kept << QByteArray() << true;
    QTest::newRow("non-hex digit in the header")
        << reply(badHeader) << After::kContinue << kept << QByteArray() << true;
    QTest::newRow("non-hex digits in the pixels")
        << reply(badPixels) << After::kContinue << shown << zeroedPixels << false;
    QTest::newRow("PNG, not a BMP")
        << reply(png.toHex()) << After::kContinue << kept << QByteArray() << true;
    // Success with empty text, Code 0, a 500 status or no answer all clear the picture without
    // logging.
    QTest::newRow("Code 1, empty text")
        << reply("") << After::kContinue << empty << QByteArray() << false;
    QTest::newRow("Code 0: no photo") << Bytes(JsonReply(0, Gbk(u8"该学员没有照片")))
                                      << After::kContinue << empty << QByteArray() << false;
    QTest::newRow("status 500") << Bytes(Http(500, "Internal Server Error", "{}"))
                                << After::kContinue << empty << QByteArray() << false;
    QTest::newRow("no answer") << QByteArray() << After::kReset << empty << QByteArray() << false;
    QTest::newRow("answer not JSON")
        << Bytes(Http(200, "OK", "<html>")) << After::kContinue << kept << QByteArray() << true;
}

void TestStudentFailures::photoAnswer() {
    QFETCH(int, picture);
    QFETCH(QByteArray, shown);
    QFETCH(bool, logged);

    const TLogFile log;
    const auto server = ServeFetchedRow("/agetpicdata");
    TFormAddStu editor;
    // Opened with first argument 1, as in changeAnswers; showing the editor is what requests the
    // photo, exactly once.
    editor.HandOver(1, server->Url(""), kLoopbackSession, 7);
    // A red placeholder set before showing makes "kept" distinguishable from both "empty" and
    // "shown".
    QPixmap before(8, 8);
    before.fill(Qt::red);
    Control<QLabel>(editor, "ImageHead")->setPixmap(before);

    TModalScript script;
    editor.show();
    CHECK_SCRIPT(script);
    QVERIFY(script.Boxes().empty());
    QCOMPARE(RequestsTo(server->Requests(), "/agetpicdata").size(), std::size_t{1});
    QCOMPARE(log.Count("Tarvo", "LoadPic", "Exception: "), logged ? 1 : 0);

    // Both sides are converted to RGB32 so the comparison checks pixels, not the pixel format each
    // image happens to carry.
    const QImage image = Control<QLabel>(editor, "ImageHead")
                             ->pixmap()
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    switch (TPicture(picture)) {
    case TPicture::kShown:
        QCOMPARE(image, QImage::fromData(shown, "BMP").convertToFormat(QImage::Format_RGB32));
        break;
    case TPicture::kKept:
        QCOMPARE(image, before.toImage().convertToFormat(QImage::Format_RGB32));
        break;
    case TPicture::kEmpty:
        QVERIFY(PictureEmpty(editor));
        break;
    }
}

void TestStudentFailures::addAnswers_data() {
    AnswerColumns();

    using testsupport::After;
    QTest::newRow("Code 0: its Content shown")
        << Bytes(JsonReply(0, Gbk(u8"建号名额已用完，无法添加学员！"))) << After::kContinue
        << Q(u8"建号名额已用完，无法添加学员！") << false;
    QTest::newRow("Code 0, empty Content: nothing shown")
        << Bytes(JsonReply(0, "")) << After::kContinue << QString() << false;
    QTest::newRow("status 500: nothing shown")
        << Bytes(Http(500, "Internal Server Error", "{\"Code\":1,\"Content\":\"\"}"))
        << After::kContinue << QString() << false;
    QTest::newRow("empty answer: nothing shown")
        << Bytes(Http(200, "OK", "")) << After::kContinue << QString() << false;
    QTest::newRow("Code 1 without Content: logged")
        << Bytes(Http(200, "OK", "{\"Code\":1}")) << After::kContinue << QString() << true;
    AddUnreadableAnswers(u8"账号已存在！");
}

void TestStudentFailures::addAnswers() {
    const TLogFile log;
    const auto server = ServeFetchedRow("/aaddstu");
    // The card file makes ReadCard fill the card fields and photo, so the add request has
    // everything it needs.
    const ScopedEnv cardOnReader("TARVO_IDCARD_FILE", TARVO_CARD_FOLDER "/card.ini");
    TFormAddStu editor;
    CHECK_STEP(ReadCardAndType(editor, server->Url(""), QStringLiteral("13912340061")));
    // Taken after reading and typing, so the checks below show that a failed add changes neither
    // the fields nor the card data.
    const QStringList fields = Fields(editor);
    const std::vector<std::string> card = CardTexts(editor.FCard);

    CHECK_STEP(PressAndCheckAnswer(Control<QPushButton>(editor, "BtnAdd"), log, "BtnAddClick"));
    QCOMPARE(RequestsTo(server->Requests(), "/aaddstu").size(), std::size_t{1});
    // No question; everything stays as it was.
    QVERIFY(editor.isVisible());
    QCOMPARE(Fields(editor), fields);
    QCOMPARE(CardTexts(editor.FCard), card);
    QVERIFY(!PictureEmpty(editor));
}

void TestStudentFailures::changeAnswers_data() {
    AnswerColumns();

    using testsupport::After;
    QTest::newRow("Code 0: its Content shown") << Bytes(JsonReply(0, Gbk(u8"学员不存在！")))
                                               << After::kContinue << Q(u8"学员不存在！") << false;
    QTest::newRow("status 500: nothing shown")
        << Bytes(Http(500, "Internal Server Error", "{\"Code\":1,\"Content\":\"\"}"))
        << After::kContinue << QString() << false;
    QTest::newRow("no answer: nothing shown")
        << QByteArray() << After::kReset << QString() << false;
    AddUnreadableAnswers(u8"学员不存在！");
}

void TestStudentFailures::changeAnswers() {
    const TLogFile log;
    const auto server = ServeFetchedRow("/amodifystu");
    TFormAddStu editor;
    editor.HandOver(1, server->Url(""), kLoopbackSession, 7);
    Control<QLineEdit>(editor, "EditName")->setText(Q(u8"王伟"));
    editor.show();
    // The number is typed after show(), so it is what the editor holds when BtnModify is pressed.
    Control<QLineEdit>(editor, "EditUserAccount")->setText(QStringLiteral("13912340062"));

    CHECK_STEP(
        PressAndCheckAnswer(Control<QPushButton>(editor, "BtnModify"), log, "BtnModifyClick"));
    // The dialog stays open with the number typed.
    QVERIFY(editor.isVisible());
    // The dialog was not accepted or rejected; a result of 0 means it is still waiting.
    QCOMPARE(editor.result(), 0);
    QCOMPARE(Control<QLineEdit>(editor, "EditUserAccount")->text(), QStringLiteral("13912340062"));
}

void TestStudentFailures::markupShownAsText() {
    const std::string markup = "<u>x</u>";
    const std::vector<tarvo::devserver::PacketField> fields(
        tarvo::devserver::kStudentPacketFields.begin(),
        tarvo::devserver::kStudentPacketFields.end());
    // One row whose name is the markup string, with the other values in the order of
    // kStudentPacketFields.
    const std::string packet = tarvo::devserver::WriteDataPacket(
        fields,
        {{"7", markup, "13912340007", "100007", "20240301T09:30:00000", "20250301T09:30:00000"}});
    const testsupport::ScriptedServer server([&packet](const testsupport::ReceivedRequest& r) {
        return r.target == "/astulist" ? JsonReply(1, packet) : JsonReply(0, "");
    });
    const auto form = OpenUnshown(server.Url(""));
    form->BtnStuListClick();
    QCOMPARE(GridRows(*form), 1);
    // The cell's text is the markup as it is, and the account label is set to plain text so it
    // cannot interpret tags.
    QCOMPARE(PageCell(*form, 0, "Name"), QString::fromStdString(markup));
    QCOMPARE(Control<QLabel>(*form, "LabelUserAccount")->textFormat(), Qt::PlainText);

    // The name cell draws the text as it is: as wide as the text drawn in
    // the cell's font, not a single underlined letter.
    const QTableView& grid = *Control<QTableView>(*form, "DBGridDB");
    const QImage image = grid.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The name is column 1 of row 0, in viewport coordinates, the same as the grabbed image.
    const QRect cell(grid.columnViewportPosition(1), grid.rowViewportPosition(0),
                     grid.columnWidth(1) - 1, grid.rowHeight(0) - 1);
    const QRect drawn = DarkBox(image, cell);
    QVERIFY(!drawn.isNull());
    QFont font = grid.font();
    // The reference text is drawn in the grid's font at 9 points, 2 pixels in from the left and
    // vertically centred. The image is twice the cell's size so the text is not clipped, and the
    // dark box is compared by width only.
    font.setPointSize(9);
    QImage reference(cell.size() * 2, QImage::Format_RGB32);
    reference.fill(Qt::white);
    {
        QPainter painter(&reference);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(QPoint(2, 0), reference.size()), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(markup));
    }
    const QRect expected = DarkBox(reference, reference.rect());
    // A one-pixel tolerance allows for rounding in rendering; underlined markup would draw a
    // single short letter far narrower than the full text.
    QVERIFY2(
        qAbs(drawn.width() - expected.width()) <= 1,
        qPrintable(
            QStringLiteral("drawn %1 wide, the text %2").arg(drawn.width()).arg(expected.width())));

    // The question that names the student shows it as it is.
    SBox question;
    CHECK_STEP(DeclineToDeleteTheFirstRow(*form, question));
    QCOMPARE(question.Text,
             Q(u8"删除学员“") + QString::fromStdString(markup) + Q(u8"”，是否继续？"));
    QCOMPARE(question.Format, Qt::PlainText);
    // The delete question must not turn the name into links, whether by mouse or by keyboard.
    QVERIFY(!(question.Interaction & (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard)));
    QVERIFY(RequestsTo(server.Requests(), "/adeletestu").empty());
}

void TestStudentFailures::addServerDown() {
    const ScopedEnv cardOnReader("TARVO_IDCARD_FILE", TARVO_CARD_FOLDER "/card.ini");
    TFormAddStu editor;
    // DeadUrl gives an address nobody answers, so the add request fails at the connection.
    CHECK_STEP(ReadCardAndType(editor, DeadUrl(), QStringLiteral("13912340051")));
    const QStringList fields = Fields(editor);
    const std::vector<std::string> card = CardTexts(editor.FCard);
    const QImage picture = Control<QLabel>(editor, "ImageHead")->pixmap().toImage();

    // The connection failure shows this warning. Everything read from the card, the typed fields
    // and the photo stay as they were, so the user can press again.
    CHECK_PRESS_WARNS(Control<QPushButton>(editor, "BtnAdd"), Q(u8"访问服务器失败，请稍后重试！"));
    // Everything stays for another try.
    QVERIFY(editor.isVisible());
    QCOMPARE(Fields(editor), fields);
    QCOMPARE(CardTexts(editor.FCard), card);
    QCOMPARE(Control<QLabel>(editor, "ImageHead")->pixmap().toImage(), picture);
    QCOMPARE(editor.FReadState, 2);
}

void TestStudentFailures::addPhotoVanished() {
    const TLogFile log;
    const testsupport::ScriptedServer server(
        [](const testsupport::ReceivedRequest&) { return JsonReply(1, Gbk(u8"添加学员成功！")); });
    const ScopedEnv cardOnReader("TARVO_IDCARD_FILE", TARVO_CARD_FOLDER "/card2.ini");
    TFormAddStu editor;
    CHECK_STEP(ReadCardAndType(editor, server.Url(""), QStringLiteral("13912340052")));
    // std::remove returns 0 only when the card's photo file was really deleted, so the test cannot
    // pass with the file still present.
    QCOMPARE(std::remove(editor.FCard.PhotoFile.c_str()), 0);
    const QStringList fields = Fields(editor);
    const std::vector<std::string> card = CardTexts(editor.FCard);

    TModalScript script;
    QTest::mouseClick(Control<QPushButton>(editor, "BtnAdd"), Qt::LeftButton);
    CHECK_SCRIPT(script);
    // Logged, nothing shown, nothing sent, everything kept.
    QVERIFY(script.Boxes().empty());
    QCOMPARE(log.Count("Tarvo", "BtnAddClick", "Exception: "), 1);
    // The add fails while reading the photo, before any request: the server received nothing at
    // all.
    QVERIFY(server.Requests().empty());
    QVERIFY(editor.isVisible());
    QCOMPARE(Fields(editor), fields);
    QCOMPARE(CardTexts(editor.FCard), card);
    QVERIFY(!PictureEmpty(editor));
}
