// What the student window tests share: the development server with its store
// read back, a log file per test, the check of a modal-window script, and the
// login through the main window's login dialog.
#pragma once

#include "LogFile.h"
#include "ModalScript.h"
#include "ReadFile.h"
#include "ScopedEnv.h"
#include "ScriptChecks.h"
#include "ServerProcess.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TFormAddStu;
class TFormStuList;
class QWidget;
struct SStuInfo;
namespace Json {
class TJSONobject;
}
namespace testsupport {
struct ReceivedRequest;
}

namespace studentstest {

inline constexpr char kDemoAccount[] = "13800138000";
inline constexpr char kDemoPassword[] = "tarvo123";
inline constexpr int kDemoStudents = 45;
inline constexpr int kDemoQuota = 200;
// A 36-character session identifier for windows that talk to a loopback
// server and never log in.
inline constexpr char kLoopbackSession[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The UTF-8 of a text as the store keeps it and QString gives it.
std::string U8(std::u8string_view text);
QString Q(std::u8string_view text);

// A student as the development server stored him (texts in UTF-8).
struct SStoredStudent {
    long long Id = 0;
    std::string Account;
    std::string Name;
    std::string DeviceSerial;
    std::string IdCardNum;
    std::string Sex;
    std::string Nation;
    std::string Born;
    std::string Address;
    std::string GrantDept;
    std::string LifeBegin;
    std::string LifeEnd;
    std::string PhotoPath;
    std::optional<std::string> Photo;
};

// tarvo-devserver --demo on a free port with its store in a folder of its
// own; the store is read back through SQLite.
class TDemoServer {
public:
    explicit TDemoServer(const std::vector<std::string>& extraArgs = {});
    std::string BaseUrl() const { return FProcess->BaseUrl(); }

    long long StudentCount() const;
    std::optional<SStoredStudent> StudentByAccount(const std::string& account) const;
    std::optional<SStoredStudent> StudentById(long long id) const;
    // The paths of the requests the server logged so far, in order.
    std::vector<std::string> RequestPaths() const;

private:
    std::optional<SStoredStudent> FindStudent(const char* where, const std::string& key) const;

    devtest::TempDir FDir;
    std::string FDb;
    std::string FLog;
    std::unique_ptr<devtest::ServerProcess> FProcess;
};

using testsupport::SBox;
using testsupport::TLogFile;
using testsupport::TModalScript;

// Presses `button`: one warning box comes up, is answered with OK and says
// `text`; ends the test function otherwise.
#define CHECK_PRESS_WARNS(button, text)                                                            \
    do {                                                                                           \
        TModalScript pressScript;                                                                  \
        pressScript.Box(QMessageBox::Ok);                                                          \
        QTest::mouseClick((button), Qt::LeftButton);                                               \
        CHECK_SCRIPT(pressScript);                                                                 \
        QCOMPARE(pressScript.Boxes().size(), std::size_t{1});                                      \
        QCOMPARE(pressScript.Boxes()[0].Icon, QMessageBox::Warning);                               \
        QCOMPARE(pressScript.Boxes()[0].Text, (text));                                             \
    } while (false)

// A control of `window` found by its object name; a missing one ends the
// test program with a message.
template <class T> T* Control(const QObject& window, const char* name) {
    T* control = window.findChild<T*>(QLatin1String(name));
    if (control == nullptr) {
        qFatal("%s has no control %s", window.metaObject()->className(), name);
    }
    return control;
}

// The main window created and logged in through its login dialog (the demo
// agent, or `account` and `password`, typed into it), at `baseUrl`; page 1
// is loaded when it returns.
std::unique_ptr<TFormStuList> OpenLoggedIn(const std::string& baseUrl,
                                           const std::string& account = kDemoAccount,
                                           const std::string& password = kDemoPassword);
// The main window pointed at `baseUrl` with the loopback session, not shown.
std::unique_ptr<TFormStuList> OpenUnshown(const std::string& baseUrl);

// A session of the demo agent, opened through the login call.
std::string LoginSession(const std::string& baseUrl);

// A field of a row of the page on screen, as text.
QString PageCell(const TFormStuList& form, int row, const char* field);
// Rows of the grid.
int GridRows(const TFormStuList& form);

// The payload of a request's form field "data", deciphered under `session`;
// nullptr when there is none.
std::unique_ptr<Json::TJSONobject> RequestPayload(const testsupport::ReceivedRequest& request,
                                                  const std::string& session);
// Requests whose path is `path`.
std::vector<testsupport::ReceivedRequest>
RequestsTo(const std::vector<testsupport::ReceivedRequest>& requests, const std::string& path);

// A page of `rows` students as the development server writes it, ids
// counting down from `firstId`; `withoutField` leaves that field out.
std::string PagePacket(int rows, int firstId, const std::string& withoutField = {});
// {"Code": code, "Content": content} as an HTTP answer with status 200.
std::string JsonReply(int code, const std::string& content);

using testsupport::ScopedEnv;

// The editor's visible fields: phone number, name, card number.
QStringList Fields(const TFormAddStu& editor);
bool PictureEmpty(const TFormAddStu& editor);
// The eleven texts of a card, for comparing.
std::vector<std::string> CardTexts(const SStuInfo& card);
// Runs the editor's reading until it took the card on the stand-in reader.
void ReadCard(TFormAddStu& editor);

// A base URL where nothing listens.
std::string DeadUrl();

using testsupport::ReadFile;

// What the list window's grid shows, as RGB32.
QImage GridImage(const TFormStuList& form);

// The pixels of an image region that are dark (text), as a bounding box;
// empty (isNull) when there are none.
QRect DarkBox(const QImage& image, const QRect& area);

} // namespace studentstest
