/*
 * Drives the fingerprint and login-password dialogs that AuthPromptDialogs shows while a
 * LocalAuthContext evaluates the device-owner policy, with a fake fingerprint reader and a fake
 * password verifier behind it. The fixture wires the reader, the verifier and the presenter into
 * LocalAuthServices, records every dialog the presenter shows, and keeps the reply the evaluation
 * callback delivers. Each test finds widgets by object name, clicks or closes them, and spins the
 * event loop with spinUntil until a reply arrives or a dialog is destroyed. main forces the
 * offscreen Qt platform unless one is already chosen, then runs every test inside one
 * QApplication.
 */
#include "Await.h"
#include "FakeFingerprintReader.h"
#include "FakeLoginPasswordVerifier.h"

#include "Quillbox/Features/app/auth/AuthPromptDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QRect>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

class AuthDialogsTest : public ::testing::Test {
protected:
    AuthDialogsTest()
    {
        services.fingerprint = &reader;
        services.loginPassword = &password;
        services.presenter = &dialogs;
        // Dialogs are held as QPointer, so a test can see a dialog's deletion as the pointer
        // turning null.
        dialogs.onShown = [this](QDialog& dialog) { shown << &dialog; };
        // The fingerprint dialog's fallback button shows this title, as the first test checks.
        context.localizedFallbackTitle = QStringLiteral("Use Login Password");
    }

    void evaluate()
    {
        // An ASSERT inside a void helper only returns from the helper, so callers check
        // shown.size() afterwards before touching any dialog.
        ASSERT_TRUE(context.canEvaluatePolicy(LocalAuthPolicy::deviceOwner));
        context.evaluatePolicy(LocalAuthPolicy::deviceOwner, QStringLiteral("Open your encrypted QELT Vault backup"),
                               [this](const LocalAuthReply& r) { reply = r; });
    }

    template <typename T>
    static T* child(QDialog* dialog, const char* name)
    {
        // A destroyed dialog's QPointer converts to null, and a missing child also gives null, so
        // callers ASSERT_NE before dereferencing where that matters.
        return dialog ? dialog->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    FakeFingerprintReader reader;
    // The success step enters this same text, and any other text is refused.
    FakeLoginPasswordVerifier password { "login-secret" };
    AuthPromptDialogs dialogs;
    LocalAuthServices services;
    // services is declared, and therefore initialised, before context, which is built from it.
    LocalAuthContext context { services };
    QList<QPointer<QDialog>> shown;
    // Stays empty until the evaluation callback runs, so has_value() tells whether an answer has
    // come.
    std::optional<LocalAuthReply> reply;
};

TEST_F(AuthDialogsTest, UseMacPasswordSwitchesToThePasswordDialog)
{
    evaluate();
    ASSERT_EQ(shown.size(), 1);
    QPointer<QDialog> fingerprint = shown[0];
    EXPECT_EQ(fingerprint->objectName(), QStringLiteral("fingerprintPrompt"));
    EXPECT_TRUE(fingerprint->isVisible());
    EXPECT_EQ(child<QLabel>(fingerprint, "statusLabel")->text(), QStringLiteral("Touch the fingerprint reader"));
    EXPECT_EQ(child<QLabel>(fingerprint, "reasonLabel")->text(), QStringLiteral("Open your encrypted QELT Vault backup"));
    EXPECT_EQ(child<QPushButton>(fingerprint, "cancelButton")->text(), QStringLiteral("Cancel"));
    auto* fallback = child<QPushButton>(fingerprint, "fallbackButton");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->text(), QStringLiteral("Use Login Password"));

    // A retry hint from the reader replaces the status text while the dialog stays open.
    reader.retry(QStringLiteral("Try scanning your finger again."));
    EXPECT_EQ(child<QLabel>(fingerprint, "statusLabel")->text(), QStringLiteral("Try scanning your finger again."));

