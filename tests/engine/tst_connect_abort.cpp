// A TCP client's set-up given up by another thread through its ConnectControl, at every
// moment of the connect, against a device that answers and one whose accept queue is full.
// Whenever the abort lands, the set-up ends soon with the aborted failure and the device is
// left without a connection from it.

#include "loopback.h"
#include "rawpeer.h"

#include "tessary/connectcontrol.h"
#include "tessary/error.h"
#include "tessary/tessary.h"

#include <QFile>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

enum class Moment { BeforeStart, BeforeConnectCall, WhileBlocked, JustAfterReturn };

// A listener on 127.0.0.1 with an accept queue of one. Unresponsive, a connection that
// nobody accepts fills the queue, so further connects get no answer (their SYN is dropped)
// until drain() takes it.
class Device {
public:
    explicit Device(bool unresponsive)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback::RawPeer::loopback_address(0);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(fd_, 0) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("device listener failed");
        port_ = ntohs(address.sin_port);
        if (unresponsive) {
            filler_ = loopback::RawPeer::connect_to(port_);
            if (!filler_)
                throw std::runtime_error("filler connect failed");
        }
    }
    ~Device()
    {
        for (int fd : accepted_)
            ::close(fd);
        ::close(fd_);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    int port() const { return port_; }

    // Accepts for the given time (the filler first, if any) and counts the connections that
    // are still open: neither closed nor reset once the set-up has given up.
    int open_connections_within(std::chrono::milliseconds period)
    {
        int open = 0;
        const auto end = Clock::now() + period;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return open;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) != 1)
                continue;
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            accepted_.push_back(connection);
            if (filler_ && accepted_.size() == 1)
                continue; // the queue is free now: a connect that went on would come next
            if (!ended(connection))
                ++open;
        }
    }

private:
    // Readable with nothing to read (closed) or an error (reset) within a moment.
    static bool ended(int connection)
    {
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, 300) != 1)
            return false;
        char byte = 0;
        return ::recv(connection, &byte, 1, MSG_DONTWAIT) <= 0;
    }

    int fd_ = -1;
    int port_ = 0;
    std::unique_ptr<loopback::RawPeer> filler_;
    std::vector<int> accepted_;
};

// Whether a connect of this process to port is waiting for its answer (state SYN-SENT).
bool connect_pending_to(int port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray remote =
        QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[2].endsWith(remote) && fields[3] == "02")
            return true;
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Moment)

class TestConnectAbort : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        tessary::testing::before_next_connect_call(nullptr);
        tessary::testing::after_next_connect_returns(nullptr);
    }
    void abort_ends_the_set_up_at_any_moment_data();
    void abort_ends_the_set_up_at_any_moment();
    void connect_is_bounded_without_an_abort();
};

void TestConnectAbort::abort_ends_the_set_up_at_any_moment_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<bool>("unresponsive");
    const std::pair<const char *, Moment> moments[] = {
        {"before the connect starts", Moment::BeforeStart},
        {"between its start and connect(2)", Moment::BeforeConnectCall},
        {"during a blocked connect", Moment::WhileBlocked},
        {"just after it returns", Moment::JustAfterReturn},
    };
    for (const auto &[name, moment] : moments) {
        QTest::addRow("%s, live device", name) << moment << false;
        QTest::addRow("%s, unresponsive device", name) << moment << true;
    }
}

void TestConnectAbort::abort_ends_the_set_up_at_any_moment()
{
    QFETCH(Moment, moment);
    QFETCH(bool, unresponsive);
    // A live device is held too while the connect blocks, and answers from then on.
    Device device(unresponsive || moment == Moment::WhileBlocked);
    // Short, so that a connect to the unresponsive device returns (timed out) in time.
    const auto control = std::make_shared<tessary::ConnectControl>(500ms);

    std::atomic<Clock::rep> aborted_at{0};
    auto abort = [&] {
        aborted_at = Clock::now().time_since_epoch().count();
        control->abort();
    };
    if (moment == Moment::BeforeStart)
        abort();
    else if (moment == Moment::BeforeConnectCall)
        tessary::testing::before_next_connect_call(abort);
    else if (moment == Moment::JustAfterReturn)
        tessary::testing::after_next_connect_returns(abort);

    std::atomic<bool> built{false};
    std::atomic<int> error_number{0};
    std::atomic<Clock::rep> ended_at{0};
    std::thread set_up([&] {
        const tessary::ConnectScope scope(control);
        try {
            tessary::CreateConnections conn(tessary::TCPC,
                                            QStringLiteral("127.0.0.1:%1").arg(device.port()),
                                            std::nullopt, false);
            built = true;
            conn.end_connection();
        } catch (const tessary::SocketError &e) {
            error_number = e.error_number();
        } catch (...) {
            error_number = -1;
        }
        ended_at = Clock::now().time_since_epoch().count();
    });
    if (moment == Moment::WhileBlocked) {
        const bool blocked =
            loopback::wait_until([&] { return connect_pending_to(device.port()); });
        abort();
        QVERIFY(blocked);
    }
    set_up.join();

    QVERIFY(!built);
    QCOMPARE(error_number.load(), ECONNABORTED);
    QVERIFY(aborted_at != 0);
    const auto took = Clock::duration(ended_at - aborted_at);
    QVERIFY2(
        took < 300ms,
        qPrintable(QStringLiteral("ended %1 ms after the abort")
                       .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
    // Past the platform's first retransmission of a connect (1 s): a connect that had gone
    // on would have reached the device by then.
    QCOMPARE(device.open_connections_within(1300ms), 0);
}

// Nobody aborts: the control's bound ends the connect to the unresponsive device as a
// time-out, and the device is not reached later either.
void TestConnectAbort::connect_is_bounded_without_an_abort()
{
    Device device(true);
    const auto control = std::make_shared<tessary::ConnectControl>(300ms);
    const tessary::ConnectScope scope(control);
    const auto start = Clock::now();
    QVERIFY_EXCEPTION_THROWN(
        tessary::CreateConnections(tessary::TCPC, QStringLiteral("127.0.0.1:%1").arg(device.port()),
                                   std::nullopt, false),
        tessary::TimeoutError);
    const auto took = Clock::now() - start;
    QVERIFY(took >= 250ms && took < 2s);
    QCOMPARE(device.open_connections_within(1300ms), 0);
}

QTEST_GUILESS_MAIN(TestConnectAbort)
#include "tst_connect_abort.moc"
