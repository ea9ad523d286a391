/*
 * Holds two power inhibitions over D-Bus. One is a screen saver cookie, which lasts only while the
 * session-bus connection that got it stays open. The other is a login manager file descriptor,
 * whose block lasts while the descriptor is open. TBus wraps one privately named connection and
 * its blocking calls, and ReplyError turns each reply into an error text or an empty string.
 * Request runs both Take steps, each of which returns early while its hold is still good, and
 * Clear gives both back.
 */
#include "PowerRequest.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// A bus that does not answer holds the user-interface thread this long at most
// per call.
constexpr int kCallTimeoutMs = 2000;

struct TService {
    const char* Name;
    const char* Path;
    const char* Interface;
};

constexpr TService kScreenSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.ScreenSaver"};
constexpr TService kLogin{"org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager"};

// An invalid QDBusError holds no name or message, so a fixed text stands in for them.
std::string ErrorText(const QDBusError& error) {
    if (!error.isValid()) {
        return "no answer";
    }
    return (error.name() + QStringLiteral(": ") + error.message()).toStdString();
}

// A connection of our own to one bus, closed with the object. The environment
// is read each time, so a bus that moved is found again.
class TBus {
public:
    TBus(QDBusConnection::BusType type, const QString& name)
        : FName(name), FSession(type == QDBusConnection::SessionBus),
          FConnection(Connect(type, name)) {}
    ~TBus() {
        // The object's own reference goes first: Qt keeps a named connection open while any
        // QDBusConnection still refers to it, so disconnectFromBus alone would leave this one
        // open.
        FConnection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(FName);
    }
    TBus(const TBus&) = delete;
    TBus& operator=(const TBus&) = delete;

    bool Connected() const { return FConnection.isConnected(); }
    std::string ConnectError() const {
        return std::string("cannot reach the ") + (FSession ? "session" : "system") +
               " bus: " + ErrorText(FConnection.lastError());
    }

    QDBusMessage Call(const TService& service, const char* method, const QVariantList& args) const {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(service.Name), QString::fromLatin1(service.Path),
            QString::fromLatin1(service.Interface), QString::fromLatin1(method));
        call.setArguments(args);
        return FConnection.call(call, QDBus::Block, kCallTimeoutMs);
    }

    // Whether the bus still answers on this connection; a daemon that went
    // away shows here even before the connection has noticed it.
    bool Alive() const {
        if (!Connected()) {
            return false;
        }
        // Ping on the bus daemon's own Peer interface needs no other service, so any reply shows
        // that the daemon is still there.
        QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        return FConnection.call(ping, QDBus::Block, kCallTimeoutMs).type() ==
               QDBusMessage::ReplyMessage;
    }

private:
    static QDBusConnection Connect(QDBusConnection::BusType type, const QString& name) {
        const char* variable = type == QDBusConnection::SessionBus ? "DBUS_SESSION_BUS_ADDRESS"
                                                                   : "DBUS_SYSTEM_BUS_ADDRESS";
        const QString address = qEnvironmentVariable(variable);
        // With no address set, Qt's default lookup for the bus type is used. Qt hands back an
        // existing connection of the same name instead of opening a new one, so an old TBus must
        // be destroyed before another is made under that name.
        return address.isEmpty() ? QDBusConnection::connectToBus(type, name)
                                 : QDBusConnection::connectToBus(address, name);
    }

    QString FName;
    bool FSession;
    QDBusConnection FConnection;
};

// Empty only for a proper reply whose signature matches exactly, such as "u" for a single 32-bit
// cookie; otherwise the error's name and message, "no answer" for any other message type, or the
// signature that came instead.
std::string ReplyError(const QDBusMessage& reply, const char* signature) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return ErrorText(QDBusError(reply));
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return "no answer";
    }
    if (reply.signature() != QLatin1String(signature)) {
        return "unexpected answer of type \"" + reply.signature().toStdString() + "\"";
    }
    return {};
}

} // namespace

