#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <map>

namespace Quillbox {

// The user's own service manager (systemd's user instance). Every call has a time limit:
// a manager that hangs must not hang the caller.
class UserServiceManager {
public:
    virtual ~UserServiceManager() = default;
    // Runs one command for the user's manager ("daemon-reload", "enable", "--now", UNIT…);
    // the exit status, or -1 when it could not be started or did not end in time.
    [[nodiscard]] virtual int run(const QStringList& arguments) = 0;
    // The manager's environment block (what units are started with); empty when the
    // manager does not answer.
    [[nodiscard]] virtual std::map<QString, QString> environment() = 0;
};

// `systemctl --user …`, found on PATH unless a program is given, output to the null device.
class SystemctlUserServiceManager final : public UserServiceManager {
public:
    explicit SystemctlUserServiceManager(QString program = QStringLiteral("systemctl"),
                                         std::chrono::milliseconds timeLimit = std::chrono::seconds(10));

    [[nodiscard]] int run(const QStringList& arguments) override;
    [[nodiscard]] std::map<QString, QString> environment() override;

private:
    QString m_program;
    std::chrono::milliseconds m_timeLimit;
};

} // namespace Quillbox
