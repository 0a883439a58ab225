/*
 * Checks expand_addr, which writes an IPv6 address as eight groups, detect_family, which tells the
 * family by dots and colons, and get_local_addr, which finds the local address used towards a
 * remote. Input that the first two refuse raises AddressError, and get_local_addr lets that error
 * through for a bad remote. A failure in the socket layer gives an empty optional instead. Most
 * expectations are fixed texts, but the last test depends on the host's routes and so checks
 * properties of the answer.
 */
#include "tessary/error.h"
#include "tessary/ipaddress.h"

#include <QtTest>

#include <sys/socket.h>

using namespace tessary;

class TestIpAddress : public QObject {
    Q_OBJECT

private slots:
    void expand_addr_data();
    void expand_addr();
    void expand_addr_refuses_what_the_platform_refuses_data();
    void expand_addr_refuses_what_the_platform_refuses();
    void detect_family_data();
    void detect_family();
    void detect_family_failures_data();
    void detect_family_failures();
    void loopback_remote_gives_loopback();
    void remote_failures_reach_the_caller();
    void socket_layer_failure_gives_nothing();
    void without_remote_gives_a_lan_address_or_nothing();
};

void TestIpAddress::expand_addr_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expanded");
    QTest::newRow("loopback") << "::1"
                              << "0:0:0:0:0:0:0:1";
    QTest::newRow("link-local") << "fe80::1"
                                << "fe80:0:0:0:0:0:0:1";
    QTest::newRow("documentation") << "2001:db8::1234"
                                   << "2001:db8:0:0:0:0:0:1234";
    QTest::newRow("unspecified") << "::"
                                 << "0:0:0:0:0:0:0:0";
    QTest::newRow("zeros at the end") << "1::"
                                      << "1:0:0:0:0:0:0:0";
    // Groups come out in lower case without leading zeros, so 0DB8 becomes db8, while each zero
    // group is still written out.
    QTest::newRow("upper case, leading zeros") << "2001:0DB8:0:0:0:0:0:1"
                                               << "2001:db8:0:0:0:0:0:1";
    QTest::newRow("eight groups") << "1:2:3:4:5:6:7:8"
                                  << "1:2:3:4:5:6:7:8";
    QTest::newRow("ipv4") << "10.0.0.1"
                          << "10.0.0.1";
}

void TestIpAddress::expand_addr()
{
    QFETCH(QString, input);
    QFETCH(QString, expanded);
    // The qualification is needed: inside this class the plain name would find the test method,
    // which hides the function.
    QCOMPARE(QString::fromStdString(tessary::expand_addr(input.toStdString())), expanded);
}

void TestIpAddress::expand_addr_refuses_what_the_platform_refuses_data()
{
    QTest::addColumn<QString>("input");
    // detect_family takes this text for AF_INET because of its dot, as a row further down shows,
    // so the refusal has to come from converting the address.
    QTest::newRow("host name with a dot") << "example.com";
    QTest::newRow("too many groups") << "1:2:3:4:5:6:7:8:9";
    QTest::newRow("two gaps") << "1::2::3";
    QTest::newRow("ipv4 out of range") << "256.1.1.1";
}

void TestIpAddress::expand_addr_refuses_what_the_platform_refuses()
{
    QFETCH(QString, input);
    QVERIFY_EXCEPTION_THROWN(tessary::expand_addr(input.toStdString()), AddressError);
}

void TestIpAddress::detect_family_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("family");
    QTest::newRow("dotted") << "192.168.1.20" << AF_INET;
    // The family is judged by the characters alone; the text need not be a valid address.
    QTest::newRow("host name with a dot") << "example.com" << AF_INET;
    QTest::newRow("colons") << "fe80::1" << AF_INET6;
}

void TestIpAddress::detect_family()
{
    QFETCH(QString, input);
    QFETCH(int, family);
    QCOMPARE(tessary::detect_family(input.toStdString()), family);
}

void TestIpAddress::detect_family_failures_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    QTest::newRow("neither dot nor colon") << "localhost"
                                           << "invalid ipv4/6 address: 'localhost'";
    QTest::newRow("empty") << ""
                           << "invalid ipv4/6 address: ''";
    // Having both a dot and a colon, this text is refused rather than assigned to either family,
    // although it is valid IPv6 notation.
    QTest::newRow("ipv4-mapped, dot and colon") << "::ffff:192.0.2.1"
                                                << "";
}

void TestIpAddress::detect_family_failures()
{
    QFETCH(QString, input);
    QFETCH(QString, message);
    // The message is compared as well as the type, which QVERIFY_EXCEPTION_THROWN cannot do.
    try {
        tessary::detect_family(input.toStdString());
        QFAIL("no failure raised");
    } catch (const AddressError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

void TestIpAddress::loopback_remote_gives_loopback()
{
    // get_local_addr works out the family from the remote, while _get_local_addr is told it; both
    // must find that traffic to loopback leaves from loopback.
    QCOMPARE(get_local_addr(std::string("127.0.0.1")), std::optional<std::string>("127.0.0.1"));
    QCOMPARE(_get_local_addr(AF_INET, "127.0.0.1"), std::optional<std::string>("127.0.0.1"));
}

void TestIpAddress::remote_failures_reach_the_caller()
{
    try {
        // A remote without dot or colon must raise the same error as detect_family, not come back
        // as an empty optional.
        get_local_addr(std::string("localhost"));
        QFAIL("no failure raised");
    } catch (const AddressError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString("invalid ipv4/6 address: 'localhost'"));
    }
    QVERIFY_EXCEPTION_THROWN(get_local_addr(std::string("::ffff:127.0.0.1")), AddressError);
}

void TestIpAddress::socket_layer_failure_gives_nothing()
{
    // A family the platform does not know fails before any name lookup or socket.
    QCOMPARE(_get_local_addr(AF_MAX + 1, "127.0.0.1"), std::nullopt);
}

void TestIpAddress::without_remote_gives_a_lan_address_or_nothing()
{
    // What this host answers depends on its routes; whatever it is, it must be a usable
    // address in the documented form, never loopback, unspecified or link-local.
    for (const bool ipv6 : {false, true}) {
        const std::optional<std::string> local = get_local_addr(std::nullopt, ipv6);
        // An empty remote must act exactly like an absent one.
        const std::optional<std::string> same = get_local_addr(std::string(), ipv6);
        QCOMPARE(local, same);
        // A host without a suitable route has no address to give, which is a valid outcome with
        // nothing further to check.
        if (!local)
            continue;
        // rfind with position 0 can match only at the start, so a result other than 0 means that
        // the address does not begin with this prefix.
        for (const char *prefix : _ignored_networks)
            QVERIFY2(local->rfind(prefix, 0) != 0, local->c_str());
        // Seven colons mean eight written-out groups, as in 2001:db8:0:0:0:0:0:1. An answer
        // without colons is IPv4; if IPv6 was asked for, that is accepted only when the IPv6 probe
        // itself finds nothing.
        if (local->find(':') != std::string::npos)
            QCOMPARE(std::count(local->begin(), local->end(), ':'), 7L);
        else
            QVERIFY(!ipv6 || !_get_local_addr(AF_INET6, IPV6_PROBE_ADDRESS));
    }
}

QTEST_APPLESS_MAIN(TestIpAddress)
#include "tst_ipaddress.moc"
