// A serial port's control lines from the window: the dialog's DTR and RTS at open, the
// Connection menu's DTR, RTS, Pulse DTR, Pulse RTS and Send Break (and their lengths), the
// lines the device drives in the status bar, a port without lines and a rate the driver did
// not take said so, and the ports listed with what they are. The data goes through a
// pseudo-terminal pair; the lines through the test's fake of the port's control.

#include "fakelines.h"
#include "ptypair.h"
#include "windowdriver.h"

#include "tandrel/linelengthsdialog.h"
#include "tandrel/linestatesview.h"
#include "tandrel/seriallinesmenu.h"
#include "tandrel/serialportdialog.h"
#include "tandrel/serialportlist.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include "tessary/portidentity.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QThreadPool>
#include <QtTest>

using fakelines::FakeLinesScope;
using fakelines::ListedPorts;
using ptypair::DeviceEnd;
using ptypair::PtyPair;
using tandrel::Session;
using Line = tessary::SerialSettings::LineAtOpen;

namespace {

using namespace windowdriver;

} // namespace

class TestWindowSerialLines : public QObject, private WindowFixture {
    Q_OBJECT

    tandrel::SerialLinesMenu &lines() { return *window->serial_lines; }

    tandrel::SerialPortDialog *open_dialog() { return open_serial_dialog(); }

    // The dialog filled as given and its Connect pressed; true once connected and the port's
    // first status is in.
    bool connect_serial(const QString &port, Line dtr = Line::AsDriver, Line rts = Line::AsDriver,
                        tessary::SerialSettings::Flow flow = tessary::SerialSettings::Flow::None)
    {
        return connect_serial_with([&](tandrel::SerialPortDialog &dialog) {
                   dialog.port->setEditText(port);
                   dialog.flow->setCurrentIndex(int(flow));
                   dialog.dtr->setCurrentIndex(int(dtr));
                   dialog.rts->setCurrentIndex(int(rts));
               })
            && QTest::qWaitFor([this] { return window->session().port_status().has_value(); });
    }

    void disconnect_serial()
    {
        QTest::mouseClick(window->connect_buttons->disconnect_button, Qt::LeftButton);
        QVERIFY(wait_for_flow_end(*window));
        verify_idle();
    }

    // The entries that act on the port, and whether each may be chosen now.
    QList<bool> usable()
    {
        return {lines().dtr->isEnabled(), lines().rts->isEnabled(), lines().pulse_dtr->isEnabled(),
                lines().pulse_rts->isEnabled(), lines().send_break->isEnabled()};
    }

    // What the status bar says while a passing message shows, or its status.
    QString shown() const
    {
        const QString message = transient_text();
        return message.isEmpty() ? status_text() : message;
    }

private slots:
    void initTestCase()
    {
        enter_scratch_dir();
        QThreadPool::globalInstance()->setExpiryTimeout(0);
    }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // The entries are in the Connection menu under the names the operator looks for, and can
    // be chosen only while a serial port with lines is open (Send Break: any serial port).
    void entries_only_while_a_port_is_open()
    {
        QStringList names;
        for (QAction *action : window->connection_menu->actions())
            names << action->text().remove(QLatin1Char('&'));
        for (const char *name : {"DTR", "RTS", "Pulse DTR", "Pulse RTS", "Send Break"})
            QVERIFY2(names.contains(QLatin1String(name)), qPrintable(names.join(QLatin1Char('|'))));
        QVERIFY(lines().dtr->isCheckable() && lines().rts->isCheckable());
        const QList<bool> none{false, false, false, false, false};
        QCOMPARE(usable(), none);

        // A network connection has no lines.
        std::unique_ptr<loopback::RawPeer> peer = connect_tcp_client();
        QVERIFY(peer);
        QCOMPARE(usable(), none);
        QVERIFY(lines().states->isHidden());
        QTest::mouseClick(window->connect_buttons->disconnect_button, Qt::LeftButton);
        QVERIFY(wait_for_flow_end(*window));

        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        {
            FakeLinesScope fake;
            QVERIFY(connect_serial(pair.port()));
            QCOMPARE(usable(), (QList<bool>{true, true, true, true, true}));
            QVERIFY(lines().dtr->isChecked() && lines().rts->isChecked());
            disconnect_serial();
            QCOMPARE(usable(), none);

            // Under RTS/CTS flow control RTS is the driver's.
            QVERIFY(connect_serial(pair.port(), Line::AsDriver, Line::AsDriver,
                                   tessary::SerialSettings::Flow::RtsCts));
            QCOMPARE(usable(), (QList<bool>{true, false, true, false, true}));
            disconnect_serial();
        }
        // A pseudo-terminal without lines: said once; only a break is offered.
        QVERIFY(connect_serial(pair.port()));
        QVERIFY2(shown().contains(pair.port() + QStringLiteral(" has no control lines")),
                 qPrintable(shown()));
        QCOMPARE(usable(), (QList<bool>{false, false, false, false, true}));
        QVERIFY(lines().states->isHidden());
        disconnect_serial();
    }

