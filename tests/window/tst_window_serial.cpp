// A serial port from the window: Connection, Serial Port... opens it beside the four modes'
// panels; the exchange, the status bar, Disconnect, a port that goes away or cannot be opened,
// and what is remembered for the next time.

#include "modalcloser.h"
#include "ptypair.h"
#include "windowdriver.h"

#include "tandrel/recentconnections.h"
#include "tandrel/serialportdialog.h"
#include "tandrel/window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QThreadPool>
#include <QtTest>

using ptypair::DeviceEnd;
using ptypair::PtyPair;
using tandrel::Session;

namespace {

using namespace windowdriver;

} // namespace

class TestWindowSerial : public QObject, private WindowFixture {
    Q_OBJECT

    tandrel::SerialPortDialog *open_dialog() { return open_serial_dialog(); }

    // Types the port into the dialog, chooses its baud rate and presses its Connect; true once
    // the Connect has ended connected.
    bool connect_serial(const QString &port, const QString &baud = QStringLiteral("115200"))
    {
        return connect_serial_with([&](tandrel::SerialPortDialog &dialog) {
            dialog.port->setEditText(port);
            dialog.baud->setEditText(baud);
        });
    }

    // Disconnect, before the test's device goes (which would end the connection under it).
    void disconnect_serial()
    {
        QTest::mouseClick(window->connect_buttons->disconnect_button, Qt::LeftButton);
        QVERIFY(wait_for_flow_end(*window));
        verify_idle();
    }

private slots:
    void initTestCase()
    {
        enter_scratch_dir();
        QThreadPool::globalInstance()->setExpiryTimeout(0);
    }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // The exchange through the window: the line ending the panel shows goes out after the
    // text, what the device says is shown, the status bar names the port; the panels keep
    // their four modes. Disconnect lets the port go: it opens again at once.
    void exchange_and_disconnect()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device());
        QVERIFY(device.ok());
        window->eol_buttons->mode_buttons[CrLf]->setChecked(true);
        QVERIFY(connect_serial(pair.port(), QStringLiteral("9600")));
        // The four modes' panels are not what is connected, and say so, at the window's
        // smallest size; the line ending's panel is in use.
        for (const QGroupBox *panel : std::initializer_list<const QGroupBox *>{
                 window->mode_buttons, window->local_host, window->remote_host})
            QVERIFY2(panel->title().endsWith(QStringLiteral(" (not in use)")),
                     qPrintable(panel->title()));
        QCOMPARE(window->eol_buttons->title(),
                 QStringLiteral("Select Line Ending to Add When Sending"));
        QCOMPARE(window->width(), tandrel::Window::MIN_WIDTH);
        QCOMPARE(status_text(),
                 QStringLiteral("Connected: Serial Port %1 at 9600 8N1").arg(pair.port()));
        QVERIFY(!window->serial_action->isEnabled());
        QVERIFY(!window->mode_buttons->mode_buttons[0]->isEnabled());
        QCOMPARE(window->mode_buttons->mode_buttons.size(), 4);

        QVERIFY(send(QStringLiteral("STATUS?")));
        QCOMPARE(device.read_bytes(9), QByteArray("STATUS?\r\n"));
        QVERIFY(device.write("OK 42\r\n"));
        QTRY_VERIFY(pane_text().contains(QStringLiteral("OK 42")));
        QTRY_COMPARE(window->session().counters().received, 7u);

        disconnect_serial();
        QVERIFY(window->serial_action->isEnabled());
        QCOMPARE(window->remote_host->title(), QStringLiteral("Remote IP Address and Port"));
        QCOMPARE(window->mode_buttons->title(), QStringLiteral("Select Local Mode"));
        QVERIFY(connect_serial(pair.port()));
        QVERIFY(device.write("again\n"));
        QTRY_VERIFY(pane_text().contains(QStringLiteral("again")));
        disconnect_serial();
    }

    // A port that goes away (a USB adapter pulled) is routine on a bench: the exchange ends
    // at once, the window takes its idle look, and the status bar says which port went and
    // why, readable at the window's smallest and whatever passing words come after; no
    // failure report, then or at Disconnect (F5 and Shift+F5 work as ever).
    void port_goes_away()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device());
        QVERIFY(device.ok());
        window->resize(tandrel::Window::MIN_WIDTH, tandrel::Window::MIN_HEIGHT);
        QVERIFY(connect_serial(pair.port()));
        ModalCloser closer;
        pair.kill();
        const QString gone = QStringLiteral("Port gone: %1: the port went away").arg(pair.port());
        QTRY_VERIFY2(status_text().startsWith(gone), qPrintable(status_text()));
        QTRY_COMPARE(window->session().state(), tandrel::Session::State::Idle);
        verify_idle();
        // At the smallest size the status's start is whole (a long port name is cut at its
        // end, whole in the tip); while a passing word stands in its place the state's word
        // stays, whole.
        QVERIFY2(
            window->status->status_label->shown_text().startsWith(QStringLiteral("Port gone: ")),
            qPrintable(window->status->status_label->shown_text()));
        window->status->show_transient(QStringLiteral("a passing word"));
        const QLabel &state = *window->status->state_label;
        QTRY_VERIFY(state.isVisible());
        QCOMPARE(state.text(), QStringLiteral("\u25CF Port gone"));
        QTRY_VERIFY(state.width() >= state.sizeHint().width());
        QVERIFY(status_text().startsWith(gone));
        window->disconnect_action->trigger();
        QVERIFY(wait_for_flow_end(*window));
        QTest::qWait(50);
        QVERIFY2(closer.texts.isEmpty(), qPrintable(closer.texts.value(0)));
        verify_idle();
    }

    // A port that cannot be opened: an alert says which, why and what to look at, and the
    // window is ready for another Connect.
    void port_that_cannot_be_opened_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("question");
        QTest::newRow("missing") << true << QStringLiteral("no such port")
                                 << QStringLiteral("Is the device plugged in?");
        QTest::newRow("in use") << false << QStringLiteral("in use")
                                << QStringLiteral("Is a terminal or another program using it?");
    }
    void port_that_cannot_be_opened()
    {
        QFETCH(bool, missing);
        QFETCH(QString, why);
        QFETCH(QString, question);
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        const QString port = missing ? pair.port() + QStringLiteral("-missing") : pair.port();
        Session holder;
        if (!missing) {
            tandrel::SessionSettings settings;
            settings.serial = tessary::SerialSettings();
            settings.serial->port = port;
            holder.connect_to(settings);
            QTRY_COMPARE(holder.state(), Session::State::Connected);
        }
        ModalCloser closer;
        // Behind the alert the window already shows that nothing is connected.
        bool idle_behind = false;
        closer.while_shown = [&] {
            idle_behind = window->connect_buttons->connect_button->isEnabled()
                && !window->connect_buttons->disconnect_button->isEnabled();
        };
        QVERIFY(!connect_serial(port));
        QTRY_COMPARE(closer.texts.size(), 1);
        QVERIFY(idle_behind);
        QVERIFY2(closer.texts[0].startsWith(QStringLiteral("Error: cannot open %1: ").arg(port)),
                 qPrintable(closer.texts[0]));
        QVERIFY2(closer.texts[0].contains(why), qPrintable(closer.texts[0]));
        QVERIFY2(closer.texts[0].contains(question), qPrintable(closer.texts[0]));
        QVERIFY(wait_for_flow_end(*window));
        verify_idle();
        holder.close();
        QTRY_COMPARE(holder.state(), Session::State::Closed);
    }

    // Settings the port cannot take keep the dialog open with why; nothing is connected.
    void dialog_refuses_what_cannot_be_used_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("why");
        QTest::newRow("no port") << QString() << QStringLiteral("115200")
                                 << QStringLiteral("Choose a port, or type its path");
        QTest::newRow("baud 0") << QStringLiteral("/dev/ttyS0") << QStringLiteral("0")
                                << QStringLiteral("The baud rate is a whole number");
        QTest::newRow("no baud") << QStringLiteral("/dev/ttyS0") << QString()
                                 << QStringLiteral("The baud rate is a whole number");
    }
    void dialog_refuses_what_cannot_be_used()
    {
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, why);
        tandrel::SerialPortDialog *dialog = open_dialog();
        QVERIFY(dialog);
        dialog->port->setEditText(port);
        dialog->baud->setEditText(baud);
        dialog->connect_button->click();
        QVERIFY(dialog->isVisible());
        QVERIFY2(dialog->problem->text().startsWith(why), qPrintable(dialog->problem->text()));
        QVERIFY(!window->session().wants_connection());
        dialog->reject();
        QVERIFY(!dialog->isVisible());
        verify_idle();
    }

    // The settings used last come back in the dialog, also in the next run; the port is in
    // Recent Connections, and choosing it there opens the dialog with its settings.
    void remembered_and_recent()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device());
        QVERIFY(device.ok());
        tandrel::SerialPortDialog *dialog = open_dialog();
        QVERIFY(dialog);
        dialog->port->setEditText(pair.port());
        dialog->baud->setEditText(QStringLiteral("57600"));
        dialog->parity->setCurrentIndex(int(tessary::SerialSettings::Parity::Even));
        dialog->flow->setCurrentIndex(int(tessary::SerialSettings::Flow::XonXoff));
        dialog->connect_button->click();
        QVERIFY(wait_for_flow_end(*window));
        QCOMPARE(window->session().state(), Session::State::Connected);
        QTest::mouseClick(window->connect_buttons->disconnect_button, Qt::LeftButton);
        QVERIFY(wait_for_flow_end(*window));

        // The next run: a new window on the same settings.
        window->close();
        QTRY_VERIFY(!window->isVisible());
        window = std::make_unique<tandrel::Window>();
        window->show();
        const QList<tandrel::RecentConnection> recent = window->recent->connections();
        QCOMPARE(recent.size(), 1);
        QVERIFY(recent[0].serial.has_value());
        QCOMPARE(recent[0].label(),
                 QStringLiteral("Serial Port %1 at 57600 8E1, XON/XOFF, CR").arg(pair.port()));
        dialog = open_dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->port->currentText(), pair.port());
        QCOMPARE(dialog->baud->currentText(), QStringLiteral("57600"));
        QCOMPARE(dialog->parity->currentIndex(), int(tessary::SerialSettings::Parity::Even));
        QCOMPARE(dialog->flow->currentIndex(), int(tessary::SerialSettings::Flow::XonXoff));
        dialog->reject();

        QAction *entry = window->recent->menu->actions().value(0);
        QVERIFY(entry);
        dialog->port->setEditText(QStringLiteral("/dev/elsewhere"));
        entry->trigger();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->port->currentText(), pair.port());
        dialog->connect_button->click();
        QVERIFY(wait_for_flow_end(*window));
        QCOMPARE(window->session().state(), Session::State::Connected);
        QVERIFY(device.write("back\n"));
        QTRY_VERIFY(pane_text().contains(QStringLiteral("back")));
        disconnect_serial();
    }
};

QTEST_MAIN(TestWindowSerial)
#include "tst_window_serial.moc"
