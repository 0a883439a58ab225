#pragma once

#include "session/answerrules.h"
#include "session/bytecounters.h"
#include "session/sendworker.h"
#include "session/transcript.h"
#include "session/transcriptstore.h"

#include "tessary/ipreceiveprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tessary {
class CreateConnections;
}

namespace tandrel {

class DeviceReadProcess;
class FlowThread;

// What a Connect opens.
struct SessionSettings {
    QString mode;                  // "tcpc", "tcps", "udpc" or "udps"
    std::optional<QString> remote; // endpoint texts "host:port", null when absent
    std::optional<QString> local;
    QString eol; // appended to every text sent until the next Connect
    // An unanswered TCP connect gives up after this long.
    std::chrono::milliseconds connect_limit{5000};
    // A client binds to the local endpoint before it connects (the window's clients do not).
    bool bind_client = false;
};

// Why a send did not go out (or, for Sent, that it did).
enum class SendVerdict {
    Sent,
    NotConnected,    // no connection (idle, or a Connect that failed)
    StillConnecting, // the connection is still being set up
    DeviceClosed,    // the device closed the connection
    DeviceReset,     // the device reset the connection, or it was aborted
    NoClient,        // a server waited for its first client in vain
    Lost,            // the connection broke during the send: its bytes are lost
    Cancelled,       // given up by a Disconnect or close
    QueueFull,       // too many sends wait already
    Failed,          // the write raised a failure (reported as such)
};

// What became of one send.
struct SendReport {
    quint64 id = 0;
    SendOrigin origin = SendOrigin::Operator;
    SendVerdict verdict = SendVerdict::Sent;
    qint64 size = 0; // bytes handed to the socket (Sent), or that would have been
    QString shown;   // what the operator typed, for recall
};

// What a repeated send does: text (the line ending of the Connect appended) or bytes as they
// are, sent every interval until count sends went out, Stop, or the connection ends.
struct RepeatRequest {
    std::optional<QString> text;
    QByteArray bytes; // when there is no text
    QString shown;    // what the operator typed
    std::chrono::milliseconds interval{1000};
    std::optional<int> count; // none: until stopped
};

struct RepeatStatus {
    bool running = false;
    int sent = 0;
    std::optional<int> count;
    // Why it stopped early: the verdict of the send that failed (Sent when it was stopped or
    // completed, NotConnected when the connection ended).
    SendVerdict stopped_by = SendVerdict::Sent;
};

// A capture to a file of everything sent and received, as it happens.
struct CaptureStatus {
    bool running = false;
    QString path;
    qint64 bytes = 0; // written to the file by this capture
    QString failure;  // why it stopped on its own, or empty
};

// How the device side of an open connection stands, as far as the session has heard.
struct PeerStatus {
    enum class Link {
        Open,       // nothing wrong heard of
        WaitingFor, // a server with no client (TCP) or no sender yet (UDP without fixed peer)
        Closed,     // the device (or the server's client) closed the connection
        Reset,      // it reset the connection or the connection failed
    };
    Link link = Link::Open;
    std::optional<tessary::PeerAddress> peer; // a server's client, or whom a UDP server answers
    QString message;                          // Reset: the failure's message
};

// One connection's life, without a widget: the Connect, Disconnect, Send and close flows with
// their threads, one state that only move_to() changes, the connection and its read side, what
// was sent and received, and the byte counters. A window and a command-line program are two
// faces on it: they forward the operator's requests and show what it signals.
//
// Everything here runs on the thread that owns the session (the GUI thread in the window).
// Nothing on it ever waits on the network: the set-up runs on a FlowThread, sends on a
// SendWorker; ending a connection holds the thread for the receive worker's two 0.05 s pauses.
//
// Requests that come while a flow runs wait in order and run when it ends; a Disconnect or
// close gives up a pending set-up at once, and cuts short a send that waits for a client.
// After close() nothing starts again.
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

    // How long the destructor waits for a given-up set-up to let go; a name lookup still
    // unanswered then is left to end with the process.
    static constexpr unsigned long SET_UP_JOIN_MS = 1000;

    explicit Session(QObject *parent = nullptr);
    // Ends an open connection quietly; a failure it still holds is dropped.
    ~Session() override;

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // --- requests -----------------------------------------------------------------------
    // Opens a connection (from Idle; waits for a running flow; ignored once closed).
    void connect_to(const SessionSettings &settings);
    void disconnect_from();
    // Ends the connection and the session; closed() follows, at once when nothing runs.
    void close();
    // Sends text followed by the line ending of the last Connect, or bytes as they are, after
    // the sends already waiting. Returns the send's id; a send that cannot even be queued is
    // reported at once through send_finished.
    quint64 send_text(const QString &text, SendOrigin origin = SendOrigin::Operator,
                      const QString &shown = QString());
    quint64 send_bytes(const QByteArray &bytes, SendOrigin origin = SendOrigin::Operator,
                       const QString &shown = QString());

    // Starts sending the same thing again and again (the first at once); a repeat already
    // running is stopped first. Refused (not running) unless connected.
    void start_repeat(const RepeatRequest &request);
    void stop_repeat();
    const RepeatStatus &repeat_status() const { return repeat_; }

