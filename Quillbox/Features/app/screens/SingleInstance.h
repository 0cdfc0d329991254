#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

#include <sys/types.h>

class QLocalServer;

namespace Quillbox {

// One windowed instance per user. The first start listens on a local socket in the
// user's private runtime folder; a later start hands its launch URL (or an empty
// message: "come to the front") to it and exits. Guardian and challenge modes never use
// this.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    // Longest message accepted from a peer; a launch URL is far shorter.
    static constexpr qsizetype kMaximumMessageLength = 4096;
    static constexpr int kTimeoutMs = 2000;

    // The socket path for this user: in the runtime folder when it is a real folder only
    // this user can enter, else in a folder of our own in the user's cache folder (created
    // 0700 and checked). Empty when neither is usable: the program then runs on its own.
    [[nodiscard]] static QString defaultServerName();

    explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another instance took the message; this process should then exit.
    [[nodiscard]] bool handOff(const QUrl& url);
    // Starts listening (removing a socket left by a crashed instance). False if the
    // socket could not be created; the application then runs on its own.
    bool listen();
    [[nodiscard]] const QString& serverName() const { return m_serverName; }
    // Both ends check the other's user id; tests set another one to see a stranger refused.
    void setTrustedUserForTesting(uid_t user) { m_trustedUser = user; }

signals:
    // A later start asked to come to the front; `url` is empty when it had none.
    void messageReceived(const QUrl& url);

private:
    void acceptConnections();

    QString m_serverName;
    uid_t m_trustedUser;
    std::unique_ptr<QLocalServer> m_server;
};

// The launch URL among the program's arguments, if any ("qeltvault:" in any letter case).
[[nodiscard]] QUrl launchURLFromArguments(const QStringList& arguments);

} // namespace Quillbox
