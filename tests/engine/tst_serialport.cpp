// A serial port as the engine opens it: known and locked by the device it leads to, whatever
// name it was given; a path too long for its lock file said as such; the rate read back from
// the port; what the port is, as the platform lists it.

#include "fakelines.h"
#include "ptypair.h"

#include "tessary/error.h"
#include "tessary/portidentity.h"
#include "tessary/portpath.h"
#include "tessary/serialport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using fakelines::ListedPorts;
using ptypair::PtyPair;
using tessary::SerialPort;
using tessary::SerialPortError;
using Reason = SerialPortError::Reason;

namespace {

tessary::SerialSettings on(const QString &port, int baud = tessary::SerialSettings::DEFAULT_BAUD)
{
    tessary::SerialSettings settings;
    settings.port = port;
    settings.baud = baud;
    return settings;
}

// The failure opening port gives, or nothing when it opens.
std::optional<SerialPortError> open_failure(const QString &port)
{
    try {
        SerialPort opened(on(port));
    } catch (const SerialPortError &e) {
        return e;
    }
    return std::nullopt;
}

// A path of exactly length characters inside dir, through folders of at most 200 characters;
// its last part is a plain file unless make_file is false.
QString path_of_length(const QString &dir, int length, bool make_file = true)
{
    QString path = dir;
    while (length - path.size() > 201) {
        path += QLatin1Char('/') + QString(200, QLatin1Char('d'));
        QDir().mkpath(path);
    }
    path += QLatin1Char('/') + QString(length - path.size() - 1, QLatin1Char('f'));
    if (make_file) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    return path;
}

tessary::PortIdentity listed(const QString &location, const QString &serial, quint16 vendor,
                             quint16 product)
{
    tessary::PortIdentity port;
    port.location = location;
    port.description = QStringLiteral("CP2102N USB to UART Bridge Controller");
    port.manufacturer = QStringLiteral("Silicon Labs");
    port.serial_number = serial;
    port.vendor_id = vendor;
    port.product_id = product;
    return port;
}

} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT

