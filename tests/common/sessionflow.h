#pragma once

// A session against peers on 127.0.0.1, for the tests of the session and of what stands beside
// it: settings for each mode, waiting for its flows while its thread processes events.

#include "loopback.h"
#include "rawpeer.h"

#include "session/session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QtTest>

namespace sessionflow {

inline QString on_loopback(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

inline tessary::Endpoint endpoint(const QString &text) { return tessary::parse_endpoint(text); }

inline tandrel::SessionSettings tcp_client(int port, const QString &eol = QStringLiteral("\r"))
{
    tandrel::SessionSettings settings;
    settings.mode = tessary::Mode::TcpClient;
    settings.remote = endpoint(on_loopback(port));
    settings.eol = eol;
    return settings;
}

inline tandrel::SessionSettings tcp_server(int port, const QString &eol = QStringLiteral("\n"))
{
    tandrel::SessionSettings settings;
    settings.mode = tessary::Mode::TcpServer;
    settings.local = endpoint(on_loopback(port));
    settings.eol = eol;
    return settings;
}

inline int free_tcp_port() { return loopback::free_port(tessary::Socket::Type::Tcp); }

// Processes events until done() holds or the deadline passes; true when done.
template <typename Condition>
bool wait_for(Condition done, int timeout_ms = 5000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(5);
    return done();
}

// Connects and waits for the set-up's end; true when connected.
inline bool open(tandrel::Session &session, const tandrel::SessionSettings &settings)
{
    session.connect_to(settings);
    return wait_for([&session] { return session.state() != tandrel::Session::State::Connecting; },
                    10000)
        && session.state() == tandrel::Session::State::Connected;
}

// What the peer receives while this thread goes on processing events (a repeat's timer runs
// here): n bytes, or what came within timeout_ms.
inline QByteArray receive(loopback::RawPeer &peer, int n, int timeout_ms = 5000)
{
    QByteArray got;
    QDeadlineTimer deadline(timeout_ms);
    while (got.size() < n && !deadline.hasExpired()) {
        got += peer.recv_exactly(n - got.size(), 5);
        QTest::qWait(5);
    }
    return got;
}

// The bytes of the transcript's entries of one direction, in order.
inline QByteArray bytes_of(const tandrel::TranscriptEntries &transcript,
                           tandrel::Direction direction)
{
    QByteArray all;
    for (const tandrel::TranscriptEntry &entry : transcript)
        if (entry.direction == direction)
            all += entry.bytes;
    return all;
}

// The entries of what was sent and received, and apart from them the words of the session's
// own notes.
inline void record(const tandrel::TranscriptEntries &entries,
                   tandrel::TranscriptEntries &transcript, QStringList &notes)
{
    for (const tandrel::TranscriptEntry &entry : entries) {
        if (entry.direction == tandrel::Direction::Note)
            notes << entry.text.value_or(QString());
        else
            transcript << entry;
    }
}

// A session and what it has appended to its transcript.
struct RecordedSession {
    RecordedSession()
    {
        QObject::connect(session.get(), &tandrel::Session::transcript_appended,
                         [this](const tandrel::TranscriptEntries &entries) {
                             record(entries, transcript, notes);
                         });
    }
    RecordedSession(const RecordedSession &) = delete;
    RecordedSession &operator=(const RecordedSession &) = delete;

    QByteArray bytes(tandrel::Direction direction) const { return bytes_of(transcript, direction); }

    const std::unique_ptr<tandrel::Session> session = std::make_unique<tandrel::Session>();
    tandrel::TranscriptEntries transcript;
    QStringList notes;
};

inline int thread_count()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

} // namespace sessionflow
