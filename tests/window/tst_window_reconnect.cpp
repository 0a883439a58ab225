// Reconnecting from the window, against a TCP device on 127.0.0.1 that ends its connection,
// refuses while it reboots and comes back on its port: Connection, Reconnect Automatically
// and Reconnect (F6), the status bar's attempts, the operator's Disconnect ending them, and
// the marks of the connection's lives in the pane, a saved file and a capture.

#include "loopback.h"
#include "modalcloser.h"
#include "rawpeer.h"
#include "windowdriver.h"

#include "session/capturefile.h"
#include "tandrel/reconnectactions.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include <QMenuBar>
#include <QtTest>

#include <memory>

using loopback::RawListener;
using loopback::RawPeer;
using tandrel::Reconnector;
using tandrel::ReconnectStatus;
using State = tandrel::Session::State;

namespace {

using namespace windowdriver;

std::unique_ptr<RawPeer> accept_soon(RawListener &listener, int timeout_ms = 10000)
{
    return loopback::accept_while(
        listener, [](auto done, int limit) { return process_until(done, limit); }, timeout_ms);
}

QString read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The notes of a view's lines ("* closed by the device"), without their times.
QStringList notes_in(const QString &text)
{
    static const QRegularExpression note(QStringLiteral("(?:^| )\\* (.*)$"));
    QStringList notes;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = note.match(line);
        if (match.hasMatch())
            notes << match.captured(1);
    }
    return notes;
}

QAction *entry_named(QMenu &menu, const QString &label)
{
    for (QAction *action : menu.actions())
        if (action->text() == label)
            return action;
    return nullptr;
}

} // namespace

