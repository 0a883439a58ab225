// Standing in for a device's counterpart from the window: answers by rule, repeated sends,
// saved commands on function keys and in sequences, escapes on the send line, the file that
// holds rules and commands, and what the window remembers for the next run.

#include "loopback.h"
#include "modalcloser.h"
#include "rawpeer.h"
#include "windowdriver.h"

#include "tandrel/answersdock.h"
#include "tandrel/commandsdock.h"
#include "tandrel/docks.h"
#include "tandrel/recentconnections.h"
#include "tandrel/sendmenu.h"
#include "tandrel/statusview.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include <QDialog>
#include <QMenu>
#include <QSpinBox>
#include <QtTest>

using loopback::RawPeer;
using tandrel::CommandEntry;
using tandrel::CommandEol;
using tandrel::SendForm;

namespace {

using namespace windowdriver;

// Fills the repeat dialog when it comes up, and accepts it.
class RepeatDialogFiller {
public:
    RepeatDialogFiller(int interval_ms, int count)
    {
        QObject::connect(&timer_, &QTimer::timeout, [=] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialog->findChild<QSpinBox *>(QStringLiteral("interval"))->setValue(interval_ms);
            dialog->findChild<QSpinBox *>(QStringLiteral("count"))->setValue(count);
            dialog->accept();
            ++filled;
        });
        timer_.start(10);
    }
    int filled = 0;

private:
    QTimer timer_;
};

// Bytes from the peer while the window's event loop runs, until n came or 5 s passed.
QByteArray receive(RawPeer &peer, int n)
{
    QByteArray got;
    windowflow::process_until(
        [&] {
            got += peer.recv_exactly(n - got.size(), 5);
            return got.size() >= n;
        },
        5000);
    return got;
}

} // namespace

