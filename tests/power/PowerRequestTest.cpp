// The power request against stand-in screen saver and login services, each on
// a private message bus of its own that the test starts and ends.
#include "PowerRequest.h"

#include "ScopedEnv.h"
#include "UniqueFd.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const QString kScreenSaverName = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kLoginName = QStringLiteral("org.freedesktop.login1");

// Bounds each wait on something outside the test's thread: a daemon starting
// or ending, descriptor copies still on their way out of the message
// machinery. A descriptor never closed fails its check when the wait runs out.
constexpr int kWaitBoundMs = 10000;

using tarvo::fd::UniqueFd;

// Whether every copy of a pipe's write end is closed, seen from its read end.
bool WriterClosed(int readEnd, int waitMs) {
    // poll waits up to waitMs for readability. A timeout or error yields false.
    pollfd p{readEnd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) {
        return false;
    }
    char byte = 0;
    // read returns 0 only at end of file, i.e. once every write end is closed. A pending byte or
    // an error counts as still open.
    return ::read(readEnd, &byte, 1) == 0;
}

bool IsAscii(const QString& text) {
    for (QChar c : text) {
        // Only printable ASCII from 0x20 to 0x7e passes. Control characters, such as a newline,
        // fail.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
            return false;
        }
    }
    return true;
}

// One private dbus-daemon, ended with the object; its socket lies in a
// folder of its own that goes with it.
class TBusDaemon {
public:
    TBusDaemon() {
        // The temporary folder is created first and must exist before the daemon can put its
        // socket in it.
        if (!FFolder.isValid()) {
            throw std::runtime_error("no folder for the bus socket");
        }
        FProcess.setProgram(QStringLiteral(TARVO_DBUS_DAEMON));
        // "--print-address" writes the bus address as the first line of stdout. "--nofork" keeps
        // the daemon as this QProcess, so terminating it ends the bus.
        FProcess.setArguments({QStringLiteral("--config-file=" TARVO_TEST_BUS_CONF),
                               QStringLiteral("--address=unix:dir=") + FFolder.path(),
                               QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        FProcess.setStandardErrorFile(QProcess::nullDevice());
        FProcess.start();
        if (!FProcess.waitForStarted()) {
            throw std::runtime_error("dbus-daemon did not start");
        }
        // Waits until a whole line is buffered, with each wait bounded by kWaitBoundMs, so a
        // silent daemon throws instead of hanging.
        while (!FProcess.canReadLine()) {
            if (!FProcess.waitForReadyRead(kWaitBoundMs)) {
                throw std::runtime_error("dbus-daemon printed no address");
            }
        }
        // The trailing newline is trimmed so the address can be passed to connectToBus as is.
        FAddress = QString::fromUtf8(FProcess.readLine()).trimmed();
    }
    ~TBusDaemon() {
        // A polite terminate comes first. kill and an unbounded wait follow only if the daemon
        // outlives the bound.
        FProcess.terminate();
        if (!FProcess.waitForFinished(kWaitBoundMs)) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }
    TBusDaemon(const TBusDaemon&) = delete;
    TBusDaemon& operator=(const TBusDaemon&) = delete;
    const QString& Address() const { return FAddress; }

private:
    // Declared first, so it is built before the daemon starts and destroyed after it has ended.
    QTemporaryDir FFolder;
    QProcess FProcess;
    QString FAddress;
};

// How a stand-in service answers, or why there is none to answer.
enum class TAnswer { kGrant, kRefuse, kWrongType, kNoService, kNoBus };

struct TCall {
    QString Sender; // the caller's unique name on the bus
    QString Signature;
    QVariantList Args;
};

// Base of the stand-ins: records the calls to one interface and answers them.
class TFakeService : public QDBusVirtualObject {
public:
    TFakeService(QString interface, TAnswer answer)
        : FAnswer(answer), FInterface(std::move(interface)) {}

    // An empty introspection result. Calls are routed by handleMessage only.
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves messages for other interfaces unhandled by this object.
        if (message.interface() != FInterface) {
            return false;
        }
        // The lock stays held across Answer, so a recorded call and its reply are made together.
        std::lock_guard lock(FMutex);
        // Calls are keyed by member name, and each records the sender, signature and arguments.
        FCalls[message.member()].push_back(
            {message.service(), message.signature(), message.arguments()});
        // The reply is sent on the same connection the message arrived on.
        return connection.send(Answer(message));
    }

    // Returns a copy taken under the lock, or an empty list for a member never called.
    std::vector<TCall> Calls(const QString& member) const {
        std::lock_guard lock(FMutex);
        const auto found = FCalls.find(member);
        return found == FCalls.end() ? std::vector<TCall>{} : found->second;
    }

protected:
    // Called with the lock held.
    virtual QDBusMessage Answer(const QDBusMessage& message) = 0;

    static QDBusMessage Refusal(const QDBusMessage& message) {
        // This name and text must match ExpectedText for kRefuse.
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                        QStringLiteral("refused by the test"));
    }
    static QDBusMessage BadArguments(const QDBusMessage& message) {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                        QStringLiteral("wrong signature"));
    }

    // Read by the subclasses' Answer to pick grant, refusal or wrong-type reply.
    const TAnswer FAnswer;

