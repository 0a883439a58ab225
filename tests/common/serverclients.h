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
};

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