private slots:
    // One pseudo-terminal under two names (the link socat made, and the device it leads to)
    // is one port: the second opening is refused as in use, whichever name comes first, also
    // for a user the device's exclusive hold does not stop (root).
    void one_device_under_two_names_data()
    {
        QTest::addColumn<bool>("link_first");
        QTest::newRow("link, then the device") << true;
        QTest::newRow("the device, then a link") << false;
    }
    void one_device_under_two_names()
    {
        QFETCH(bool, link_first);
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        const QString device = QFileInfo(pair.port()).canonicalFilePath();
        QVERIFY2(device.startsWith(QLatin1String("/dev/pts/")), qPrintable(device));
        QTemporaryDir dir;
        const QString another_link = dir.filePath(QStringLiteral("another-name"));
        QVERIFY(QFile::link(pair.port(), another_link));

        SerialPort first(on(link_first ? pair.port() : device));
        QCOMPARE(first.location(), device);
        for (const QString &second : {link_first ? device : pair.port(), another_link}) {
            const std::optional<SerialPortError> failure = open_failure(second);
            QVERIFY2(failure, qPrintable(second + QStringLiteral(" opened a second time")));
            QCOMPARE(failure->reason(), Reason::InUse);
        }
    }

    // The port is let go of at close: it opens again under its other name.
    void opens_again_under_another_name()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        {
            SerialPort first(on(pair.port()));
        }
        SerialPort again(on(QFileInfo(pair.port()).canonicalFilePath()));
        QVERIFY(again.descriptor() >= 0);
    }

    // A port's lock file is named after its path; a path that would make the name longer than
    // a file name may be is refused for that, not as a port in use. A link of any length is
    // followed first, so it is the device's own path that counts.
    void path_too_long_for_the_lock_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("make_file");
        QTest::addColumn<int>("reason");
        QTest::newRow("250, fits") << 250 << true << int(Reason::NotSupported);
        QTest::newRow("251, too long") << 251 << true << int(Reason::PathTooLong);
        QTest::newRow("400, too long") << 400 << true << int(Reason::PathTooLong);
        QTest::newRow("400, nothing there") << 400 << false << int(Reason::NotFound);
    }
    void path_too_long_for_the_lock()
    {
        QFETCH(int, length);
        QFETCH(bool, make_file);
        QFETCH(int, reason);
        QTemporaryDir dir(QStringLiteral("/tmp/lk-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString path = path_of_length(dir.path(), length, make_file);
        QCOMPARE(path.size(), length);
        QCOMPARE(tessary::lock_file_name(path).size(), length + 5);

        const std::optional<SerialPortError> failure = open_failure(path);
        QVERIFY(failure);
        QVERIFY2(failure->reason() == Reason(reason), failure->what());
        if (Reason(reason) == Reason::PathTooLong)
            QVERIFY2(QString::fromUtf8(failure->what())
                         .contains(QStringLiteral("too long to lock the port: the lock file's "
                                                  "name would have %1 characters, at most 255")
                                       .arg(length + 5)),
                     failure->what());
    }
    void long_link_to_a_port_opens()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        QTemporaryDir dir(QStringLiteral("/tmp/lk-XXXXXX"));
        const QString link = path_of_length(dir.path(), 300, false);
        QVERIFY(QFile::link(pair.port(), link));
        SerialPort port(on(link));
        QCOMPARE(port.location(), QFileInfo(pair.port()).canonicalFilePath());
    }

    // The lock file's name is the one serial programs share (UUCP's convention, as
    // QSerialPort writes it): the path under /dev, its slashes made underscores.
    void lock_file_names_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("name");
        QTest::newRow("usb") << "/dev/ttyUSB0"
                             << "LCK..ttyUSB0";
        QTest::newRow("pts") << "/dev/pts/7"
                             << "LCK..pts_7";
        QTest::newRow("elsewhere") << "/tmp/a/port"
                                   << "LCK.._tmp_a_port";
    }
    void lock_file_names()
    {
        QFETCH(QString, location);
        QFETCH(QString, name);
        QCOMPARE(tessary::lock_file_name(location), name);
    }

    // The rate the port runs at is read back from it: a pseudo-terminal takes every rate as
    // it is, standard or not; the first look at its lines finds it has none.
    void status_at_open_data()
    {
        QTest::addColumn<int>("baud");
        for (const int baud : {9600, 115200, 250000, 1000000, 3000000})
            QTest::newRow(qPrintable(QString::number(baud))) << baud;
    }
    void status_at_open()
    {
        QFETCH(int, baud);
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        SerialPort port(on(pair.port(), baud));
        const tessary::PortStatus &status = port.status_at_open();
        QCOMPARE(status.baud_asked, baud);
        QCOMPARE(status.baud_set, std::optional<int>(baud));
        QVERIFY(!status.rate_differs());
        QVERIFY(!status.has_lines);
        QCOMPARE(status.identity.location, QFileInfo(pair.port()).canonicalFilePath());
    }

    // What the port is comes from the platform's list, whatever name it was opened by; a
    // device is found again by its serial number (and its ids) wherever it now is.
    void identity_from_the_list()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        const QString device = QFileInfo(pair.port()).canonicalFilePath();
        const ListedPorts ports(
            {listed(QStringLiteral("/dev/ttyUSB3"), QStringLiteral("A10K7Q"), 0x0403, 0x6001),
             listed(device, QStringLiteral("0001"), 0x10c4, 0xea60)});

        SerialPort port(on(pair.port()));
        const tessary::PortIdentity &identity = port.status_at_open().identity;
        QCOMPARE(identity.location, device);
        QCOMPARE(identity.serial_number, QStringLiteral("0001"));
        QCOMPARE(identity.manufacturer, QStringLiteral("Silicon Labs"));
        QCOMPARE(identity.usb_ids(), QStringLiteral("10c4:ea60"));
        QVERIFY(identity.identifiable());

        QCOMPARE(tessary::find_port(QStringLiteral("A10K7Q"))->location,
                 QStringLiteral("/dev/ttyUSB3"));
        QCOMPARE(tessary::find_port(QStringLiteral("A10K7Q"), 0x0403, 0x6001)->usb_ids(),
                 QStringLiteral("0403:6001"));
        QVERIFY(!tessary::find_port(QStringLiteral("A10K7Q"), 0x10c4));
        QVERIFY(!tessary::find_port(QStringLiteral("nobody")));
        QVERIFY(!tessary::find_port(QString()));
    }

    // A port the platform does not list is known by its path alone.
    void unlisted_port()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        const ListedPorts ports({});
        const tessary::PortIdentity identity = tessary::identify_port(pair.port());
        QCOMPARE(identity.location, QFileInfo(pair.port()).canonicalFilePath());
        QVERIFY(identity.description.isEmpty() && identity.usb_ids().isEmpty());
        QVERIFY(!identity.identifiable());
    }
};

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