private:
    const QString FInterface;
    mutable std::mutex FMutex;
    std::map<QString, std::vector<TCall>> FCalls;
};

// The screen saver: Inhibit(s application, s reason) -> u cookie, UnInhibit(u).
class TFakeScreenSaver : public TFakeService {
public:
    // Cookies count up from firstCookie, which lets a cookie be traced to the instance that
    // granted it.
    explicit TFakeScreenSaver(TAnswer answer, quint32 firstCookie)
        : TFakeService(kScreenSaverName, answer), FNextCookie(firstCookie) {}

    // Returns a copy taken under its own mutex. Granted cookies are kept apart from the recorded
    // calls.
    std::vector<quint32> Granted() const {
        std::lock_guard lock(FGrantedMutex);
        return FGranted;
    }
    std::vector<quint32> Released() const {
        std::vector<quint32> cookies;
        // Only UnInhibit calls with a single uint argument count as releases. Malformed ones are
        // recorded but ignored here.
        for (const TCall& call : Calls(QStringLiteral("UnInhibit"))) {
            if (call.Signature == QLatin1String("u")) {
                cookies.push_back(call.Args.at(0).toUInt());
            }
        }
        return cookies;
    }

protected:
    QDBusMessage Answer(const QDBusMessage& message) override {
        if (message.member() == QLatin1String("UnInhibit")) {
            // A well-formed UnInhibit gets an empty reply, whatever cookie it names.
            return message.signature() == QLatin1String("u") ? message.createReply()
                                                             : BadArguments(message);
        }
        if (message.member() != QLatin1String("Inhibit") ||
            message.signature() != QLatin1String("ss")) {
            return BadArguments(message);
        }
        if (FAnswer == TAnswer::kRefuse) {
            return Refusal(message);
        }
        if (FAnswer == TAnswer::kWrongType) {
            // A string reply stands where a uint32 cookie is expected.
            return message.createReply(QStringLiteral("not a cookie"));
        }
        std::lock_guard lock(FGrantedMutex);
        // Post-increment: the first grant returns firstCookie, e.g. 1001, and the next 1002.
        FGranted.push_back(FNextCookie++);
        return message.createReply(FGranted.back());
    }

private:
    // A separate mutex from the base class's, so Granted can be read without touching the call
    // log.
    mutable std::mutex FGrantedMutex;
    std::vector<quint32> FGranted;
    quint32 FNextCookie;
};

// The login manager: Inhibit(s what, s who, s why, s mode) -> h, the write end
// of a pipe whose read end the test keeps.
class TFakeLogin : public TFakeService {
public:
    explicit TFakeLogin(TAnswer answer)
        : TFakeService(QStringLiteral("org.freedesktop.login1.Manager"), answer) {}

