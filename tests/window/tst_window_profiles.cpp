// Device profiles from the window, driven through the File menu and its file dialogs: a bench
// set-up saved and opened again (in a window as on a first run) as it went, a serial port's
// profile filling the serial port dialog, Recent Profiles, a profile written by hand that
// sets only a little, one that is malformed, and one opened while connected. Nothing connects.

#include "loopback.h"
#include "modalcloser.h"
#include "modaldriver.h"
#include "rawpeer.h"
#include "windowdriver.h"

#include "session/answersfile.h"
#include "tandrel/answersdock.h"
#include "tandrel/commandsdock.h"
#include "tandrel/docks.h"
#include "tandrel/profilemenu.h"
#include "tandrel/receivedpane.h"
#include "tandrel/reconnectactions.h"
#include "tandrel/serialportdialog.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include <QComboBox>
#include <QInputDialog>
#include <QtTest>

using State = tandrel::Session::State;

namespace {

using namespace windowdriver;

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QAction *entry_named(QMenu &menu, const QString &label)
{
    for (QAction *action : menu.actions())
        if (action->text() == label)
            return action;
    return nullptr;
}

// The rules and commands of the docks' own file, loaded before a profile is saved.
const QByteArray ANSWERS = "[answers]\n"
                           "^PING (\\d+)\tPONG \\1\\r\\n\t0\n"
                           "^RESET\tBUSY\\r\\n\t250\toff\n"
                           "[commands]\n"
                           "Status\tSTATUS?\ttext\tconnect\n"
                           "Frame\t02 41 03\thex\tnone\n";

} // namespace

class TestWindowProfiles : public QObject, private WindowFixture {
    Q_OBJECT

private:
    // File, then the entry with this label, its file dialog answered with path; the folder
    // the dialog opened in, when asked.
    bool choose_from_file_menu(const QString &label, const QString &path,
                               QString *opened_in = nullptr)
    {
        QAction *entry = entry_named(*window->menus->file_menu, label);
        if (!entry || !entry->isEnabled())
            return false;
        ModalDriver driver;
        driver.then(choose_file(path, opened_in));
        entry->trigger();
        return driver.done() && driver.titles.size() == 1;
    }
    bool save_profile(const QString &path, QString *opened_in = nullptr)
    {
        return choose_from_file_menu(QStringLiteral("Save Pro&file..."), path, opened_in);
    }
    bool open_profile(const QString &path, QString *opened_in = nullptr)
    {
        return choose_from_file_menu(QStringLiteral("&Open Profile..."), path, opened_in);
    }

