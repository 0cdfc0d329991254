#pragma once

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

} // namespace Quillbox
