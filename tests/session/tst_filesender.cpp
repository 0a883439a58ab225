// FileSender through a session against a device on 127.0.0.1: what it sends of a file, line by
// line or as it is, what it refuses, and how its status tells where it stands.

#include "sessionflow.h"

#include "session/filesender.h"
#include "session/session.h"

#include <QTemporaryDir>
#include <QtTest>

using loopback::RawListener;
using loopback::RawPeer;
using sessionflow::open;
using sessionflow::receive;
using sessionflow::wait_for;
using tandrel::FileSender;
using tandrel::FileSendRequest;
using tandrel::Session;

class TestFileSender : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString write_file(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return file.fileName();
    }

    // A session connected as a TCP client to a device of the test, with this line ending.
    struct Connected {
        RawListener listener;
        std::unique_ptr<Session> session = std::make_unique<Session>();
        std::unique_ptr<RawPeer> device;
    };

    std::unique_ptr<Connected> connected(const QString &eol)
    {
        auto made = std::make_unique<Connected>();
        if (!open(*made->session, sessionflow::tcp_client(made->listener.port(), eol)))
            return nullptr;
        made->device = made->listener.accept();
        return made->device ? std::move(made) : nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Line by line: each line without its line end, then the session's ending; the status
    // counts the file's bytes, their line ends included.
    void lines_data()
    {
        QTest::addColumn<QString>("eol");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("lf to crlf") << "\r\n" << QByteArray("a\nbc\n") << QByteArray("a\r\nbc\r\n");
        QTest::newRow("crlf to lf") << "\n" << QByteArray("a\r\nbc\r\n") << QByteArray("a\nbc\n");
        QTest::newRow("last line unended") << "\r" << QByteArray("a\nb") << QByteArray("a\rb\r");
        QTest::newRow("mixed") << "\n" << QByteArray("1\r\n2\n3\r\n") << QByteArray("1\n2\n3\n");
        QTest::newRow("empty lines") << "\r" << QByteArray("\n\n") << QByteArray("\r\r");
        QTest::newRow("NUL and high bytes")
            << "\n"
            << QByteArray("\x00\xff\n", 3) << QByteArray("\x00\xff\n", 3);
        QTest::newRow("empty file") << "\n" << QByteArray() << QByteArray();
    }

    void lines()
    {
        QFETCH(QString, eol);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        auto link = connected(eol);
        QVERIFY(link);
        FileSender sender(*link->session);
        QSignalSpy changes(&sender, &FileSender::changed);
        FileSendRequest request;
        request.path = write_file(QStringLiteral("lines.txt"), content);
        request.form = FileSendRequest::Form::Lines;
        QString why;
        QVERIFY2(sender.start(request, &why), qPrintable(why));
        QVERIFY(wait_for([&] { return !sender.status().running; }));
        QVERIFY(sender.status().completed);
        QCOMPARE(sender.status().size, qint64(content.size()));
        QCOMPARE(sender.status().done, qint64(content.size()));
        QCOMPARE(receive(*link->device, int(expected.size()), 2000), expected);
        QVERIFY(link->device->recv_exactly(1, 50).isEmpty());
        QVERIFY(changes.count() >= 2); // started, ended
    }

    // A line longer than MAX_LINE_BYTES is not cut into pieces each with an ending: the send
    // stops there and says why; the lines before it went.
    void a_line_too_long_stops_the_send()
    {
        auto link = connected(QStringLiteral("\n"));
        QVERIFY(link);
        FileSender sender(*link->session);
        FileSendRequest request;
        request.path =
            write_file(QStringLiteral("long.txt"),
                       "first\n" + QByteArray(FileSender::MAX_LINE_BYTES + 1, 'x') + "\nlast\n");
        request.form = FileSendRequest::Form::Lines;
        QVERIFY(sender.start(request, nullptr));
        QVERIFY(wait_for([&] { return !sender.status().running; }));
        QVERIFY(!sender.status().completed);
        QVERIFY2(sender.status().error.contains(QStringLiteral("line 2 is longer than")),
                 qPrintable(sender.status().error));
        QCOMPARE(receive(*link->device, 6, 2000), QByteArray("first\n"));
        QVERIFY(link->device->recv_exactly(1, 100).isEmpty());
    }

    // Refused at once, with why: not connected, a folder, a file that is not there, a file
    // already on its way.
    void refusals()
    {
        Session idle;
        FileSender not_connected(idle);
        FileSendRequest request;
        request.path = write_file(QStringLiteral("any.bin"), "x");
        QString why;
        QVERIFY(!not_connected.start(request, &why));
        QCOMPARE(why, QStringLiteral("not connected"));

        auto link = connected(QStringLiteral("\n"));
        QVERIFY(link);
        FileSender sender(*link->session);
        request.path = dir.path();
        QVERIFY(!sender.start(request, &why));
        QCOMPARE(why, QStringLiteral("not a regular file"));
        request.path = dir.filePath(QStringLiteral("not-there"));
        QVERIFY(!sender.start(request, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!sender.status().running);

        request.path = write_file(QStringLiteral("big.bin"), QByteArray(8 * 1024 * 1024, 'b'));
        QVERIFY(sender.start(request, &why));
        QVERIFY(!sender.start(request, &why));
        QCOMPARE(why, QStringLiteral("a file is already being sent"));
        sender.cancel();
        QVERIFY(!sender.status().running);
        QVERIFY(sender.status().cancelled);
        receive(*link->device, 8 * 1024 * 1024, 300); // what went, so that the close is orderly
    }
};

QTEST_GUILESS_MAIN(TestFileSender)
#include "tst_filesender.moc"
