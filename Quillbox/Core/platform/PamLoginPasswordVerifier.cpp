/*
 * Implements LoginPasswordVerifier over PAM. Each verify call starts its own PAM transaction whose
 * conversation callback reads a ConversationData on the caller's stack pointing at the password
 * and user name, runs pam_authenticate, ends the transaction and maps the status to an Outcome.
 * isAvailable only checks that a transaction can be started for the service and user. The user
 * name is fixed at construction, taken from the effective user id when none is given, and calls
 * share only these members, which are not changed afterwards.
 */
#include "PamLoginPasswordVerifier.h"

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Quillbox {

namespace {

// Borrowed pointers, valid only during the verify call that builds the structure.
struct ConversationData {
    const SecureBytes* password;
    const QByteArray* user;
};

char* duplicate(const char* data, std::size_t size)
{
    // calloc leaves room for a terminating zero and gives PAM memory it can release with free(); a
    // size of 0 yields an empty string.
    auto* copy = static_cast<char*>(std::calloc(size + 1, 1));
    if (copy != nullptr && size > 0)
        std::memcpy(copy, data, size);
    return copy;
}

// PAM frees the responses (and the modules we rely on wipe them first).
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* appdata)
{
    // Any missing pointer or empty message list ends the conversation before anything is
    // allocated.
    if (count <= 0 || messages == nullptr || responses == nullptr || appdata == nullptr)
        return PAM_CONV_ERR;
    const auto* data = static_cast<const ConversationData*>(appdata);
    // One zeroed reply per message, so replies never filled in keep a null resp.
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;

    // Used on every failure path, where PAM does not take the replies: each answer is wiped before
    // it is freed.
    auto discard = [&] {
        for (int i = 0; i < count; ++i) {
            if (replies[i].resp != nullptr) {
                secureWipe(replies[i].resp, std::strlen(replies[i].resp));
                std::free(replies[i].resp);
            }
        }
        std::free(replies);
    };

    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        switch (message->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            // The password bytes are copied by their size, so the copy does not depend on a
            // terminating zero in the SecureBytes.
            replies[i].resp = duplicate(reinterpret_cast<const char*>(data->password->data()), data->password->size());
            break;
        case PAM_PROMPT_ECHO_ON:
            // A visible prompt only ever gets the user name, never the password.
            replies[i].resp = duplicate(data->user->constData(), static_cast<std::size_t>(data->user->size()));
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break; // nothing is shown
        default:
            // Any other message style fails the whole conversation rather than leaving it
            // unanswered.
            discard();
            return PAM_CONV_ERR;
        }
        // A null answer to a prompt can only come from a failed allocation in duplicate.
        if (replies[i].resp == nullptr && (message->msg_style == PAM_PROMPT_ECHO_OFF || message->msg_style == PAM_PROMPT_ECHO_ON)) {
            discard();
            return PAM_BUF_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

QByteArray currentUserName()
{
    // sysconf returns -1 when no limit is set; 16384 bytes is then used.
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // Either a lookup error or no entry gives an empty name, which makes isAvailable false and
    // verify unavailable.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    return QByteArray(found->pw_name);
}

} // namespace

PamLoginPasswordVerifier::PamLoginPasswordVerifier(QString service, QString user)
    : m_service(service.toUtf8())
    , m_user(user.isEmpty() ? currentUserName() : user.toUtf8())
{
}

bool PamLoginPasswordVerifier::isAvailable()
{
    // No service or no user name means no transaction can be started.
    if (m_service.isEmpty() || m_user.isEmpty())
        return false;
    const pam_conv conversation { &converse, nullptr };
    pam_handle_t* handle = nullptr;
    // No conversation data is passed; the transaction is ended right away with its own start
    // status.
    const int started = pam_start(m_service.constData(), m_user.constData(), &conversation, &handle);
    if (handle != nullptr)
        pam_end(handle, started);
    return started == PAM_SUCCESS;
}

LoginPasswordVerifier::Outcome PamLoginPasswordVerifier::verify(const SecureBytes& password)
{
    if (m_service.isEmpty() || m_user.isEmpty())
        return Outcome::unavailable;
    // An empty password is rejected without starting PAM, so it incurs no PAM delay.
    if (password.isEmpty())
        return Outcome::rejected;
    ConversationData data { &password, &m_user };
    const pam_conv conversation { &converse, &data };
    pam_handle_t* handle = nullptr;
    int status = pam_start(m_service.constData(), m_user.constData(), &conversation, &handle);
    if (status != PAM_SUCCESS) {
        if (handle != nullptr)
            pam_end(handle, status);
        return Outcome::unavailable;
    }
    // PAM_SILENT keeps modules from emitting messages, and PAM_DISALLOW_NULL_AUTHTOK refuses
    // accounts that have no password.
    status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // The handle is ended before the status is mapped, so no transaction outlives the call.
    pam_end(handle, status | PAM_DATA_SILENT);

    switch (status) {
    case PAM_SUCCESS:
        return Outcome::accepted;
    case PAM_AUTH_ERR:
    // An unknown user, too many tries, insufficient credentials or denied permission all count as
    // a refusal of this password.
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_CRED_INSUFFICIENT:
    case PAM_PERM_DENIED:
        return Outcome::rejected;
    default:
        // Any other status, such as a module or system error, means the check itself failed.
        return Outcome::unavailable;
    }
}

} // namespace Quillbox
