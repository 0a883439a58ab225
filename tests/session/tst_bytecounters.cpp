// The byte counts since Connect and the datagrams lost: what adds to them, reset, and their
// status-bar text.

#include "session/bytecounters.h"

#include <QtTest>

using tandrel::ByteCounters;

// Runs short scripts of steps against a ByteCounters and compares the text it gives at the end. A
// data row pairs a step list with the whole expected text; counts() starts from a new object,
// turns the steps into calls in order and reads the text once, after the last step.
class TestByteCounters : public QObject {
    Q_OBJECT

private slots:
    // Steps: "r<n>" adds n received bytes, "s<n>" adds n sent bytes, "l<n>" n lost datagrams,
    // "reset" starts again.
    void counts_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("text");
        QTest::newRow("fresh") << QStringList{}
                               << QString::fromUtf8("Received 0 B \xC2\xB7 Sent 0 B");
        QTest::newRow("both sides add up")
            << QStringList{"r8", "s3", "r1016", "s0"}
            << QString::fromUtf8("Received 1024 B \xC2\xB7 Sent 3 B");
        // A count of -1 leaves the total alone rather than taking one off, so 5 sent stays 5.
        QTest::newRow("failed sends add nothing")
            << QStringList{"s5", "s-1", "r-1"}
            << QString::fromUtf8("Received 0 B \xC2\xB7 Sent 5 B");
        QTest::newRow("reset at Connect") << QStringList{"r7", "s7", "reset", "r2"}
                                          << QString::fromUtf8("Received 2 B \xC2\xB7 Sent 0 B");
        // 0 and -1 add nothing, so the total is 3 + 4 = 7.
        QTest::newRow("lost datagrams are told once there are any")
            << QStringList{"r5", "l0", "l-1", "l3", "l4"}
            << QString::fromUtf8("Received 5 B \xC2\xB7 Sent 0 B \xC2\xB7 Lost 7 datagrams");
        QTest::newRow("lost datagrams start again at Connect")
            << QStringList{"l3", "reset"} << QString::fromUtf8("Received 0 B \xC2\xB7 Sent 0 B");
        // 4294967295 is the largest unsigned 32-bit value; twice that is 8589934590, which needs a
        // 64-bit total.
        QTest::newRow("beyond 32 bits")
            << QStringList{"r4294967295", "r4294967295", "s4294967296"}
            << QString::fromUtf8("Received 8589934590 B \xC2\xB7 Sent 4294967296 B");
    }

    void counts()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, text);
        ByteCounters counters;
        for (const QString &step : steps) {
            // "reset" also starts with r, so it is matched before the prefix test; there "eset"
            // would parse as 0 and nothing would be reset.
            if (step == "reset")
                counters.reset();
            else if (step.startsWith('r'))
                counters.add_received(step.mid(1).toLongLong());
            else if (step.startsWith('l'))
                counters.add_lost_datagrams(step.mid(1).toLongLong());
            else
                counters.add_sent(step.mid(1).toLongLong());
        }
        QCOMPARE(counters.text(), text);
    }
};

QTEST_APPLESS_MAIN(TestByteCounters)
#include "tst_bytecounters.moc"
