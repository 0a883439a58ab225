// A capture of a session's conversation, against a device on 127.0.0.1: both directions in
// order, every byte, each run in a file marked; a file that cannot be written stops the capture
// with the platform's reason, and nothing else is lost; a pipe nobody reads never blocks.

#include "rawpeer.h"
#include "sessionflow.h"

#include "session/capturefile.h"
#include "session/capturerecorder.h"
#include "session/session.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

using loopback::RawListener;
using loopback::RawPeer;
using tandrel::CaptureRecorder;
using tandrel::Direction;
using tandrel::Session;

// Runs a CaptureRecorder on a live session over a loopback TCP connection and compares the file
// with what the session itself recorded. init() makes a new session and recorder for a test;
// open_session() connects them to a raw peer that the test drives by hand. Data arrives through
// the event loop, so tests wait for it with the QTRY macros before they stop the capture or look
// at its result. cleanup() closes the session before the objects are destroyed.
class TestCaptureRecorder : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of the class, unlike the members below, so the tests use different file
    // names.
    QTemporaryDir dir;
    std::unique_ptr<sessionflow::RecordedSession> recorded;
    // Borrowed from recorded, which owns the session; invalid once recorded is reset.
    Session *session = nullptr;
    std::unique_ptr<CaptureRecorder> capture;
    std::unique_ptr<RawPeer> peer;

    void open_session(RawListener &listener)
    {
        QVERIFY(sessionflow::open(*session, sessionflow::tcp_client(listener.port(), "\r\n")));
        peer = listener.accept();
        QVERIFY(peer);
    }

private slots:
    void init()
    {
        recorded = std::make_unique<sessionflow::RecordedSession>();
        session = recorded->session.get();
        capture = std::make_unique<CaptureRecorder>(*session);
    }

    void cleanup()
    {
        session->close();
        // Runs the event loop until the close has finished, before the objects that take part in
        // it are destroyed.
        QTRY_COMPARE(session->state(), Session::State::Closed);
        // The recorder was built on a reference to the session, so it goes before recorded, which
        // owns that session.
        capture.reset();
        recorded.reset();
        peer.reset();
    }

    void captures_both_directions()
    {
        const QString path = dir.filePath(QStringLiteral("capture.log"));
        RawListener listener;
        open_session(listener);
        QString error;
        QVERIFY2(capture->start(path, &error), qPrintable(error));
        session->send_text(QStringLiteral("PING"));
        // The session adds the line end it was opened with: four letters, CR and LF make 6 bytes.
        QCOMPARE(peer->recv_exactly(6), QByteArray("PING\r\n"));
        peer->send(QByteArray("PONG\x00\xFF\r\n", 8));
        // Waits until the session has delivered all 8 bytes; stopping earlier could leave the
        // second entry out of the file.
        QTRY_COMPARE(recorded->bytes(Direction::Received).size(), 8);
        capture->stop();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE(capture->status().bytes, content.size()); // the file's size
        const tandrel::CaptureReading reading = tandrel::read_capture(content);
        QCOMPARE(reading.error, QString());
        QCOMPARE(reading.entries.size(), 2);
        QCOMPARE(reading.entries[0].direction, Direction::Sent);
        QCOMPARE(reading.entries[0].bytes, QByteArray("PING\r\n"));
        QCOMPARE(reading.entries[1].bytes, QByteArray("PONG\x00\xFF\r\n", 8));
        // The capture uses the transcript's own time rather than the moment of writing.
        QCOMPARE(reading.entries[1].time_ms, recorded->transcript[1].time_ms);
    }

    // A file added to says where each capture starts; the size shown is the file's.
    void marks_each_run_in_a_file_added_to()
    {
        const QString path = dir.filePath(QStringLiteral("runs.log"));
        RawListener listener;
        open_session(listener);
        for (int run = 0; run < 2; ++run) {
            QVERIFY(capture->start(path));
            session->send_text(QStringLiteral("run %1").arg(run));
            // A sent text ends in one line feed, so the count reaches run + 1 when this run's text
            // is recorded.
            QTRY_COMPARE(recorded->bytes(Direction::Sent).count('\n'), run + 1);
            // Compared while the capture still runs, so what is counted must already be in the
            // file; in the second run it includes the first run's bytes.
            QCOMPARE(capture->status().bytes, QFileInfo(path).size());
            capture->stop();
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        int starts = 0;
        for (const QByteArray &line : lines)
            starts += line.startsWith("# started ") ? 1 : 0;
        QCOMPARE(starts, 2);
        // Joining restores the content as it was. The start marks are comments to the reader,
        // which leaves the two sent texts.
        QCOMPARE(tandrel::read_capture(lines.join('\n')).entries.size(), 2);
    }

    // Files that cannot be captured to: refused at once with the reason, never waited on.
    void refuses_what_it_cannot_write_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such folder") << "no/such/dir/c.log"
                                        << "No such file or directory";
        QTest::newRow("a folder") << "."
                                  << "Is a directory";
        // Opening a pipe for writing normally waits for a reader, so this row would hang if
        // start() did that.
        QTest::newRow("a pipe nobody reads") << "fifo"
                                             << "no program reads from that pipe";
    }

    void refuses_what_it_cannot_write()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const QString full = dir.filePath(path);
        // The pipe is made for its own row; the other two paths need no preparation.
        if (path == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(full).constData(), 0600), 0);
        QString error;
        QVERIFY(!capture->start(full, &error));
        QCOMPARE(error, reason);
        QVERIFY(!capture->status().running);
    }

    // A write that fails stops the capture with the platform's reason; the session goes on.
    void a_failed_write_stops_it_with_the_reason()
    {
        RawListener listener;
        open_session(listener);
        QString error;
        // On Linux this device can be opened, but writes to it fail for lack of space. start()
        // therefore succeeds, and the failure is seen later in status().
        QVERIFY2(capture->start(QStringLiteral("/dev/full"), &error), qPrintable(error));
        peer->send("more");
        QTRY_VERIFY(!capture->status().running);
        QCOMPARE(capture->status().failure, QStringLiteral("No space left on device"));
        // The received bytes still reach the transcript, although the capture could not store
        // them.
        QCOMPARE(recorded->bytes(Direction::Received), QByteArray("more"));
        QCOMPARE(session->state(), Session::State::Connected);
    }
};

// Provides the application object whose event loop the session and the QTRY macros need, without a
// GUI.
QTEST_GUILESS_MAIN(TestCaptureRecorder)
#include "tst_capturerecorder.moc"