    // Appends every transcript entry from now on, both directions, to the file at path
    // (created when missing; a new file starts with a few comment lines), one line each, until
    // stop_capture() or a failed write. False, with the reason in error, when it cannot start.
    bool start_capture(const QString &path, QString *error = nullptr);
    void stop_capture();
    const CaptureStatus &capture_status() const { return capture_; }

    // Automatic answers: each received entry is matched against the enabled rules in order;
    // the first that matches sends its reply after its delay. A rule that answers its own
    // reply in a loop is stopped (answer_rule_stopped).
    void set_answer_rules(const QVector<AnswerRule> &rules);
    const AnswerRules &answer_rules() const { return answers_; }

    // --- what it is -----------------------------------------------------------------------
    State state() const { return state_; }
    // Whether the session is on its way to a connection, once the requests waiting have run:
    // what the faces show (the connected look, Disconnect offered).
    bool wants_connection() const;
    // A Connect, Disconnect or close waits for the running flow.
    bool request_waiting() const
    {
        return !requests_.empty() || (close_requested_ && state_ != State::Closed);
    }
    bool close_requested() const { return close_requested_; }
    // A send runs or waits.
    bool sending() const;
    const SessionSettings &settings() const { return settings_; }
    // The line ending of the last Connect (null before the first).
    const std::optional<QString> &eol() const { return eol_; }
    const PeerStatus &peer_status() const { return peer_; }
    const ByteCounters &counters() const { return counters_; }
    // What was sent and received since the last Connect.
    TranscriptStore &store() { return store_; }
    std::shared_ptr<tessary::CreateConnections> connection() const { return connection_; }
    DeviceReadProcess *read_device() const { return read_device_.get(); }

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
    // A received piece that is not UTF-8 (the text view cannot show it), by size.
    void undecodable_received(qint64 size);
    void send_waiting_for_client(quint64 id);
    void send_finished(const tandrel::SendReport &report);
    void peer_changed(const tandrel::PeerStatus &status);
    void counters_changed(const tandrel::ByteCounters &counters);
    void closed();
    void repeat_changed(const tandrel::RepeatStatus &status);
    void capture_changed(const tandrel::CaptureStatus &status);
    // A rule answered (its reply is on its way), or was stopped by the loop bound.
    void answered(int rule);
    void answer_rule_stopped(int rule);

private:
    struct SetUp;
    enum class RequestKind { Connect, Disconnect };
    struct Request {
        RequestKind kind;
        SessionSettings settings;
    };

    bool flow_running() const;
    void move_to(State next);
    void queue(Request request);
    void run_requests_later();
    void run_requests();
    void run_connect(const SessionSettings &settings);
    void run_disconnect();
    void begin_connect(const SessionSettings &settings);
    void set_up_finished(FlowThread *thread);
    void start_reading();
    void cancel_set_up();
    void retire_finished(FlowThread *thread);
    void begin_disconnect();
    void finish_disconnect();
    void stop_connection(std::exception_ptr &stored_failure);
    void finish_close();
    quint64 submit(SendJob job);
    void refuse(const SendJob &job, SendVerdict verdict);
    std::optional<SendVerdict> why_not_sendable() const;
    void on_send_done(const SendDone &done);
    void on_received(TranscriptEntries entries);
    void record_received(TranscriptEntries entries);
    void record_sent(const SendDone &done);
    void release_held();
    void append_transcript(const TranscriptEntries &entries);
    void capture(const TranscriptEntries &entries);
    void answer(const TranscriptEntries &entries);
    void repeat_once();
    void repeat_done(const SendReport &report);
    void end_repeat(SendVerdict why);
    void on_connection_event(const tessary::ConnectionEvent &event);
    void set_peer(PeerStatus status);

    State state_ = State::Idle;
    std::deque<Request> requests_;
    bool close_requested_ = false;
    bool requests_scheduled_ = false;
    SessionSettings settings_;
    std::optional<QString> eol_;

    std::unique_ptr<FlowThread> set_up_;
    std::shared_ptr<SetUp> set_up_job_;
    std::vector<std::unique_ptr<FlowThread>> retired_;

    std::shared_ptr<tessary::CreateConnections> connection_;
    std::unique_ptr<SendWorker> sender_;
    std::unique_ptr<DeviceReadProcess> read_device_;
    // Sends submitted but not finished, with the time of their submission: what is received
    // after that time waits until the send has finished, so that the transcript keeps the
    // order in which things happened on the wire.
    struct InFlight {
        quint64 id;
        qint64 submitted_ms;
    };
    std::deque<InFlight> sends_in_flight_;
    TranscriptEntries held_received_;
    quint64 next_send_id_ = 1;
    PeerStatus peer_;
    ByteCounters counters_;
    TranscriptStore store_;
    CaptureStatus capture_;
    std::unique_ptr<QFile> capture_file_;
    AnswerRules answers_;
    QElapsedTimer answer_clock_;
    // Counts the connections; a delayed answer meant for an earlier one is not sent.
    quint64 connection_number_ = 0;
    RepeatRequest repeat_request_;
    RepeatStatus repeat_;
    QTimer repeat_timer_;
    // The repeated send on its way, if one is.
    std::optional<quint64> repeat_in_flight_;
};

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::SendReport)
Q_DECLARE_METATYPE(tandrel::PeerStatus)
Q_DECLARE_METATYPE(tandrel::RepeatStatus)
Q_DECLARE_METATYPE(tandrel::CaptureStatus)
