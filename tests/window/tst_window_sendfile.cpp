// Send, Send File... as the operator uses it against devices on 127.0.0.1 that check what
// arrives: a file's bytes as they are (on a stream and as datagrams), its lines with the
// Connect's line ending an interval apart, the progress in the status bar and its Cancel, a
// connection that ends on the way, and files that cannot be sent.

#include "loopback.h"
#include "menudriver.h"
#include "modalcloser.h"
#include "modaldriver.h"
#include "rawpeer.h"
#include "windowdriver.h"

#include "session/filesender.h"
#include "tandrel/filedialogs.h"
#include "tandrel/sendfile.h"
#include "tandrel/sendmenu.h"
#include "tandrel/statusview.h"
#include "tandrel/window.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>

using loopback::RawListener;
using loopback::RawPeer;
using menudriver::choose;

namespace {

using namespace windowdriver;

// Bytes of every value, in an order no simple pattern repeats.
QByteArray file_bytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (int at = 0; at < size; ++at)
        bytes[at] = char(at < 256 ? at : int(generator.bounded(256)));
    return bytes;
}

// Fills the Send File dialog with the path and the form, and presses its Send.
ModalDriver::Step send_file_dialog(const QString &path, bool lines = false, int interval_ms = 0)
{
    return [=](QWidget &widget) {
        auto &dialog = static_cast<QDialog &>(widget);
        dialog.findChild<QLineEdit *>(QStringLiteral("file"))->setText(path);
        for (QRadioButton *form : dialog.findChildren<QRadioButton *>())
            if (form->text().startsWith(lines ? QStringLiteral("&Lines")
                                              : QStringLiteral("&Bytes")))
                form->setChecked(true);
        dialog.findChild<QSpinBox *>(QStringLiteral("interval"))->setValue(interval_ms);
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            if (button->text() == QLatin1String("&Send"))
                button->click();
    };
}

// All the device receives until quiet_ms pass without a byte.
QByteArray receive_until_quiet(RawPeer &peer, int quiet_ms)
{
    QByteArray got;
    for (;;) {
        const int before = int(got.size());
        // The condition may be asked once more after it held: what it reads is kept.
        process_until(
            [&] {
                got += peer.recv_exactly(256 * 1024, 1);
                return got.size() > before;
            },
            quiet_ms);
        if (got.size() == before)
            return got;
    }
}

QByteArray receive(RawPeer &peer, int n, int timeout_ms = 15000)
{
    QByteArray got;
    process_until(
        [&] {
            got += peer.recv_exactly(n - int(got.size()), 1);
            return got.size() >= n;
        },
        timeout_ms);
    return got;
}

} // namespace

