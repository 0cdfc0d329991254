#pragma once

#include "../common/Result.h"

#include <QString>
#include <QStringList>

namespace Quillbox {

// What became of a command run with administrator approval.
struct AdministratorOutcome {
    enum class Kind {
        succeeded,
        cancelled, // the approval prompt was dismissed
        notAuthorized, // refused, or no agent could ask
        failed, // the command itself ran and failed
        couldNotStart,
    };
    Kind kind = Kind::failed;
    int exitStatus = 0;
    QString errorText; // the command's standard error, trimmed; or why it could not start
};

// Runs a fixed shell command text as root after the desktop's approval prompt. Arguments
// reach the command as positional parameters ($1, $2, …) and are never spliced into its
// text. The command must report its own failures with exit statuses other than 126 and
// 127, which belong to the approval tool.
class AdministratorRunner {
public:
    virtual ~AdministratorRunner() = default;
    [[nodiscard]] virtual AdministratorOutcome run(const QString& commandText, const QStringList& arguments) = 0;
};

// polkit's pkexec: `pkexec /bin/sh -c TEXT sh ARG…`. The program path can be replaced
// (tests use a stand-in that records its arguments).
class PkexecAdministratorRunner final : public AdministratorRunner {
public:
    static inline const QString defaultProgram = QStringLiteral("/usr/bin/pkexec");
    explicit PkexecAdministratorRunner(QString program = defaultProgram);
    [[nodiscard]] AdministratorOutcome run(const QString& commandText, const QStringList& arguments) override;

private:
    QString m_program;
};

// Checks a path before a command running as root acts on it. Root acts only later, after
// the approval; by then another account that can change a folder on the way could have
// swapped it for a link, and root would remove or replace something else. So every folder
// the system looks in on the way (links followed as the kernel follows them) must be one
// only root and this user can change: owned by one of them and writable by nobody else,
// except through a group that has no other members. A sticky folder like /tmp is accepted
// where the entry on the way is root's or this user's (only an entry's owner can rename or
// remove it there). Returns the path with every link above its last component resolved
// (the last component itself is not followed), or an error naming the folder. The path
// must be absolute and clean.
[[nodiscard]] Result<QString> pathForAdministrator(const QString& path);

} // namespace Quillbox
