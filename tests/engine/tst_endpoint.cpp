/*
 * Checks, from one table, how parse_endpoint splits an optional text at its colon into host and
 * port, and how usable judges the result. QtTest runs parse once for each row that parse_data
 * adds. The columns are fetched by name and exact type, so the two methods must change together.
 * The rows hold two separate verdicts: whether the text yields a host and port at all, and whether
 * the pair it yields is usable.
 */
#include "tessary/endpoint.h"

#include <QtTest>

#include <climits>

using tessary::Endpoint;
using tessary::parse_endpoint;
using tessary::usable;

// QtTest keeps column values in QVariant, so the optional type must be known as a metatype before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestEndpoint : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

namespace {
// It is one above LLONG_MIN because LLONG_MIN itself is the expected port in the row where a huge
// negative number saturates.
constexpr long long NO_PORT = LLONG_MIN + 1; // marks "host and port absent" in the table
}

void TestEndpoint::parse_data()
{
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<long long>("port");
    QTest::addColumn<bool>("is_usable");

    auto row = [](const char *name, std::optional<QString> text, const QString &host,
                  long long port,
                  bool is_usable) { QTest::newRow(name) << text << host << port << is_usable; };
    const std::optional<QString> none;

    row("null", none, {}, NO_PORT, false);
    row("plain", QString("192.168.1.100:8000"), "192.168.1.100", 8000, true);
    row("host name", QString("localhost:7"), "localhost", 7, true);
    row("no colon", QString("192.168.1.100"), {}, NO_PORT, false);
    row("colon, no port", QString("192.168.1.100:"), {}, NO_PORT, false);
    // Zero parses as a port but is not usable, while the rows for -5 and 65536 expect those ports
    // to be both kept and usable.
    row("port zero", QString("192.168.1.100:0"), "192.168.1.100", 0, false);
    row("minus zero", QString("192.168.1.100:-0"), "192.168.1.100", 0, false);
    // An empty host still counts as present, so the port 8000 is delivered with it; a lone colon,
    // in the last row, yields neither.
    row("empty host", QString(":8000"), "", 8000, false);
    row("two colons", QString("192.168.1.100:80:00"), {}, NO_PORT, false);
    row("ipv6 text", QString("::1"), {}, NO_PORT, false);
    row("ipv6 with port", QString("fe80::1:8000"), {}, NO_PORT, false);
    row("blanks around port", QString("10.0.0.1: \t 8000 \n"), "10.0.0.1", 8000, true);
    row("plus sign", QString("10.0.0.1:+8000"), "10.0.0.1", 8000, true);
    row("negative port kept", QString("10.0.0.1:-5"), "10.0.0.1", -5, true);
    row("port above range kept", QString("10.0.0.1:65536"), "10.0.0.1", 65536, true);
    row("huge port saturates", QString("h:123456789012345678901234567890"), "h", LLONG_MAX, true);
    row("huge negative saturates", QString("h:-123456789012345678901234567890"), "h", LLONG_MIN,
        true);
    row("blank inside number", QString("h:80 00"), {}, NO_PORT, false);
    row("sign after blank then blank", QString("h:- 80"), {}, NO_PORT, false);
    row("two signs", QString("h:+-80"), {}, NO_PORT, false);
    row("sign alone", QString("h:+"), {}, NO_PORT, false);
    row("blank only", QString("h:  "), {}, NO_PORT, false);
    row("underscore grouping refused", QString("h:8_000"), {}, NO_PORT, false);
    row("hex refused", QString("h:0x50"), {}, NO_PORT, false);
    row("non-ASCII digits refused", QString::fromUtf8("h:\u0668\u0660"), {}, NO_PORT, false);
    row("leading zeros", QString("h:0080"), "h", 80, true);
    row("host kept unchanged", QString(" my host :1"), " my host ", 1, true);
    row("non-ASCII host as UTF-8", QString::fromUtf8("h\u00e9:1"), QString::fromUtf8("h\u00e9"), 1,
        true);
    row("empty text", QString(""), {}, NO_PORT, false);
    row("colon only", QString(":"), {}, NO_PORT, false);
}

void TestEndpoint::parse()
{
    QFETCH(std::optional<QString>, text);
    QFETCH(QString, host);
    QFETCH(long long, port);
    QFETCH(bool, is_usable);

    const Endpoint endpoint = parse_endpoint(text);
    // Host and port must be absent together; the host column is not looked at for these rows.
    if (port == NO_PORT) {
        QVERIFY(!endpoint.host);
        QVERIFY(!endpoint.port);
    } else {
        // QVERIFY leaves the test on failure, so the optionals are not dereferenced below when
        // they are empty.
        QVERIFY(endpoint.host);
        QVERIFY(endpoint.port);
        QCOMPARE(QString::fromStdString(*endpoint.host), host);
        QCOMPARE(*endpoint.port, port);
    }
    QCOMPARE(usable(endpoint), is_usable);
}

QTEST_APPLESS_MAIN(TestEndpoint)
#include "tst_endpoint.moc"