    // Read end of the pipe handed out by the `index`th granted Inhibit.
    int Reader(std::size_t index) const {
        std::lock_guard lock(FReadersMutex);
        // at() throws if fewer than index+1 Inhibit calls were granted.
        return FReaders.at(index).Get();
    }

protected:
    QDBusMessage Answer(const QDBusMessage& message) override {
        if (message.member() != QLatin1String("Inhibit") ||
            message.signature() != QLatin1String("ssss")) {
            return BadArguments(message);
        }
        if (FAnswer == TAnswer::kRefuse) {
            return Refusal(message);
        }
        if (FAnswer == TAnswer::kWrongType) {
            return message.createReply(QStringLiteral("not a descriptor"));
        }
        int ends[2];
        // O_CLOEXEC keeps both ends out of the daemon or any other child process.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                            QStringLiteral("pipe"));
        }
        // The local write end is closed when Answer returns. QDBusUnixFileDescriptor duplicates
        // the descriptor, so after that only the copies sent to the caller keep the pipe open.
        const UniqueFd writer(ends[1]);
        std::lock_guard lock(FReadersMutex);
        // The read end is kept for the test's whole run, so WriterClosed can watch it.
        FReaders.emplace_back(ends[0]);
        return message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(writer.Get())));
    }

private:
    mutable std::mutex FReadersMutex;
    std::vector<UniqueFd> FReaders;
};

// One bus as the power request finds it through its environment variable: a
// private daemon with a stand-in service, a daemon without it, or an address
// where nothing listens.
class TServiceBus {
public:
    TServiceBus(const char* variable, TAnswer answer, const QString& service, const QString& path,
                TFakeService& fake)
        : FVariable(variable) {
        // For kNoBus the variable names a socket path that does not exist, and no daemon is
        // started.
        if (answer == TAnswer::kNoBus) {
            FVariable.Set("unix:path=/nonexistent/tarvo-power-test/bus");
            return;
        }
        FDaemon.emplace();
        FVariable.Set(FDaemon->Address().toStdString());
        // A connection name built from the address is unique per daemon, so a restarted session
        // bus does not collide with the old one.
        FConnectionName = QStringLiteral("fake-") + FDaemon->Address();
        QDBusConnection connection =
            QDBusConnection::connectToBus(FDaemon->Address(), FConnectionName);
        if (!connection.isConnected()) {
            throw std::runtime_error("the test cannot reach its own bus");
        }
        // For kNoService the bus runs but nobody owns the name, so the caller gets a
        // ServiceUnknown error.
        if (answer == TAnswer::kNoService) {
            return;
        }
        // The object is registered before the name, so a caller finding the name also finds the
        // object.
        if (!connection.registerVirtualObject(path, &fake) ||
            !connection.registerService(service)) {
            throw std::runtime_error("the stand-in service could not be registered");
        }
    }
    bool HasOwner(const QString& name) const {
        return QDBusConnection(FConnectionName).interface()->isServiceRegistered(name).value();
    }

    ~TServiceBus() {
        if (!FConnectionName.isEmpty()) {
            // Skipped for kNoBus, which opened no connection.
            QDBusConnection::disconnectFromBus(FConnectionName);
        }
    }
    TServiceBus(const TServiceBus&) = delete;
    TServiceBus& operator=(const TServiceBus&) = delete;

private:
    // Declared first, so it is destroyed last and the variable is restored only after the daemon
    // has ended.
    testsupport::ScopedEnv FVariable;
    std::optional<TBusDaemon> FDaemon;
    QString FConnectionName;
};

// A thread with an event loop, stopped with the object.
class TServiceThread {
public:
    TServiceThread() { FThread.start(); }
    ~TServiceThread() {
        // quit only asks the event loop to stop. wait blocks until the thread has actually
        // finished.
        FThread.quit();
        FThread.wait();
    }
    TServiceThread(const TServiceThread&) = delete;
    TServiceThread& operator=(const TServiceThread&) = delete;
    QThread* Get() { return &FThread; }

private:
    QThread FThread;
};

// Both buses with their stand-ins. The stand-ins answer on a thread of their
// own, since the power request blocks the test's thread while it calls.
class TDesktop {
public:
    TDesktop(TAnswer screenSaver, TAnswer login) : FScreenSaverAnswer(screenSaver) {
        FLogin = Adopt(std::make_unique<TFakeLogin>(login));
        FSystemBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", login, kLoginName,
                           QStringLiteral("/org/freedesktop/login1"), *FLogin);
        StartSessionBus();
    }
    TDesktop(const TDesktop&) = delete;
    TDesktop& operator=(const TDesktop&) = delete;

    TFakeScreenSaver& ScreenSaver() const { return *FScreenSaver; }
    TFakeLogin& Login() const { return *FLogin; }
    bool OnSessionBus(const QString& name) const { return FSessionBus->HasOwner(name); }

    // Ends the session bus; with `again` a new one with a new screen saver
    // takes its place, as when the desktop session restarts.
    void StopSessionBus(bool again) {
        FSessionBus.reset();
        if (again) {
            StartSessionBus();
        }
    }

