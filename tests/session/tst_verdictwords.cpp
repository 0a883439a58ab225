// The words of a send's verdict, one table for the window and the command line: every verdict
// has words of its own, and a report reads as the faces show it.

#include "session/verdictwords.h"

#include <QSet>
#include <QtTest>

using tandrel::SendOrigin;
using tandrel::SendReport;
using tandrel::SendVerdict;

// The data table below has columns of these two enums, and QTest stores and fetches column values
// by metatype.
Q_DECLARE_METATYPE(SendVerdict)
Q_DECLARE_METATYPE(SendOrigin)

class TestVerdictWords : public QObject {
    Q_OBJECT

private slots:
    // No two verdicts read alike, and none is left without words.
    void every_verdict_has_words_of_its_own()
    {
        QSet<QString> seen;
        // Steps through the verdicts as integers, so the two ends must stay the enum's first and
        // last: one added outside them would go unchecked here.
        for (int v = int(SendVerdict::NotConnected); v <= int(SendVerdict::OtherSender); ++v) {
            const QString words = tandrel::verdict_words(SendVerdict(v));
            QVERIFY2(!words.isEmpty(), qPrintable(QString::number(v)));
            QVERIFY2(!seen.contains(words), qPrintable(words));
            seen.insert(words);
        }
    }

    void a_report_reads_data()
    {
        QTest::addColumn<SendVerdict>("verdict");
        QTest::addColumn<SendOrigin>("origin");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QString>("words");
        QTest::newRow("sent") << SendVerdict::Sent << SendOrigin::Operator << 12 << "sent 12 bytes";
        QTest::newRow("not sent") << SendVerdict::DeviceReset << SendOrigin::Operator << 0
                                  << "not sent: the device reset the connection";
        // The 5 is this row's count; the 12 is the size the test gives to every report.
        QTest::newRow("partly sent") << SendVerdict::Stalled << SendOrigin::Script << 5
                                     << "partly sent: 5 of 12 bytes (the device stopped reading)";
        QTest::newRow("an answer") << SendVerdict::ClientGone << SendOrigin::Answer << 0
                                   << "answer not sent: the client it was for has gone";
        // Here -1 is a mark, not a count: the test sends 0 bytes and fills in the client's
        // address, which the words then name.
        QTest::newRow("an answer for a client that is known")
            << SendVerdict::ClientGone << SendOrigin::Answer << -1
            << "answer not sent: the client it was for (127.0.0.1:40112) has gone";
    }

    void a_report_reads()
    {
        QFETCH(SendVerdict, verdict);
        QFETCH(SendOrigin, origin);
        QFETCH(int, sent);
        QFETCH(QString, words);
        SendReport report;
        report.verdict = verdict;
        report.origin = origin;
        report.size = 12;
        // A Sent verdict takes the full 12; the others take the row's count, with -1 raised to 0.
        report.sent = verdict == SendVerdict::Sent ? 12 : qMax(sent, 0);
        if (sent < 0)
            report.meant_for = tessary::PeerAddress{"127.0.0.1", 40112};
        QCOMPARE(tandrel::report_words(report), words);
        // The sentence differs only in its first letter, "Sent 12 bytes" for "sent 12 bytes". This
        // changes the fetched copy, so it must follow the comparison above.
        words[0] = words[0].toUpper();
        QCOMPARE(tandrel::report_sentence(report), words);
    }
};

QTEST_APPLESS_MAIN(TestVerdictWords)
#include "tst_verdictwords.moc"
