#pragma once

#include "cli/cliargs.h"
#include "cli/entryprinter.h"
#include "cli/outputstream.h"

#include "session/answersfile.h"
#include "session/capturerecorder.h"
#include "session/session.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {
class AutoAnswers;
class LineStateWatcher;
struct ControlReport;
class Reconnector;
} // namespace tandrel

namespace tandrel::cli {

class InputSender;
class ProgressMeter;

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
    // The receive worker's read time-out: received bytes are handed on after four of them
    // without a byte (4 ms), so an expect is met within a few ms of its answer's arrival.
    static constexpr std::chrono::milliseconds READ_TIMEOUT{1};
    // When the device ends the connection, what it sent before may still be on its way to the
    // session (up to the engine's queue bound): it is awaited, checked every DRAIN_CHECK_MS,
    // for as long as it moves; only a hold-up of DRAIN_STALL_MS gives up on the rest.
    static constexpr int DRAIN_STALL_MS = 2000;
    static constexpr int DRAIN_CHECK_MS = 5;
    // After the device has ended its data, input still goes to it while it keeps coming: a
    // file or a pipe being passed on. Once none has come for this long (someone typing, a
    // pipe left open), the device's end ends the session.
    static constexpr int DRY_INPUT_MS = 500;
    // A UDP client's script that ends with a send waits this long for a refusal of it.
    static constexpr int REFUSAL_GRACE_MS = 50;

    // out: the conversation; err: status lines and failures. prog names the program in them.
    CliRunner(CliOptions options, std::string prog, std::FILE *out = stdout,
              std::FILE *err = stderr, QObject *parent = nullptr);
    ~CliRunner() override;

    CliRunner(const CliRunner &) = delete;
    CliRunner &operator=(const CliRunner &) = delete;

    // Reads the answers file and opens the capture file: what is wrong with them, a usage
    // error; or an empty text when the run may start.
    std::string prepare();
    void start();
    // Ctrl+C or SIGTERM: the session is closed; a second one ends the run at once. What cannot
    // be written soon (a reader that takes nothing) is dropped from then on.
    void interrupt();
    // A descriptor that is readable while an interrupt waits for the event loop: a write to a
    // reader that takes nothing stops waiting then.
    void watch_interrupts(int descriptor);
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
        Controlling,      // a step on a serial port's lines waits for its report
        StepPausing,      // a pause step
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
    void announce_peer(const PeerStatus &status);
    void on_datagram_refused(const tessary::PeerAddress &peer);
    void on_capture_changed(const CaptureStatus &status);
    void on_closed();
    void on_step_timeout();
    // --reconnect: the device ended the connection, or it is there again.
    void on_device_gone_for_now(const PeerStatus &status);
    void on_reconnected(int attempt);

    // The script.
    void begin_run();
    void advance_later();
    void advance();
    bool expect_met(size_t step) const;
    bool needs_first_sender() const;
    void script_send_finished(const SendReport &report);
    void control_finished(const ControlReport &report);
    // The step after this one, from the event loop.
    void next_step();
    void expect_not_met();
    QString step_name(size_t step) const;
    QString received_excerpt() const;

    // Without a script.
    void start_interactive();
    void input_not_sent(const SendReport &report);
    void on_input_progress();
    void maybe_linger();
    // The device is there to take input: a client, or a server's first client or datagram.
    bool device_there() const;
    // Only the device's end (or Ctrl+C) ends the session, not the end of input: a stand-in
    // that answers by rules (without --linger), or a server that keeps open.
    bool serves_until_device_ends() const;
    // A TCP client still has input to pass on after the device's end of data (answers aside).
    bool passes_input_on() const;
    QString no_first_client_text() const;

    // The device's end of the connection.
    void begin_drain(const PeerStatus &status);
    void check_drain();
    bool drained();
    void device_ended();
    bool device_gone() const;
    // "the device closed the connection", "/dev/ttyUSB0: the port went away (...)".
    QString end_text(const PeerStatus &status) const;

    void fail(int status, const QString &message);
    void finish(int status);
    void say(const QString &line);         // a status line, unless -q
    void say_failure(const QString &line); // always
    void write_out(const QByteArray &bytes);

    const CliOptions options_;
    const std::string prog_;
    OutputStream out_;
    OutputStream err_;
    EntryPrinter printer_;
    QVector<AnswerRule> rules_;

    Phase phase_ = Phase::Idle;
    std::optional<int> status_; // decided: the session is closing
    bool exit_emitted_ = false;
    int run_ = 0;
    size_t step_ = 0;
    QByteArray received_; // since the last script send
    // Script sends that went out, and those whose entry the transcript has shown: the
    // transcript may show an entry after its send has been reported.
    quint64 script_sends_sent_ = 0;
    quint64 script_sends_shown_ = 0;
    std::optional<PeerStatus> ending_; // the device's end, while what it sent drains
    // The device closed its sending side while input still went to it.
    std::optional<PeerStatus> device_data_ended_;
    bool client_there_ = false; // a server's client (or first sender) is there
    bool device_came_ = false;  // ... or was, at least once
    std::optional<tessary::PeerAddress> waiting_announced_;

    std::unique_ptr<InputSender> input_;
    // --progress, on a terminal.
    std::unique_ptr<ProgressMeter> progress_;

    QTimer step_timer_;
    QTimer pause_timer_;
    QTimer step_pause_timer_;
    QTimer linger_timer_;
    QTimer drain_timer_;
    QTimer dry_timer_;
    QElapsedTimer drain_clock_; // since the drain last moved
    quint64 drained_bytes_ = 0; // taken from the connection when it last moved

    // Beside the session, using its public face.
    std::unique_ptr<CaptureRecorder> capture_;
    std::unique_ptr<AutoAnswers> answers_;
    std::unique_ptr<LineStateWatcher> lines_;
    std::unique_ptr<Reconnector> reconnector_; // with --reconnect
    // Last, so that it goes first: its last signals still find everything above.
    std::unique_ptr<Session> session_;
};

} // namespace tandrel::cli