struct TPowerRequest::TImpl {
    // The screen saver service drops an inhibition when its caller's
    // connection closes, so the connection is kept as long as the cookie.
    std::optional<TBus> Session;
    std::optional<quint32> Cookie;
    // The login manager's block lasts while this descriptor is open.
    std::optional<QDBusUnixFileDescriptor> Block;

    // The object's address in hexadecimal makes the name unique per instance, and the bus part
    // keeps the session and system connections apart.
    QString ConnectionName(const char* bus) const {
        return QStringLiteral("tarvo-power-%1-%2")
            .arg(QLatin1String(bus))
            .arg(reinterpret_cast<quintptr>(this), 0, 16);
    }

    // Empty on success, else what went wrong.
    std::string TakeScreenSaver() {
        // Cookie is set only while Session is engaged, so Session can be dereferenced here; the
        // daemon is asked because a cookie on a dead connection holds nothing.
        if (Cookie && Session->Alive()) {
            return {};
        }
        Cookie.reset();
        Session.reset(); // a lost connection took its inhibition along
        // The reset just above must come first: this connection reuses the same name, and Qt would
        // otherwise return the dead one.
        Session.emplace(QDBusConnection::SessionBus, ConnectionName("session"));
        if (!Session->Connected()) {
            std::string error = Session->ConnectError();
            Session.reset();
            return error;
        }
        const QDBusMessage reply =
            Session->Call(kScreenSaver, "Inhibit",
                          {QString::fromLatin1(kApplication), QString::fromLatin1(kReason)});
        if (std::string error = ReplyError(reply, "u"); !error.empty()) {
            Session.reset();
            return error;
        }
        Cookie = reply.arguments().at(0).toUInt();
        return {};
    }

    std::string TakeLogin() {
        if (Block) {
            return {};
        }
        // A connection of its own that closes when the function returns; the block depends only on
        // the descriptor kept in Block.
        const TBus system(QDBusConnection::SystemBus, ConnectionName("system"));
        if (!system.Connected()) {
            return system.ConnectError();
        }
        // "sleep:idle" names both things to hold off, and "block" asks for a full block rather
        // than a delay.
        const QDBusMessage reply =
            system.Call(kLogin, "Inhibit",
                        {QStringLiteral("sleep:idle"), QString::fromLatin1(kApplication),
                         QString::fromLatin1(kReason), QStringLiteral("block")});
        if (std::string error = ReplyError(reply, "h"); !error.empty()) {
            return error;
        }
        auto descriptor = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
        if (!descriptor.isValid()) {
            return "no file descriptor in the answer";
        }
        Block = std::move(descriptor);
        return {};
    }

    void ReleaseScreenSaver() {
        if (Cookie && Session->Connected()) {
            Session->Call(kScreenSaver, "UnInhibit", {*Cookie}); // answer or not, we let go
        }
        Cookie.reset();
        Session.reset();
    }
};

TPowerRequest::TPowerRequest() : FImpl(std::make_unique<TImpl>()) {}

TPowerRequest::~TPowerRequest() {
    Clear();
}

// Both services are tried even when the first fails, so a hold that was granted is kept. For
// example, with the session bus down the exception starts "org.freedesktop.ScreenSaver: cannot
// reach the session bus:" while the login block stays taken.
void TPowerRequest::Request() {
    std::string failures;
    const auto note = [&failures](const TService& service, const std::string& error) {
        if (error.empty()) {
            return;
        }
        if (!failures.empty()) {
            failures += "; ";
        }
        failures += service.Name;
        failures += ": ";
        failures += error;
    };
    note(kScreenSaver, FImpl->TakeScreenSaver());
    note(kLogin, FImpl->TakeLogin());
    if (!failures.empty()) {
        throw std::runtime_error(failures);
    }
}

// Anything thrown while releasing still ends with both screen saver members reset; resetting Block
// closes the descriptor, which ends the login manager's block.
void TPowerRequest::Clear() noexcept {
    try {
        FImpl->ReleaseScreenSaver();
    } catch (...) {
        FImpl->Cookie.reset();
        FImpl->Session.reset();
    }
    FImpl->Block.reset();
}
