/*
 * Starts a private dbus-daemon listening in a temporary folder and records the address it prints,
 * so tests can connect there instead of to a real bus. The constructor writes a bus configuration
 * that lets any connection own any name and send to any destination. It then runs the daemon in
 * the foreground and reads the first line of its standard output; isValid reports whether a
 * non-empty line arrived. The destructor asks the daemon to terminate and kills it if it has not
 * exited in time.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace Quillbox::Testing {

// A throw-away D-Bus daemon of our own: plays the system bus for fprintd tests, or a bus
// where nothing (or something unhelpful) answers for the Secret Service. No service
// activation, so nothing on this machine is started by accident.
class PrivateBus final {
public:
    PrivateBus()
    {
        // Each setup step that fails returns early and leaves m_address empty, so isValid then
        // reports false.
        if (!m_dir.isValid())
            return;
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // %1 is replaced by the temporary folder, so the daemon's socket is created inside it.
        file.write(QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=%1</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n").arg(m_dir.path()).toUtf8());
        file.close();
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        // --nofork keeps the daemon as this QProcess's child so it can be stopped here, and
        // --print-address=1 writes its address to standard output.
        m_daemon.setArguments({ QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1") });
        m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000))
            return;
        // The loop runs until a whole line is available. waitForReadyRead returns false on timeout
        // or exit, which ends the loop with possibly nothing to read.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            // The daemon gets 3 seconds to exit after the terminate request before it is killed.
            // The final wait reaps the killed process.
            if (!m_daemon.waitForFinished(3000))
                m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] bool isValid() const { return !m_address.isEmpty(); }
    [[nodiscard]] const QString& address() const { return m_address; }

private:
    // m_dir is declared first, so it is removed only after the daemon member has been destroyed.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

} // namespace Quillbox::Testing
