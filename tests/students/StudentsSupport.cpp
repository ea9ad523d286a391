/*
 * Helpers shared by the student tests. They start a development server process with its own SQLite
 * store and request log, and answer questions about that store. They open the list window logged
 * in or not logged in at all. They read page data and grid pixels, decrypt the payload of captured
 * requests and build canned page packets. TDemoServer keeps the store path, the log path and the
 * process together. Each of its queries opens a fresh read-only connection, so it reads what the
 * server has written so far. Form helpers go through real widgets and modal scripts, so they run
 * where the tests' QApplication event loop does.
 */
#include "StudentsSupport.h"

#include "Agentcalls.h"
#include "DataPacket.h"
#include "Encryptpwd.h"
#include "Json.h"
#include "LoopbackServer.h"
#include "QtGbk.h"
#include "UnitAddStu.h"
#include "UnitAdminBase.h"
#include "UnitAdminLogin.h"
#include "UnitStuList.h"
#include "Unitcommon.h"
#include "WinHttpClass.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <iterator>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>

namespace studentstest {

// Copies the UTF-8 bytes unchanged into a std::string.
std::string U8(std::u8string_view text) {
    return std::string(text.begin(), text.end());
}

// Decodes the bytes as UTF-8; the size is passed, so the text needs no terminating zero.
QString Q(std::u8string_view text) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                             static_cast<qsizetype>(text.size()));
}

// ---- The development server and its store ------------------------------

namespace {

// The fixed arguments come first and the extra ones are appended after them.
std::vector<std::string> ServerArgs(const std::string& db, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--demo", "--db", db, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// One read-only connection for one question.
class TStoreReader {
public:
    // Opens the store read-only. The 5000 ms busy timeout lets a read wait for the server's lock
    // instead of failing at once.
    explicit TStoreReader(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &FDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open the store " + path);
        }
        sqlite3_busy_timeout(FDb, 5000);
    }
    ~TStoreReader() {
        // Finalizes the one prepared statement, if any, before closing the connection.
        sqlite3_finalize(FStatement);
        sqlite3_close(FDb);
    }
    TStoreReader(const TStoreReader&) = delete;
    TStoreReader& operator=(const TStoreReader&) = delete;

    // One statement a reader; Step and the column readers all work on it.
    void Prepare(const std::string& sql) {
        if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &FStatement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("cannot prepare: ") + sqlite3_errmsg(FDb));
        }
    }
    // Binds parameter 1 only. SQLITE_TRANSIENT makes SQLite copy the text, so the argument may go
    // away before Step.
    void Bind(const std::string& text) {
        sqlite3_bind_text(FStatement, 1, text.c_str(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    // True while a row is there, false when the statement is done; any other result code throws.
    bool Step() {
        const int rc = sqlite3_step(FStatement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            throw std::runtime_error(std::string("cannot read: ") + sqlite3_errmsg(FDb));
        }
        return rc == SQLITE_ROW;
    }
    long long Integer(int column) const { return sqlite3_column_int64(FStatement, column); }
    // A NULL column gives an empty string; the length comes from column_bytes, so inner zero bytes
    // are kept.
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(FStatement, column);
        return text == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(
                                                 sqlite3_column_bytes(FStatement, column)));
    }
    // Unlike Text, this tells NULL (nullopt) apart from an empty value.
    std::optional<std::string> Blob(int column) const {
        if (sqlite3_column_type(FStatement, column) == SQLITE_NULL) {
            return std::nullopt;
        }
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(FStatement, column));
        return std::string(bytes,
                           static_cast<std::size_t>(sqlite3_column_bytes(FStatement, column)));
    }

private:
    sqlite3* FDb = nullptr;
    sqlite3_stmt* FStatement = nullptr;
};

} // namespace

TDemoServer::TDemoServer(const std::vector<std::string>& extraArgs)
    : FDb(FDir / "store.db"), FLog(FDir / "requests.log"),
      FProcess(std::make_unique<devtest::ServerProcess>(ServerArgs(FDb, extraArgs), FLog)) {}

// Lines with fewer than two fields, or whose first word is neither POST nor GET, are skipped.
std::vector<std::string> TDemoServer::RequestPaths() const {
    // "METHOD PATH STATUS ms", one request a line, logged before the answer.
    std::vector<std::string> paths;
    std::istringstream log(ReadFile(FLog));
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        std::string method;
        std::string path;
        if (fields >> method >> path && (method == "POST" || method == "GET")) {
            paths.push_back(path);
        }
    }
    return paths;
}

long long TDemoServer::StudentCount() const {
    TStoreReader store(FDb);
    store.Prepare("SELECT count(*) FROM students");
    // count(*) always yields one row, so the Step result goes unchecked.
    store.Step();
    return store.Integer(0);
}