class TestWindowDevice : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // A TCP server in the window answers its client's "PING 42" with "PONG 42" by a rule; the
    // dock counts the answer, the pane shows it with the sent data on.
    void answers_a_client_by_rule()
    {
        window->docks->answers()->add_rule({"^PING (\\d+)", "PONG \\1\\r\\n", 0, true});
        QCOMPARE(window->status->activity_label->text(), QStringLiteral("Answers: 1 on"));
        window->menus->show_sent_action->setChecked(true);
        const int port = open_tcp_server();
        QVERIFY(port);
        auto client = RawPeer::connect_to(port);
        QVERIFY(client);
        client->send("PING 42\r\n");
        QCOMPARE(receive(*client, 9), QByteArray("PONG 42\r\n"));
        QTRY_COMPARE(window->docks->answers()->table->item(0, tandrel::AnswersDock::Fired)->text(),
                     QStringLiteral("1"));
        QTRY_VERIFY(pane_text().contains(QStringLiteral("> PONG 42")));
    }

    // A rule that cannot answer is marked and never fires.
    void a_broken_rule_is_marked()
    {
        window->docks->answers()->add_rule({"(unclosed", "x", 0, true});
        QTableWidgetItem *pattern =
            window->docks->answers()->table->item(0, tandrel::AnswersDock::Pattern);
        QVERIFY(!pattern->toolTip().isEmpty());
        QCOMPARE(window->status->activity_label->isVisible(), false);
    }

    // Repeat Send: five at 100 ms reach the device five times; the status bar counts them.
    void repeat_send_reaches_the_device()
    {
        auto peer = connect_tcp_client(Lf);
        QVERIFY(peer);
        window->tx_text->text_line->setText(QStringLiteral("poll"));
        RepeatDialogFiller filler(100, 5);
        window->send_menu->repeat_action->trigger();
        QCOMPARE(filler.filled, 1);
        QVERIFY(window->send_menu->stop_repeat_action->isEnabled());
        QCOMPARE(receive(*peer, 25), QByteArray("poll\npoll\npoll\npoll\npoll\n"));
        QTRY_VERIFY(!window->repeater().status().running);
        QCOMPARE(window->repeater().status().sent, 5);
        QCOMPARE(peer->recv_exactly(1, 300), QByteArray());
        QVERIFY(!window->send_menu->stop_repeat_action->isEnabled());
    }

    // Ctrl+Shift+R stops a repeat that runs until stopped; the status bar says how many went.
    void the_stop_key_stops_a_repeat()
    {
        auto peer = connect_tcp_client(Lf);
        QVERIFY(peer);
        window->tx_text->text_line->setText(QStringLiteral("x"));
        RepeatDialogFiller filler(20, 0);
        window->send_menu->repeat_action->trigger();
        QCOMPARE(receive(*peer, 6), QByteArray("x\nx\nx\n"));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!window->repeater().status().running);
        QCOMPARE(transient_text(),
                 QStringLiteral("Repeat ended: %1 sent (stopped)")
                     .arg(window->repeater().status().sent));
    }

    // Ctrl+1 sends the first saved command, escapes read; a sequence sends several in order.
    void saved_commands_on_keys_and_in_sequence()
    {
        auto peer = connect_tcp_client(Cr);
        QVERIFY(peer);
        tandrel::CommandsDock &dock = *window->docks->commands();
        dock.set_commands({{"Frame", "\\x02RUN\\x03", SendForm::Escapes, CommandEol::None},
                           {"Query", "Q?", SendForm::Text, CommandEol::AsConnected},
                           {"Bytes", "0a 0b", SendForm::Hex, CommandEol::Lf}});
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(receive(*peer, 5), QByteArray("\x02RUN\x03"));
        QTest::keyClick(window.get(), Qt::Key_4, Qt::ControlModifier); // no fourth command
        dock.run_sequence({2, 1}, 50);
        QCOMPARE(receive(*peer, 6), QByteArray("\x0a\x0b\nQ?\r"));
        QTRY_VERIFY(!dock.sequence_running());
    }

    // Interpret Escapes on the send line; a malformed escape sends nothing and says where.
    void escapes_on_the_send_line()
    {
        auto peer = connect_tcp_client(None);
        QVERIFY(peer);
        window->send_menu->escapes_action->setChecked(true);
        QVERIFY(send(QStringLiteral("AT\\r\\x00")));
        QCOMPARE(receive(*peer, 4), QByteArray("AT\r\0", 4));
        QVERIFY(send(QStringLiteral("bad\\q")));
        QVERIFY2(transient_text().contains(QStringLiteral("position 4")),
                 qPrintable(transient_text()));
        QCOMPARE(peer->recv_exactly(1, 200), QByteArray());
    }

    // One file holds rules and commands; a malformed one is refused with its line.
    void the_answers_file()
    {
        const QString path = scratch_path(QStringLiteral("bench.txt"));
        window->docks->answers()->add_rule({"^HELLO", "HI\\r\\n", 25, true});
        window->docks->commands()->set_commands(
            {{"Reset", "RESET", SendForm::Text, CommandEol::CrLf}});
        QVERIFY(window->docks->save_file(path));
        window->docks->answers()->set_rules({});
        window->docks->commands()->set_commands({});
        QVERIFY(window->docks->load_file(path));
        QCOMPARE(window->docks->answers()->rules().size(), 1);
        QCOMPARE(window->docks->answers()->rules()[0].delay_ms, 25);
        QCOMPARE(window->docks->commands()->commands()[0],
                 (CommandEntry{"Reset", "RESET", SendForm::Text, CommandEol::CrLf}));

        const QString broken = scratch_path(QStringLiteral("broken.txt"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[answers]\nok\tfine\n(bad\treply\n");
        file.close();
        ModalCloser closer;
        QVERIFY(!window->docks->load_file(broken));
        QCOMPARE(closer.texts.size(), 1);
        QVERIFY2(closer.texts.first().contains(QStringLiteral("line 3")),
                 qPrintable(closer.texts.first()));
        QCOMPARE(window->docks->answers()->rules().size(), 1); // what was there stays
    }

    // After a restart the rule, the command and the recent connection are still there, and
    // the panels still open as on a first run.
    void remembered_after_a_restart()
    {
        window->docks->answers()->add_rule({"^PING", "PONG", 0, true});
        window->docks->commands()->set_commands({{"Poll", "P", SendForm::Text, CommandEol::Lf}});
        window->docks->answers()->show();
        auto peer = connect_tcp_client(CrLf);
        QVERIFY(peer);
        const QString remote_port = window->remote_host->portLineEdit->text();
        window->connect_buttons->click_disconnect();
        QVERIFY(window->close());
        window.reset();

        window = std::make_unique<tandrel::Window>(); // settings kept this time
        window->show();
        QCOMPARE(window->docks->answers()->rules().size(), 1);
        QCOMPARE(window->docks->commands()->commands().size(), 1);
        QVERIFY(window->docks->answers()->isVisible());
        QCOMPARE(window->remote_host->iplineEdit->text(), QStringLiteral("192.168.1.100"));
        const QList<QAction *> recent = window->recent->menu->actions();
        QCOMPARE(recent.size(), 1);
        QVERIFY2(recent[0]->text().startsWith(QStringLiteral("TCP Client to 127.0.0.1:")),
                 qPrintable(recent[0]->text()));
        recent[0]->trigger();
        QCOMPARE(window->remote_host->iplineEdit->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(window->remote_host->portLineEdit->text(), remote_port);
        QCOMPARE(window->eol_buttons->get_selected(), int(CrLf));
    }
};

QTEST_MAIN(TestWindowDevice)
#include "tst_window_device.moc"
