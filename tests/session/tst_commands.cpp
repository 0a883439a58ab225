// Saved commands and the send line: what a text in each form with each ending sends, and a
// command kept in the answers file reads back as it was.

#include "session/commands.h"

#include <QtTest>

using tandrel::CommandEntry;
using tandrel::CommandEol;
using tandrel::SendForm;

Q_DECLARE_METATYPE(SendForm)
Q_DECLARE_METATYPE(CommandEol)
Q_DECLARE_METATYPE(CommandEntry)

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    // What goes out with the Connect's ending CR: the bytes read from the text in its form,
    // then the ending the session adds.
    void payloads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SendForm>("form");
        QTest::addColumn<CommandEol>("eol");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refused");
        QTest::newRow("text, the Connect's ending")
            << "AT" << SendForm::Text << CommandEol::AsConnected << QByteArray("AT\r") << "";
        QTest::newRow("text, own ending")
            << "AT" << SendForm::Text << CommandEol::CrLf << QByteArray("AT\r\n") << "";
        QTest::newRow("text, no ending") << QString::fromUtf8("\xC3\xA9") << SendForm::Text
                                         << CommandEol::None << QByteArray("\xC3\xA9") << "";
        QTest::newRow("hex, the Connect's ending")
            << "02 41 03" << SendForm::Hex << CommandEol::AsConnected
            << QByteArray("\x02\x41\x03\r") << "";
        QTest::newRow("hex, LF") << "0241" << SendForm::Hex << CommandEol::Lf
                                 << QByteArray("\x02\x41\n") << "";
        QTest::newRow("escapes") << "\\x02RUN\\x03" << SendForm::Escapes << CommandEol::None
                                 << QByteArray("\x02RUN\x03") << "";
        QTest::newRow("escapes, NUL and the Connect's ending")
            << "a\\0b" << SendForm::Escapes << CommandEol::AsConnected << QByteArray("a\0b\r", 4)
            << "";
        QTest::newRow("not hex") << "4G" << SendForm::Hex << CommandEol::None << QByteArray()
                                 << "not a hex digit";
        QTest::newRow("malformed escape") << "ab\\q" << SendForm::Escapes << CommandEol::None
                                          << QByteArray() << "(at position 3)";
    }

    void payloads()
    {
        QFETCH(QString, text);
        QFETCH(SendForm, form);
        QFETCH(CommandEol, eol);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refused);
        const tandrel::SendPayload payload = tandrel::payload_of(text, form, eol);
        if (refused.isEmpty())
            QCOMPARE(payload.bytes + tandrel::line_ending_bytes(payload.ending, "\r"), bytes);
        if (refused.isEmpty())
            QCOMPARE(payload.refused, QString());
        else
            QVERIFY2(payload.refused.contains(refused), qPrintable(payload.refused));
    }

    // Kept in the file and read back, a command is what it was, field by field, for every form
    // and ending; a command that cannot be sent is not kept.
    void kept_in_the_file_data()
    {
        QTest::addColumn<CommandEntry>("command");
        const QStringList texts = {"STATUS?", "a\\b \\x02 \u00e9", "02 41 0d", "", "#x\t"};
        const QList<SendForm> forms = {SendForm::Text, SendForm::Hex, SendForm::Escapes};
        const QList<CommandEol> eols = {CommandEol::AsConnected, CommandEol::None, CommandEol::Cr,
                                        CommandEol::Lf, CommandEol::CrLf};
        for (const SendForm form : forms) {
            for (const CommandEol eol : eols) {
                for (const QString &text : texts) {
                    const CommandEntry command{"#Name \\", text, form, eol};
                    if (!tandrel::payload_of(command).refused.isEmpty())
                        continue; // not hex, or not escapes
                    QTest::addRow("form %d, ending %d, %s", int(form), int(eol), qPrintable(text))
                        << command;
                }
            }
        }
    }

    void kept_in_the_file()
    {
        QFETCH(CommandEntry, command);
        tandrel::AnswersFile file;
        file.commands << *tandrel::to_saved(command);
        const QByteArray written = tandrel::format_answers_file(file);
        const tandrel::AnswersFileReading reading = tandrel::parse_answers_file(written);
        QVERIFY2(reading.file, qPrintable(reading.error));
        const CommandEntry back = tandrel::from_saved(reading.file->commands.value(0));
        QCOMPARE(back.name, command.name);
        // A TAB in escapes comes back as \t, which sends the same: the window keeps such texts
        // as the file holds them.
        QCOMPARE(back.text,
                 command.form == SendForm::Escapes ? tandrel::escapes_as_written(command.text)
                                                   : command.text);
        QCOMPARE(tandrel::payload_of(back).bytes, tandrel::payload_of(command).bytes);
        QCOMPARE(int(back.form), int(command.form));
        QCOMPARE(int(back.eol), int(command.eol));
    }

    void not_kept_when_it_cannot_be_sent()
    {
        QVERIFY(!tandrel::to_saved({"Bad", "4G", SendForm::Hex, CommandEol::None}));
        QVERIFY(!tandrel::to_saved({"Bad", "\\q", SendForm::Escapes, CommandEol::Lf}));
        QVERIFY(!tandrel::to_saved({" ", "x", SendForm::Text, CommandEol::Lf}));
    }

    // A file of an earlier version holds a command as a name and the escapes it sends, its
    // ending included: it reads back as escapes with no ending of its own, sending the same.
    void an_earlier_file_sends_what_it_sent()
    {
        const tandrel::AnswersFileReading reading =
            tandrel::parse_answers_file("[commands]\nReset\tRESET\\r\\n\n");
        QVERIFY(reading.file);
        const CommandEntry back = tandrel::from_saved(reading.file->commands.value(0));
        QCOMPARE(back, (CommandEntry{"Reset", "RESET\\r\\n", SendForm::Escapes, CommandEol::None}));
        QCOMPARE(tandrel::payload_of(back).bytes, QByteArray("RESET\r\n"));
        // Written again the same way.
        QCOMPARE(tandrel::to_saved(back)->form, QString());
    }
};

QTEST_APPLESS_MAIN(TestCommands)
#include "tst_commands.moc"