    // DTR and RTS as chosen in the dialog are set as the port opens, the menu shows them, and
    // the dialog offers the same choices next time; under RTS/CTS the RTS choice is not
    // offered.
    void lines_at_open_from_the_dialog()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        QVERIFY(connect_serial(pair.port(), Line::Off, Line::On));
        QCOMPARE(fake.lines().what_was_done(), (QStringList{"DTR off", "RTS on"}));
        QVERIFY(!lines().dtr->isChecked());
        QVERIFY(lines().rts->isChecked());
        disconnect_serial();

        tandrel::SerialPortDialog *dialog = open_dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->dtr->currentText(), QStringLiteral("Off"));
        QCOMPARE(dialog->rts->currentText(), QStringLiteral("On"));
        QVERIFY(dialog->rts->isEnabled());
        dialog->flow->setCurrentIndex(int(tessary::SerialSettings::Flow::RtsCts));
        QVERIFY(!dialog->rts->isEnabled());
        dialog->flow->setCurrentIndex(int(tessary::SerialSettings::Flow::None));
        QVERIFY(dialog->rts->isEnabled());
        dialog->reject();
    }

    // The operator sets, pulses and breaks from the menu; the port gets each, for the lengths
    // set in Pulse and Break Lengths..., and the status bar says what was done.
    void operator_drives_the_lines()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device());
        FakeLinesScope fake;
        QVERIFY(connect_serial(pair.port()));

        lines().dtr->trigger();
        QTRY_COMPARE(fake.lines().what_was_done(), QStringList{"DTR off"});
        QTRY_VERIFY(!lines().dtr->isChecked());
        QTRY_COMPARE(shown(), QStringLiteral("Serial port: DTR off"));

        lines().lengths->trigger();
        auto *lengths = window->findChild<tandrel::LineLengthsDialog *>();
        QVERIFY(lengths && lengths->isVisible());
        QCOMPARE(lengths->pulse->value(), 100);
        QCOMPARE(lengths->hold->value(), 250);
        lengths->pulse->setValue(40);
        lengths->hold->setValue(70);
        QTest::keyClick(lengths, Qt::Key_Return);
        QTRY_VERIFY(!window->findChild<tandrel::LineLengthsDialog *>());

        lines().pulse_rts->trigger();
        QTRY_COMPARE(fake.lines().what_was_done().size(), 3);
        lines().send_break->trigger();
        QTRY_COMPARE(fake.lines().what_was_done().size(), 5);
        QCOMPARE(fake.lines().what_was_done(),
                 (QStringList{"DTR off", "RTS off", "RTS on", "break on", "break off"}));
        const auto calls = fake.lines().calls();
        const qint64 pulse =
            *fakelines::gap_ms(calls, QStringLiteral("RTS off"), QStringLiteral("RTS on"));
        const qint64 held =
            *fakelines::gap_ms(calls, QStringLiteral("break on"), QStringLiteral("break off"));
        QVERIFY2(pulse >= 40 && pulse < 1000, qPrintable(QString::number(pulse)));
        QVERIFY2(held >= 70 && held < 1000, qPrintable(QString::number(held)));
        QTRY_COMPARE(shown(), QStringLiteral("Serial port: break for 70 ms"));
        QVERIFY(lines().send_break->statusTip().contains(QStringLiteral("70 ms")));

        // The data goes on around the lines.
        QVERIFY(send(QStringLiteral("after")));
        QCOMPARE(device.read_bytes(6), QByteArray("after\r"));
        disconnect_serial();
    }

    // CTS, DSR, DCD and RI in the status bar while the port is open, following the device.
    void line_states_in_the_status_bar()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        fake.lines().set(&tessary::LineStates::dsr, true);
        QVERIFY(connect_serial(pair.port()));
        tandrel::LineStatesView &states = *lines().states;
        QVERIFY(states.isVisible());
        for (const char *name : {"CTS", "DSR", "DCD", "RI"})
            QVERIFY(states.text().contains(QLatin1String(name)));
        QVERIFY2(states.toolTip().startsWith(
                     QStringLiteral("CTS off \u00B7 DSR on \u00B7 DCD off \u00B7 RI off")),
                 qPrintable(states.toolTip()));
        const QString dark = states.text();
        fake.lines().set(&tessary::LineStates::cts, true);
        fake.lines().set(&tessary::LineStates::ri, true);
        QTRY_VERIFY2(states.toolTip().startsWith(
                         QStringLiteral("CTS on \u00B7 DSR on \u00B7 DCD off \u00B7 RI on")),
                     qPrintable(states.toolTip()));
        QVERIFY(states.text() != dark); // lit
        disconnect_serial();
        QVERIFY(states.isHidden());
    }

    // With times shown, each change of the lines and each action on them is a timed line of
    // its own in the pane, in order with the data; without, the pane shows the device's text
    // alone.
    void line_changes_in_the_pane_data()
    {
        QTest::addColumn<bool>("timestamps");
        QTest::newRow("times shown") << true;
        QTest::newRow("plain") << false;
    }
    void line_changes_in_the_pane()
    {
        QFETCH(bool, timestamps);
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device());
        FakeLinesScope fake;
        if (timestamps)
            window->menus->timestamps_action->trigger();
        QVERIFY(connect_serial(pair.port()));
        QVERIFY(device.write("booting\n"));
        QTRY_VERIFY(pane_text().contains(QStringLiteral("booting")));
        fake.lines().set(&tessary::LineStates::dcd, true);
        QTRY_VERIFY(window->session().port_status()->lines.dcd);
        lines().rts->trigger();
        QTRY_VERIFY(!lines().rts->isChecked());
        QVERIFY(device.write("ready\n"));
        QTRY_VERIFY(pane_text().contains(QStringLiteral("ready")));
        const QString pane = pane_text();
        if (!timestamps) {
            QVERIFY2(!pane.contains(QStringLiteral("DCD")), qPrintable(pane));
            QCOMPARE(pane, QStringLiteral("booting\nready\n"));
        } else {
            const int booting = pane.indexOf(QStringLiteral("booting"));
            const int dcd = pane.indexOf(QStringLiteral("* DCD on\n"));
            const int rts = pane.indexOf(QStringLiteral("* RTS off\n"));
            const int ready = pane.indexOf(QStringLiteral("ready"));
            QVERIFY2(booting >= 0 && booting < dcd && dcd < rts && rts < ready, qPrintable(pane));
        }
        disconnect_serial();
    }

    // A rate the driver does not take exactly is said, with the one it set, and stays in the
    // status bar.
    void rate_the_driver_set()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        fake.lines().set_baud(115384);
        QVERIFY(connect_serial(pair.port()));
        QTRY_VERIFY2(
            shown().contains(QStringLiteral("runs at 115384 baud, not at the 115200 asked for")),
            qPrintable(shown()));
        QVERIFY(lines().states->text().contains(QStringLiteral("115384 baud")));
        disconnect_serial();
    }

    // Each port found is listed with what it is; choosing one puts its path in the field.
    void ports_listed_with_what_they_are()
    {
        tessary::PortIdentity usb;
        usb.location = QStringLiteral("/dev/ttyUSB0");
        usb.description = QStringLiteral("CP2102N USB to UART Bridge Controller");
        usb.manufacturer = QStringLiteral("Silicon Labs");
        usb.serial_number = QStringLiteral("7a3e91c2");
        usb.vendor_id = 0x10c4;
        usb.product_id = 0xea60;
        tessary::PortIdentity uart;
        uart.location = QStringLiteral("/dev/ttyS0");
        const ListedPorts listed({uart, usb});

        tandrel::SerialPortDialog *dialog = open_dialog();
        QVERIFY(dialog);
        QStandardItemModel &model = *dialog->port_list->model;
        QCOMPARE(model.rowCount(), 2);
        QStringList headers;
        for (int column = 0; column < model.columnCount(); ++column)
            headers << model.headerData(column, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Port", "Description", "Maker", "USB ID", "Serial number"}));
        QStringList row;
        for (int column = 0; column < model.columnCount(); ++column)
            row << model.item(1, column)->text();
        QCOMPARE(row,
                 (QStringList{"/dev/ttyUSB0", "CP2102N USB to UART Bridge Controller",
                              "Silicon Labs", "10c4:ea60", "7a3e91c2"}));

        dialog->port->showPopup();
        QAbstractItemView *view = dialog->port->view();
        QTRY_VERIFY(view->isVisible());
        const QRect cell = view->visualRect(model.index(1, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(dialog->port->currentText(), QStringLiteral("/dev/ttyUSB0"));
        dialog->reject();
    }
};

QTEST_MAIN(TestWindowSerialLines)
#include "tst_window_serial_lines.moc"
