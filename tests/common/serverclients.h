#pragma once

// Clients of a TCP server under test that answers "PING n" with "PONG n" and a line feed, one
// after the other as a bench sees them: some wait for their answer, some leave before it is
// out, some connect while another is served and give up before their turn. Played on a
// thread of the test, so that a server in the test's own event loop keeps running meanwhile.
//
// A visit is written as a word: "2" sends PING 2 and waits for its answer; "2-" sends PING 2
// and closes at once; "2!" sends PING 2 and resets at once; "2~" is a "2" while another client
// connects, waits its turn, sends PING 1002 (rival_of(2)) and leaves before its turn comes.

#include "rawpeer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace serverclients {

struct Visit {
    int n = 0;
    bool waits_for_answer = true;
    bool resets = false;         // leaves with a reset instead of a close
    bool rival_gives_up = false; // another client waits its turn meanwhile and gives up
};

inline QList<Visit> visits_of(const QString &words)
{
    QList<Visit> visits;
    for (QString word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        Visit visit;
        const QChar mark = word.back();
        if (!mark.isDigit())
            word.chop(1);
        visit.n = word.toInt();
        visit.waits_for_answer = mark.isDigit() || mark == QLatin1Char('~');
        visit.resets = mark == QLatin1Char('!');
        visit.rival_gives_up = mark == QLatin1Char('~');
        visits << visit;
    }
    return visits;
}

inline QByteArray ping(int n) { return "PING " + QByteArray::number(n) + '\n'; }
// The number the rival of visit n asks with.
inline int rival_of(int n) { return 1000 + n; }
inline QByteArray pong(int n) { return "PONG " + QByteArray::number(n) + '\n'; }

// What each visit that waited got: its answer and whatever else came before it closed.
struct Played {
    bool connected_all = true;
    QList<QByteArray> got; // by visit; empty for those that left early
    QList<int> ports;      // by visit: the port each client came from (0: it could not connect)
};

// Why what a server's transcript shows does not account for each visit's question: one that
// waited was heard and answered once; one that left before its answer, if heard at all (a
// reset may overtake it), was answered at most once, and the dropped answers said (dropped)
// make up for the rest. asked(n): PING n was heard; answers(n): how often PONG n went out.
inline QString unaccounted(const QList<Visit> &visits, const std::function<bool(int)> &asked,
                           const std::function<int(int)> &answers, int dropped)
{
    QStringList why;
    int left_early = 0;
    int early_answers = 0;
    const auto left_before_its_answer = [&](int n) {
        if (asked(n)) {
            ++left_early;
            early_answers += answers(n);
        }
    };
    for (const Visit &visit : visits) {
        if (!visit.resets && !asked(visit.n))
            why << QStringLiteral("PING %1 not heard").arg(visit.n);
        if (answers(visit.n) > 1)
            why << QStringLiteral("PONG %1 sent %2 times").arg(visit.n).arg(answers(visit.n));
        if (visit.waits_for_answer && answers(visit.n) != 1)
            why << QStringLiteral("PONG %1 not sent").arg(visit.n);
        if (!visit.waits_for_answer)
            left_before_its_answer(visit.n);
        if (visit.rival_gives_up)
            left_before_its_answer(rival_of(visit.n));
    }
    if (early_answers + dropped != left_early)
        why << QStringLiteral("%1 left before their answer, %2 answered, %3 said dropped")
                   .arg(left_early)
                   .arg(early_answers)
                   .arg(dropped);
    return why.join(QStringLiteral("; "));
}

