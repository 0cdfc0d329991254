// Launch URLs ("qeltvault://launch?app=…"), as text from the command line or the socket.
#include "../FuzzTarget.h"

#include "Quillbox/Features/app/AppState.h"

#include <QUrl>

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(launch_url)
{
    const QString text = QString::fromUtf8(data);
    (void)AppState::parseLaunchURL(QUrl(text));
    (void)AppState::parseLaunchURL(QUrl(text, QUrl::StrictMode));
    (void)AppState::parseLaunchURL(QUrl::fromUserInput(text));
}
