/*
 * Drives Socket through real loopback connections and datagrams, and checks both the bytes that
 * arrive and the exception type, number and text of each failure. Every test builds its own
 * sockets, many through the loopback helpers, and asks local_name() for a port where it needs one,
 * so no port number is fixed in advance. Where a failure's details matter, QFAIL follows the call
 * that must throw and the catch block inspects the error. Several reads and accepts get a time-out
 * first, so that a missing event ends in an exception and not in a hang.
 */
#include "loopback.h"
#include "rawpeer.h"
#include "tessary/error.h"
#include "tessary/socket.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <thread>

using tessary::Socket;
using tessary::SocketPtr;

class TestSocket : public QObject {
    Q_OBJECT

private slots:
    void tcp_round_trip_and_orderly_close()
    {
        auto [client, server] = loopback::tcp_pair();
        client->send_all("hello");
        QCOMPARE(server->recv(1024), QByteArray("hello"));
        server->send_all(QByteArray(3000, 'x'));
        QByteArray got;
        // TCP keeps no message boundaries, and one call returns at most 1024 bytes, so 3000 bytes
        // take at least three calls.
        while (got.size() < 3000)
            got += client->recv(1024);
        QCOMPARE(got, QByteArray(3000, 'x'));
        client.reset(); // last holder gone: descriptor released, peer sees the end
        server->set_timeout(2.0);
        // On a stream, an empty result means that the peer has closed its side.
        QCOMPARE(server->recv(1024), QByteArray());
    }

    void local_name_reports_bound_address()
    {
        auto sock = loopback::bound_udp();
        const tessary::PeerAddress name = sock->local_name();
        QCOMPARE(name.host, std::string("127.0.0.1"));
        QVERIFY(name.port > 0);
        auto any = Socket::create(Socket::Type::Udp);
        any->bind("", 0);
        QCOMPARE(any->local_name().host, std::string("0.0.0.0"));
        auto named = Socket::create(Socket::Type::Udp);
        named->bind("localhost", 0);
        QCOMPARE(named->local_name().host, std::string("127.0.0.1"));
    }

    void expired_time_out_is_its_own_kind()
    {
        auto [client, server] = loopback::tcp_pair();
        server->set_timeout(0.05);
        try {
            server->recv(1024);
            QFAIL("recv did not time out");
        } catch (const tessary::TimeoutError &e) {
            QCOMPARE(e.error_number(), EAGAIN);
            QCOMPARE(QString(e.what()), QString("[Errno 11] timed out"));
        }
        auto listener = loopback::bound_tcp();
        listener->listen(1);
        listener->set_timeout(0.05);
        QVERIFY_EXCEPTION_THROWN(listener->accept(), tessary::TimeoutError);
        // Cleared again: a blocking socket.
        server->set_timeout(std::nullopt);
        client->send_all("x");
        QCOMPARE(server->recv(1), QByteArray("x"));
        // Zero is refused and does not mean "no time-out"; std::nullopt is the way to clear it.
        QVERIFY_EXCEPTION_THROWN(server->set_timeout(0.0), tessary::SocketError);
    }

    void refused_connect()
    {
        // The socket must live until the connect, since it keeps the port from being taken by a
        // listener elsewhere.
        auto unused = loopback::bound_tcp(); // bound, not listening: the port refuses
        auto client = Socket::create(Socket::Type::Tcp);
        try {
            client->connect(loopback::HOST, unused->local_name().port);
            QFAIL("connect was not refused");
        } catch (const tessary::ConnectionRefusedError &e) {
            QCOMPARE(e.error_number(), ECONNREFUSED);
            QCOMPARE(QString(e.what()), QString("[Errno 111] Connection refused"));
        }
    }

    void injected_connect_failure_happens_once()
    {
        auto server = loopback::bound_tcp();
        server->listen(1);
        // Armed while the listener is ready, so the failure can come only from the injection. It
        // is a TimeoutError like an expired recv, but carries number 110 where that one carries
        // 11.
        tessary::testing::fail_next_connect(ETIMEDOUT);
        auto first = Socket::create(Socket::Type::Tcp);
        try {
            first->connect(loopback::HOST, server->local_name().port);
            QFAIL("connect did not fail");
        } catch (const tessary::TimeoutError &e) {
            QCOMPARE(QString(e.what()), QString("[Errno 110] Connection timed out"));
        }
        auto second = Socket::create(Socket::Type::Tcp);
        second->connect(loopback::HOST, server->local_name().port);
        server->set_timeout(2.0);
        QVERIFY(server->accept());
    }

    void port_out_of_range_data()
    {
        QTest::addColumn<int>("port");
        // Cut down to 16 bits, -1 would become 65535 and 65536 would become 0, which bind takes as
        // "any free port". The range therefore has to be checked before the conversion.
        QTest::newRow("negative") << -1;
        QTest::newRow("above 65535") << 65536;
    }
    void port_out_of_range()
    {
        QFETCH(int, port);
        auto sock = Socket::create(Socket::Type::Udp);
        try {
            sock->bind(loopback::HOST, port);
            QFAIL("bind accepted the port");
        } catch (const tessary::SocketError &e) {
            QCOMPARE(QString(e.what()), QString("bind(): port must be 0-65535."));
        }
        QVERIFY_EXCEPTION_THROWN(sock->connect(loopback::HOST, port), tessary::SocketError);
        QVERIFY_EXCEPTION_THROWN(sock->sendto("x", {loopback::HOST, port}), tessary::SocketError);
    }