// Why an annotated transcript (a line each, "< " received, "> " sent, "* " the tool's note,
// with times before them or not) does not tell which client each exchange was with: each
// visit's question, and its answer when it waited, must stand after the note of its client's
// coming ("client 127.0.0.1:PORT connected"), in that order, and before the next client's.
// Empty when it tells.
inline QString exchanges_untold(const QStringList &lines, const QList<Visit> &visits,
                                const Played &played)
{
    const auto find = [&lines](const QString &ending, int from = 0) {
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].endsWith(ending))
                return i;
        return -1;
    };
    const auto came = [&](int port) {
        return find(QStringLiteral("* client 127.0.0.1:%1 connected").arg(port));
    };
    QStringList why;
    for (int i = 0; i < visits.size() && i < played.ports.size(); ++i) {
        const Visit &visit = visits[i];
        const int start = came(played.ports[i]);
        const int next = i + 1 < played.ports.size() ? came(played.ports[i + 1]) : lines.size();
        const int asked = find(QStringLiteral("< ") + QString::fromLatin1(ping(visit.n)).trimmed());
        const int answered =
            find(QStringLiteral("> ") + QString::fromLatin1(pong(visit.n)).trimmed());
        if (start < 0) {
            why << QStringLiteral("no note of client %1's coming").arg(visit.n);
            continue;
        }
        // What a reset overtakes may never have been read.
        if (asked < 0 && visit.resets)
            continue;
        if (asked < start || asked > next)
            why << QStringLiteral("PING %1 not between its client's coming and the next's")
                       .arg(visit.n);
        if (visit.waits_for_answer && (answered < asked || answered > next))
            why << QStringLiteral("PONG %1 not after its question, with its client").arg(visit.n);
    }
    return why.join(QStringLiteral("; "));
}

// Plays the visits against the server at port, in order, on a thread of its own; finished()
// once all are done (each wait is bounded, so it always ends).
class ClientsInARow {
public:
    // settle_ms: how long a client that got its answer still listens for anything more.
    ClientsInARow(int port, QList<Visit> visits, int settle_ms = 150)
        : thread_([this, port, visits = std::move(visits), settle_ms] {
              play(port, visits, settle_ms);
              done_.store(true);
          })
    {
    }
    ~ClientsInARow() { thread_.join(); }
    ClientsInARow(const ClientsInARow &) = delete;
    ClientsInARow &operator=(const ClientsInARow &) = delete;

    bool finished() const { return done_.load(); }
    // After finished().
    const Played &played() const { return played_; }

    // After finished(): why the visits that waited did not get exactly their answer, or an
    // empty text.
    QString wrong(const QList<Visit> &visits) const
    {
        QStringList why;
        if (!played_.connected_all)
            why << QStringLiteral("a client could not connect");
        for (int i = 0; i < visits.size() && i < played_.got.size(); ++i) {
            if (visits[i].waits_for_answer && played_.got[i] != pong(visits[i].n))
                why << QStringLiteral("client %1 got '%2'")
                           .arg(visits[i].n)
                           .arg(QString::fromUtf8(played_.got[i].toPercentEncoding(" ")));
        }
        return why.join(QStringLiteral("; "));
    }

private:
    void play(int port, const QList<Visit> &visits, int settle_ms)
    {
        for (const Visit &visit : visits) {
            const std::unique_ptr<loopback::RawPeer> client = loopback::RawPeer::connect_to(port);
            played_.ports << (client ? client->local_port() : 0);
            if (!client) {
                played_.connected_all = false;
                played_.got << QByteArray();
                continue;
            }
            std::unique_ptr<loopback::RawPeer> rival;
            if (visit.rival_gives_up)
                rival = loopback::RawPeer::connect_to(port);
            client->send(ping(visit.n));
            if (!visit.waits_for_answer) {
                if (visit.resets)
                    client->reset();
                else
                    client->close_orderly();
                played_.got << QByteArray();
                continue;
            }
            if (rival) {
                // It asks and gives up while the one before it is still served.
                rival->send(ping(rival_of(visit.n)));
                QThread::msleep(20);
                rival->close_orderly();
            }
            QByteArray got = client->recv_exactly(int(pong(visit.n).size()));
            // Anything more that came (another client's answer) is caught too.
            got += client->recv_exactly(1024, settle_ms);
            played_.got << got;
        }
    }

    Played played_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace serverclients
