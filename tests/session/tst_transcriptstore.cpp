// What Save writes from: entries kept in files and read back whole, in order, a snapshot
// unaffected by what comes after it, and the oldest entries dropped (and counted) a segment
// at a time.

#include "session/transcriptstore.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

using tandrel::Direction;
using tandrel::TranscriptEntries;
using tandrel::TranscriptEntry;
using tandrel::TranscriptStore;

namespace {

TranscriptEntry make(int i, int size = 10)
{
    TranscriptEntry entry;
    entry.time_ms = 1700000000000LL + i;
    entry.direction = i % 3 == 0 ? Direction::Sent : Direction::Received;
    entry.origin = i % 3 == 0 ? tandrel::SendOrigin::Answer : tandrel::SendOrigin::Operator;
    entry.continues = i % 5 == 4;
    if (i % 4 == 1)
        entry.peer = tessary::PeerAddress{"10.0.0." + std::to_string(i % 200), 1000 + i};
    entry.bytes = QByteArray::number(i).rightJustified(size, '.');
    if (i % 7 == 2)
        entry.bytes += "\xFF\x00\r\n"; // not UTF-8
    if (i % 6 == 5) {                  // lines of a stream, each with its own time
        entry.line_starts = {{1, entry.time_ms + 10},
                             {int(entry.bytes.size()) - 1, entry.time_ms + 20}};
    }
    return entry;
}

QList<TranscriptEntry> read_all(const TranscriptStore::Snapshot &snapshot)
{
    QList<TranscriptEntry> entries;
    const bool read = snapshot.read([&](const TranscriptEntry &entry) {
        entries << entry;
        return true;
    });
    return read ? entries : QList<TranscriptEntry>{};
}

bool same(const TranscriptEntry &a, const TranscriptEntry &b)
{
    const bool same_peer = bool(a.peer) == bool(b.peer) && (!a.peer || *a.peer == *b.peer);
    const auto same_start = [](const tessary::LineStart &x, const tessary::LineStart &y) {
        return x.offset == y.offset && x.time_ms == y.time_ms;
    };
    const bool same_lines = std::equal(a.line_starts.begin(), a.line_starts.end(),
                                       b.line_starts.begin(), b.line_starts.end(), same_start);
    return a.time_ms == b.time_ms && a.direction == b.direction && a.bytes == b.bytes
        && a.continues == b.continues && a.origin == b.origin && same_peer && same_lines;
}

} // namespace

class TestTranscriptStore : public QObject {
    Q_OBJECT

private slots:
    void keeps_every_entry_in_order()
    {
        TranscriptStore store;
        TranscriptEntries entries;
        for (int i = 0; i < 200; ++i)
            entries << make(i, i * 13 % 3000);
        store.append(entries.mid(0, 50));
        store.append(entries.mid(50));
        const auto snapshot = store.snapshot();
        const QList<TranscriptEntry> back = read_all(*snapshot);
        QCOMPARE(back.size(), entries.size());
        for (int i = 0; i < back.size(); ++i) {
            QVERIFY2(same(back[i], entries[i]), qPrintable(QString::number(i)));
            QCOMPARE(bool(back[i].text), i % 7 != 2); // text again where the bytes are UTF-8
        }
        QCOMPARE(snapshot->dropped_bytes, 0);
        QVERIFY(store.failed().isEmpty());
    }

    void a_snapshot_stays_as_taken()
    {
        TranscriptStore store;
        store.append({make(1), make(2)});
        const auto snapshot = store.snapshot();
        store.append({make(3)});
        QCOMPARE(read_all(*snapshot).size(), 2);
        QCOMPARE(read_all(*store.snapshot()).size(), 3);
        store.clear();
        QCOMPARE(read_all(*snapshot).size(), 2); // its files stay while it lives
        QCOMPARE(read_all(*store.snapshot()).size(), 0);
    }

    // With segments of 1 KiB: the newest segment and the one before it are kept whole.
    void drops_the_oldest_a_segment_at_a_time()
    {
        TranscriptStore store(1024);
        qint64 appended = 0;
        for (int i = 0; i < 1000; ++i) {
            const TranscriptEntry entry = make(i, 100);
            appended += entry.bytes.size();
            store.append({entry});
        }
        const auto snapshot = store.snapshot();
        const QList<TranscriptEntry> kept = read_all(*snapshot);
        QVERIFY(kept.size() >= 10); // at least a segment's worth
        QVERIFY(kept.size() < 40);  // two segments at most
        qint64 kept_bytes = 0;
        for (const TranscriptEntry &entry : kept)
            kept_bytes += entry.bytes.size();
        QCOMPARE(snapshot->dropped_bytes + kept_bytes, appended);
        QVERIFY(same(kept.last(), make(999, 100)));
        for (int i = 1; i < kept.size(); ++i)
            QCOMPARE(kept[i].time_ms, kept[i - 1].time_ms + 1);
    }

