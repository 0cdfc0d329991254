/*
 * Declares the onboarding controller: its fixed texts, the state the view reads, the navigation
 * flags and the input methods, with one changed signal for every update. Steps run from 0 to
 * totalSteps - 1. The show flags depend on the step, while the can flags depend only on whether
 * creation is running.
 */
#pragma once

#include "ShellServices.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace Quillbox {

class AppState;

// The three onboarding steps that create the vault: security overview, password,
// confirmation.
class OnboardingController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingController)

public:
    // The show flags below compare against literal step numbers, not against this constant.
    static constexpr int totalSteps = 3;

    // One row of the overview: an icon name and its sentence.
    struct Line {
        QString icon;
        QString text;
    };

    static inline const QString title = QStringLiteral("Welcome to QELT Vault");
    static inline const QString subtitle = platformText(QStringLiteral("Private, encrypted file management for macOS"));
    static inline const QString overviewTitle = QStringLiteral("How your vault is protected");
    static inline const QString passwordTitle = QStringLiteral("Create Master Password");
    // The number 12 here and in tooShortMessage is literal text and does not follow
    // VaultManager::kMinimumPasswordLength.
    static inline const QString passwordPlaceholder = QStringLiteral("Master password (minimum 12 characters)");
    static inline const QString confirmPlaceholder = QStringLiteral("Confirm master password");
    static inline const QString passwordHint = QStringLiteral("Use a long, unique passphrase. This password cannot be reset.");
    static inline const QString readyTitle = QStringLiteral("Ready to create your vault");
    static inline const QString readyText = platformText(QStringLiteral("Your encrypted vault will be created in a protected\n"
                                                           "Application Support folder that stays hidden in Finder."));
    static inline const QString readyReminder =
        QStringLiteral("Make sure your master password is stored somewhere safe before continuing.");
    static inline const QString tooShortMessage = QStringLiteral("Password must be at least 12 characters.");
    static inline const QString mismatchMessage = QStringLiteral("Passwords do not match.");
    static inline const QString backTitle = QStringLiteral("Back");
    static inline const QString nextTitle = QStringLiteral("Next");
    static inline const QString createTitle = QStringLiteral("Create Vault");

    static const QList<Line>& overviewLines();

    OnboardingController(AppState& state, ShellServices& services, QObject* parent = nullptr);
    ~OnboardingController() override;

    // ---- State
    [[nodiscard]] int currentStep() const { return m_currentStep; }
    [[nodiscard]] const QString& password() const { return m_password; }
    [[nodiscard]] const QString& confirmPassword() const { return m_confirmPassword; }
    [[nodiscard]] const QString& passwordError() const { return m_passwordError; }
    // Set only by a failed creation; back(), next() and a new createVault() clear it.
    [[nodiscard]] const std::optional<QString>& createError() const { return m_createError; }
    [[nodiscard]] bool isCreating() const { return m_isCreating; }

    // ---- Navigation row
    [[nodiscard]] bool showsBack() const { return m_currentStep >= 1; }
    // Next shows on steps 0 and 1, and Create takes its place on step 2.
    [[nodiscard]] bool showsNext() const { return m_currentStep < 2; }
    [[nodiscard]] bool showsCreate() const { return m_currentStep == 2; }
    // Both are false while the vault is being created, so the step cannot move during a creation.
    [[nodiscard]] bool canGoBack() const { return !m_isCreating; }
    [[nodiscard]] bool canGoNext() const { return !m_isCreating; }
    [[nodiscard]] bool canCreate() const;

    // ---- Input
    void setPassword(const QString& text);
    void setConfirmPassword(const QString& text);
    // Sets passwordError; true when the passwords may be used.
    bool validatePassword();
    void back();
    void next();
    void createVault();

signals:
    void changed();

private:
    // Runs on the controller's thread once the worker's result is ready.
    void onCreated(const Status& result);

    AppState& m_state;
    ShellServices& m_services;
    // 0 is the overview, 1 the password entry, 2 the confirmation.
    int m_currentStep = 0;
    QString m_password;
    QString m_confirmPassword;
    QString m_passwordError;
    std::optional<QString> m_createError;
    // True from createVault() until onCreated(); it blocks a second creation.
    bool m_isCreating = false;
};

} // namespace Quillbox
