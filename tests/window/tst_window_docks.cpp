// The Commands and Answers docks as a user meets them: the file they save loads back as it
// went, an earlier file still loads, a file that cannot be read is refused with why; the
// answers table's keys; View brings a dock to the front; the window at its smallest with a
// dock open cuts nothing; docks are built only when first shown; what is kept between runs
// survives a damaged settings file; the Repeat dialog's last values.

#include "modalcloser.h"
#include "rawpeer.h"
#include "windowdriver.h"

#include "tandrel/answersdock.h"
#include "tandrel/commandsdock.h"
#include "tandrel/docks.h"
#include "tandrel/recentconnections.h"
#include "tandrel/sendmenu.h"
#include "tandrel/storedsettings.h"
#include "tandrel/window.h"

#include <QDialog>
#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QtTest>

#include <sys/stat.h>

using loopback::RawListener;
using loopback::RawPeer;
using tandrel::AnswerRule;
using tandrel::CommandEntry;
using tandrel::CommandEol;
using tandrel::SendForm;

Q_DECLARE_METATYPE(QVector<tandrel::AnswerRule>)
Q_DECLARE_METATYPE(QVector<tandrel::CommandEntry>)
Q_DECLARE_METATYPE(tandrel::RecentConnection)

namespace {

using namespace windowdriver;

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The user's settings file, as QSettings finds it.
QString settings_path()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QString::fromUtf8(tandrel::messages::organisation_name),
                     QString::fromUtf8(tandrel::messages::application_name))
        .fileName();
}

// Why a visible widget of the window is cut: outside its parent or the window, or narrower
// or lower than it needs; empty when it is whole.
QString cut(const QWidget &window, const QWidget &widget)
{
    const QRect in_window(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    const QSize needs = widget.minimumSizeHint();
    QString why;
    // Qt parks what it does not show (a tab behind another, an unused tab bar) wholly outside.
    if (!in_window.intersects(window.rect()))
        return {};
    if (!window.rect().contains(in_window))
        why = QStringLiteral("past the window's edge");
    else if (widget.parentWidget() && !widget.parentWidget()->rect().contains(widget.geometry()))
        why = QStringLiteral("outside its parent");
    else if (needs.isValid()
             && (widget.width() < needs.width() || widget.height() < needs.height()))
        why = QStringLiteral("%1x%2, needs %3x%4")
                  .arg(widget.width())
                  .arg(widget.height())
                  .arg(needs.width())
                  .arg(needs.height());
    // A label that is cut shows less than its text.
    if (const auto *button = qobject_cast<const QRadioButton *>(&widget);
        button && widget.width() < widget.sizeHint().width())
        why = QStringLiteral("label cut");
    return why;
}

} // namespace

class TestWindowDocks : public QObject, private WindowFixture {
    Q_OBJECT

private:
    tandrel::Docks &docks() { return *window->docks; }

    // A window opened on what the settings file holds now.
    void reopen_window()
    {
        window->close();
        window.reset();
        window = std::make_unique<tandrel::Window>();
        window->show();
    }

    void activate()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // What the window saves loads back field by field, and saved again is the same file.
    void the_file_comes_back_as_it_went_data()
    {
        QTest::addColumn<QVector<AnswerRule>>("rules");
        QTest::addColumn<QVector<CommandEntry>>("commands");
        QVector<CommandEntry> every_form;
        const QStringList texts = {"STATUS?", "02 41 0d", "\\x02RUN\\x03"};
        for (const SendForm form : {SendForm::Text, SendForm::Hex, SendForm::Escapes}) {
            for (const CommandEol eol : {CommandEol::AsConnected, CommandEol::None, CommandEol::Cr,
                                         CommandEol::Lf, CommandEol::CrLf})
                every_form.append(
                    {QStringLiteral("C%1").arg(every_form.size()), texts[int(form)], form, eol});
        }
        QTest::newRow("every form with every ending") << QVector<AnswerRule>() << every_form;
        QTest::newRow("rules on and off, delays and groups")
            << QVector<AnswerRule>{{"^PING (\\d+)", "PONG \\1\\r\\n", 0, true},
                                   {"^STATUS\\?", "OK temp=21.5C\\r\\n", 250, false},
                                   {"", "", 86400000, false}}
            << QVector<CommandEntry>();
        QTest::newRow("a rule that does not compile")
            << QVector<AnswerRule>{{"(unclosed", "x", 5, true}, {"^A", "\\9", 0, true}}
            << QVector<CommandEntry>();
        QTest::newRow("what a line cannot hold as it is")
            << QVector<AnswerRule>{{"#first", "a\tb\r\n", 0, true}, {"x\ty", "\\#", 1, true}}
            << QVector<CommandEntry>{
                   {"#1", "a\tb", SendForm::Text, CommandEol::Lf},
                   {"\\2", "a\tb\\t", SendForm::Escapes, CommandEol::None},
                   {"text \\ and #", "\\x41 \\\\", SendForm::Text, CommandEol::AsConnected}};
    }