    void keeps_what_it_promises_in_the_devices_bytes_data()
    {
        QTest::addColumn<int>("line_bytes");
        QTest::newRow("10-byte lines") << 10;
        QTest::newRow("2-byte lines") << 2;
        QTest::newRow("no lines of their own (datagrams)") << 0;
    }

    // However short the device's lines (each has a time of its own to keep), what is kept is
    // at least a segment's worth of the device's bytes, not of the store's own.
    void keeps_what_it_promises_in_the_devices_bytes()
    {
        QFETCH(int, line_bytes);
        constexpr qint64 SEGMENT = 256 * 1024;
        TranscriptStore store(SEGMENT);
        qint64 appended = 0;
        for (int i = 0; i < 40; ++i) {
            TranscriptEntry entry;
            entry.time_ms = 1700000000000LL + i * 100;
            entry.bytes = QByteArray(64 * 1024, 'x');
            for (int at = line_bytes; line_bytes > 0 && at < entry.bytes.size(); at += line_bytes) {
                entry.bytes[at - 1] = '\n';
                entry.line_starts.append({at, entry.time_ms + at / 1000});
            }
            appended += entry.bytes.size();
            store.append({entry});
        }
        const auto snapshot = store.snapshot();
        const QList<TranscriptEntry> kept = read_all(*snapshot);
        qint64 kept_bytes = 0;
        for (const TranscriptEntry &entry : kept)
            kept_bytes += entry.bytes.size();
        QVERIFY2(kept_bytes >= SEGMENT, qPrintable(QString::number(kept_bytes)));
        QCOMPARE(snapshot->dropped_bytes + kept_bytes, appended);
        QCOMPARE(kept.last().line_starts.size(), line_bytes > 0 ? (64 * 1024 - 1) / line_bytes : 0);
    }

    void a_full_folder_stops_keeping_and_keeps_what_it_had_data()
    {
        QTest::addColumn<bool>("batched");
        QTest::newRow("an entry at a time") << false;
        QTest::newRow("many at once (a fast device's batch)") << true;
    }

    // The temporary files' folder fills (here: a file size limit, which fails a write the same
    // way): keeping stops at once and says why; everything kept before stays readable, intact,
    // and what was not kept is counted, with when that began. Of a batch that does not fit
    // whole, what fits is kept.
    void a_full_folder_stops_keeping_and_keeps_what_it_had()
    {
        QFETCH(bool, batched);
        constexpr rlim_t LIMIT = 100 * 1024;
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = LIMIT;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        TranscriptStore store;
        TranscriptEntries appended;
        for (int i = 0; i < 60 && store.failed().isEmpty(); ++i) {
            const TranscriptEntry entry = make(i, 3000);
            appended << entry;
            if (!batched)
                store.append({entry});
        }
        if (batched)
            store.append(appended);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
        QVERIFY(!store.failed().isEmpty());
        store.append({make(100, 500)}); // after the failure: counted, not kept
        const auto snapshot = store.snapshot();
        QList<TranscriptEntry> kept;
        QVERIFY(snapshot->read([&](const TranscriptEntry &entry) {
            kept << entry;
            return true;
        }));
        QVERIFY(kept.size() > 10);
        QVERIFY(kept.size() < appended.size());
        for (int i = 0; i < kept.size(); ++i)
            QVERIFY2(same(kept[i], appended[i]), qPrintable(QString::number(i)));
        qint64 unkept = make(100, 500).bytes.size();
        for (int i = kept.size(); i < appended.size(); ++i)
            unkept += appended[i].bytes.size();
        QCOMPARE(snapshot->unkept_bytes, unkept);
        QCOMPARE(snapshot->unkept_since_ms, std::optional(appended[kept.size()].time_ms));
        QCOMPARE(snapshot->failure, store.failed());
    }
};

QTEST_APPLESS_MAIN(TestTranscriptStore)
#include "tst_transcriptstore.moc"
