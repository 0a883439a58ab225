#include "tessary/ipreceiveprocess.h"

#include "tessary/atscopeend.h"
#include "tessary/diag.h"
#include "tessary/error.h"
#include "tessary/threadsync.h"
#include "tessary/utf8.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tessary {

namespace {

// A burst is complete after this many time-outs of silence since the last read that returned.
constexpr int BURST_SILENCE_TIME_OUTS = 4;

// While datagrams are being dropped, the count is written at most this often.
constexpr std::chrono::seconds DROP_REPORT_INTERVAL{1};

std::atomic<bool> g_hand_over_lines{true};

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

double effective_timeout(std::optional<double> timeout)
{
    return timeout && *timeout != 0 ? *timeout : SOCKET_READ_TIMEOUT;
}

Clock::duration seconds(double value)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

QString message_of(const std::exception &failure) { return QString::fromUtf8(failure.what()); }

QString message_of(const std::exception_ptr &failure)
{
    return QString::fromStdString(failure_message(failure));
}

void register_types()
{
    static const int ids[] = {
        qRegisterMetaType<std::exception_ptr>("std::exception_ptr"),
        qRegisterMetaType<ConnectionEvent>("tessary::ConnectionEvent"),
    };
    Q_UNUSED(ids);
}

// The peer of a connected socket; empty for one that has none (a UDP server's socket).
PeerAddress peer_of(const Socket &sock)
{
    try {
        return sock.peer_name();
    } catch (const SocketError &) {
        return {};
    }
}

std::optional<TimePoint> earliest(std::optional<TimePoint> a, std::optional<TimePoint> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

} // namespace

struct IpReceiveProcess::Gate {
    WakeEvent wake;
    // Set while a stream waits for room; the level rd_queue must come down to.
    std::atomic<bool> waiting_for_room{false};
    std::atomic<qint64> resume_level{0};
};

// The burst being gathered: its pieces (a stream's bytes as one piece, or one per
// datagram), when its first byte came, when the last read returned, and where its lines end.
struct IpReceiveProcess::Pending {
    std::vector<ReceivedPiece> pieces;
    qint64 bytes = 0;
    TimePoint since;
    TimePoint last_return = Clock::now();
    // When the whole lines (or datagrams) held are handed over, unless the burst ends first.
    std::optional<TimePoint> lines_due;
    // A stream's piece ends a line up to this byte; 0 while no line ended in it.
    int complete_to = 0;
    // The byte before the stream piece's first one (0: none): a line may end between them.
    char before = 0;
    // The next piece continues a burst that was handed over in part.
    bool continues = false;

