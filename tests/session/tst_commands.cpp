// Saved commands and the send line: what a text in each form with each ending sends, and a
// command kept in the answers file sends the same bytes once read back.

#include "session/commands.h"

#include <QtTest>

using tandrel::CommandEntry;
using tandrel::CommandEol;
using tandrel::SendForm;

Q_DECLARE_METATYPE(SendForm)
Q_DECLARE_METATYPE(CommandEol)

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

    // Kept in the file and read back, a command sends what it sent (its own ending included;
    // one that follows the Connect is left out), and a command that cannot be sent is not kept.
    void kept_in_the_file()
    {
        const QList<CommandEntry> commands = {
            {"Reset", "RESET", SendForm::Text, CommandEol::CrLf},
            {"Frame", "02 41 03", SendForm::Hex, CommandEol::None},
            {"Tabs", "a\\tb\\\\", SendForm::Escapes, CommandEol::Lf},
            {"Binary", "00 ff 0d 0a", SendForm::Hex, CommandEol::Cr},
        };
        tandrel::AnswersFile file;
        for (const CommandEntry &command : commands)
            file.commands << *tandrel::to_saved(command);
        const tandrel::AnswersFileReading reading =
            tandrel::parse_answers_file(tandrel::format_answers_file(file));
        QVERIFY2(reading.file, qPrintable(reading.error));
        for (int i = 0; i < commands.size(); ++i) {
            const CommandEntry back = tandrel::from_saved(reading.file->commands[i]);
            QCOMPARE(back.name, commands[i].name);
            const auto sent = [](const tandrel::SendPayload &payload) {
                return payload.bytes + tandrel::line_ending_bytes(payload.ending, "\n");
            };
            QCOMPARE(sent(tandrel::payload_of(back)), sent(tandrel::payload_of(commands[i])));
        }
        const CommandEntry follows = {"Poll", "P", SendForm::Text, CommandEol::AsConnected};
        QCOMPARE(tandrel::to_saved(follows)->text, QStringLiteral("P"));
        QVERIFY(!tandrel::to_saved({"Bad", "4G", SendForm::Hex, CommandEol::None}));
    }
};

QTEST_APPLESS_MAIN(TestCommands)
#include "tst_commands.moc"