    void the_file_comes_back_as_it_went()
    {
        QFETCH(QVector<AnswerRule>, rules);
        QFETCH(QVector<CommandEntry>, commands);
        docks().answers()->set_rules(rules);
        docks().commands()->set_commands(commands);
        const QVector<AnswerRule> rules_saved = docks().answers()->rules();
        const QVector<CommandEntry> commands_saved = docks().commands()->commands();
        QCOMPARE(commands_saved.size(), commands.size());
        const QString first = scratch_path(QStringLiteral("first.txt"));
        const QString second = scratch_path(QStringLiteral("second.txt"));
        QVERIFY(docks().save_file(first));
        QCOMPARE(transient_text(),
                 QStringLiteral("Saved %1 answers and %2 commands to %3")
                     .arg(rules.size())
                     .arg(commands.size())
                     .arg(first));
        docks().answers()->set_rules({});
        docks().commands()->set_commands({});
        QVERIFY(docks().load_file(first));
        QCOMPARE(transient_text(),
                 QStringLiteral("Loaded %1 answers and %2 commands from %3")
                     .arg(rules.size())
                     .arg(commands.size())
                     .arg(first));
        QCOMPARE(docks().answers()->rules(), rules_saved);
        QCOMPARE(docks().commands()->commands(), commands_saved);
        QVERIFY(docks().save_file(second));
        QCOMPARE(read_all(second), read_all(first));
        // What the docks hold means what was entered: the same bytes, the same matches.
        for (int i = 0; i < commands.size(); ++i)
            QCOMPARE(tandrel::payload_of(commands_saved[i]).bytes,
                     tandrel::payload_of(commands[i]).bytes);
        for (int i = 0; i < rules.size(); ++i)
            QCOMPARE(rules_saved[i].delay_ms, rules[i].delay_ms);
    }

    // The command "STATUS?" with the ending of the Connect, saved and loaded, goes out with
    // that ending: 9 bytes with CRLF.
    void as_at_connect_survives_the_file()
    {
        docks().commands()->set_commands(
            {{"Status", "STATUS?", SendForm::Text, CommandEol::AsConnected}});
        const QString path = scratch_path(QStringLiteral("status.txt"));
        QVERIFY(docks().save_file(path));
        docks().commands()->set_commands({});
        QVERIFY(docks().load_file(path));
        auto device = connect_tcp_client(CrLf);
        QVERIFY(device);
        QVERIFY(docks().commands()->send(0));
        QByteArray got;
        QVERIFY(process_until([&] {
            got += device->recv_exactly(9 - int(got.size()), 0.01);
            return got.size() >= 9;
        }));
        QCOMPARE(got, QByteArray("STATUS?\r\n"));
    }

    // A file of an earlier version: rules that are on, commands that are the escapes they send.
    void an_earlier_file_loads()
    {
        const QString path = scratch_path(QStringLiteral("earlier.txt"));
        QVERIFY(write_file(path,
                           "# comments and blank lines are ignored\n[answers]\n"
                           "^PING (\\d+)\tPONG \\1\\r\\n\t0\n^STATUS\\?\tOK\\r\\n\t250\n"
                           "[commands]\nReset\tRESET\\r\\n\n"));
        QVERIFY(docks().load_file(path));
        QCOMPARE(docks().answers()->rules(),
                 (QVector<AnswerRule>{{"^PING (\\d+)", "PONG \\1\\r\\n", 0, true},
                                      {"^STATUS\\?", "OK\\r\\n", 250, true}}));
        QCOMPARE(
            docks().commands()->commands(),
            (QVector<CommandEntry>{{"Reset", "RESET\\r\\n", SendForm::Escapes, CommandEol::None}}));
        QCOMPARE(transient_text(),
                 QStringLiteral("Loaded 2 answers and 1 commands from %1").arg(path));
    }