    void unresolvable_host()
    {
        // A label longer than 63 characters is refused by the resolver before any query.
        const std::string host = std::string(70, 'a') + ".invalid";
        auto sock = Socket::create(Socket::Type::Udp);
        try {
            sock->bind(host, 0);
            QFAIL("the host resolved");
        } catch (const tessary::NameResolutionError &e) {
            // The resolver's own error codes are negative on Linux, unlike errno values, so the
            // minus sign shows where the failure came from.
            QVERIFY2(QString(e.what()).startsWith("[Errno -"), e.what());
        }
    }

    void udp_datagrams_with_sender()
    {
        auto receiver = loopback::bound_udp();
        auto sender = loopback::bound_udp();
        receiver->set_timeout(2.0);
        sender->sendto("ping", receiver->local_name());
        auto [data, from] = receiver->recvfrom(1024);
        QCOMPARE(data, QByteArray("ping"));
        QCOMPARE(from, sender->local_name());
        sender->sendto(QByteArray(), receiver->local_name());
        // For a datagram socket an empty result is a real, empty message and not the end; the
        // reads below go on.
        QCOMPARE(receiver->recv(1024), QByteArray()); // empty datagram
        sender->sendto(QByteArray(2000, 'd'), receiver->local_name());
        QCOMPARE(receiver->recv(1024), QByteArray(1024, 'd')); // the rest is dropped
        // Connecting a UDP socket fixes its destination, so send_all needs no address. The next
        // read must give this text, not the 976 bytes cut from the datagram before.
        sender->connect(loopback::HOST, receiver->local_name().port);
        sender->send_all("connected");
        QCOMPARE(receiver->recv(1024), QByteArray("connected"));
    }

    void close_wakes_a_blocked_reader_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<bool>("listening");
        QTest::newRow("tcp stream") << false << false;
        QTest::newRow("tcp listener") << false << true;
        QTest::newRow("udp") << true << false;
    }
    void close_wakes_a_blocked_reader()
    {
        QFETCH(bool, udp);
        QFETCH(bool, listening);
        SocketPtr sock;
        SocketPtr peer;
        if (udp) {
            sock = loopback::bound_udp();
        } else if (listening) {
            sock = loopback::bound_tcp();
            sock->listen(1);
        } else {
            // The peer is kept in the outer scope: if it were released here, the stream would end
            // and wake the reader before close() does.
            std::tie(peer, sock) = loopback::tcp_pair();
        }
        std::atomic<bool> woken{false};
        // The thread holds its own copy of sock but refers to the local flags, so it must be
        // joined before they go out of scope. Errors are caught inside because an exception
        // leaving a thread ends the process.
        std::thread reader([&, sock] {
            try {
                if (listening)
                    sock->accept();
                else
                    sock->recv(1024);
            } catch (const tessary::SocketError &) {
            }
            woken = true;
        });
        QThread::msleep(50); // let it block; the test holds either way
        QVERIFY(!woken);
        sock->close();
        sock->close(); // idempotent
        // The result is kept and checked after the join: a failing QVERIFY returns at once, and
        // destroying a thread that is still joinable ends the process.
        const bool ok = loopback::wait_until([&] { return woken.load(); });
        reader.join();
        QVERIFY(ok);
        QVERIFY(sock->is_closed());
        try {
            sock->recv(1);
            QFAIL("recv on a closed socket succeeded");
        } catch (const tessary::SocketError &e) {
            QCOMPARE(e.error_number(), EBADF);
        }
    }

    void send_to_reset_peer_raises_reset_without_signal()
    {
        auto listener = loopback::bound_tcp();
        listener->listen(1);
        const auto client = loopback::RawPeer::connect_to(listener->local_name().port);
        QVERIFY(client);
        auto server = listener->accept();
        client->reset();
        server->set_timeout(1.0);
        bool reset = false;
        // The first sends may succeed, as the reset can take a moment to be noticed; up to 100
        // tries, 5 ms apart, allow for that. A SIGPIPE left at its default action would kill the
        // test here.
        for (int i = 0; i < 100 && !reset; ++i) {
            try {
                server->send_all(QByteArray(1024, 'z'));
                QThread::msleep(5);
            } catch (const tessary::ConnectionResetError &) {
                reset = true;
            }
        }
        QVERIFY(reset);
    }

    void reuse_port_lets_two_sockets_share_a_port()
    {
        auto first = Socket::create(Socket::Type::Udp);
        // Both sockets must set the option before they bind. The third leaves it out and is
        // refused the same port.
        first->set_reuse_port();
        first->set_broadcast();
        first->bind(loopback::HOST, 0);
        auto second = Socket::create(Socket::Type::Udp);
        second->set_reuse_port();
        second->bind(loopback::HOST, first->local_name().port);
        QCOMPARE(second->local_name(), first->local_name());
        auto third = Socket::create(Socket::Type::Udp);
        QVERIFY_EXCEPTION_THROWN(third->bind(loopback::HOST, first->local_name().port),
                                 tessary::SocketError);
    }
};

QTEST_APPLESS_MAIN(TestSocket)
#include "tst_socket.moc"