std::optional<SStoredStudent> TDemoServer::FindStudent(const char* where,
                                                       const std::string& key) const {
    TStoreReader store(FDb);
    // Columns are read below by position, so this column order and the indexes 0 to 13 must match.
    // where is spliced into the SQL, and key is bound to ?1.
    store.Prepare(std::string("SELECT id, account, name, device_serial, idcardnum, sex, nation, "
                              "born, address, grantdept, life_begin, life_end, photo_path, photo "
                              "FROM students WHERE ") +
                  where);
    store.Bind(key);
    if (!store.Step()) {
        return std::nullopt;
    }
    SStoredStudent s;
    s.Id = store.Integer(0);
    s.Account = store.Text(1);
    s.Name = store.Text(2);
    s.DeviceSerial = store.Text(3);
    s.IdCardNum = store.Text(4);
    s.Sex = store.Text(5);
    s.Nation = store.Text(6);
    s.Born = store.Text(7);
    s.Address = store.Text(8);
    s.GrantDept = store.Text(9);
    s.LifeBegin = store.Text(10);
    s.LifeEnd = store.Text(11);
    s.PhotoPath = store.Text(12);
    s.Photo = store.Blob(13);
    return s;
}

std::optional<SStoredStudent> TDemoServer::StudentByAccount(const std::string& account) const {
    return FindStudent("account = ?1", account);
}

std::optional<SStoredStudent> TDemoServer::StudentById(long long id) const {
    // Bind sends text only, so the id goes as text and the SQL casts it back to INTEGER.
    return FindStudent("id = CAST(?1 AS INTEGER)", std::to_string(id));
}

// ---- Log file ------------------------------------------------------------

// ---- Main window ---------------------------------------------------------

std::unique_ptr<TFormStuList> OpenLoggedIn(const std::string& baseUrl, const std::string& account,
                                           const std::string& password) {
    // The form and its login dialog must both point at the server before the first show.
    auto form = std::make_unique<TFormStuList>();
    form->FServerUrl = baseUrl;
    form->LoginDialog().FServerUrl = baseUrl;
    TModalScript login;
    login.On<TFormAdminLogin>([&](TFormAdminLogin& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("EditUserName"))
            ->setText(QString::fromStdString(account));
        dialog.findChild<QLineEdit*>(QStringLiteral("EditPassword"))
            ->setText(QString::fromStdString(password));
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("ButtonLogin")),
                          Qt::LeftButton);
    });
    // The first show runs the login dialog, then loads page 1.
    form->show();
    // Fails when the script never ran or reported problems, or when no 36-character session came
    // back.
    if (!login.Finished() || !login.Problems().isEmpty() || form->FGUID.size() != 36) {
        throw std::runtime_error("the login did not go through: " +
                                 login.Problems().join(QStringLiteral("; ")).toStdString());
    }
    return form;
}

std::unique_ptr<TFormStuList> OpenUnshown(const std::string& baseUrl) {
    // Never shown, so no login dialog runs. The session is set to kLoopbackSession, the one the
    // loopback tests decrypt with.
    auto form = std::make_unique<TFormStuList>();
    form->FServerUrl = baseUrl;
    form->LoginDialog().FServerUrl = baseUrl;
    form->FUserName = kDemoAccount;
    form->FGUID = kLoopbackSession;
    return form;
}

std::string LoginSession(const std::string& baseUrl) {
    const auto http = NewPreparedHttp();
    const SLoginResult login =
        AgentLogin(SCallContext{*http, baseUrl, {}}, kDemoAccount,
                   EncryptPassword(kDemoAccount, kDemoPassword), "127.0.0.1");
    // A session id that is not 36 characters long counts as a failed login.
    if (login.SessionId.size() != 36) {
        throw std::runtime_error("the demo agent cannot log in at " + baseUrl);
    }
    return login.SessionId;
}

QString PageCell(const TFormStuList& form, int row, const char* field) {
    // Reads the form's data set by field name, not the grid's model.
    const TClientDataSet& page = form.ClientDataSet1;
    return ToQ(page.CellText(row, page.FieldIndex(field)));
}

int GridRows(const TFormStuList& form) {
    return Control<QTableView>(form, "DBGridDB")->model()->rowCount();
}

