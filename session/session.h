#pragma once

#include "session/bytecounters.h"
#include "session/controlreport.h"
#include "session/lineending.h"
#include "session/peerstatus.h"
#include "session/sessionsettings.h"
#include "session/transcript.h"
#include "session/transcriptstore.h"

#include "tessary/clientid.h"
#include "tessary/ipsendprocess.h"
#include "tessary/linestates.h"
#include "tessary/socket.h"

#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>

namespace tessary {
class Connection;
struct ConnectionEvent;
} // namespace tessary

namespace tandrel {

class ConnectionSetUp;
class OpenConnection;
class TranscriptOrder;
struct SendDone;
struct SendJob;

// Why a send did not go out (or, for Sent, that it did).
enum class SendVerdict {
    Sent,
    NotConnected,    // no connection (idle, or a Connect that failed)
    StillConnecting, // the connection is still being set up
    DeviceClosed,    // the device closed the connection
    DeviceReset,     // the device reset the connection, or it was aborted
    PortGone,        // the serial port went away (unplugged, its driver gone)
    NoClient,        // a server waited for its first client in vain
    Lost,            // the connection broke during the send
    Cancelled,       // given up by a Disconnect or close
    Stalled,         // the device took no byte for a while (it stopped reading)
    QueueFull,       // too many sends wait already
    Failed,          // the write raised a failure (reported as such)
    ClientGone,      // the server's client it was for has gone (it never goes to another)
    ConnectionEnded, // the connection it was for has ended (a later one does not take it)
    OtherSender,     // a UDP server's answer for a sender it does not answer
};

// What became of one send.
struct SendReport {
    quint64 id = 0;
    SendOrigin origin = SendOrigin::Operator;
    SendVerdict verdict = SendVerdict::Sent;
    qint64 size = 0; // bytes of the send, its line ending included
    qint64 sent = 0; // of those, the bytes the platform took: size when Sent, fewer otherwise
    QString shown;   // what the operator typed, for recall
    // A TCP server's client it went to (or was for).
    tessary::ClientId client = tessary::ANY_CLIENT;
    // Who it was for, where that tells why it was dropped (ClientGone, OtherSender).
    std::optional<tessary::PeerAddress> meant_for;
};

// Whom a send is for: the connection of one Connect and, on a server, one of its clients. A
// send whose connection or client has gone is dropped with its verdict (ConnectionEnded,
// ClientGone, OtherSender), never sent to a later connection or to another client.
struct SendTarget {
    // The session's count of Connects when the send was made; 0: the connection open when
    // it is asked for, and its client then (what Session::target() says).
    quint64 link = 0;
    // A TCP server's client, or ANY_CLIENT: the client it has when the send goes, or, while
    // it has none, the next to come.
    tessary::ClientId client = tessary::ANY_CLIENT;
    // A UDP server's answer: the sender of the datagram it answers. A server that answers
    // its first sender sends nothing meant for another.
    std::optional<tessary::PeerAddress> sender;
};

// One connection's life, without a widget: the Connect, Disconnect, Send and close flows with
// their threads, one state that only move_to() changes, the open connection and its read side,
// the order of what was sent and received, and the byte counters. A window and a command-line
// program are two faces on it: they forward the operator's requests and show what it signals.
// What uses only this face (a repeat, a capture, automatic answers) lives beside it.
//
// Everything here runs on the thread that owns the session (the GUI thread in the window).
// Nothing on it ever waits on the network: the set-up runs on a thread of its own, sends on a
// send worker; ending a connection holds the thread for the receive worker's two 0.05 s
// pauses.
//
// Requests (connect_to, disconnect_from, close) that come while a flow runs wait in order and
// run when it ends; a Disconnect or close gives up a pending set-up at once, and cuts short a
// send under way. After close() nothing starts again.
//
// Requests made from inside one of the session's own signals (or from anything that runs
// while the session is at work, such as a dialog's event loop) are never run inside it: they
// are queued, as if a flow ran, and run from the event loop once the session's current step
// has returned. So any face may ask anything from any signal. A send asked for there is queued
// or refused as anywhere else.
class Session final : public QObject {
    Q_OBJECT

public:
    enum class State {
        Idle,          // no connection
        Connecting,    // the set-up runs
        Connected,     // the connection is open and read
        FailedConnect, // the set-up failed; Disconnect returns to Idle
        Disconnecting, // the connection is being ended (its sends first)
        Closed,        // ended for good
    };
    Q_ENUM(State)

    // A send gives up once the device has taken none of its bytes for this long.
    static constexpr std::chrono::seconds SEND_STALL_LIMIT =
        tessary::IpSendProcess::SEND_STALL_LIMIT;