class TestWindowSendFile : public QObject, private WindowFixture {
    Q_OBJECT

private:
    QString write_file(const QString &name, const QByteArray &bytes)
    {
        const QString path = scratch_path(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    const tandrel::FileSendStatus &sending() { return window->send_file->sender().status(); }

    QToolButton *cancel_in_status_bar()
    {
        for (QToolButton *button : window->statusBar()->findChildren<QToolButton *>())
            if (button->text() == QLatin1String("Cancel") && button->isVisible())
                return button;
        return nullptr;
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // Every byte of the file reaches the device, as it is, in order, whatever its size; the
    // status bar says it was sent; the counters count it; Send File is offered again.
    void a_file_as_it_is_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one byte") << 1;
        QTest::newRow("one piece and a byte") << int(tandrel::FileSender::STREAM_PIECE) + 1;
        QTest::newRow("3 MiB") << 3 * 1024 * 1024;
    }

    void a_file_as_it_is()
    {
        QFETCH(int, size);
        auto device = connect_tcp_client(CrLf);
        QVERIFY(device);
        const QByteArray bytes = file_bytes(size);
        const QString path = write_file(QStringLiteral("data.bin"), bytes);
        QVERIFY(!path.isEmpty());
        ModalDriver dialogs;
        dialogs.then(send_file_dialog(path));
        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Send File...")));
        QVERIFY(dialogs.done());
        QCOMPARE(dialogs.titles, QStringList({"Send File"}));
        const QByteArray got = receive(*device, size);
        QCOMPARE(got.size(), bytes.size());
        QVERIFY(got == bytes);
        QTRY_VERIFY(!sending().running);
        QVERIFY(sending().completed);
        QCOMPARE(sending().done, qint64(size));
        QVERIFY2(transient_text().startsWith(QStringLiteral("Sent data.bin: ")),
                 qPrintable(transient_text()));
        QTRY_COMPARE(window->session().counters().sent, quint64(size));
        QVERIFY(window->send_file->send_file_action->isEnabled());
        // Nothing more than the file, and the line ending after none of it.
        QVERIFY(device->recv_exactly(1, 50).isEmpty());
    }

    // Lines: each line of the file (LF or CR LF, the last one with or without) goes with the
    // line ending of the Connect, the chosen interval apart.
    void a_file_as_lines_data()
    {
        QTest::addColumn<int>("eol");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("lf lines, crlf sent") << int(CrLf) << QByteArray("one\ntwo\nthree\n")
                                             << QByteArray("one\r\ntwo\r\nthree\r\n");
        QTest::newRow("crlf lines, cr sent")
            << int(Cr) << QByteArray("one\r\ntwo\r\nthree") << QByteArray("one\rtwo\rthree\r");
        QTest::newRow("empty lines kept")
            << int(Lf) << QByteArray("a\n\n\nb\n") << QByteArray("a\n\n\nb\n");
        QTest::newRow("a lone CR stays in its line")
            << int(Lf) << QByteArray("a\rb\nc\n") << QByteArray("a\rb\nc\n");
        QTest::newRow("none at Connect")
            << int(None) << QByteArray("AT\nATI\n") << QByteArray("ATATI");
    }

    void a_file_as_lines()
    {
        QFETCH(int, eol);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        auto device = connect_tcp_client(Eol(eol));
        QVERIFY(device);
        const QString path = write_file(QStringLiteral("lines.txt"), content);
        constexpr int INTERVAL_MS = 60;
        ModalDriver dialogs;
        dialogs.then(send_file_dialog(path, true, INTERVAL_MS));
        QElapsedTimer took;
        took.start();
        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Send File...")));
        QCOMPARE(receive(*device, int(expected.size())), expected);
        QTRY_VERIFY(!sending().running);
        QVERIFY(sending().completed);
        QCOMPARE(sending().done, qint64(content.size()));
        // Each line after the first waited the interval after the one before.
        const int lines = int(content.count('\n')) + (content.endsWith('\n') ? 0 : 1);
        QVERIFY(took.elapsed() >= (lines - 1) * INTERVAL_MS);
    }

    // A large file to a device that does not read: the status bar shows a bar, how much of how
    // much and Cancel; Cancel sends nothing more; what the device then reads is the file's
    // beginning, unharmed; the connection goes on (a Send after it arrives after it).
    void cancel_midway()
    {
        auto device = connect_tcp_client(Cr);
        QVERIFY(device);
        const QByteArray bytes = file_bytes(32 * 1024 * 1024);
        const QString path = write_file(QStringLiteral("large.bin"), bytes);
        QVERIFY(!path.isEmpty());
        ModalDriver dialogs;
        dialogs.then(send_file_dialog(path));
        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Send File...")));
        QTRY_VERIFY(sending().done > 0);
        QTRY_VERIFY(window->send_file->progress->isVisible());
        QVERIFY(!window->send_file->send_file_action->isEnabled());
        // Bytes, rate and time left, where the bar's messages go.
        const QRegularExpression figures(
            QStringLiteral("^[0-9.]+ of 32\\.0 MiB \u00B7 [0-9.]+ [KM]iB/s \u00B7 [0-9]+ "
                           "(s|min [0-9]+ s) left$"));
        QTRY_VERIFY2(figures.match(transient_text()).hasMatch(), qPrintable(transient_text()));
        QVERIFY(window->send_file->progress_bar->value()
                < window->send_file->progress_bar->maximum());
        QVERIFY(window->send_file->progress->toolTip().contains(QStringLiteral("large.bin")));

        QToolButton *cancel = cancel_in_status_bar();
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(!sending().running);
        QVERIFY(sending().cancelled);
        QVERIFY(!window->send_file->progress->isVisible());
        QVERIFY2(transient_text().startsWith(QStringLiteral("Send File stopped: large.bin: ")),
                 qPrintable(transient_text()));
        QVERIFY(transient_text().endsWith(QStringLiteral("(cancelled)")));
        QVERIFY(window->send_file->send_file_action->isEnabled());

        const QByteArray got = receive_until_quiet(*device, 500);
        QVERIFY(got.size() > 0);
        QVERIFY(got.size() < bytes.size());
        QVERIFY(got == bytes.left(got.size()));
        // What the status bar says at last counts what went on its way before the Cancel.
        QTRY_COMPARE(sending().done, qint64(got.size()));
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
        QVERIFY(send(QStringLiteral("after")));
        QCOMPARE(receive(*device, 6), QByteArray("after\r"));
    }

    // On datagrams each piece of the file is one datagram of at most DATAGRAM_PIECE bytes,
    // in order.
    void a_file_as_datagrams()
    {
        auto device = loopback::bound_udp();
        set_up(UdpClient, None, QStringLiteral("127.0.0.1:0"),
               QStringLiteral("127.0.0.1:%1").arg(device->local_name().port));
        QVERIFY(connect_window());
        const QByteArray bytes = file_bytes(5000);
        const QString path = write_file(QStringLiteral("datagrams.bin"), bytes);
        ModalDriver dialogs;
        dialogs.then(send_file_dialog(path));
        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Send File...")));
        QTRY_VERIFY(!sending().running);
        QVERIFY(sending().completed);
        QByteArray got;
        QList<int> sizes;
        device->set_timeout(2.0);
        while (got.size() < bytes.size()) {
            const QByteArray datagram = device->recvfrom(65536).first;
            sizes << int(datagram.size());
            got += datagram;
        }
        QCOMPARE(sizes, QList<int>({1024, 1024, 1024, 1024, 904}));
        QVERIFY(got == bytes);
    }

    // Not connected: Send File says so and asks nothing.
    void not_connected()
    {
        ModalCloser dialogs;
        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Send File...")));
        QCOMPARE(transient_text(), QStringLiteral("Not sent: not connected"));
        QVERIFY(dialogs.texts.isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A file that is not there, or a folder, is not sent: a warning says why; nothing reaches
    // the device and the connection goes on.
    void a_file_that_cannot_be_sent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << "not-there.bin"
                                 << "No such file";
        QTest::newRow("a folder") << "a-folder"
                                  << "not a regular file";
    }

    void a_file_that_cannot_be_sent()
    {
        QFETCH(QString, name);
        QFETCH(QString, why);
        QVERIFY(QDir().mkpath(scratch_path(QStringLiteral("a-folder"))));
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        ModalDriver dialogs;
        dialogs.then(send_file_dialog(scratch_path(name)));
        ModalCloser warnings;
        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Send File...")));
        QTRY_COMPARE(warnings.texts.size(), 1);
        QVERIFY2(warnings.texts.first().startsWith(
                     QStringLiteral("Could not send %1:\n")
                         .arg(QDir::toNativeSeparators(scratch_path(name)))),
                 qPrintable(warnings.texts.first()));
        QVERIFY2(warnings.texts.first().contains(why), qPrintable(warnings.texts.first()));
        QVERIFY(!sending().running);
        QVERIFY(device->recv_exactly(1, 50).isEmpty());
        QVERIFY(send(QStringLiteral("still")));
        QCOMPARE(receive(*device, 6), QByteArray("still\n"));
    }

    // Disconnect while a file goes: it stops, and the status bar says the connection ended.
    void the_connection_ends_on_the_way()
    {
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        const QString path = write_file(QStringLiteral("long.bin"), file_bytes(32 * 1024 * 1024));
        ModalDriver dialogs;
        dialogs.then(send_file_dialog(path));
        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Send File...")));
        QTRY_VERIFY(sending().done > 0);
        window->connect_buttons->click_disconnect();
        QVERIFY(wait_for_flow_end(*window));
        QVERIFY(!sending().running);
        QCOMPARE(sending().stopped_by, tandrel::SendVerdict::NotConnected);
        QTRY_VERIFY(transient_text().endsWith(QStringLiteral("(the connection ended)")));
        QVERIFY(!window->send_file->progress->isVisible());
    }

    // Browse... chooses the file in a file dialog that opens where the last file sent was;
    // the dialog then offers the last file and form again.
    void browse_and_the_last_choices()
    {
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        const QString folder = scratch_path(QStringLiteral("to-send"));
        QVERIFY(QDir().mkpath(folder));
        QFile file(QDir(folder).filePath(QStringLiteral("hello.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello\nworld\n");
        file.close();
        QString opened_in;
        ModalDriver dialogs;
        dialogs
            .then([](QWidget &widget) {
                for (QPushButton *button : widget.findChildren<QPushButton *>())
                    if (button->text() == QLatin1String("&Browse..."))
                        click_later(button);
            })
            .then(choose_file(file.fileName(), &opened_in))
            .then([](QWidget &widget) {
                for (QRadioButton *form : widget.findChildren<QRadioButton *>())
                    if (form->text().startsWith(QStringLiteral("&Lines")))
                        form->setChecked(true);
                for (QPushButton *button : widget.findChildren<QPushButton *>())
                    if (button->text() == QLatin1String("&Send"))
                        button->click();
            });
        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Send File...")));
        QVERIFY(dialogs.done());
        QCOMPARE(receive(*device, 12), QByteArray("hello\nworld\n"));
        QTRY_VERIFY(!sending().running);

        QString offered;
        bool lines_offered = false;
        ModalDriver again;
        again.then([&](QWidget &widget) {
            offered = widget.findChild<QLineEdit *>(QStringLiteral("file"))->text();
            for (QRadioButton *form : widget.findChildren<QRadioButton *>())
                if (form->text().startsWith(QStringLiteral("&Lines")))
                    lines_offered = form->isChecked();
            static_cast<QDialog &>(widget).reject();
        });
        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Send File...")));
        QCOMPARE(QDir::fromNativeSeparators(offered), file.fileName());
        QVERIFY(lines_offered);
        QVERIFY(device->recv_exactly(1, 50).isEmpty());
        // The next Browse... opens where this file was.
        QVERIFY(!opened_in.isEmpty());
        QCOMPARE(tandrel::FileDialogs::folder(tandrel::FileKind::SentFiles), folder);
    }
};

QTEST_MAIN(TestWindowSendFile)
#include "tst_window_sendfile.moc"