    // View, Scrollback..., answered with lines.
    void ask_scrollback(int lines)
    {
        QTimer answer;
        connect(&answer, &QTimer::timeout, [lines] {
            if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
                dialog->setIntValue(lines);
                dialog->accept();
            }
        });
        answer.start(10);
        window->menus->scrollback_action->trigger();
    }

    tandrel::SerialPortDialog *serial_dialog() const
    {
        auto *dialog = window->findChild<tandrel::SerialPortDialog *>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // Everything a profile holds, set as the operator sets it, saved, then opened in a window
    // as on a first run: the panels, views, Scrollback, Reconnect Automatically and the docks
    // are back, nothing connects, and saving again writes the same file.
    void a_saved_profile_opens_as_it_went()
    {
        set_up(UdpServer, CrLf, QStringLiteral("127.0.0.1:7001"), QStringLiteral("127.0.0.1:7002"));
        window->menus->timestamps_action->trigger();
        window->menus->control_characters_action->trigger();
        ask_scrollback(2500);
        window->reconnect_actions->automatic_action->trigger();
        const QString answers = scratch_path(QStringLiteral("bench-answers.txt"));
        QVERIFY(write_bytes(answers, ANSWERS));
        QVERIFY(window->docks->load_file(answers));

        const QString path = scratch_path(QStringLiteral("bench.profile"));
        QVERIFY(save_profile(path));
        QVERIFY2(transient_text().startsWith(QStringLiteral("Saved profile ")),
                 qPrintable(transient_text()));
        const QByteArray written = read_bytes(path);
        QVERIFY2(written.contains("[connection]\nmode\tudp-listen\nlocal\t127.0.0.1:7001\n"
                                  "remote\t127.0.0.1:7002\nline ending\tcrlf\nreconnect\ton\n"
                                  "[view]\ntimestamps\ton\nshow sent data\toff\n"
                                  "control characters\ton\nhex\toff\nscrollback\t2500\n"),
                 written.constData());
        QVERIFY(written.contains("^RESET\tBUSY\\r\\n\t250\toff\n"));

        close_window();
        open_window();
        QVERIFY(open_profile(path));
        QCOMPARE(window->session().state(), State::Idle);
        QVERIFY(window->mode_buttons->mode_buttons[UdpServer]->isChecked());
        QVERIFY(window->eol_buttons->mode_buttons[CrLf]->isChecked());
        QCOMPARE(window->local_host->get_host(), QStringLiteral("127.0.0.1:7001"));
        QCOMPARE(window->remote_host->get_host(), QStringLiteral("127.0.0.1:7002"));
        QVERIFY(window->menus->timestamps_action->isChecked());
        QVERIFY(window->menus->control_characters_action->isChecked());
        QVERIFY(!window->menus->show_sent_action->isChecked());
        QVERIFY(!window->menus->hex_view_action->isChecked());
        QCOMPARE(window->received->line_cap(), 2500);
        QVERIFY(window->reconnect_actions->automatic_action->isChecked());
        QVERIFY(window->reconnector().automatic());
        const tandrel::AnswersFileReading expected = tandrel::parse_answers_file(ANSWERS);
        QVERIFY(expected.file);
        QCOMPARE(window->docks->rules(), expected.file->answers);
        QCOMPARE(window->docks->commands()->commands().size(), 2);
        QCOMPARE(window->docks->commands()->commands()[1].name, QStringLiteral("Frame"));
        QVERIFY2(transient_text().startsWith(QStringLiteral("Opened profile ")),
                 qPrintable(transient_text()));
        QVERIFY(transient_text().contains(QStringLiteral("2 answers, 2 commands")));

        // Saved again, from a dialog that opens where the profile was opened.
        const QString again = scratch_path(QStringLiteral("bench-again.profile"));
        QString opened_in;
        QVERIFY(save_profile(again, &opened_in));
        QCOMPARE(opened_in, QFileInfo(path).absolutePath());
        QCOMPARE(read_bytes(again), written);
    }

    // A serial port's profile fills the serial port dialog, which opens for its Connect; the
    // panels' connection stays. Saved again, the profile is still the port's.
    void a_serial_profile_fills_the_serial_dialog()
    {
        const QString path = scratch_path(QStringLiteral("serial.profile"));
        QVERIFY(write_bytes(path,
                            "[connection]\nmode\tserial\nport\t/dev/ttyUSB7\nbaud\t9600\n"
                            "framing\t7E2\nflow\trtscts\nline ending\tlf\n"));
        QVERIFY(open_profile(path));
        tandrel::SerialPortDialog *dialog = serial_dialog();
        QVERIFY(dialog);
        const std::optional<tessary::SerialSettings> shown = dialog->settings();
        QVERIFY(shown);
        QCOMPARE(shown->port, QStringLiteral("/dev/ttyUSB7"));
        QCOMPARE(shown->baud, 9600);
        QCOMPARE(tessary::framing_text(*shown), QStringLiteral("7E2"));
        QCOMPARE(shown->flow, tessary::SerialSettings::Flow::RtsCts);
        QVERIFY(window->eol_buttons->mode_buttons[Lf]->isChecked());
        QVERIFY(window->mode_buttons->mode_buttons[TcpClient]->isChecked());
        QCOMPARE(window->session().state(), State::Idle);
        dialog->reject();

        const QString again = scratch_path(QStringLiteral("serial-again.profile"));
        QVERIFY(save_profile(again));
        QVERIFY2(read_bytes(again).contains("[connection]\nmode\tserial\nport\t/dev/ttyUSB7\n"
                                            "baud\t9600\nframing\t7E2\nflow\trtscts\n"
                                            "line ending\tlf\n"),
                 read_bytes(again).constData());
    }

    // A profile written by hand that sets a few things leaves the rest as it is, the docks
    // included; it goes into Recent Profiles, which opens it again, in the next run too.
    void a_profile_that_sets_little_and_recent_profiles()
    {
        const QString commands = scratch_path(QStringLiteral("kept-answers.txt"));
        QVERIFY(write_bytes(commands, ANSWERS));
        QVERIFY(window->docks->load_file(commands));
        set_up(TcpServer, Cr, QStringLiteral("127.0.0.1:7003"), QStringLiteral(":"));
        QMenu &recent = *window->profiles->recent_menu;
        QVERIFY(!recent.isEnabled());

        const QString path = scratch_path(QStringLiteral("little.profile"));
        QVERIFY(write_bytes(path,
                            "# only where the device is\n[connection]\n"
                            "remote\t10.0.0.5:4001\n[view]\nshow sent data\ton\n"));
        QVERIFY(open_profile(path));
        QVERIFY(window->mode_buttons->mode_buttons[TcpServer]->isChecked());
        QCOMPARE(window->local_host->get_host(), QStringLiteral("127.0.0.1:7003"));
        QCOMPARE(window->remote_host->get_host(), QStringLiteral("10.0.0.5:4001"));
        QVERIFY(window->eol_buttons->mode_buttons[Cr]->isChecked());
        QVERIFY(window->menus->show_sent_action->isChecked());
        QVERIFY(!window->menus->timestamps_action->isChecked());
        QCOMPARE(window->docks->rules().size(), 2);
        QCOMPARE(window->docks->command_count(), 2);

        QVERIFY(recent.isEnabled());
        QCOMPARE(recent.actions().size(), 1);
        QCOMPARE(recent.actions()[0]->text(), QDir::toNativeSeparators(path));
        window->remote_host->iplineEdit->setText(QStringLiteral("10.9.9.9"));
        recent.actions()[0]->trigger();
        QTRY_COMPARE(window->remote_host->get_host(), QStringLiteral("10.0.0.5:4001"));

        // The next run knows it (the window's settings are kept, not forgotten).
        window->close();
        QTRY_VERIFY(!window->isVisible());
        window = std::make_unique<tandrel::Window>();
        window->show();
        QCOMPARE(window->profiles->recent(), QStringList{path});
        QVERIFY(window->profiles->recent_menu->isEnabled());
    }

    // A malformed profile is not opened: a warning names its line and why, and nothing of it
    // is taken.
    void a_malformed_profile_is_refused()
    {
        const QString path = scratch_path(QStringLiteral("bad.profile"));
        QVERIFY(write_bytes(path, "[view]\nhex\ton\n[connection]\nmode\ttcp\nbaud\t9600\n"));
        ModalCloser warnings;
        QVERIFY(open_profile(path));
        QTRY_COMPARE(warnings.texts.size(), 1);
        QCOMPARE(warnings.texts[0],
                 QStringLiteral("The profile %1 was not opened: line 5: \"baud\" is not for mode "
                                "tcp")
                     .arg(QDir::toNativeSeparators(path)));
        QVERIFY(!window->menus->hex_view_action->isChecked());
        QVERIFY(window->profiles->recent().isEmpty());
    }

    // Opened while connected, a profile takes its views and docks but not its connection,
    // and says so; the connection goes on.
    void a_profile_opened_while_connected()
    {
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        const QString path = scratch_path(QStringLiteral("while.profile"));
        QVERIFY(write_bytes(path,
                            "[connection]\nmode\tudp\nremote\t127.0.0.1:9\n"
                            "line ending\tnone\n[view]\nhex\ton\n"));
        QVERIFY(open_profile(path));
        QVERIFY(window->menus->hex_view_action->isChecked());
        QVERIFY(window->mode_buttons->mode_buttons[TcpClient]->isChecked());
        QVERIFY(window->eol_buttons->mode_buttons[Cr]->isChecked());
        QVERIFY2(transient_text().contains(QStringLiteral("Disconnect first")),
                 qPrintable(transient_text()));
        QCOMPARE(window->session().state(), State::Connected);
        QVERIFY(send(QStringLiteral("on")));
        QCOMPARE(peer->recv_exactly(3), QByteArray("on\r"));
    }
};

QTEST_MAIN(TestWindowProfiles)
#include "tst_window_profiles.moc"