    explicit Session(QObject *parent = nullptr);
    // Ends an open connection quietly; a failure it still holds is dropped.
    ~Session() override;

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // --- requests -----------------------------------------------------------------------
    // Opens a connection (from Idle; waits for a running flow; ignored once closed).
    void connect_to(const SessionSettings &settings);
    // The same, as a reconnect: what was sent and received before (kept for Save) and the
    // byte counters carry on instead of starting again.
    void connect_again(const SessionSettings &settings);
    void disconnect_from();
    // Ends the connection and the session; closed() follows, at once when nothing runs.
    void close();

    // Sends bytes followed by the line ending, after the sends already waiting: the one place
    // where line endings are added. Returns the send's id; a send that cannot even be queued is
    // reported at once through send_finished.
    // to: whom it is for; by default the connection open now, and its client if it is a
    // server's (target()).
    quint64 send(const QByteArray &bytes, LineEnding ending,
                 SendOrigin origin = SendOrigin::Operator, const QString &shown = QString(),
                 const SendTarget &to = {});
    // Several pieces (lines, or bytes as read) as one send, each followed by the line ending:
    // a stream takes them in one go instead of one send each. A datagram connection sends one
    // datagram, so a face that must keep one piece a datagram sends them one by one.
    quint64 send_pieces(const QList<QByteArray> &pieces, LineEnding ending,
                        SendOrigin origin = SendOrigin::Operator, const SendTarget &to = {});
    // After the sends already waiting, tells the device that nothing more follows: a TCP
    // connection's sending side is shut down (the device reads to the end of the data, as
    // ncat's peer does at the end of its input, and may still answer). Later sends fail.
    // Nothing happens on a datagram connection. Reported like a send, of no bytes.
    quint64 end_sending(SendOrigin origin = SendOrigin::Operator, const SendTarget &to = {});
    // Text in UTF-8 with the line ending of the Connect; bytes as they are.
    quint64 send_text(const QString &text, SendOrigin origin = SendOrigin::Operator,
                      const QString &shown = QString(), const SendTarget &to = {});
    quint64 send_bytes(const QByteArray &bytes, SendOrigin origin = SendOrigin::Operator,
                       const QString &shown = QString(), const SendTarget &to = {});

    // Whom a send made now is for: this connection and, on a TCP server, the client it has
    // (none while it waits for one: then the next).
    SendTarget target() const;
    // Whom an answer to a received entry is for: its connection (this one; an entry of an
    // earlier one never reaches a face) and the client or sender it came from.
    SendTarget target_of(const TranscriptEntry &received) const;
    // Does something to a serial port's control lines, after the sends already waiting and
    // before those that follow; control_finished tells what became of it. Returns its id.
    quint64 control(const tessary::LineAction &action, SendOrigin origin = SendOrigin::Operator);

    // Writes a note of one line into the transcript, timed now, after what the device sent
    // before it: for what stands beside the session and has something to mark (a line state
    // that changed, a reconnect). The session notes the Connect, the connection's end and a
    // server's clients itself. Nothing happens once the session is closed.
    void note(const QString &text);

    // --- what it is -----------------------------------------------------------------------
    State state() const { return state_; }
    // Whether the session is on its way to a connection, once the requests waiting have run:
    // what the faces show (the connected look, Disconnect offered).
    bool wants_connection() const;
    // A Connect, Disconnect or close waits for the running flow.
    bool request_waiting() const;
    bool close_requested() const { return close_requested_; }
    // The connection is being ended by the session itself, because its serial port went away
    // (not by a request).
    bool ending_for_a_gone_port() const { return port_gone_; }
    // A send runs or waits.
    bool sending() const;
    // Why a send asked for now would be refused at once, or nothing when it would be queued.
    std::optional<SendVerdict> why_not_sendable() const;
    // Nothing the device sent is still on its way to the transcript (it may still send more).
    bool received_everything() const;
    const SessionSettings &settings() const { return settings_; }
    // The line ending of the last Connect (null before the first).
    const std::optional<QString> &eol() const { return eol_; }
    const PeerStatus &peer_status() const { return peer_; }
    // How the serial port of the last Connect stands (its lines, its rate, what it is), once
    // it has opened; kept after it has ended or gone, until the next Connect. Nothing on a
    // network connection.
    const std::optional<tessary::PortStatus> &port_status() const { return port_; }
    const ByteCounters &counters() const { return counters_; }
    // What was sent and received since the last Connect.
    TranscriptStore &store() { return store_; }

signals:
    void state_changed(tandrel::Session::State state);
    // A request now waits, or no longer does.
    void requests_changed();
    // The set-up failed; state is FailedConnect. A timed-out or refused connect is the
    // operator's to fix; every other failure is also worth a failure report.
    void set_up_failed(std::exception_ptr failure);
    // A failure that nothing handles: for the failure report (a stored receive failure
    // raised when the connection ended, a failed write).
    void failed(std::exception_ptr failure);
    // What the device sent and what went to it, in the order it happened.
    void transcript_appended(const tandrel::TranscriptEntries &entries);
    // What is sent and received from now on is no longer kept for a save (why: the temporary
    // files' folder and what the platform said); what was kept stays (store()). Once a Connect.
    void transcript_not_kept(const QString &why);
    // A received piece that is not UTF-8 (the text view cannot show it), by size.
    void undecodable_received(qint64 size);
    void send_waiting_for_client(quint64 id);
    void send_finished(const tandrel::SendReport &report);
    void control_finished(const tandrel::ControlReport &report);
    // The serial port opened (its first status), or its lines changed.
    void port_changed(const tessary::PortStatus &status);
    void peer_changed(const tandrel::PeerStatus &status);
    // A datagram of a UDP client was answered by "port unreachable": nobody listens at peer
    // (yet). The connection stays open; the device may still be starting.
    void datagram_refused(const tessary::PeerAddress &peer);
    void counters_changed(const tandrel::ByteCounters &counters);
    void closed();

private:
    class Step;
    enum class RequestKind { Connect, Disconnect };
    struct Request {
        RequestKind kind;
        SessionSettings settings;
        bool again = false; // a Connect that carries on the transcript and counters
    };

