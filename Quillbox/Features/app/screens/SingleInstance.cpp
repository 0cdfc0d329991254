#include "SingleInstance.h"

#include "../AppState.h"

#include "Quillbox/Core/platform/RuntimeFolder.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>

namespace Quillbox {

namespace {

const QString kSocketName = QStringLiteral("com.quillbox.app.instance");

// The user id at the other end of a connected local socket; absent when it cannot be told.
std::optional<uid_t> peerUser(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

} // namespace

QString SingleInstance::defaultServerName()
{
    // The user's private runtime folder: the session's when it really is private, else a
    // folder of our own in the cache folder. Qt's own fallback (a "runtime-<user>" folder
    // in /tmp) is not used: another account can create it first.
    const QString folder = RuntimeFolder::path();
    if (folder.isEmpty())
        return {};
    const QString name = QDir(folder).filePath(kSocketName);
    // A local socket's path has a length limit; without a usable one the program runs alone.
    if (QFile::encodeName(name).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return {};
    return name;
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
    , m_trustedUser(::geteuid())
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOff(const QUrl& url)
{
    if (m_serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    // Hand a launch link only to our own user's instance; anything else listening there
    // gets nothing, and this start runs on its own.
    if (peerUser(socket.socketDescriptor()) != m_trustedUser) {
        socket.abort();
        return false;
    }
    QByteArray message = url.isEmpty() ? QByteArray() : url.toEncoded();
    message.truncate(kMaximumMessageLength);
    message.append('\n');
    socket.write(message);
    if (!socket.waitForBytesWritten(kTimeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTimeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    if (m_serverName.isEmpty())
        return false;
    m_server = std::make_unique<QLocalServer>();
    // Only this user may connect, whatever the folder's permissions.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        // Nobody answered the hand-off, so the socket is a leftover of a crashed run.
        QLocalServer::removeServer(m_serverName);
        if (!m_server->listen(m_serverName)) {
            m_server.reset();
            return false;
        }
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Only our own user's programs may bring the window up or pass a launch link.
        if (peerUser(socket->socketDescriptor()) != m_trustedUser) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
            if (!guard)
                return;
            if (!guard->canReadLine()) {
                // A peer that never ends its line is cut off rather than buffered forever.
                if (guard->bytesAvailable() > kMaximumMessageLength)
                    guard->abort();
                return;
            }
            const QByteArray line = guard->readLine(kMaximumMessageLength + 1).trimmed();
            guard->disconnectFromServer();
            emit messageReceived(line.isEmpty() ? QUrl() : QUrl::fromEncoded(line, QUrl::StrictMode));
        });
    }
}

QUrl launchURLFromArguments(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.size() > SingleInstance::kMaximumMessageLength)
            continue;
        if (!argument.startsWith(AppState::launchScheme + QLatin1Char(':'), Qt::CaseInsensitive))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid())
            return url;
    }
    return {};
}

} // namespace Quillbox
