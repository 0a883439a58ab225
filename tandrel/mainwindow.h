#pragma once

#include "session/bytecounters.h"
#include "session/flowthread.h"
#include "session/read_device.h"
#include "tandrel/hexview.h"
#include "tandrel/widgets.h"

#include <QAction>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessary {
class CreateConnections;
}

namespace tandrel {

class HistoryRecall;

// The program's one main window: the panel grid, the Send button, the received-text pane, and
// outside the grid a status bar and a menu bar.
//
// Its code is in three files: the layout and the display in mainwindow.cpp, the Connect,
// Disconnect, Send and close flows in window_flows.cpp, the menus (save, hex view, hex send,
// clear) in window_menus.cpp. Docs: docs/architecture.md.
class Window : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int MAX_RX_LINES = 80;
    // Longest line the received-text pane shows in one piece; longer received lines continue
    // on the next pane line. Qt lays out a whole line again at every insertion, so one
    // unbroken megabyte would freeze the window for minutes; 80 pieces of this size still
    // hold more than a megabyte.
    static constexpr int MAX_RX_LINE_LENGTH = 16384;
    // An unanswered TCP connect gives up after this long.
    static constexpr std::chrono::milliseconds CONNECT_TIME_LIMIT{5000};
    // How long the window's end waits for a cancelled Connect's set-up to let go; a name
    // lookup that is still unanswered then is left to end with the process.
    static constexpr unsigned long SET_UP_JOIN_MS = 1000;
    // Received bytes shown in hex are gathered this long before they go to the pane: writing
    // each poll's chunk alone costs nearly as long as the time between two polls.
    static constexpr int HEX_GATHER_MS = 50;

    // Which flow runs, or which state the last one left. Connecting, Disconnecting and
    // Sending are flows: while one runs, a Connect, Disconnect or close that arrives waits
    // until it has ended, and a Send is refused.
    enum class FlowState { Idle, Connecting, Connected, FailedConnect, Disconnecting, Sending };

    explicit Window(QWidget *parent = nullptr);
    // Ends an open connection quietly; a failure it still holds is dropped.
    ~Window() override;

    std::pair<int, int> next_row();
    std::pair<int, int> next_column();
    void create_widgets();
    // true: idle look (choices editable, Send disabled); false: connected look.
    void show_widgets(bool show = true);
    void show_alert(const QString &text);

    // The Connect and Disconnect flows, called by the Connect/Disconnect panel after it has
    // toggled its buttons. A failure that they do not handle goes to the failure report.
    void connect_callback();
    void disconnect_callback();
    // Sends data followed by the line ending chosen at the last Connect, off the GUI thread;
    // the status bar tells what became of it.
    void write(const QString &data);

    FlowState flow_state() const { return flow; }
    bool flow_running() const;

    // Writes the pane's text, as UTF-8, to path, replacing the file only once every byte has
    // been written; a failure is shown in a warning. True when the file was written.
    bool save_received_data_to(const QString &path);
    // Bytes received and sent since the last Connect.
    const ByteCounters &byte_counters() const { return counters; }

    int row = 0;
    int column = 0;
    QGridLayout *layout = nullptr;
    SelectButtons *mode_buttons = nullptr;
    HostLineEdit *local_host = nullptr;
    HostLineEdit *remote_host = nullptr;
    ConnectButtons *connect_buttons = nullptr;
    ShowTextWindow *rx_text = nullptr;
    SelectButtons *eol_buttons = nullptr;
    GetTextLine *tx_text = nullptr;
    QPushButton *send_button = nullptr;
    // In the status bar: "Not connected" or what is connected; transient messages cover it.
    QLabel *status_label = nullptr;
    // At the right of the status bar: bytes received and sent since Connect.
    QLabel *counters_label = nullptr;
    // The menu bar's actions. Hex view and hex send are off when the window opens.
    QAction *save_action = nullptr;
    QAction *quit_action = nullptr;
    QAction *hex_view_action = nullptr;
    QAction *clear_action = nullptr;
    QAction *hex_send_action = nullptr;
    // Up and Down on the send line recall the texts sent before.
    HistoryRecall *send_history = nullptr;
    // The open connection, shared with its read poller, which may still read from it after
    // the window has let go of it.
    std::shared_ptr<tessary::CreateConnections> connection;
    std::optional<QString> eol;
    std::unique_ptr<DeviceReadProcess> read_device;

public slots:
    // Appends data at the end of the received-text pane, wherever its cursor is.
    void read(const QString &data);
    void clicked_send();
    // Asks for a file name, then saves the pane's text there.
    void save_received_data();
    void clear_received_data();
    // From now on received bytes show as a hex dump (on) or as text (off).
    void set_hex_view(bool on);

protected:
    void closeEvent(QCloseEvent *event) override;
    // Fits hex view's font to the received-text pane when the pane changes size.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct SetUp;
    struct SendJob;

    void compact_layout();
    void create_menus();
    // Received bytes in hex view: gathered, then written to the pane as a hex dump.
    void show_raw(const QByteArray &bytes);
    void flush_hex();
    void fit_hex_font();
    // Ends the hex dump in the pane, so that text or a new dump starts on a line of its own.
    void close_hex_section();
    void scroll_to_end();
    void count_received(qint64 size);
    void show_counters();
    void begin_connect();
    void set_up_finished(FlowThread *thread);
    void connect_failed(const std::exception_ptr &failure);
    // Gives up on the pending Connect: its set-up is cancelled and left to end by itself.
    void cancel_set_up();
    void retire_finished(FlowThread *thread);
    void end_flow(FlowState state);
    void start_read_device();
    void close_connection();
    void send_finished();
    // Shows what the poller hands over, except the engine's no-connection text once the
    // window has begun to end the connection: that text is not the device's.
    void show_received(const QString &data);
    void defer(std::function<void()> request);
    void run_deferred();
    void show_status(const QString &text);
    void show_transient(const QString &text);

    // True from a successful Connect until the Disconnect flow begins.
    bool receiving = false;
    FlowState flow = FlowState::Idle;
    // The pending Connect's set-up, and what it builds.
    std::unique_ptr<FlowThread> set_up;
    std::shared_ptr<SetUp> set_up_job;
    // Cancelled set-ups that have not ended yet.
    std::vector<std::unique_ptr<FlowThread>> retired;
    std::unique_ptr<FlowThread> sending;
    std::shared_ptr<SendJob> send_job;
    // Requests that came while a flow ran, in order of arrival.
    std::deque<std::function<void()>> deferred;
    bool close_deferred = false;
    QString connected_text;

    ByteCounters counters;
    HexDumpFormatter hex_dump;
    // Received bytes waiting for the next hex write, and the timer that writes them.
    QByteArray hex_pending;
    QTimer hex_gather;
    // True while the pane ends in the hex dump that hex_dump continues.
    bool hex_section = false;
    // The pane's look for text, given back when hex view goes off.
    QFont text_font;
    QPlainTextEdit::LineWrapMode text_wrap = QPlainTextEdit::WidgetWidth;
};

} // namespace tandrel