    bool flow_running() const;
    // why_not_sendable() in the words of a network connection.
    std::optional<SendVerdict> why_not_sendable_on_any() const;
    bool at_work() const { return depth_ > 1; }
    void move_to(State next);
    void queue(Request request);
    void run_requests_later();
    void run_requests();
    void request_connect(const SessionSettings &settings, bool again);
    void run_connect(const SessionSettings &settings, bool again);
    void run_disconnect();
    void begin_close();
    void finish_close();
    void begin_connect(const SessionSettings &settings, bool again);
    void set_up_finished(std::shared_ptr<tessary::Connection> made, std::exception_ptr failure);
    void open(std::shared_ptr<tessary::Connection> made);
    void begin_disconnect();
    void sender_idle(quint64 link);
    void finish_disconnect();
    std::exception_ptr stop_connection();
    quint64 submit(SendJob job, const SendTarget &to);
    // Why a send for to would be refused at once although the connection is open.
    std::optional<SendVerdict> why_not_for(const SendTarget &to) const;
    void refuse(const SendJob &job, SendVerdict verdict,
                std::optional<tessary::PeerAddress> meant_for = std::nullopt);
    // The address of a TCP server's client, while the session remembers it.
    std::optional<tessary::PeerAddress> address_of(tessary::ClientId client) const;
    void on_send_done(const SendDone &done, quint64 link);
    void on_control_done(const SendDone &done, bool current);
    void on_received(const TranscriptEntries &entries, quint64 link);
    void append_transcript(const TranscriptEntries &entries);
    void on_connection_event(const tessary::ConnectionEvent &event);
    void end_for_a_port_gone();
    // An end goes after the lines read in its millisecond; anything else before them.
    void note_at(qint64 time_ms, const QString &text, bool an_end,
                 tessary::ClientId client = tessary::ANY_CLIENT);
    void set_peer(PeerStatus status);

    State state_ = State::Idle;
    std::deque<Request> requests_;
    bool close_requested_ = false;
    bool close_pending_ = false; // asked for while at work; begins from the event loop
    bool requests_scheduled_ = false;
    int depth_ = 0; // Steps under way: a request met inside one waits for the event loop
    SessionSettings settings_;
    std::optional<QString> eol_;

    std::unique_ptr<ConnectionSetUp> set_up_;
    std::unique_ptr<OpenConnection> open_;
    // Counts the connections; what arrives for an earlier one is not taken for this one's.
    quint64 link_ = 0;
    // What was sent and received, in the order it happened on the wire.
    std::unique_ptr<TranscriptOrder> order_;
    quint64 next_send_id_ = 1;
    PeerStatus peer_;
    // The serial port went away: the connection ends by itself, its failure handled.
    bool port_gone_ = false;
    // A UDP server without a fixed peer: it answers its first sender only.
    bool answers_first_sender_ = false;
    // The addresses of a TCP server's latest clients, by number (at most MAX_CLIENTS_KEPT).
    static constexpr int MAX_CLIENTS_KEPT = 64;
    std::map<tessary::ClientId, tessary::PeerAddress> clients_;
    std::optional<tessary::PortStatus> port_;
    ByteCounters counters_;
    TranscriptStore store_;
};

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::SendReport)