    // A file that cannot be read, or is not one, is refused with a warning that names it and
    // says why; what the docks held stays.
    void a_refused_file_changes_nothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("why");
        QTest::newRow("a device") << "/dev/zero"
                                  << "it is not a file but a device";
        QTest::newRow("a pipe") << "@FIFO@"
                                << "it is not a file but a device, a pipe";
        QTest::newRow("a folder") << "@DIR@"
                                  << "it is a folder";
        QTest::newRow("too large") << "@LARGE@"
                                   << "larger than 4 MiB (4194304 bytes)";
        QTest::newRow("malformed") << "@BROKEN@"
                                   << "line 3: invalid pattern";
        QTest::newRow("missing") << "@DIR@/missing"
                                 << "No such file";
    }

    void a_refused_file_changes_nothing()
    {
        QFETCH(QString, path);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile large(dir.filePath(QStringLiteral("large")));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(4 * 1024 * 1024 + 1));
        large.close();
        const QString broken = dir.filePath(QStringLiteral("broken"));
        QVERIFY(write_file(broken, "[answers]\nok\tfine\n(bad\treply\n"));
        path.replace(QStringLiteral("@FIFO@"), fifo)
            .replace(QStringLiteral("@DIR@"), dir.path())
            .replace(QStringLiteral("@LARGE@"), large.fileName())
            .replace(QStringLiteral("@BROKEN@"), broken);

        docks().answers()->add_rule({"^HELLO", "HI", 0, true});
        ModalCloser closer;
        QVERIFY(!docks().load_file(path));
        QCOMPARE(closer.texts.size(), 1);
        QVERIFY2(closer.texts.first().startsWith(path) && closer.texts.first().contains(why),
                 qPrintable(closer.texts.first()));
        QCOMPARE(docks().answers()->rules().size(), 1);
    }

    // The answers table from the keyboard: a new rule starts off and comes on once its pattern
    // compiles; F2 and Enter edit; a pattern that does not compile turns the rule off and says
    // why under the table; Space switches the rule, not the pattern; Delete removes, Ctrl+Z
    // brings back.
    void the_answers_table_from_the_keyboard()
    {
        tandrel::AnswersDock &dock = *docks().answers();
        docks().answers_action->trigger();
        activate();
        QTableWidget *table = dock.table;
        const auto editor = [] { return qobject_cast<QLineEdit *>(QApplication::focusWidget()); };
        const auto type_into_editor = [&](const QString &text) {
            QVERIFY(editor());
            editor()->selectAll();
            QTest::keyClicks(editor(), text);
            QTest::keyClick(editor(), Qt::Key_Return);
            // The edit is taken in once the editor has had the key.
            QTRY_COMPARE(QApplication::focusWidget(), table);
        };

        dock.add_rule();
        QCOMPARE(dock.rules().value(0), (AnswerRule{"", "", 0, false}));
        QCOMPARE(dock.problem_label->text(),
                 QStringLiteral("Rule 1 is off until it has a pattern"));
        type_into_editor(QStringLiteral("^PING"));
        QCOMPARE(dock.rules().value(0).pattern, QStringLiteral("^PING"));
        QVERIFY(dock.rules().value(0).enabled);
        QVERIFY(dock.problem_label->isHidden());

        table->setFocus();
        table->setCurrentCell(0, tandrel::AnswersDock::Pattern);
        QTest::keyClick(table, Qt::Key_F2);
        type_into_editor(QStringLiteral("(bad"));
        QVERIFY(!dock.rules().value(0).enabled);
        QVERIFY(dock.problem_label->isVisible());
        QVERIFY2(dock.problem_label->text().startsWith(
                     QStringLiteral("Rule 1 cannot answer: invalid pattern")),
                 qPrintable(dock.problem_label->text()));
        // It cannot be switched on while it cannot answer.
        table->setCurrentCell(0, tandrel::AnswersDock::On);
        QTest::keyClick(table, Qt::Key_Space);
        QVERIFY(!dock.rules().value(0).enabled);

        QTest::keyClick(table, Qt::Key_Return);
        type_into_editor(QStringLiteral("^OK"));
        QCOMPARE(dock.rules().value(0), (AnswerRule{"^OK", "", 0, true}));

        // As after a click on the box: Space switches the rule, the pattern stays.
        table->setCurrentCell(0, tandrel::AnswersDock::On);
        QTest::keyClick(table, Qt::Key_Space);
        QCOMPARE(dock.rules().value(0), (AnswerRule{"^OK", "", 0, false}));
        QTest::keyClick(table, Qt::Key_Space);
        QCOMPARE(dock.rules().value(0), (AnswerRule{"^OK", "", 0, true}));
        QCOMPARE(window->answers().rules().problem(0), QString());

        dock.add_rule({"^B", "b", 0, true});
        table->setFocus();
        table->setCurrentCell(0, tandrel::AnswersDock::Pattern);
        QTest::keyClick(table, Qt::Key_Delete);
        QCOMPARE(dock.rules().size(), 1);
        QCOMPARE(dock.rules()[0].pattern, QStringLiteral("^B"));
        QTest::keySequence(table, QKeySequence::Undo);
        QCOMPARE(dock.rules().size(), 2);
        QCOMPARE(dock.rules()[0], (AnswerRule{"^OK", "", 0, true}));
        QCOMPARE(dock.rules()[1].pattern, QStringLiteral("^B"));
    }

    // View, Answers shows the Answers dock in front of the Commands dock that shares its place.
    void view_brings_a_dock_to_the_front()
    {
        // The text of the tab in front, where the two docks share a place.
        const auto in_front = [this] {
            for (const QTabBar *bar : window->findChildren<QTabBar *>()) {
                if (bar->isVisible() && bar->count() == 2)
                    return bar->tabText(bar->currentIndex());
            }
            return QString();
        };
        docks().commands_action->trigger();
        docks().answers_action->trigger();
        QTRY_COMPARE(in_front(), QStringLiteral("Answers"));
        docks().commands()->raise();
        QTRY_COMPARE(in_front(), QStringLiteral("Commands"));
        QVERIFY(docks().answers_action->isChecked());
        docks().answers_action->trigger(); // off
        QTRY_VERIFY(docks().answers()->isHidden());
        docks().answers_action->trigger(); // on again, in front
        QTRY_COMPARE(in_front(), QStringLiteral("Answers"));
    }

    // At its smallest, with a dock open, the window keeps every panel, label and button whole:
    // it grows to fit the dock beside the panels.
    void nothing_is_cut_at_the_smallest_size_data()
    {
        QTest::addColumn<bool>("commands");
        QTest::addColumn<bool>("answers");
        QTest::newRow("Commands") << true << false;
        QTest::newRow("Answers") << false << true;
        QTest::newRow("both") << true << true;
    }

    void nothing_is_cut_at_the_smallest_size()
    {
        QFETCH(bool, commands);
        QFETCH(bool, answers);
        window->setMinimumSize(600, 500); // as the program's start-up sets it
        window->resize(600, 500);
        docks().answers()->add_rule({"^PING (\\d+)", "PONG \\1\\r\\n", 250, true});
        docks().commands()->set_commands(
            {{"Status", "STATUS?", SendForm::Text, CommandEol::AsConnected}});
        if (commands)
            docks().commands_action->trigger();
        if (answers)
            docks().answers_action->trigger();
        QTest::qWait(50);         // the layout settles
        window->resize(600, 500); // smaller than it may be: kept at its minimum
        QTest::qWait(50);
        QStringList cuts;
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            // The panels, the docks and what they hold must be whole; the pieces a control
            // places itself (a table's header and scroll bars, a spin box's line), what is
            // scrolled and what is hidden are not cut.
            const QWidget *parent = widget->parentWidget();
            if (!widget->isVisibleTo(window.get()) || widget->inherits("QMenu")
                || parent->inherits("QAbstractScrollArea") || parent->inherits("QAbstractSpinBox")
                || parent->inherits("QAbstractScrollAreaViewport")
                || widget->inherits("QDockWidgetTitleButton"))
                continue;
            const QString why = cut(*window, *widget);
            if (!why.isEmpty())
                cuts << QStringLiteral("%1 %2: %3")
                            .arg(QString::fromLatin1(widget->metaObject()->className()),
                                 widget->objectName(), why);
        }
        QVERIFY2(cuts.isEmpty(), qPrintable(cuts.join(QLatin1Char('\n'))));
        // Closed again, the window may be as small as before.
        docks().commands()->close();
        docks().answers()->close();
        QTRY_COMPARE(window->minimumSize(), QSize(600, 500));
    }

    // A window that never shows the docks does not build them: the kept rules answer and the
    // kept commands' keys send all the same.
    void docks_are_built_when_first_needed()
    {
        {
            tandrel::StoredSettings stored;
            stored.set_rules({{"^PING", "PONG\\n", 0, true}});
            stored.set_commands({{"Hello", "HELLO", SendForm::Text, CommandEol::Lf}});
        }
        reopen_window();
        QVERIFY(window->findChildren<tandrel::AnswersDock *>().isEmpty());
        QVERIFY(window->findChildren<tandrel::CommandsDock *>().isEmpty());
        QCOMPARE(window->status->activity_label->text(), QStringLiteral("Answers: 1 on"));

        const int port = open_tcp_server();
        QVERIFY(port);
        auto client = RawPeer::connect_to(port);
        QVERIFY(client);
        client->send("PING\n");
        QByteArray got;
        QVERIFY(process_until([&] {
            got += client->recv_exactly(5 - int(got.size()), 0.01);
            return got.size() >= 5;
        }));
        QCOMPARE(got, QByteArray("PONG\n"));
        QVERIFY(window->findChildren<tandrel::AnswersDock *>().isEmpty());

        activate();
        QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
        got.clear();
        QVERIFY(process_until([&] {
            got += client->recv_exactly(6 - int(got.size()), 0.01);
            return got.size() >= 6;
        }));
        QCOMPARE(got, QByteArray("HELLO\n"));
    }

    // A settings file that claims more than it holds, or far more than is kept, or holds what
    // names nothing: the window opens at once with what it keeps.
    void a_damaged_settings_file_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("recent");
        QTest::addColumn<int>("rules");
        QTest::addColumn<int>("commands");
        QTest::newRow("sizes of fifty million")
            << QByteArray("[answers]\nsize=50000000\n[commands]\nsize=50000000\n"
                          "[recent_connections]\nsize=50000000\n")
            // Ten empty connections read, all the same one.
            << 1 << tandrel::MAX_ANSWER_RULES << tandrel::MAX_SAVED_COMMANDS;
        QTest::newRow("sizes below zero and not numbers")
            << QByteArray("[answers]\nsize=-7\n[commands]\nsize=lots\n[recent_connections]\n"
                          "size=-1\n")
            << 0 << 0 << 0;
        QByteArray many = "[recent_connections]\n";
        for (int i = 1; i <= 20000; ++i)
            many += QByteArray::number(i) + "\\mode=" + QByteArray::number(i % 4) + "\n"
                + QByteArray::number(i) + "\\remote_host=10.0.0." + QByteArray::number(i % 3)
                + "\n";
        many += "size=20000\n";
        // Of the first ten read, seven are distinct: three TCP and two UDP clients (remote hosts
        // by i % 3), one TCP server, one UDP server without a fixed peer.
        QTest::newRow("twenty thousand recent connections") << many << 7 << 0 << 0;
        QTest::newRow("values that name nothing")
            << QByteArray("[commands]\n1\\name=A\n1\\form=99\n1\\eol=-3\nsize=1\n"
                          "[answers]\n1\\pattern=(x\n1\\delay_ms=-99\n1\\enabled=true\nsize=1\n"
                          "[recent_connections]\n1\\mode=77\n1\\eol=900\nsize=1\n"
                          "[window]\nstate=@ByteArray(garbage)\ncommands_dock_shown=true\n")
            << 1 << 1 << 1;
    }

    void a_damaged_settings_file()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, recent);
        QFETCH(int, rules);
        QFETCH(int, commands);
        window->close();
        window.reset();
        QVERIFY(QDir().mkpath(QFileInfo(settings_path()).path()));
        QVERIFY(write_file(settings_path(), content));
        window = std::make_unique<tandrel::Window>();
        window->show();
        QCOMPARE(window->recent->menu->actions().size(), recent);
        QCOMPARE(window->docks->rules().size(), rules);
        QCOMPARE(window->docks->command_count(), commands);
        // Distinct connections only, each shown sensibly.
        QStringList labels;
        for (const QAction *action : window->recent->menu->actions()) {
            QVERIFY(!labels.contains(action->text()));
            labels << action->text();
        }
        if (commands == 1)
            QCOMPARE(window->docks->commands()->commands()[0],
                     (CommandEntry{"A", "", SendForm::Text, CommandEol::AsConnected}));
        if (rules == 1)
            QCOMPARE(window->docks->rules()[0].delay_ms, 0);
        // What it holds saves to a file that loads again.
        const QString path = scratch_path(QStringLiteral("from-settings.txt"));
        QVERIFY(window->docks->save_file(path));
        QVERIFY(tandrel::read_answers_file(path).file.has_value());
    }

    // One entry for each distinct connection: the same connection with other fields that its
    // mode does not use, or another line ending, replaces the one before.
    void same_connection_data()
    {
        QTest::addColumn<tandrel::RecentConnection>("a");
        QTest::addColumn<tandrel::RecentConnection>("b");
        QTest::addColumn<bool>("same");
        const tandrel::RecentConnection client{0, "10.0.0.1", "8000", "10.0.0.5", "8234", 0, {}};
        tandrel::RecentConnection other_local = client;
        other_local.local_host = "192.168.1.2";
        other_local.eol = 2;
        QTest::newRow("client, other local endpoint and ending") << client << other_local << true;
        tandrel::RecentConnection other_port = client;
        other_port.remote_port = "8235";
        QTest::newRow("client, other remote port") << client << other_port << false;
        tandrel::RecentConnection udp_client = client;
        udp_client.mode = 2;
        QTest::newRow("TCP and UDP client") << client << udp_client << false;
        const tandrel::RecentConnection server{1, "0.0.0.0", "8000", "10.0.0.5", "8234", 0, {}};
        tandrel::RecentConnection other_remote = server;
        other_remote.remote_host.clear();
        QTest::newRow("TCP server, other remote fields") << server << other_remote << true;
        tandrel::RecentConnection udp_server = server;
        udp_server.mode = 3;
        tandrel::RecentConnection no_peer = udp_server;
        no_peer.remote_port.clear();
        QTest::newRow("UDP server with and without a fixed peer") << udp_server << no_peer << false;
        tandrel::RecentConnection no_peer_either = no_peer;
        no_peer_either.remote_host = "elsewhere";
        QTest::newRow("UDP server, no fixed peer either way") << no_peer << no_peer_either << true;
        tessary::SerialSettings usb;
        usb.port = QStringLiteral("/dev/ttyUSB0");
        tandrel::RecentConnection serial = client;
        serial.serial = usb;
        tandrel::RecentConnection slower = serial;
        slower.serial->baud = 9600;
        slower.serial->parity = tessary::SerialSettings::Parity::Even;
        QTest::newRow("serial port, other settings") << serial << slower << true;
        tandrel::RecentConnection by_name = serial;
        by_name.serial->port = QStringLiteral("ttyUSB0");
        QTest::newRow("serial port by name and by path") << serial << by_name << true;
        tandrel::RecentConnection other_port_serial = serial;
        other_port_serial.serial->port = QStringLiteral("/dev/ttyUSB1");
        QTest::newRow("two serial ports") << serial << other_port_serial << false;
        QTest::newRow("serial port and the panels' client") << serial << client << false;
    }

    void same_connection()
    {
        QFETCH(tandrel::RecentConnection, a);
        QFETCH(tandrel::RecentConnection, b);
        QFETCH(bool, same);
        QCOMPARE(a.same_connection(b), same);
        QCOMPARE(b.same_connection(a), same);
        QList<tandrel::RecentConnection> list;
        tandrel::put_first(list, a);
        tandrel::put_first(list, b);
        QCOMPARE(list.size(), same ? 1 : 2);
        QCOMPARE(list.first(), b);
    }

    // The Repeat dialog offers the interval and count of the last repeat; a repeat that ends
    // says how many went out and why.
    void the_repeat_dialog_remembers()
    {
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        window->tx_text->text_line->setText(QStringLiteral("poll"));
        QList<std::pair<int, int>> offered;
        QTimer filler;
        connect(&filler, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto *interval = dialog->findChild<QSpinBox *>(QStringLiteral("interval"));
            auto *count = dialog->findChild<QSpinBox *>(QStringLiteral("count"));
            offered.append({interval->value(), count->value()});
            interval->setValue(50);
            count->setValue(3);
            dialog->accept();
        });
        filler.start(10);
        // The device takes what comes, so that it closes without a reset.
        QByteArray got;
        const auto receive = [&](int n) {
            return process_until([&] {
                got += device->recv_exactly(n - int(got.size()), 0.01);
                return got.size() >= n;
            });
        };
        window->send_menu->repeat_action->trigger();
        QVERIFY(receive(15));
        QTRY_VERIFY(!window->repeater().status().running);
        QTRY_COMPARE(transient_text(), QStringLiteral("Repeat ended: 3 sent (all of them)"));
        window->send_menu->repeat_action->trigger();
        QCOMPARE(offered.size(), 2);
        QCOMPARE(offered[0], std::make_pair(1000, 0));
        QCOMPARE(offered[1], std::make_pair(50, 3));
        QVERIFY(receive(30));
        QTRY_VERIFY(!window->repeater().status().running);
    }
};

QTEST_MAIN(TestWindowDocks)
#include "tst_window_docks.moc"