    bool empty() const { return pieces.empty(); }
    // Lines that ended, or datagrams (each a whole message), wait to be handed over.
    bool holds_whole_lines() const
    {
        return complete_to > 0 || (!pieces.empty() && pieces.back().from);
    }
    // The piece a stream's next bytes go into; a new one starts at time_ms.
    ReceivedPiece &stream_piece(qint64 time_ms)
    {
        if (pieces.empty()) {
            pieces.emplace_back();
            pieces.back().time_ms = time_ms;
            pieces.back().continues = continues;
            continues = false; // only the first piece after a cut continues a burst
            since = Clock::now();
        }
        return pieces.back();
    }
    void add_datagram(QByteArray datagram, const PeerAddress &from, qint64 time_ms,
                      qint64 dropped_before)
    {
        if (pieces.empty())
            since = Clock::now();
        bytes += datagram.size();
        ReceivedPiece piece;
        piece.bytes = std::move(datagram);
        piece.time_ms = time_ms;
        piece.from = from;
        piece.dropped_before = dropped_before;
        pieces.push_back(std::move(piece));
    }
    // The stream piece grew from byte `from` on by a read at time_ms: the lines that start in
    // the new bytes get that time. A line ends with LF (CRLF too) or with a CR that no LF
    // follows; a CR read last waits for the byte after it.
    void stream_grew(int from, qint64 time_ms)
    {
        ReceivedPiece &piece = pieces.back();
        const char *data = piece.bytes.constData();
        const int size = piece.bytes.size();
        bytes += size - from;
        const auto line_starts_at = [&](int at) {
            if (at == 0)
                return; // a piece's first line has the piece's time
            piece.line_starts.append({at, time_ms});
            complete_to = at;
        };
        // Line ends looked for with memchr: a stream of 50 MB/s is scanned at little cost.
        const auto next = [&](char c, int at) {
            const void *found = at < size ? std::memchr(data + at, c, size_t(size - at)) : nullptr;
            return found ? int(static_cast<const char *>(found) - data) : size;
        };
        if (from < size) {
            // A line ending that the bytes before completed: an LF, or a CR that no LF follows.
            const char previous = from > 0 ? data[from - 1] : before;
            if (previous == '\n' || (previous == '\r' && data[from] != '\n'))
                line_starts_at(from);
        }
        int lf = next('\n', from);
        int cr = next('\r', from);
        while (lf < size || cr < size) {
            if (lf < cr) {
                complete_to = lf + 1;
                if (lf + 1 < size)
                    line_starts_at(lf + 1);
                lf = next('\n', lf + 1);
            } else {
                if (cr + 1 < size && data[cr + 1] != '\n')
                    line_starts_at(cr + 1);
                cr = next('\r', cr + 1);
            }
        }
    }
    // Takes every piece; a stream's piece up to cut bytes only when cut is given, the rest
    // staying as the start of the next piece.
    std::vector<ReceivedPiece> take(std::optional<int> cut)
    {
        std::vector<ReceivedPiece> taken = std::move(pieces);
        pieces.clear();
        bytes = 0;
        lines_due.reset();
        complete_to = 0; // a cut never leaves a whole line behind
        if (taken.empty() || taken.back().from)
            return taken;
        ReceivedPiece &last = taken.back();
        const int at = std::min(cut.value_or(last.bytes.size()), int(last.bytes.size()));
        if (at > 0)
            before = last.bytes[at - 1];
        if (at > 0 && at < last.bytes.size()) {
            pieces.push_back(split_piece(last, at));
            bytes = pieces.back().bytes.size();
            since = Clock::now();
        }
        return taken;
    }
};

// Datagrams dropped because rd_queue was full, not yet written on a line.
struct IpReceiveProcess::Drops {
    qint64 datagrams = 0;
    qint64 bytes = 0;
    TimePoint last_report = Clock::now();
    // Datagrams lost (these and the platform's before them) that no piece has told of yet.
    qint64 untold = 0;

