// A short soak: connection cycles in all four modes against loopback peers, every byte each
// way checked, and the process's descriptors, threads and memory compared before and after.
// The long run is the soak program (build/bench/soak --cycles 1000).
//
// TANDREL_SOAK_CYCLES sets the number of cycles per mode (default 15).

#include "loopback.h"
#include "soak.h"

#include <QtTest>

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif

class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void cycles_leave_nothing_behind();
};

void TestSoak::cycles_leave_nothing_behind()
{
    const int cycles = qEnvironmentVariableIsSet("TANDREL_SOAK_CYCLES")
        ? qEnvironmentVariableIntValue("TANDREL_SOAK_CYCLES")
        : 15;
    QVERIFY(cycles >= 4);

    soak::Report report;
    loopback::StdoutCapture capture;
    // A short time-out keeps each cycle quick; the engine's waits scale with it.
    report = soak::run(cycles, 0.01);
    capture.restore();

    QVERIFY2(report.faults.isEmpty(), qPrintable(report.faults.join('\n')));
    QCOMPARE(int(report.per_mode.size()), 4);
    for (const auto &[mode, totals] : report.per_mode) {
        const int chunk_bytes =
            mode.startsWith(QLatin1Char('u')) ? soak::UDP_CHUNK_BYTES : soak::TCP_CHUNK_BYTES;
        const qint64 want = qint64(cycles) * soak::CHUNKS * chunk_bytes;
        QCOMPARE(totals.cycles, cycles);
        QCOMPARE(totals.bytes_to_peer, want);
        QCOMPARE(totals.bytes_from_peer, want);
    }

    // No connection reported a failure. (Whether each finished text is delivered inside the
    // two short time-outs of the end depends on scheduling, so they are not counted.)
    const QString output = QString::fromStdString(capture.text());
    QVERIFY2(!output.contains(QStringLiteral("Error")), qPrintable(output.left(2000)));
    QVERIFY2(!output.contains(QStringLiteral("on_failed")), qPrintable(output.left(2000)));

    QCOMPARE(report.after.descriptors, report.before.descriptors);
    QCOMPARE(report.after.threads, report.before.threads);
#ifdef SOAK_ASAN
    // The sanitizer's quarantine keeps freed memory resident on purpose; its leak check
    // stands in for this one.
    qInfo("RSS: %ld KiB after a quarter, %ld KiB at the end (not bounded under ASan)",
          report.quarter.rss_kib, report.after.rss_kib);
#else
    // Generous: a leak of a few KiB per connection would still show over longer runs; this
    // catches growth of whole buffers per cycle.
    const long growth = report.after.rss_kib - report.quarter.rss_kib;
    QVERIFY2(growth < 4096, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(growth)));
#endif
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
