// The read poller: chunks decoded one by one, undecodable chunks dropped with a line,
// raw mode, the count of bytes taken, the stop flag, shared ownership of the device.

#include "loopback.h"
#include "session/read_device.h"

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

// Records both signals in the order they arrive, each as "text ..." or "raw ...".
class BothCollector : public QObject {
public:
    explicit BothCollector(DeviceReadProcess &poller)
    {
        connect(&poller, DeviceReadProcess::get_signal(), this,
                [this](const QString &text) { seen << "text " + text.toUtf8(); });
        connect(&poller, DeviceReadProcess::get_raw_signal(), this,
                [this](const QByteArray &bytes) { seen << "raw " + bytes; });
    }
    QList<QByteArray> seen;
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
        QTest::addColumn<QList<qint64>>("dropped");
        QTest::newRow("split two-byte character")
            << QList<QByteArray>{QByteArray(1023, 'a') + "\xC3", "\xA9xyz", "ok"}
            << QStringList{"ok"} << 2 << QList<qint64>{1024, 4};
        QTest::newRow("byte 255") << QList<QByteArray>{"good\xFFtext", "after"}
                                  << QStringList{"after"} << 1 << QList<qint64>{9};
        QTest::newRow("all valid")
            << QList<QByteArray>{"x", "y"} << QStringList{"x", "y"} << 0 << QList<qint64>{};
    }

    void drops_undecodable_chunks()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, emitted);
        QFETCH(int, errorLines);
        QFETCH(QList<qint64>, dropped);
        loopback::StdoutCapture out;
        auto device =
            std::make_shared<FakeDevice>(std::deque<QByteArray>(chunks.begin(), chunks.end()));
        DeviceReadProcess poller(device);
        Collector spy(poller);
        // Each drop also tells its size, so that a counter of received bytes misses none.
        QList<qint64> dropped_sizes;
        connect(&poller, DeviceReadProcess::get_dropped_signal(), this,
                [&](qint64 size) { dropped_sizes << size; });
        poller.start();
        // Every chunk has been taken once the device has been asked once more than it holds.
        QTRY_VERIFY(device->reads.load() > chunks.size());
        poller.close();
        QTRY_VERIFY(poller.isFinished());
        QTRY_COMPARE(spy.texts, emitted);
        QCOMPARE(count_lines_starting(out.text(), "Error: "), errorLines);
        QTRY_COMPARE(dropped_sizes, dropped);
    }

    // Raw mode may be switched either way while the poller runs: each chunk goes out whole
    // through the signal of the mode in force when it was taken, in order, and the decoding
    // path with its error line is untouched whenever raw mode is off.
    void raw_mode_carries_every_byte_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<bool>>("raw");
        QTest::addColumn<QList<QByteArray>>("seen");
        QTest::addColumn<int>("errorLines");
        QTest::newRow("raw throughout")
            << QList<QByteArray>{QByteArray("\x00\x01\xFE\xFF", 4), "AB\r\n", "\xC3", "\xA9"}
            << QList<bool>{true, true, true, true}
            << QList<QByteArray>{QByteArray("raw \x00\x01\xFE\xFF", 8), "raw AB\r\n", "raw \xC3",
                                 "raw \xA9"}
            << 0;
        QTest::newRow("switched on mid-stream")
            << QList<QByteArray>{"text", "\xFF\xFE", "\xC3", "ok"}
            << QList<bool>{false, true, true, false}
            << QList<QByteArray>{"text text", "raw \xFF\xFE", "raw \xC3", "text ok"} << 0;
        QTest::newRow("switched off mid-stream")
            << QList<QByteArray>{"\xFF", "\xFF", "fine"} << QList<bool>{true, false, false}
            << QList<QByteArray>{"raw \xFF", "text fine"} << 1;
    }

    void raw_mode_carries_every_byte()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<bool>, raw);
        QFETCH(QList<QByteArray>, seen);
        QFETCH(int, errorLines);
        loopback::StdoutCapture out;
        auto device = std::make_shared<FakeDevice>();
        DeviceReadProcess poller(device);
        BothCollector spy(poller);
        poller.start();
        quint64 total = 0;
        for (int i = 0; i < chunks.size(); ++i) {
            poller.set_raw(raw.at(i));
            QCOMPARE(poller.is_raw(), raw.at(i));
            device->push(chunks.at(i));
            total += chunks.at(i).size();
            // Two reads begun after the push: the chunk has been taken and sent on.
            const int before = device->reads.load();
            QTRY_VERIFY(device->reads.load() > before + 1);
        }
        poller.close();
        QVERIFY(poller.wait(5000));
        QTRY_COMPARE(spy.seen, seen);
        QCOMPARE(poller.received_bytes(), total);
        QCOMPARE(count_lines_starting(out.text(), "Error: "), errorLines);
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
#include "tst_read_device.moc"
