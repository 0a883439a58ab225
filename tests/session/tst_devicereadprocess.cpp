// The read side: a device that tells when bytes wait is read on that word (whole pieces with
// their time and sender, at most two batches on their way to a receiver that falls behind, no
// wake-ups while idle); any other device is polled, chunks decoded one by one, undecodable ones
// left out of the text with a line. The stop flag, shared ownership of the device.

#include "loopback.h"
#include "session/devicereadprocess.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <deque>
#include <mutex>

using tandrel::DeviceReadProcess;

namespace {

// Hands out queued chunks one per read(), then empty results, or a fixed answer forever.
class FakeDevice final : public tessary::Device {
public:
    explicit FakeDevice(std::deque<QByteArray> chunks = {}, QByteArray always = {})
        : chunks_(std::move(chunks)),
          always_(std::move(always))
    {
    }
    QByteArray read() override
    {
        ++reads;
        std::lock_guard<std::mutex> lock(mutex_);
        if (chunks_.empty())
            return always_;
        QByteArray next = chunks_.front();
        chunks_.pop_front();
        return next;
    }
    void push(const QByteArray &chunk)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunks_.push_back(chunk);
    }
    std::atomic<int> reads{0};

private:
    std::mutex mutex_;
    std::deque<QByteArray> chunks_;
    QByteArray always_;
};

// Collects the poller's texts on this thread, through queued delivery as the window gets
// them (a signal spy would record on the poller's thread, racing with the test's reads).
class Collector : public QObject {
public:
    explicit Collector(DeviceReadProcess &poller)
    {
        connect(&poller, DeviceReadProcess::get_signal(), this,
                [this](const QString &text) { texts << text; });
    }
    int count() const { return texts.size(); }
    QStringList texts;
};

// A device whose received pieces wait in a queue, as a connection's do.
class QueueDevice final : public tessary::Device {
public:
    QByteArray read() override { return queue->take(1024); }
    std::shared_ptr<tessary::ByteFifo> received_queue() override { return queue; }
    const std::shared_ptr<tessary::ByteFifo> queue = std::make_shared<tessary::ByteFifo>();
};

// Collects the entries handed over, on this thread; says each batch was dealt with only when
// told to (a receiver that falls behind does not).
class EntriesCollector : public QObject {
public:
    explicit EntriesCollector(DeviceReadProcess &poller, bool keeps_up = true)
        : keeps_up(keeps_up),
          poller_(poller)
    {
        connect(&poller, DeviceReadProcess::get_entries_signal(), this,
                [this](const tandrel::TranscriptEntries &entries) {
                    batches << entries;
                    if (this->keeps_up)
                        poller_.entries_taken();
                });
    }
    tandrel::TranscriptEntries all() const
    {
        tandrel::TranscriptEntries entries;
        for (const auto &batch : batches)
            entries += batch;
        return entries;
    }
    QList<tandrel::TranscriptEntries> batches;
    bool keeps_up;

private:
    DeviceReadProcess &poller_;
};

int count_lines_starting(const std::string &text, const std::string &prefix)
{
    int n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        if (line.rfind(prefix, 0) == 0)
            ++n;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return n;
}

} // namespace

class TestReadDevice : public QObject {
    Q_OBJECT

private slots:
    void decodes_chunks_in_order()
    {
        auto device = std::make_shared<FakeDevice>(std::deque<QByteArray>{"abc",
                                                                          {},
                                                                          "d\xC3\xA9"
                                                                          "f",
                                                                          "\n"});
        DeviceReadProcess poller(device);
        Collector spy(poller);
        poller.start();
        QTRY_COMPARE(spy.count(), 3);
        QCOMPARE(spy.texts,
                 (QStringList{"abc",
                              QString::fromUtf8("d\xC3\xA9"
                                                "f"),
                              "\n"}));
        poller.close();
    }