    fallback->click();
    // The fallback deletes the fingerprint dialog later, through the event loop, and stops the
    // reader, before the password dialog is shown.
    ASSERT_TRUE(spinUntil([&] { return fingerprint.isNull(); }));
    EXPECT_FALSE(reader.isVerifying());
    ASSERT_EQ(shown.size(), 2);
    QDialog* passwordDialog = shown[1];
    EXPECT_EQ(passwordDialog->objectName(), QStringLiteral("loginPasswordPrompt"));
    auto* field = child<QLineEdit>(passwordDialog, "passwordField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);

    field->setText(QStringLiteral("not it"));
    child<QPushButton>(passwordDialog, "okButton")->click();
    // A refused password is wiped from the field, and no reply is sent, so the user can try again.
    EXPECT_TRUE(field->text().isEmpty());
    auto* error = child<QLabel>(passwordDialog, "errorLabel");
    // The error text is set asynchronously, so the loop is spun until it appears.
    ASSERT_TRUE(spinUntil([&] { return error->text() == QStringLiteral("Incorrect password. Try again."); }));
    EXPECT_FALSE(reply.has_value());
    // The dialog grows with its texts: every wrapped line is shown whole, none drawn over
    // another.
    QCoreApplication::processEvents();
    // A null QRect intersects nothing, so the first label is only checked for its height.
    QRect above;
    for (QLabel* label : { child<QLabel>(passwordDialog, "reasonLabel"), error }) {
        EXPECT_TRUE(label->wordWrap());
        // A wrapped label needs heightForWidth at its own width to show every line; anything
        // shorter would clip text.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_FALSE(label->geometry().intersects(above));
        above = label->geometry();
    }

    field->setText(QStringLiteral("login-secret"));
    child<QPushButton>(passwordDialog, "okButton")->click();
    ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(reply->success);
    EXPECT_FALSE(reply->error.has_value());
    // On success the password dialog is deleted after the reply has been delivered.
    ASSERT_TRUE(spinUntil([&] { return shown[1].isNull(); }));
}

TEST_F(AuthDialogsTest, CancelAndClosingTheWindowBothCancel)
{
    // Runs the same scenario twice, once through the Cancel button and once by closing the window,
    // since both must end the same way.
    for (const bool viaButton : { true, false }) {
        SCOPED_TRACE(viaButton ? "button" : "window closed");
        reply.reset();
        shown.clear();
        // A fresh context for each round, with reply and shown cleared above, so nothing from the
        // first round is seen in the second.
        LocalAuthContext request(services);
        request.localizedFallbackTitle = QStringLiteral("Use Login Password");
        request.evaluatePolicy(LocalAuthPolicy::deviceOwner, QStringLiteral("reason"), [this](const LocalAuthReply& r) { reply = r; });
        ASSERT_EQ(shown.size(), 1);
        if (viaButton)
            child<QPushButton>(shown[0], "cancelButton")->click();
        else
            shown[0]->close();
        ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
        ASSERT_TRUE(reply->error.has_value());
        // Both ways of leaving give userCancel, and the reader is stopped.
        EXPECT_EQ(reply->error->code, LocalAuthCode::userCancel);
        EXPECT_FALSE(reader.isVerifying());
        ASSERT_TRUE(spinUntil([&] { return shown[0].isNull(); }));
    }
}

TEST_F(AuthDialogsTest, MatchClosesThePrompt)
{
    evaluate();
    ASSERT_EQ(shown.size(), 1);
    // The reply arrives inside finish() itself, so no spin is needed for it; only the dialog's
    // deletion is waited for.
    reader.finish(FingerprintReader::VerifyResult::match);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->success);
    ASSERT_TRUE(spinUntil([&] { return shown[0].isNull(); }));
}

} // namespace

int main(int argc, char** argv)
{
    // Also when the test list is collected at build time: never a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a QApplication, which must exist before any test builds a dialog.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
