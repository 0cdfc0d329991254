#include "SingleInstance.h"

#include "../AppState.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <unistd.h>

namespace Quillbox {

QString SingleInstance::defaultServerName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("com.quillbox.app.instance"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("com.quillbox.app.instance-") + QString::number(getuid()));
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOff(const QUrl& url)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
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