private:
    template <class T> T* Adopt(std::unique_ptr<T> fake) {
        fake->moveToThread(FThread.Get());
        T* raw = fake.get();
        FFakes.push_back(std::move(fake));
        return raw;
    }
    void StartSessionBus() {
        // Each screen saver hands out cookies of its own, so a cookie given
        // back can be traced to the service that granted it.
        FScreenSaver = Adopt(std::make_unique<TFakeScreenSaver>(
            FScreenSaverAnswer, 1000 * static_cast<quint32>(FFakes.size()) + 1));
        FSessionBus.emplace("DBUS_SESSION_BUS_ADDRESS", FScreenSaverAnswer, kScreenSaverName,
                            QStringLiteral("/org/freedesktop/ScreenSaver"), *FScreenSaver);
    }

    // Torn down from the last: buses, then the thread, then the stand-ins
    // that lived on it.
    const TAnswer FScreenSaverAnswer;
    std::vector<std::unique_ptr<TFakeService>> FFakes;
    TFakeScreenSaver* FScreenSaver = nullptr;
    TFakeLogin* FLogin = nullptr;
    TServiceThread FThread;
    std::optional<TServiceBus> FSystemBus;
    std::optional<TServiceBus> FSessionBus;
};

void ExpectInhibitedOnce(const TDesktop& desktop) {
    // Expects exactly one Inhibit on the current screen saver, with application name TarvoAdmin
    // and a non-empty printable-ASCII reason.
    const auto screenSaver = desktop.ScreenSaver().Calls(QStringLiteral("Inhibit"));
    ASSERT_EQ(screenSaver.size(), 1u);
    EXPECT_EQ(screenSaver[0].Signature, QLatin1String("ss"));
    EXPECT_EQ(screenSaver[0].Args.at(0).toString(), QLatin1String("TarvoAdmin"));
    const QString reason = screenSaver[0].Args.at(1).toString();
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(IsAscii(reason)) << reason.toStdString();
    // The screen saver drops an inhibition whose caller has left the bus.
    EXPECT_TRUE(desktop.OnSessionBus(screenSaver[0].Sender));

    const auto login = desktop.Login().Calls(QStringLiteral("Inhibit"));
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].Signature, QLatin1String("ssss"));
    QStringList args;
    for (const QVariant& arg : login[0].Args) {
        args << arg.toString();
    }
    // The login inhibit must cover sleep and idle in block mode and reuse the screen saver's
    // reason.
    EXPECT_EQ(args, (QStringList{QStringLiteral("sleep:idle"), QStringLiteral("TarvoAdmin"), reason,
                                 QStringLiteral("block")}));
}

TEST(PowerRequest, RequestInhibitsOnceOnEachBus) {
    const TDesktop desktop(TAnswer::kGrant, TAnswer::kGrant);
    TPowerRequest power;
    // A second Request while both are held asks neither side again, releases nothing, and keeps
    // the pipe open.
    power.Request();
    ExpectInhibitedOnce(desktop);
    // A wait of 0 suffices to show the writer is still open. Proving it closed needs kWaitBoundMs
    // in the later checks.
    EXPECT_FALSE(WriterClosed(desktop.Login().Reader(0), 0));

    power.Request();
    ExpectInhibitedOnce(desktop);
    EXPECT_TRUE(desktop.ScreenSaver().Released().empty());
    EXPECT_FALSE(WriterClosed(desktop.Login().Reader(0), 0));
}

