#pragma once

// Driving the main window as an operator would, for every test of the window: a fresh window
// per test, run in a scratch working directory two levels down (failure reports go two
// directories above it), the panels filled and the buttons pressed, peers of the test on
// 127.0.0.1, and a cleanup that fails the test that leaves a window or a dialog behind.

#include "loopback.h"
#include "modalcloser.h"
#include "rawpeer.h"
#include "windowflow.h"

#include "session/session.h"
#include "tandrel/serialportdialog.h"
#include "tandrel/statusview.h"
#include "tandrel/window.h"

#include "session/messages.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace windowdriver {

// Ids of the mode and line-ending panels' buttons.
enum Mode { TcpClient = 0, TcpServer = 1, UdpClient = 2, UdpServer = 3 };
enum Eol { Cr = 0, Lf = 1, CrLf = 2, None = 3 };

inline int thread_count()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

using windowflow::process_until;
using windowflow::wait_for_flow_end;

// Mixed into a test class; its initTestCase, init and cleanup slots call enter_scratch_dir,
// open_window and close_window.
class WindowFixture {
protected:
    std::unique_ptr<tandrel::Window> window;

    void enter_scratch_dir()
    {
        QVERIFY(scratch.isValid());
        QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("a/b")));
        QVERIFY(QDir::setCurrent(scratch.filePath(QStringLiteral("a/b"))));
    }

    // A window as on a first run: nothing remembered from an earlier one.
    void open_window()
    {
        forget_settings();
        window = std::make_unique<tandrel::Window>();
        window->show();
    }

    // What windows remember between runs is forgotten (the tests' settings folder is their own).
    static void forget_settings()
    {
        QVERIFY(!qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"));
        QSettings(QSettings::IniFormat, QSettings::UserScope,
                  QString::fromUtf8(tandrel::messages::organisation_name),
                  QString::fromUtf8(tandrel::messages::application_name))
            .clear();
    }

    // Closes the window as the operator would, lets a flow still running end, and checks that
    // nothing of the test is left on screen.
    // A failure report met on the way (a test that failed before it could expect it) is
    // closed, so that the run goes on, and fails the test.
    void close_window()
    {
        ModalCloser unexpected;
        if (window) {
            window->close();
            QVERIFY(wait_for_flow_end(*window));
            // A close that waited for a send is carried out by a queued call.
            QTRY_VERIFY(!window->isVisible());
            window.reset();
        }
        QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
        QVERIFY2(unexpected.texts.isEmpty(), qPrintable(unexpected.texts.value(0)));
    }

    // Selects mode and line ending and types the endpoints, "host:port" each; an empty part
    // leaves its field empty.
    void set_up(Mode mode, Eol eol, const QString &local, const QString &remote)
    {
        window->mode_buttons->mode_buttons[mode]->setChecked(true);
        window->eol_buttons->mode_buttons[eol]->setChecked(true);
        fill(window->local_host, local);
        fill(window->remote_host, remote);
    }

    // Clicks Connect and waits until the Connect flow has ended; true when a connection is
    // held then.
    bool connect_window() { return windowflow::connect_window(*window); }

    // A TCP client connected to a peer of the test; returns the peer's end (null when the
    // window did not connect).
    std::unique_ptr<loopback::RawPeer> connect_tcp_client(Eol eol = Cr)
    {
        loopback::RawListener listener;
        set_up(TcpClient, eol, QStringLiteral("127.0.0.1:8000"),
               QStringLiteral("127.0.0.1:%1").arg(listener.port()));
        if (!connect_window())
            return nullptr;
        return listener.accept();
    }

    // A TCP server opened by the window on a free port (or the one given); the port once it
    // listens, 0 when it did not.
    int open_tcp_server(int port = 0)
    {
        if (port == 0)
            port = loopback::free_port(tessary::Socket::Type::Tcp);
        set_up(TcpServer, Cr, QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral(":"));
        if (!connect_window()
            || !loopback::wait_until([port] { return loopback::listening(port); }))
            return 0;
        return port;
    }

    // Connection, Serial Port..., as the operator chooses it; the dialog it opens.
    tandrel::SerialPortDialog *open_serial_dialog()
    {
        window->serial_action->trigger();
        auto *dialog = window->findChild<tandrel::SerialPortDialog *>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    // The serial port dialog filled by fill and its Connect pressed; true once the Connect
    // has ended connected.
    bool connect_serial_with(const std::function<void(tandrel::SerialPortDialog &)> &fill)
    {
        tandrel::SerialPortDialog *dialog = open_serial_dialog();
        if (!dialog)
            return false;
        fill(*dialog);
        dialog->connect_button->click();
        return wait_for_flow_end(*window)
            && window->session().state() == tandrel::Session::State::Connected;
    }

    // Puts text into the send line and presses Send; true once the send has ended.
    bool send(const QString &text)
    {
        window->tx_text->text_line->setText(text);
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        return wait_for_flow_end(*window);
    }

    // The idle state: Connect offered, the choices editable, Send disabled, nothing held.
    void verify_idle() const
    {
        QVERIFY(window->connect_buttons->connect_button->isEnabled());
        QVERIFY(!window->connect_buttons->disconnect_button->isEnabled());
        QVERIFY(!window->send_button->isEnabled());
        QVERIFY(window->mode_buttons->mode_buttons[0]->isEnabled());
        QCOMPARE(window->session().state(), tandrel::Session::State::Idle);
        QVERIFY(!window->session().sending());
    }

    // A path inside the scratch directory (which outlives every test of the class).
    QString scratch_path(const QString &name) const { return scratch.filePath(name); }

    QString pane_text() const { return window->rx_text->text_window->toPlainText(); }
    // The connection's status at the left of the status bar.
    QString status_text() const { return window->status->status_label->text(); }
    // A passing message over it, if one shows.
    QString transient_text() const { return window->statusBar()->currentMessage(); }

private:
    static void fill(tandrel::HostLineEdit *panel, const QString &endpoint)
    {
        const QStringList parts = endpoint.split(QLatin1Char(':'));
        panel->iplineEdit->setText(parts.value(0));
        panel->portLineEdit->setText(parts.value(1));
    }

    QTemporaryDir scratch;
};

} // namespace windowdriver