std::unique_ptr<Json::TJSONobject> RequestPayload(const testsupport::ReceivedRequest& request,
                                                  const std::string& session) {
    std::string cipherText;
    // Splits the form-encoded body on '&'. When data= comes more than once, the last one wins.
    for (const QString& field : QString::fromStdString(request.body).split(QLatin1Char('&'))) {
        if (field.startsWith(QStringLiteral("data="))) {
            cipherText = QUrl::fromPercentEncoding(field.mid(5).toLatin1()).toStdString();
        }
    }
    std::string plainText;
    // Null when no data field came or it does not decrypt with the session.
    if (cipherText.empty() || !DecryptPayload(cipherText, session, plainText)) {
        return nullptr;
    }
    return Json::ParseJSON(plainText);
}

std::vector<testsupport::ReceivedRequest>
RequestsTo(const std::vector<testsupport::ReceivedRequest>& requests, const std::string& path) {
    std::vector<testsupport::ReceivedRequest> found;
    for (const auto& request : requests) {
        // An exact match of the whole target.
        if (request.target == path) {
            found.push_back(request);
        }
    }
    return found;
}

// For example, PagePacket(30, 90) gives ids 90 down to 61. Row id 90 has Name "Student90", Account
// 13912340090 and verifycode 100090, and every other field the same timestamp text. withoutField,
// when it names a field, drops that column from the packet.
std::string PagePacket(int rows, int firstId, const std::string& withoutField) {
    using tarvo::devserver::PacketField;
    using tarvo::devserver::PacketRow;
    std::vector<PacketField> fields;
    for (const PacketField& field : tarvo::devserver::kStudentPacketFields) {
        if (field.AttrName != withoutField) {
            fields.push_back(field);
        }
    }
    std::vector<PacketRow> page;
    for (int i = 0; i < rows; ++i) {
        const int id = firstId - i;
        PacketRow row;
        for (const PacketField& field : fields) {
            if (field.AttrName == "Id") {
                row.emplace_back(std::to_string(id));
            } else if (field.AttrName == "Name") {
                row.emplace_back("Student" + std::to_string(id));
            } else if (field.AttrName == "Account") {
                row.emplace_back(std::to_string(13912340000LL + id));
            } else if (field.AttrName == "verifycode") {
                row.emplace_back(std::to_string(100000 + id));
            } else {
                row.emplace_back("20240301T09:30:00000");
            }
        }
        page.push_back(std::move(row));
    }
    return tarvo::devserver::WriteDataPacket(fields, page);
}

std::string JsonReply(int code, const std::string& content) {
    Json::TJSONobject answer;
    answer.AddInt64("Code", code);
    answer.Add("Content", content);
    // Always status 200; the result lives in Code, and the header names GBK as the body's charset.
    return testsupport::HttpResponse(200, "OK", answer.ToText(),
                                     {{"Content-Type", "application/json; charset=GBK"}});
}

QImage GridImage(const TFormStuList& form) {
    // Grabs only the viewport, so pixel coordinates match rowViewportPosition and
    // columnViewportPosition.
    return Control<QTableView>(form, "DBGridDB")
        ->viewport()
        ->grab()
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QStringList Fields(const TFormAddStu& editor) {
    return {Control<QLineEdit>(editor, "EditUserAccount")->text(),
            Control<QLineEdit>(editor, "EditName")->text(),
            Control<QLineEdit>(editor, "EditIDCardNum")->text()};
}

bool PictureEmpty(const TFormAddStu& editor) {
    return Control<QLabel>(editor, "ImageHead")->pixmap().isNull();
}

std::vector<std::string> CardTexts(const SStuInfo& card) {
    return {card.Reserved,      card.Name,        card.IDCardNum, card.Sex,
            card.Nation,        card.Born,        card.Address,   card.GrantDept,
            card.UserLifeBegin, card.UserLifeEnd, card.PhotoFile};
}

void ReadCard(TFormAddStu& editor) {
    // A 10 ms timer interval makes the read finish quickly.
    editor.TimerRead.setInterval(10);
    QTest::mouseClick(Control<QToolButton>(editor, "ToolbarBtnRead"), Qt::LeftButton);
    // Polls, running the event loop, until FReadState reaches 2 or QTRY_COMPARE's default timeout
    // fails the test.
    QTRY_COMPARE(editor.FReadState, 2);
}

std::string DeadUrl() {
    // A port that was just free: its server is gone again.
    std::uint16_t port = 0;
    {
        const testsupport::ScriptedServer server(
            [](const testsupport::ReceivedRequest&) { return std::string(); });
        // The server is destroyed at the end of this block, so nothing listens on the port
        // afterwards.
        port = server.Port();
    }
    return "http://127.0.0.1:" + std::to_string(port);
}

// The smallest rectangle holding every pixel in area whose grey level is below 110, or a null
// QRect when there is none. Uniting with a null rect gives the other rect, so the first dark pixel
// starts the box.
QRect DarkBox(const QImage& image, const QRect& area) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 110) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

} // namespace studentstest