    // A datagram dropped here; lost_before: those the platform dropped just before it.
    void add(qint64 size, qint64 lost_before)
    {
        if (datagrams == 0)
            last_report = Clock::now();
        ++datagrams;
        bytes += size;
        untold += lost_before + 1;
    }
    qint64 take_untold() { return std::exchange(untold, 0); }
    std::optional<TimePoint> due() const
    {
        if (datagrams == 0)
            return std::nullopt;
        return last_report + DROP_REPORT_INTERVAL;
    }
    // Writes the count when forced (the dropping is over) or once a report is due.
    void report(bool force)
    {
        if (datagrams == 0 || (!force && Clock::now() < *due()))
            return;
        diag(QStringLiteral("[tessary][11] Warning: dropped %1 datagrams (%2 bytes): the "
                            "received bytes were not taken in time")
                 .arg(datagrams)
                 .arg(bytes));
        datagrams = 0;
        bytes = 0;
        last_report = Clock::now();
    }
};

IpReceiveProcess::IpReceiveProcess(SocketPtr sock, std::shared_ptr<HandOverFifo> sock_queue,
                                   bool interactive, std::optional<double> timeout)
    : sock(std::move(sock)),
      sock_queue(std::move(sock_queue)),
      interactive(interactive),
      timeout(effective_timeout(timeout)),
      gate_(std::make_shared<Gate>()),
      rd_queue(std::make_shared<ByteFifo>()),
      must_stop(gate_->wake)
{
    register_types();
    this->sock->set_timeout(this->timeout);
    if (this->sock->type() == Socket::Type::Udp)
        this->sock->count_platform_drops();
    // Taken now: once the peer has reset the connection the platform no longer tells.
    own_peer_ = peer_of(*this->sock);
    rd_queue->set_take_listener([gate = gate_](qint64 size) {
        if (gate->waiting_for_room.load() && size <= gate->resume_level.load())
            gate->wake.signal();
    });
}

IpReceiveProcess::~IpReceiveProcess() { stop_and_wait(); }

void IpReceiveProcess::stop_and_wait()
{
    // Setting the flag wakes the worker wherever it waits.
    must_stop.store(true);
    if (QThread::currentThread() != this) {
        wait();
        observe_run_end(this);
    }
}

template <typename Body>
void IpReceiveProcess::run_body(Body &&body)
{
    run_guarded(std::forward<Body>(body));
    announce_run_end(this);
}

QMetaObject::Connection
IpReceiveProcess::connect_on_finished(QObject *context,
                                      std::function<void(const QString &)> on_finished)
{
    return connect(
        this, &IpReceiveProcess::thread_finished, context,
        [on_finished = std::move(on_finished)](const QString &message) { on_finished(message); },
        Qt::QueuedConnection);
}

QMetaObject::Connection
IpReceiveProcess::connect_on_failed(QObject *context,
                                    std::function<void(std::exception_ptr)> on_failed)
{
    return connect(
        this, &IpReceiveProcess::thread_failed, context,
        [on_failed = std::move(on_failed),
         hand_over = failure_hand_over_](const std::exception_ptr &failure) {
            // The worker's emit has returned once this lock is free.
            {
                const std::lock_guard<std::mutex> emitted(*hand_over);
            }
            on_failed(failure);
        },
        Qt::QueuedConnection);
}

QMetaObject::Connection
IpReceiveProcess::connect_on_event(QObject *context,
                                   std::function<void(const ConnectionEvent &)> on_event)
{
    return connect(
        this, &IpReceiveProcess::connection_event, context,
        [on_event = std::move(on_event),
         hand_over = failure_hand_over_](const ConnectionEvent &event) {
            {
                const std::lock_guard<std::mutex> emitted(*hand_over);
            }
            on_event(event);
        },
        Qt::QueuedConnection);
}

void IpReceiveProcess::run()
{
    run_body([this] { receive(sock); });
}

bool IpReceiveProcess::receive(const SocketPtr &sock, QByteArray data)
{
    Pending pending;
    if (!data.isEmpty()) {
        pending.stream_piece(read_time_ms()).bytes = std::move(data);
        pending.stream_grew(0, pending.pieces.back().time_ms);
    }
    const ServeEnd end =
        serve(sock, std::move(pending), sock == this->sock ? own_peer_ : peer_of(*sock));
    if (end != ServeEnd::PeerClosed)
        return end == ServeEnd::Stopped;
    // Every further read would return at once with nothing: only the stop is left.
    wait_for_stop();
    emit thread_finished(QStringLiteral("[tessary][20] must_stop"));
    return true;
}

IpReceiveProcess::Pending IpReceiveProcess::pending_datagram(QByteArray bytes,
                                                             const PeerAddress &from,
                                                             quint32 platform_dropped)
{
    Pending pending;
    pending.add_datagram(std::move(bytes), from, read_time_ms(), platform_lost(platform_dropped));
    return pending;
}

qint64 IpReceiveProcess::platform_lost(quint32 platform_dropped)
{
    // The platform's count runs on from the socket's start, and wraps.
    const quint32 lost = platform_dropped - platform_drops_seen_;
    platform_drops_seen_ = platform_dropped;
    return lost;
}

qint64 IpReceiveProcess::read_time_ms()
{
    // Never earlier than a time given before, so that lines' times only go forward, also when
    // the wall clock is set back.
    last_read_ms_ = std::max(last_read_ms_, wall_clock_ms());
    return last_read_ms_;
}

void IpReceiveProcess::publish_held(const Pending &pending)
{
    held_since_ms_.store(pending.empty() ? NOTHING_HELD : pending.pieces.front().time_ms);
}

std::optional<qint64> IpReceiveProcess::held_since_ms() const
{
    const qint64 held = held_since_ms_.load();
    return held == NOTHING_HELD ? std::nullopt : std::optional<qint64>(held);
}

void IpReceiveProcess::schedule_lines(Pending &pending) const
{
    if (g_hand_over_lines.load() && !pending.lines_due && pending.holds_whole_lines())
        pending.lines_due = Clock::now() + seconds(line_hand_over_delay());
}

IpReceiveProcess::ServeEnd IpReceiveProcess::serve(const SocketPtr &sock, Pending pending,
                                                   const PeerAddress &peer)
{
    Drops drops;
    const bool stream = sock->type() == Socket::Type::Tcp;
    // However serving ends, what was held is delivered or dropped by then.
    const AtScopeEnd nothing_held([this] { held_since_ms_.store(NOTHING_HELD); });
    schedule_lines(pending);
    publish_held(pending);
    const auto failed = [&] {
        drops.report(true);
        // After the stop, a failure is the owner closing the socket: no failure.
        if (must_stop.load())
            return false;
        report_failure("00", std::current_exception());
        report_event(ConnectionEvent::Kind::Failed, peer, message_of(std::current_exception()));
        return true;
    };
    try {
        sock->set_timeout(timeout);
    } catch (const std::exception &) {
        if (failed())
            return ServeEnd::Failed;
    }
    for (;;) {
        if (must_stop.load())
            break;
        const bool held_back = stream && rd_queue_full();
        const bool readable = wait_for_input(*sock, held_back, next_due(pending, drops));
        if (must_stop.load())
            break;
        if (readable) {
            ReadEnd end = ReadEnd::Drained;
            try {
                end = read_available(*sock, pending, drops);
            } catch (const std::exception &) {
                if (failed())
                    return ServeEnd::Failed;
                break;
            }
            if (end == ReadEnd::Closed) {
                // Orderly close (or shut down by the owner): what is pending is delivered.
                flush(pending, Cut::Whole);
                if (must_stop.load())
                    break;
                report_event(ConnectionEvent::Kind::Closed, peer);
                return ServeEnd::PeerClosed;
            }
        }
        flush_if_due(pending);
        drops.report(false);
    }
    drops.report(true);
    emit thread_finished(QStringLiteral("[tessary][20] must_stop"));
    return ServeEnd::Stopped;
}

bool IpReceiveProcess::wait_for_input(const Socket &sock, bool held_back,
                                      std::optional<TimePoint> deadline)
{
    std::optional<std::chrono::nanoseconds> limit;
    if (deadline)
        limit = std::max(Clock::duration::zero(), *deadline - Clock::now());
    if (held_back) {
        // The queue is over its bound: the socket is left alone (the platform's flow control
        // holds the peer back) until a take brings the queue down to the resume level.
        gate_->resume_level.store(rd_queue_limit.load() / 4 * 3);
        gate_->waiting_for_room.store(true);
        if (rd_queue->size() > gate_->resume_level.load())
            gate_->wake.wait(limit);
        gate_->waiting_for_room.store(false);
        gate_->wake.clear();
        return rd_queue->size() <= gate_->resume_level.load();
    }
    const WaitResult ready = sock.wait_readable(&gate_->wake, limit, watched_beside());
    if (ready.woken)
        gate_->wake.clear();
    if (ready.also_readable)
        on_watched_readable();
    return ready.readable;
}

IpReceiveProcess::ReadEnd IpReceiveProcess::read_available(Socket &sock, Pending &pending,
                                                           Drops &drops)
{
    // Bytes read from here on are held until flushed: a reader of held_since_ms() learns of
    // them before they get their (later) times.
    if (pending.empty())
        held_since_ms_.store(read_time_ms());
    const AtScopeEnd published([&] { publish_held(pending); });
    const bool stream = sock.type() == Socket::Type::Tcp;
    for (int reads = 0; reads < READS_PER_WAKE; ++reads) {
        if (must_stop.load() || pending.bytes >= BURST_MAX_BYTES)
            return ReadEnd::Paused;
        if (!stream) {
            if (!read_datagram(sock, pending, drops))
                return ReadEnd::Drained;
            schedule_lines(pending);
            continue;
        }
        if (rd_queue_full())
            return ReadEnd::Paused;
        const bool fresh = pending.pieces.empty();
        const qint64 time_ms = read_time_ms();
        ReceivedPiece &piece = pending.stream_piece(time_ms);
        const int had = piece.bytes.size();
        std::optional<int> count;
        try {
            count = sock.receive_now(piece.bytes, SOCKET_MAX_READ_NUM);
        } catch (...) {
            if (fresh)
                pending.pieces.pop_back();
            throw;
        }
        if (fresh && (!count || *count == 0))
            pending.pieces.pop_back();
        if (!count)
            return ReadEnd::Drained;
        if (*count == 0)
            return ReadEnd::Closed;
        pending.stream_grew(had, time_ms);
        pending.last_return = Clock::now();
        schedule_lines(pending);
    }
    return ReadEnd::Paused;
}

bool IpReceiveProcess::read_datagram(Socket &sock, Pending &pending, Drops &drops)
{
    QByteArray datagram;
    PeerAddress from;
    std::optional<int> count;
    quint32 platform_dropped = platform_drops_seen_;
    try {
        count = sock.receive_now(datagram, SOCKET_MAX_READ_NUM, &from, &platform_dropped);
    } catch (const ConnectionRefusedError &e) {
        // A datagram of ours met no listener yet (the device is still starting): the
        // socket stays usable, and the device's later answers are read.
        diag(QStringLiteral("[tessary][10] Warning: %1; still receiving").arg(message_of(e)));
        report_event(ConnectionEvent::Kind::Refused, own_peer_, message_of(e));
        return true;
    }
    if (!count)
        return false;
    // An empty datagram is a message too.
    pending.last_return = Clock::now();
    const qint64 lost = platform_lost(platform_dropped);
    if (rd_queue_full()) {
        drops.add(*count, lost);
        return true;
    }
    drops.report(true);
    pending.add_datagram(std::move(datagram), from, read_time_ms(), lost + drops.take_untold());
    return true;
}

std::optional<TimePoint> IpReceiveProcess::next_due(const Pending &pending,
                                                    const Drops &drops) const
{
    std::optional<TimePoint> due = drops.due();
    if (!pending.empty()) {
        due = earliest(due, pending.last_return + seconds(BURST_SILENCE_TIME_OUTS * timeout));
        due = earliest(due, pending.since + seconds(burst_max_age()));
        due = earliest(due, pending.lines_due);
    }
    return due;
}

void IpReceiveProcess::flush_if_due(Pending &pending)
{
    if (pending.empty())
        return;
    const TimePoint now = Clock::now();
    if (now - pending.last_return >= seconds(BURST_SILENCE_TIME_OUTS * timeout)) {
        flush(pending, Cut::Whole);
        return;
    }
    const bool full = pending.bytes >= BURST_MAX_BYTES;
    const bool old = now - pending.since >= seconds(burst_max_age());
    if (full || old)
        flush(pending, Cut::Bound);
    else if (pending.lines_due && now >= *pending.lines_due)
        flush(pending, Cut::Lines);
}

bool IpReceiveProcess::rd_queue_full() const
{
    return !interactive && rd_queue->size() >= rd_queue_limit.load();
}

double IpReceiveProcess::burst_max_age() const { return std::max(BURST_MAX_AGE, 10 * timeout); }

double IpReceiveProcess::line_hand_over_delay() const
{
    return std::max(LINE_HAND_OVER_DELAY, (BURST_SILENCE_TIME_OUTS + 1) * timeout);
}

void IpReceiveProcess::flush(Pending &pending, Cut how)
{
    if (pending.empty())
        return;
    const bool stream = !pending.pieces.back().from;
    std::optional<int> cut;
    if (stream && how != Cut::Whole) {
        if (pending.complete_to > 0) {
            // Whole lines; the line under way starts the next piece.
            cut = pending.complete_to;
        } else if (how == Cut::Lines) {
            pending.lines_due.reset();
            return;
        } else {
            // No line ended. Cut on a character boundary in every mode: whoever decodes the
            // bytes (console output, a reader that decodes each piece strictly) would lose
            // both halves of a character cut in two. The rest starts the next burst.
            cut = complete_utf8_prefix(pending.pieces.back().bytes);
            if (*cut == 0) {
                // Only the start of a character, complete within three bytes: the bound is
                // counted again from here rather than met again at once.
                pending.since = Clock::now();
                return;
            }
        }
    }
    std::vector<ReceivedPiece> pieces = pending.take(cut);
    pending.continues = stream && how != Cut::Whole && pending.pieces.empty();
    if (interactive)
        write_to_console(pieces);
    else
        rd_queue->put(std::move(pieces));
    publish_held(pending); // only now: until then these bytes count as held here
}

void IpReceiveProcess::write_to_console(const std::vector<ReceivedPiece> &pieces)
{
    QByteArray text;
    for (const ReceivedPiece &piece : pieces)
        text += piece.bytes;
    if (text.isEmpty())
        return; // empty datagrams alone: nothing to write
    try {
        diag(decode_utf8_strict(text));
    } catch (const DecodeError &e) {
        diag(QStringLiteral("[tessary][04] Error: ") + message_of(e));
    }
}

QByteArray IpReceiveProcess::read(int max_rd) { return rd_queue->take(max_rd); }

void IpReceiveProcess::close()
{
    must_stop.store(true);
    const auto pause = [this] { std::this_thread::sleep_for(seconds(timeout)); };
    QCoreApplication::processEvents();
    pause();
    QCoreApplication::processEvents();
    pause();
    QCoreApplication::processEvents();
}

void IpReceiveProcess::wait_for_stop() const
{
    while (!must_stop.load()) {
        gate_->wake.wait(std::nullopt);
        gate_->wake.clear();
    }
}

bool IpReceiveProcess::wait_readable_or_stop(const Socket &sock) const
{
    for (;;) {
        if (must_stop.load())
            return false;
        const WaitResult ready = sock.wait_readable(&gate_->wake, std::nullopt);
        if (ready.woken)
            gate_->wake.clear();
        if (must_stop.load())
            return false;
        if (ready.readable)
            return true;
    }
}

void IpReceiveProcess::report_failure(const char *number, std::exception_ptr failure)
{
    diag(QStringLiteral("[tessary][%1] Error: %2").arg(QLatin1String(number), message_of(failure)));
    const std::lock_guard<std::mutex> lock(*failure_hand_over_);
    emit thread_failed(failure);
}

void IpReceiveProcess::report_event(ConnectionEvent::Kind kind, const PeerAddress &peer,
                                    const QString &message)
{
    const std::lock_guard<std::mutex> lock(*failure_hand_over_);
    emit connection_event(ConnectionEvent{kind, peer, message});
}

IpClientReceiveProcess::IpClientReceiveProcess(SocketPtr sock,
                                               std::shared_ptr<HandOverFifo> sock_queue,
                                               bool interactive, std::optional<double> timeout)
    : IpReceiveProcess(std::move(sock), std::move(sock_queue), interactive, timeout)
{
}

IpClientReceiveProcess::~IpClientReceiveProcess() { stop_and_wait(); }

TcpServerReceiveProcess::TcpServerReceiveProcess(SocketPtr sock,
                                                 std::shared_ptr<HandOverFifo> sock_queue,
                                                 bool interactive, std::optional<double> timeout)
    : IpReceiveProcess(std::move(sock), std::move(sock_queue), interactive, timeout)
{
}

TcpServerReceiveProcess::~TcpServerReceiveProcess() { stop_and_wait(); }

void TcpServerReceiveProcess::run()
{
    run_body([this] {
        // The set-up normally listens already; doing it again changes nothing.
        sock->listen(1);
        sock->set_timeout(timeout);
        const AcceptEnd end = serve_clients();
        if (waiting_)
            waiting_->close(); // never served: its connection ends with the server
        if (end == AcceptEnd::ClientServedUntilStop)
            return;
        wait_for_stop();
        emit thread_finished(QStringLiteral("[tessary][22] must_stop"));
    });
}

TcpServerReceiveProcess::AcceptEnd TcpServerReceiveProcess::serve_clients()
{
    try {
        for (;;) {
            const SocketPtr client = next_client();
            if (!client) {
                emit thread_finished(QStringLiteral("[tessary][21] must_stop"));
                return AcceptEnd::StoppedWhileListening;
            }
            if (sock_queue)
                sock_queue->put(client);
            const PeerAddress peer = peer_of(*client);
            report_event(ConnectionEvent::Kind::Accepted, peer);
            if (serve(client, Pending(), peer) == ServeEnd::Stopped) {
                // The send side may still hold the connection; closing it here ends it for
                // both, and the descriptor goes with the last holder.
                client->close();
                emit thread_finished(QStringLiteral("[tessary][23] close"));
                return AcceptEnd::ClientServedUntilStop;
            }
            // Gone (a failed read, or closed by the client, or only a port check): the next
            // client is served, as a fresh server would.
            drop_dead_client(client);
        }
    } catch (const std::exception &) {
        if (must_stop.load()) {
            // The owner closed the listening socket after the stop: no failure.
            emit thread_finished(QStringLiteral("[tessary][21] must_stop"));
            return AcceptEnd::StoppedWhileListening;
        }
        report_failure("02", std::current_exception());
        return AcceptEnd::AcceptFailed;
    }
}

SocketPtr TcpServerReceiveProcess::next_client()
{
    if (SocketPtr waiting = std::exchange(waiting_, nullptr))
        return waiting;
    for (;;) {
        if (!wait_readable_or_stop(*sock))
            return nullptr;
        // The client that made the socket readable may be gone again: then the accept
        // gives up after one time-out.
        if (SocketPtr client = sock->try_accept()) {
            // Bounded before the send side can take it.
            client->set_timeout(timeout);
            return client;
        }
    }
}

const Socket *TcpServerReceiveProcess::watched_beside() const
{
    return waiting_ ? nullptr : sock.get();
}

void TcpServerReceiveProcess::on_watched_readable()
{
    // Only one is held: later ones stay in the platform's queue, as they would without this.
    try {
        if (SocketPtr client = sock->try_accept()) {
            client->set_timeout(timeout);
            waiting_ = client;
            report_event(ConnectionEvent::Kind::Waiting, peer_of(*client));
        }
    } catch (const SocketError &) {
        // Met again, and reported, by the accept loop once the client served now has gone.
    }
}

void TcpServerReceiveProcess::drop_dead_client(const SocketPtr &client)
{
    // Its read failed: the connection is dead. Out of the hand-over queue if the send side
    // has not taken it yet; closed, so a send side that holds it moves on to the next one.
    // The descriptor goes with the last holder.
    if (sock_queue)
        sock_queue->remove(client);
    client->close();
}

UdpServerReceiveProcess::UdpServerReceiveProcess(SocketPtr sock,
                                                 std::shared_ptr<HandOverFifo> sock_queue,
                                                 bool interactive, std::optional<double> timeout)
    : IpReceiveProcess(std::move(sock), std::move(sock_queue), interactive, timeout)
{
}

UdpServerReceiveProcess::~UdpServerReceiveProcess() { stop_and_wait(); }

void UdpServerReceiveProcess::run()
{
    run_body([this] {
        // A stop before the first datagram ends the worker quietly instead of leaving it
        // blocked on a socket its owner is about to close.
        sock->set_timeout(timeout);
        QByteArray first;
        PeerAddress sender;
        quint32 platform_dropped = 0;
        for (;;) {
            try {
                if (!wait_readable_or_stop(*sock))
                    return;
                if (!sock->receive_now(first, SOCKET_MAX_READ_NUM, &sender, &platform_dropped))
                    continue;
            } catch (...) {
                if (must_stop.load())
                    return; // the owner closed the socket after the stop
                throw;
            }
            if (must_stop.load())
                return;
            break;
        }
        if (sock_queue)
            sock_queue->put(sock, sender);
        report_event(ConnectionEvent::Kind::FirstSender, sender);
        serve(sock, pending_datagram(std::move(first), sender, platform_dropped), PeerAddress());
    });
}

namespace testing {
void hand_over_lines(bool on) { g_hand_over_lines.store(on); }
} // namespace testing

} // namespace tessary