    // Each chunk is decoded alone: a character split between two chunks loses both, and a
    // byte that is never UTF-8 loses the valid text around it. Each drop writes one line.
    void drops_undecodable_chunks_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("emitted");
        QTest::addColumn<int>("errorLines");
        QTest::newRow("split two-byte character")
            << QList<QByteArray>{QByteArray(1023, 'a') + "\xC3", "\xA9xyz", "ok"}
            << QStringList{"ok"} << 2;
        QTest::newRow("byte 255") << QList<QByteArray>{"good\xFFtext", "after"}
                                  << QStringList{"after"} << 1;
        QTest::newRow("all valid") << QList<QByteArray>{"x", "y"} << QStringList{"x", "y"} << 0;
    }

    void drops_undecodable_chunks()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, emitted);
        QFETCH(int, errorLines);
        loopback::StdoutCapture out;
        auto device =
            std::make_shared<FakeDevice>(std::deque<QByteArray>(chunks.begin(), chunks.end()));
        DeviceReadProcess poller(device);
        Collector spy(poller);
        // Every chunk still goes out as an entry, its bytes whole, text or not.
        EntriesCollector entries(poller);
        poller.start();
        // Every chunk has been taken once the device has been asked once more than it holds.
        QTRY_VERIFY(device->reads.load() > chunks.size());
        poller.close();
        QTRY_VERIFY(poller.isFinished());
        QTRY_COMPARE(spy.texts, emitted);
        QCOMPARE(count_lines_starting(out.text(), "Error: "), errorLines);
        QTRY_COMPARE(entries.all().size(), chunks.size());
        for (int i = 0; i < chunks.size(); ++i) {
            QCOMPARE(entries.all()[i].bytes, chunks[i]);
            QCOMPARE(bool(entries.all()[i].text), emitted.contains(QString::fromUtf8(chunks[i])));
        }
    }

    // Pieces come whole, however long, with their time, their lines' times, sender,
    // continuation and the datagrams lost before them, decoded where they are UTF-8; an empty
    // datagram too.
    void reads_pieces_when_told()
    {
        auto device = std::make_shared<QueueDevice>();
        DeviceReadProcess poller(device);
        EntriesCollector collector(poller);
        Collector texts(poller);
        poller.start();
        const QByteArray long_text = QByteArray(3000, 'a') + "\xC3\xA9";
        device->queue->put(
            {{long_text, 1000, std::nullopt, false, {{1000, 1005}, {2000, 1009}}, 0},
             {QByteArray("\xFF\x00", 2), 1001, tessary::PeerAddress{"10.0.0.1", 7}, false, {}, 4},
             {"tail", 1002, std::nullopt, true, {}, 0},
             {QByteArray(), 1003, tessary::PeerAddress{"10.0.0.1", 7}, false, {}, 0}});
        QTRY_COMPARE(collector.all().size(), 4);
        const tandrel::TranscriptEntries got = collector.all();
        QCOMPARE(got[0].bytes, long_text);
        QCOMPARE(got[0].text, std::optional<QString>(QString::fromUtf8(long_text)));
        QCOMPARE(got[0].time_ms, 1000);
        QCOMPARE(got[0].line_starts.size(), 2);
        QCOMPARE(got[0].line_starts[1].offset, 2000);
        QCOMPARE(got[0].line_starts[1].time_ms, 1009);
        QVERIFY(!got[1].text);
        QCOMPARE(got[1].peer->host, std::string("10.0.0.1"));
        QCOMPARE(got[1].dropped_before, 4);
        QVERIFY(got[2].continues);
        QVERIFY(got[3].bytes.isEmpty());
        QCOMPARE(got[3].text, std::optional<QString>(QString()));
        QTRY_COMPARE(texts.texts, (QStringList{QString::fromUtf8(long_text), "tail"}));
        QCOMPARE(poller.received_bytes(), quint64(long_text.size() + 2 + 4));
        poller.close();
    }

    // A receiver that falls behind: two batches reach it, the rest waits in the device until
    // it has dealt with them.
    void a_slow_receiver_holds_bytes_back()
    {
        auto device = std::make_shared<QueueDevice>();
        DeviceReadProcess poller(device);
        EntriesCollector collector(poller, /*keeps_up=*/false);
        poller.start();
        for (int i = 0; i < 6; ++i)
            device->queue->put(QByteArray(int(DeviceReadProcess::MAX_BATCH_BYTES), char('a' + i)));
        QTRY_COMPARE(collector.batches.size(), DeviceReadProcess::MAX_BATCHES_ON_THEIR_WAY);
        QTest::qWait(100);
        QCOMPARE(collector.batches.size(), DeviceReadProcess::MAX_BATCHES_ON_THEIR_WAY);
        QCOMPARE(device->queue->size(), 4 * DeviceReadProcess::MAX_BATCH_BYTES);
        collector.keeps_up = true;
        poller.entries_taken();
        poller.entries_taken();
        QTRY_COMPARE(collector.batches.size(), 6);
        QCOMPARE(collector.batches.last().value(0).bytes.at(0), 'f');
        poller.close();
    }

    // Waiting for bytes costs nothing: the thread sleeps until told.
    void idle_reader_does_not_wake()
    {
        auto device = std::make_shared<QueueDevice>();
        DeviceReadProcess poller(device);
        EntriesCollector collector(poller);
        poller.start();
        device->queue->put("first");
        QTRY_COMPARE(collector.all().size(), 1);
        const long long before = loopback::context_switches("DeviceRead");
        QTest::qWait(1000);
        const long long woke = loopback::context_switches("DeviceRead") - before;
        QVERIFY2(woke < 5, qPrintable(QString::number(woke)));
        device->queue->put("second");
        QTRY_COMPARE(collector.all().size(), 2);
        QElapsedTimer stopping;
        stopping.start();
        poller.close();
        QVERIFY(poller.wait(1000));
        QVERIFY2(stopping.elapsed() < 200, qPrintable(QString::number(stopping.elapsed())));
    }

    void stop_flag_before_start_ends_without_reading()
    {
        auto device = std::make_shared<FakeDevice>(std::deque<QByteArray>{"never"});
        DeviceReadProcess poller(device);
        Collector spy(poller);
        poller.close();
        poller.start();
        QVERIFY(poller.wait(5000));
        QCoreApplication::processEvents();
        QCOMPARE(device->reads.load(), 0);
        QCOMPARE(spy.count(), 0);
    }

    void no_connection_text_is_emitted_once_per_poll()
    {
        auto device = std::make_shared<FakeDevice>(std::deque<QByteArray>{},
                                                   QByteArray("Error: No Connection\r"));
        DeviceReadProcess poller(device);
        Collector spy(poller);
        poller.start();
        QTRY_VERIFY(spy.count() >= 3);
        poller.close();
        QVERIFY(poller.wait(5000));
        QTRY_COMPARE(spy.count(), device->reads.load());
        for (const QString &text : spy.texts)
            QCOMPARE(text, QStringLiteral("Error: No Connection\r"));
    }

    // The owner may let go of the device while the poller still runs; the device lives
    // until the poller is gone, and a chunk emitted just before close still arrives.
    void keeps_the_device_alive_until_it_ends()
    {
        auto device = std::make_shared<FakeDevice>();
        std::weak_ptr<FakeDevice> watch = device;
        auto poller = std::make_unique<DeviceReadProcess>(device);
        Collector spy(*poller);
        poller->start();
        FakeDevice *raw = device.get();
        device.reset();
        QTRY_VERIFY(raw->reads.load() > 2);
        QVERIFY(!watch.expired());
        raw->push("last words");
        const int before = raw->reads.load();
        QTRY_VERIFY(raw->reads.load() > before + 1);
        poller->close();
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.texts.at(0), QStringLiteral("last words"));
        poller.reset();
        QVERIFY(watch.expired());
    }
};

QTEST_GUILESS_MAIN(TestReadDevice)
#include "tst_devicereadprocess.moc"