TEST(PowerRequest, ClearGivesBackBothAndRequestTakesThemAnew) {
    const TDesktop desktop(TAnswer::kGrant, TAnswer::kGrant);
    TPowerRequest power;
    power.Request();
    power.Clear();
    ASSERT_EQ(desktop.ScreenSaver().Granted().size(), 1u);
    // The single granted cookie, e.g. 1001, must be the one given back.
    EXPECT_EQ(desktop.ScreenSaver().Released(), desktop.ScreenSaver().Granted());
    // Closing the descriptor can trail behind Clear, hence the bounded wait.
    EXPECT_TRUE(WriterClosed(desktop.Login().Reader(0), kWaitBoundMs));

    power.Clear(); // nothing held, nothing given back
    EXPECT_EQ(desktop.ScreenSaver().Released().size(), 1u);

    power.Request();
    EXPECT_EQ(desktop.ScreenSaver().Calls(QStringLiteral("Inhibit")).size(), 2u);
    EXPECT_EQ(desktop.Login().Calls(QStringLiteral("Inhibit")).size(), 2u);
    EXPECT_FALSE(WriterClosed(desktop.Login().Reader(1), 0));
}

TEST(PowerRequest, DestructorGivesBackBoth) {
    const TDesktop desktop(TAnswer::kGrant, TAnswer::kGrant);
    {
        TPowerRequest power;
        // Leaving the scope runs the destructor, which must release the same things Clear does.
        power.Request();
    }
    ASSERT_EQ(desktop.ScreenSaver().Granted().size(), 1u);
    EXPECT_EQ(desktop.ScreenSaver().Released(), desktop.ScreenSaver().Granted());
    EXPECT_TRUE(WriterClosed(desktop.Login().Reader(0), kWaitBoundMs));
}

TEST(PowerRequest, LostSessionBusIsInhibitedAgainOnTheNewOne) {
    TDesktop desktop(TAnswer::kGrant, TAnswer::kGrant);
    TPowerRequest power;
    power.Request();
    const std::vector<quint32> oldCookies = desktop.ScreenSaver().Granted();

    // Replaces the session bus and its screen saver. The next Request must notice the lost
    // inhibition and ask the new one.
    desktop.StopSessionBus(true);
    power.Request();
    ExpectInhibitedOnce(desktop); // on the new screen saver; login untouched
    EXPECT_FALSE(WriterClosed(desktop.Login().Reader(0), 0));

    power.Clear();
    ASSERT_EQ(desktop.ScreenSaver().Granted().size(), 1u);
    EXPECT_NE(desktop.ScreenSaver().Granted(), oldCookies);
    EXPECT_EQ(desktop.ScreenSaver().Released(), desktop.ScreenSaver().Granted());
    EXPECT_TRUE(WriterClosed(desktop.Login().Reader(0), kWaitBoundMs));
}

TEST(PowerRequest, ClearAfterTheSessionBusVanishedStillClosesTheBlock) {
    TDesktop desktop(TAnswer::kGrant, TAnswer::kGrant);
    TPowerRequest power;
    power.Request();
    desktop.StopSessionBus(false);
    // The session side can no longer be released, but Clear must still close the login pipe.
    power.Clear();
    EXPECT_TRUE(WriterClosed(desktop.Login().Reader(0), kWaitBoundMs));
}

// A failure on one side raises, names that side and what it answered, and
// keeps what the other side granted.
struct TFailureCase {
    const char* Name;
    TAnswer ScreenSaver;
    TAnswer Login;
};

// gtest uses this to print a parameter by its name instead of its raw bytes.
void PrintTo(const TFailureCase& c, std::ostream* out) {
    *out << c.Name;
}

// The text expected after "<service>: " in the raised message. `bus` names the bus for kNoBus
// only.
std::string ExpectedText(TAnswer answer, const std::string& bus) {
    switch (answer) {
    case TAnswer::kRefuse:
        return "org.freedesktop.DBus.Error.AccessDenied: refused by the test";
    case TAnswer::kWrongType:
        return "unexpected answer";
    case TAnswer::kNoService:
        return "org.freedesktop.DBus.Error.ServiceUnknown";
    case TAnswer::kNoBus:
        return "cannot reach the " + bus + " bus";
    case TAnswer::kGrant:
        break;
    }
    return {};
}

class PowerRequestFailure : public testing::TestWithParam<TFailureCase> {};

