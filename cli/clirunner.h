#pragma once

#include "cli/cliargs.h"
#include "cli/entryprinter.h"

#include "session/answersfile.h"
#include "session/session.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {
class AutoAnswers;
class CaptureRecorder;
} // namespace tandrel

namespace tandrel::cli {

class StdinReader;

// One run of tandrel-cli on a Session: the connection, then the script's steps strictly in
// order (or, without a script, the lines of standard input), what it prints, and the exit
// status, which finished() carries once the session has closed.
//
// Lives on the thread of the event loop, like the session it owns; nothing here waits.
class CliRunner final : public QObject {
    Q_OBJECT

public:
    // Received bytes an expect is matched against, at most: the most recent are kept.
    static constexpr int MAX_RECEIVED_KEPT = 1024 * 1024;
    // Of what was received, at most this much is shown when an expect is not met.
    static constexpr int MAX_RECEIVED_SHOWN = 1024;
    // A name lookup gets this much longer than -t before the connect is given up.
    static constexpr int CONNECT_GRACE_MS = 1000;
    // When the device ends the connection, what it sent before may still be on its way to the
    // session (up to the engine's queue bound): it is awaited, checked every DRAIN_CHECK_MS,
    // for as long as it moves; only a hold-up of DRAIN_STALL_MS gives up on the rest.
    static constexpr int DRAIN_STALL_MS = 2000;
    static constexpr int DRAIN_CHECK_MS = 5;

    // out: the conversation; err: status lines and failures. prog names the program in them.
    CliRunner(CliOptions options, std::string prog, std::FILE *out = stdout,
              std::FILE *err = stderr, QObject *parent = nullptr);
    ~CliRunner() override;

    CliRunner(const CliRunner &) = delete;
    CliRunner &operator=(const CliRunner &) = delete;

    // Reads the answers file and opens the capture file: what is wrong with them (a usage
    // error), or an empty text when the run may start.
    std::string prepare();
    void start();
    // Ctrl+C or SIGTERM: the session is closed; a second one ends the run at once.
    void interrupt();
    // A failure that nothing handled has been reported: the run ends.
    void internal_failure();

signals:
    void finished(int status);

private:
    enum class Phase {
        Idle,
        Connecting,
        WaitingForDevice, // tcp-listen: its first client
        Running,          // between steps
        Sending,          // a send step waits for its report
        WaitingForSender, // udp-listen: a send waits for the first datagram
        Expecting,
        Pausing, // between runs of the script
        Interactive,
    };

    Session &session() { return *session_; }
    SessionSettings settings() const;
    void connect_session();

    void on_state_changed(Session::State state);
    void on_connected();
    void on_set_up_failed(const std::exception_ptr &failure);
    void on_transcript(const TranscriptEntries &entries);
    void on_send_finished(const SendReport &report);
    void on_peer_changed(const PeerStatus &status);
    void on_closed();
    void on_step_timeout();

    // The script.
    void begin_run();
    void advance_later();
    void advance();
    bool expect_met(size_t step) const;
    bool needs_first_sender() const;
    void script_send_finished(const SendReport &report);
    void expect_not_met();
    QString step_name(size_t step) const;
    QString received_excerpt() const;

    // Without a script.
    void start_interactive();
    void on_line(const QByteArray &line);
    void send_next_line();
    std::optional<QByteArray> line_bytes(const QByteArray &line);
    void line_send_finished(const SendReport &report);
    void maybe_linger();

    // The device's end of the connection.
    void begin_drain(const PeerStatus &status);
    void check_drain();
    bool drained();
    void device_ended();
    bool device_gone() const;

    void fail(int status, const QString &message);
    void finish(int status);
    void say(const QString &line);         // a status line, unless -q
    void say_failure(const QString &line); // always
    void write_out(const QByteArray &bytes);

    const CliOptions options_;
    const std::string prog_;
    std::FILE *const out_;
    std::FILE *const err_;
    EntryPrinter printer_;
    std::vector<QRegularExpression> patterns_; // per step; empty for a send
    QVector<AnswerRule> rules_;

    Phase phase_ = Phase::Idle;
    std::optional<int> status_; // decided: the session is closing
    bool exit_emitted_ = false;
    int run_ = 0;
    size_t step_ = 0;
    QByteArray received_;              // since the last script send
    std::optional<PeerStatus> ending_; // the device's end, while what it sent drains
    bool client_announced_ = false;

    std::unique_ptr<StdinReader> reader_;
    std::deque<QByteArray> pending_lines_;
    bool line_in_flight_ = false;
    bool input_ended_ = false;

    QTimer step_timer_;
    QTimer pause_timer_;
    QTimer linger_timer_;
    QTimer drain_timer_;
    QElapsedTimer drain_clock_; // since the drain last moved
    quint64 drained_bytes_ = 0; // taken from the connection when it last moved

    // Beside the session, using its public face.
    std::unique_ptr<CaptureRecorder> capture_;
    std::unique_ptr<AutoAnswers> answers_;
    // Last, so that it goes first: its last signals still find everything above.
    std::unique_ptr<Session> session_;
};

} // namespace tandrel::cli
