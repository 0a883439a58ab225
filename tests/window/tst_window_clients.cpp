// The window as a TCP server that answers by a rule set up in the Answers dock, and its
// clients one after the other as a bench sees them (serverclients.h): each answer goes to the
// client that asked, or to no one, with a word in the status bar.

#include "dialogdriver.h"
#include "serverclients.h"
#include "windowdriver.h"

#include "tandrel/answersdock.h"
#include "tandrel/docks.h"
#include "tandrel/windowmenus.h"

#include <QFile>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

using namespace windowdriver;

class TestWindowClients : public QObject, private WindowFixture {
    Q_OBJECT

private:
    // Types into the editor that the table opened, then Enter.
    void type_into_cell(QTableWidget &table, const QString &text)
    {
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY2(editor, "an editor in the table");
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(QApplication::focusWidget(), &table);
    }

    // View, Answers; Add; the pattern typed; the reply cell clicked, F2, the reply typed.
    void add_answer_rule(const QString &pattern, const QString &reply)
    {
        window->docks->answers_action->trigger();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        tandrel::AnswersDock &dock = *window->docks->answers();
        QTableWidget &table = *dock.table;
        QVERIFY(dialogdriver::click(dock, QStringLiteral("Add")));
        type_into_cell(table, pattern);
        const int row = table.rowCount() - 1;
        const QModelIndex reply_cell = table.model()->index(row, tandrel::AnswersDock::Reply);
        QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier,
                          table.visualRect(reply_cell).center());
        QTest::keyClick(&table, Qt::Key_F2);
        type_into_cell(table, reply);
        QCOMPARE(dock.rules().value(row).pattern, pattern);
        QVERIFY(dock.rules().value(row).enabled);
    }

    // A TCP server of the window with the rule "^PING (\d+)" answering "PONG \1\n", added in
    // the Answers dock, and the visits played one after the other: what each client got must
    // be its own answer alone.
    serverclients::Played serve_clients_in_a_row(const QList<serverclients::Visit> &visits)
    {
        serverclients::Played played;
        add_answer_rule(QStringLiteral("^PING (\\d+)"), QStringLiteral("PONG \\1\\n"));
        const int port = open_tcp_server();
        if (!port) {
            QTest::qFail("the server listens", __FILE__, __LINE__);
            return played;
        }
        serverclients::ClientsInARow clients(port, visits);
        // Each of its waits is bounded, so it ends.
        process_until([&clients] { return clients.finished(); }, 60000);
        played = clients.played();
        // What was sent and received has taken its place in the transcript.
        process_until([this] {
            return window->session().received_everything() && !window->session().sending();
        });
        const QString wrong = clients.wrong(visits);
        if (!wrong.isEmpty())
            QTest::qFail(qPrintable(wrong), __FILE__, __LINE__);
        return played;
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // Clients one after the other: each that waits gets its own answer and nothing else; the
    // answer of one that left before it was out goes to no other: the transcript shows it
    // sent (to the client that asked, before it was known gone), or the status bar said it
    // was not sent.
    void each_answer_goes_to_its_client_data()
    {
        QTest::addColumn<QString>("visits");
        QTest::newRow("two in a row, the first leaves early") << "1- 2";
        QTest::newRow("two in a row, the first resets early") << "1! 2";
        QTest::newRow("three in a row, the middle leaves early") << "1 2- 3";
        QTest::newRow("three in a row, two leave early") << "1- 2- 3";
        QTest::newRow("one waits its turn and gives up") << "1~ 2 3";
        QTest::newRow("early leavers and one that gives up") << "1- 2~ 3- 4 5";
    }

    void each_answer_goes_to_its_client()
    {
        QFETCH(QString, visits);
        QStringList said;
        connect(window->statusBar(), &QStatusBar::messageChanged, this,
                [&said](const QString &message) { said << message; });
        const QList<serverclients::Visit> played = serverclients::visits_of(visits);
        serve_clients_in_a_row(played);
        disconnect(window->statusBar(), nullptr, this, nullptr);
        if (QTest::currentTestFailed())
            return;

        // What the session kept of the conversation: each question heard, each answer once.
        QByteArray received;
        QByteArrayList answers;
        QVERIFY(window->session().store().snapshot()->read([&](const tandrel::TranscriptEntry &e) {
            if (e.direction == tandrel::Direction::Received)
                received += e.bytes;
            else if (e.direction == tandrel::Direction::Sent)
                answers << e.bytes;
            return true;
        }));
        static const QRegularExpression dropped_word(QStringLiteral(
            "^Answer not sent: the client it was for \\(127\\.0\\.0\\.1:\\d+\\) has gone$"));
        const QString wrong = serverclients::unaccounted(
            played, [&](int n) { return received.contains(serverclients::ping(n)); },
            [&](int n) { return int(answers.count(serverclients::pong(n))); },
            int(said.filter(dropped_word).size()));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QLatin1Char('\n') + said.join('\n')));

        // A client's reset is the connection's failure, reported at Disconnect.
        ModalCloser report;
        QVERIFY(dialogdriver::click(*window, QStringLiteral("Disconnect")));
        QVERIFY(wait_for_flow_end(*window));
        const bool reset = visits.contains(QLatin1Char('!'));
        QTRY_COMPARE(report.texts.size(), reset ? 1 : 0);
    }

    // With View, Show Sent Data on, the pane and the file Save writes say which client each
    // exchange was with: each client's coming, then its question and answer.
    void the_transcript_names_each_client_data()
    {
        QTest::addColumn<QString>("visits");
        QTest::newRow("two in a row") << "1 2";
        QTest::newRow("three in a row, the middle leaves early") << "1 2- 3";
    }

    void the_transcript_names_each_client()
    {
        QFETCH(QString, visits);
        window->menus->show_sent_action->trigger();
        QVERIFY(window->menus->show_sent_action->isChecked());
        const QList<serverclients::Visit> played = serverclients::visits_of(visits);
        const serverclients::Played clients_played = serve_clients_in_a_row(played);
        if (QTest::currentTestFailed())
            return;
        const QString last_going =
            QStringLiteral("* client 127.0.0.1:%1 disconnected").arg(clients_played.ports.last());
        QTRY_VERIFY(pane_text().contains(last_going));
        const QStringList pane = pane_text().split(QLatin1Char('\n'));
        QString untold = serverclients::exchanges_untold(pane, played, clients_played);
        QVERIFY2(untold.isEmpty(), qPrintable(untold + QLatin1Char('\n') + pane_text()));

        const QString path =
            scratch_path(QStringLiteral("clients-%1.txt").arg(QTest::currentDataTag()));
        QFile::remove(path);
        dialogdriver::DialogAnswerer answerer({[&path](QDialog &dialog) {
            auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->selectAll();
            QTest::keyClicks(name, path);
            QTest::keyClick(name, Qt::Key_Return);
        }});
        window->menus->save_action->trigger();
        QVERIFY(answerer.all_answered());
        QFile saved(path);
        QTRY_VERIFY(saved.exists() && saved.size() > 0);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(saved.readAll()).split(QLatin1Char('\n'));
        untold = serverclients::exchanges_untold(lines, played, clients_played);
        QVERIFY2(untold.isEmpty(), qPrintable(untold + QLatin1Char('\n') + lines.join('\n')));
    }
};

QTEST_MAIN(TestWindowClients)
#include "tst_window_clients.moc"