class TestWindowReconnect : public QObject, private WindowFixture {
    Q_OBJECT

private:
    // A TCP client connected to a device on port (the listener's); its first connection.
    std::unique_ptr<RawPeer> connect_to(RawListener &listener)
    {
        set_up(TcpClient, Lf, QStringLiteral("127.0.0.1:8000"),
               QStringLiteral("127.0.0.1:%1").arg(listener.port()));
        if (!connect_window())
            return nullptr;
        return accept_soon(listener);
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // The Connection menu offers both; the window opens with Reconnect Automatically off and
    // Reconnect not offered until there is a connection to make again.
    void the_menu_as_the_window_opens()
    {
        QMenu &menu = *window->connection_menu;
        QAction *reconnect = entry_named(menu, QStringLiteral("R&econnect"));
        QAction *automatic = entry_named(menu, QStringLiteral("Reconnect &Automatically"));
        QVERIFY(reconnect && automatic);
        QCOMPARE(reconnect->shortcut(), QKeySequence(Qt::Key_F6));
        QVERIFY(!reconnect->isEnabled());
        QVERIFY(automatic->isCheckable());
        QVERIFY(!automatic->isChecked());
        QVERIFY(!window->reconnector().automatic());

        RawListener listener;
        auto peer = connect_to(listener);
        QVERIFY(peer);
        QVERIFY(reconnect->isEnabled());
        // Without it, the device's end leaves the connection as it is.
        peer->close_orderly();
        QTRY_VERIFY(status_text().startsWith(QStringLiteral("Closed by the device")));
        QVERIFY(!accept_soon(listener, Reconnector::FIRST_DELAY_MS + 500));
        QCOMPARE(window->session().state(), State::Connected);
        window->connect_buttons->click_disconnect();
        verify_idle();
        QVERIFY(!reconnect->isEnabled());
    }

    // Reconnect Automatically on: the device resets the connection and reboots (it refuses);
    // the window keeps its connected look, the status bar counts the attempts and says why
    // the last failed, no alert and no failure report interrupt; once the device listens
    // again the window is connected to it, and sends reach it. The pane (with Timestamps),
    // Save and the capture mark the end and the reconnect.
    void device_reboots_while_reconnecting_automatically()
    {
        ModalCloser alerts;
        window->reconnect_actions->automatic_action->trigger();
        QVERIFY(window->reconnector().automatic());
        window->menus->timestamps_action->trigger();
        auto listener = std::make_unique<RawListener>();
        const int port = listener->port();
        auto peer = connect_to(*listener);
        QVERIFY(peer);
        const QString capture = scratch_path(QStringLiteral("reboots.log"));
        QVERIFY(window->menus->capture_to(capture));
        peer->send("boot 1\n");
        QTRY_VERIFY(pane_text().contains(QStringLiteral("boot 1")));

        listener.reset();
        peer->reset();
        QTRY_COMPARE_WITH_TIMEOUT(
            status_text(),
            QStringLiteral("Reconnecting: attempt 2 in 1 s (attempt 1: Connection refused)"), 5000);
        // Still the connected look, Disconnect offered, though the session is idle between
        // attempts.
        QCOMPARE(window->session().state(), State::Idle);
        QCOMPARE(window->status->state_label->text(), QStringLiteral("\u25CF Reconnecting"));
        QVERIFY(window->connect_buttons->disconnect_button->isEnabled());
        QVERIFY(!window->connect_buttons->connect_button->isEnabled());
        QVERIFY(!window->mode_buttons->mode_buttons[0]->isEnabled());

        listener = std::make_unique<RawListener>(port);
        peer = accept_soon(*listener);
        QVERIFY(peer);
        QTRY_COMPARE(window->session().state(), State::Connected);
        QTRY_VERIFY(transient_text().startsWith(QStringLiteral("Reconnected: attempt ")));
        QVERIFY2(status_text().startsWith(QStringLiteral("Connected: TCP Client")),
                 qPrintable(status_text()));
        QVERIFY(send(QStringLiteral("hello")));
        QCOMPARE(peer->recv_exactly(6), QByteArray("hello\n"));
        peer->send("boot 2\n");
        QTRY_VERIFY(pane_text().contains(QStringLiteral("boot 2")));
        QVERIFY2(alerts.texts.isEmpty(), qPrintable(alerts.texts.value(0)));

        const QStringList expected{
            QStringLiteral("connected: TCP Client to 127.0.0.1:%1").arg(port),
            QStringLiteral("reset by the device: "), QStringLiteral("disconnected"),
            QStringLiteral("connected: TCP Client to 127.0.0.1:%1").arg(port),
            QStringLiteral("reconnected: attempt ")};
        const auto check_notes = [&expected](const QStringList &notes, int from) {
            QVERIFY2(notes.size() == expected.size() - from, qPrintable(notes.join('|')));
            for (int i = from; i < expected.size(); ++i)
                QVERIFY2(notes[i - from].startsWith(expected[i]), qPrintable(notes.join('|')));
        };
        QTRY_COMPARE(notes_in(pane_text()).size(), expected.size());
        check_notes(notes_in(pane_text()), 0);

        const QString saved = scratch_path(QStringLiteral("reboots.txt"));
        QSignalSpy saves(window->menus, &tandrel::WindowMenus::saved);
        window->menus->save_received_data_to(saved);
        QTRY_COMPARE(saves.count(), 1);
        const QString file = read_file(saved);
        check_notes(notes_in(file), 0);
        QVERIFY(file.contains(QStringLiteral("boot 1")) && file.contains(QStringLiteral("boot 2")));

        window->menus->capture_action->trigger(); // off
        QFile captured(capture);
        QVERIFY(captured.open(QIODevice::ReadOnly));
        const tandrel::CaptureReading reading = tandrel::read_capture(captured.readAll());
        QCOMPARE(reading.error, QString());
        QStringList capture_notes;
        for (const tandrel::CaptureEntry &entry : reading.entries)
            if (entry.direction == tandrel::Direction::Note)
                capture_notes << QString::fromUtf8(entry.bytes);
        check_notes(capture_notes, 1); // started once connected
    }

    // Disconnect while an attempt waits: the attempts end, the window is idle, and the device
    // that comes back is left alone.
    void disconnect_ends_the_attempts()
    {
        window->reconnect_actions->automatic_action->trigger();
        auto listener = std::make_unique<RawListener>();
        const int port = listener->port();
        auto peer = connect_to(*listener);
        QVERIFY(peer);
        listener.reset();
        peer->close_orderly();
        QTRY_VERIFY2(status_text().startsWith(QStringLiteral("Reconnecting: attempt 2 in")),
                     qPrintable(status_text()));
        QTest::mouseClick(window->connect_buttons->disconnect_button, Qt::LeftButton);
        verify_idle();
        QCOMPARE(status_text(), QStringLiteral("Not connected"));
        QVERIFY(!window->reconnect_actions->reconnect_action->isEnabled());
        listener = std::make_unique<RawListener>(port);
        QVERIFY(!accept_soon(*listener, Reconnector::delay_before(2) + 500));
        verify_idle();
        // It stays on for the next connection.
        QVERIFY(window->reconnect_actions->automatic_action->isChecked());
    }

    // F6 while connected: the device sees its connection end and a new one come; the pane
    // (with Show Sent Data) marks it, and the line ending of the Connect still applies.
    void reconnect_with_f6()
    {
        window->menus->show_sent_action->trigger();
        RawListener listener;
        auto first = connect_to(listener);
        QVERIFY(first);
        QTest::keyClick(window.get(), Qt::Key_F6);
        auto second = accept_soon(listener);
        QVERIFY(second);
        QCOMPARE(first->recv_exactly(1, 2000), QByteArray());
        QTRY_COMPARE(window->session().state(), State::Connected);
        QVERIFY(send(QStringLiteral("after")));
        QCOMPARE(second->recv_exactly(6), QByteArray("after\n"));
        QTRY_VERIFY(notes_in(pane_text()).contains(QStringLiteral("reconnected on request")));
        const QStringList notes = notes_in(pane_text());
        QCOMPARE(notes.size(), 4);
        QCOMPARE(notes[1], QStringLiteral("disconnected"));
    }

    // A device that refuses at the first Connect gets the alert, as without reconnects: there
    // is no connection yet to make again.
    void a_first_connect_refused_is_alerted()
    {
        window->reconnect_actions->automatic_action->trigger();
        const int port = loopback::free_port(tessary::Socket::Type::Tcp);
        set_up(TcpClient, Lf, QStringLiteral("127.0.0.1:8000"),
               QStringLiteral("127.0.0.1:%1").arg(port));
        ModalCloser alerts;
        window->connect_buttons->click_connect();
        QTRY_COMPARE(alerts.texts.size(), 1);
        QVERIFY2(alerts.texts[0].contains(QStringLiteral("Is port number correct?")),
                 qPrintable(alerts.texts[0]));
        QVERIFY(wait_for_flow_end(*window));
        verify_idle();
        QVERIFY(!window->reconnector().status().active());
    }
};

QTEST_MAIN(TestWindowReconnect)
#include "tst_window_reconnect.moc"