TEST_P(PowerRequestFailure, RaisesNamingTheFailedSideAndKeepsTheOther) {
    const TFailureCase& c = GetParam();
    const TDesktop desktop(c.ScreenSaver, c.Login);
    auto power = std::make_unique<TPowerRequest>();
    std::string message;
    try {
        // The first Request must raise a std::runtime_error. Its message is checked side by side
        // below.
        power->Request();
        ADD_FAILURE() << "Request did not raise";
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    const struct {
        const char* Service;
        const char* Bus;
        TAnswer Answer;
    } sides[] = {{"org.freedesktop.ScreenSaver", "session", c.ScreenSaver},
                 {"org.freedesktop.login1", "system", c.Login}};
    for (const auto& [service, bus, answer] : sides) {
        if (answer == TAnswer::kGrant) {
            // A side that granted must not appear in the message at all.
            EXPECT_EQ(message.find(service), std::string::npos) << message;
        } else {
            EXPECT_NE(message.find(std::string(service) + ": " + ExpectedText(answer, bus)),
                      std::string::npos)
                << message;
        }
    }

    // A failed side is asked again, a granted one is not.
    EXPECT_THROW(power->Request(), std::runtime_error);
    const auto asked = [](TAnswer answer) -> std::size_t {
        switch (answer) {
        case TAnswer::kGrant:
            return 1;
        case TAnswer::kRefuse:
        case TAnswer::kWrongType:
            return 2;
        case TAnswer::kNoService:
        case TAnswer::kNoBus:
            break;
        }
        return 0;
    };
    EXPECT_EQ(desktop.ScreenSaver().Calls(QStringLiteral("Inhibit")).size(), asked(c.ScreenSaver));
    EXPECT_EQ(desktop.Login().Calls(QStringLiteral("Inhibit")).size(), asked(c.Login));
    // The granted login's pipe stays open through both failed Requests.
    if (c.Login == TAnswer::kGrant) {
        EXPECT_FALSE(WriterClosed(desktop.Login().Reader(0), 0));
    }

    // Destroying the power request releases what was granted. A screen saver that never granted
    // must get no UnInhibit.
    power.reset();
    if (c.ScreenSaver == TAnswer::kGrant) {
        ASSERT_EQ(desktop.ScreenSaver().Granted().size(), 1u);
        EXPECT_EQ(desktop.ScreenSaver().Released(), desktop.ScreenSaver().Granted());
    } else {
        EXPECT_TRUE(desktop.ScreenSaver().Calls(QStringLiteral("UnInhibit")).empty());
    }
    if (c.Login == TAnswer::kGrant) {
        EXPECT_TRUE(WriterClosed(desktop.Login().Reader(0), kWaitBoundMs));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sides, PowerRequestFailure,
    testing::Values(TFailureCase{"ScreenSaverRefuses", TAnswer::kRefuse, TAnswer::kGrant},
                    TFailureCase{"ScreenSaverAnswersNoCookie", TAnswer::kWrongType,
                                 TAnswer::kGrant},
                    TFailureCase{"ScreenSaverMissing", TAnswer::kNoService, TAnswer::kGrant},
                    TFailureCase{"NoSessionBus", TAnswer::kNoBus, TAnswer::kGrant},
                    TFailureCase{"LoginRefuses", TAnswer::kGrant, TAnswer::kRefuse},
                    TFailureCase{"LoginAnswersNoDescriptor", TAnswer::kGrant, TAnswer::kWrongType},
                    TFailureCase{"LoginMissing", TAnswer::kGrant, TAnswer::kNoService},
                    TFailureCase{"NoSystemBus", TAnswer::kGrant, TAnswer::kNoBus},
                    TFailureCase{"NoBusAtAll", TAnswer::kNoBus, TAnswer::kNoBus},
                    TFailureCase{"BothRefuse", TAnswer::kRefuse, TAnswer::kRefuse}),
    [](const testing::TestParamInfo<TFailureCase>& param) {
        // Test names come from each case's Name, e.g.
        // "Sides/PowerRequestFailure.RaisesNamingTheFailedSideAndKeepsTheOther/LoginRefuses".
        return std::string(param.param.Name);
    });

} // namespace

int main(int argc, char** argv) {
    // gtest removes its own flags from argc/argv before Qt sees the arguments.
    testing::InitGoogleTest(&argc, argv);
    // The application object is created before any test and lives until RUN_ALL_TESTS returns, for
    // the bus connections and the service thread the tests use.
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
