#pragma once

#include "session/autoanswers.h"
#include "session/capturerecorder.h"
#include "session/reconnector.h"
#include "session/repeater.h"
#include "session/session.h"
#include "tandrel/recentconnection.h"
#include "tandrel/storedsettings.h"
#include "tandrel/widgets.h"

#include <QGridLayout>
#include <QMainWindow>
#include <QPushButton>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tandrel {

class Docks;
class FindBar;
class HelpMenu;
class HistoryRecall;
class PlotDockLoader;
class PaneContextMenu;
class PaneTextSize;
class ProfileMenu;
class ReceivedPane;
class RecentConnections;
class ReconnectActions;
class SendFile;
class SendMenu;
class SerialLinesMenu;
class SerialPortDialog;
class StatusView;
class WindowMenus;

// The program's one main window: the panel grid and the Send button, and outside the grid a
// menu bar and a status bar. It is a face on a Session, which owns the connection's life:
// the window forwards the operator's Connect, Disconnect, Send and close to it and shows
// what it signals. The received-text pane is drawn by a ReceivedPane, the status bar by a
// StatusView, the menus are a WindowMenus. Docs: docs/architecture.md.
class Window : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int MAX_RX_LINES = 80;
    // The smallest the window gets; it grows beyond it to fit a dock beside the panels.
    static constexpr int MIN_WIDTH = 600;
    static constexpr int MIN_HEIGHT = 500;
    // Characters the send line holds: a paste of up to 1 MiB of text goes in whole.
    static constexpr int MAX_SEND_TEXT = 1 << 20;
    // Longer texts are sent but not kept for Up and Down (a hundred of them would be big).
    static constexpr int MAX_RECALLED_TEXT = 64 * 1024;

    explicit Window(QWidget *parent = nullptr);
    // Ends an open connection quietly; a failure it still holds is dropped.
    ~Window() override;

    std::pair<int, int> next_row();
    std::pair<int, int> next_column();
    void create_widgets();
    // true: idle look (choices editable, Send disabled); false: connected look.
    void show_widgets(bool show = true);
    void show_alert(const QString &text);

    // Connect and Disconnect, called by the Connect/Disconnect panel after it has toggled its
    // buttons. What becomes of them comes back from the session.
    void connect_callback();
    void disconnect_callback();
    // Shows the serial port dialog with settings (the last used when none are given); its
    // Connect opens the port with the line ending the panel shows.
    void ask_serial_port(const std::optional<tessary::SerialSettings> &settings = std::nullopt);
    void connect_serial(const tessary::SerialSettings &settings);
    // Sends data followed by the line ending chosen at the last Connect (as hex bytes when
    // Send as Hex Bytes is on); the status bar tells what became of it. Pressed while the
    // connection is still being made, it goes out once it is made.
    void write(const QString &data);

    // Puts a connection into the panels, or a serial port's into its dialog (File, Recent
    // Connections, a profile); nothing while connected. What the panels hold now.
    void fill_panels(const RecentConnection &connection);
    RecentConnection panels_as_they_are() const;

    Session &session() { return session_; }
    const Session &session() const { return session_; }
    // What stands beside the session: repeated sends, the capture, automatic answers.
    Repeater &repeater() { return repeater_; }
    CaptureRecorder &capture() { return capture_; }
    AutoAnswers &answers() { return answers_; }
    Reconnector &reconnector() { return reconnector_; }
    // The line ending chosen at the last Connect, null before the first.
    const std::optional<QString> &eol() const { return session_.eol(); }
    // A Connect, Disconnect, close or Send is under way or waits.
    bool flow_running() const;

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
    // Outside the grid; owned by the window.
    ReceivedPane *received = nullptr;
    StatusView *status = nullptr;
    WindowMenus *menus = nullptr;
    SendMenu *send_menu = nullptr;
    // Under the panels, built and shown when Find is first chosen.
    FindBar &find_bar();
    // Connection, Connect and Disconnect: the Connect/Disconnect panel's buttons from the keyboard.
    QMenu *connection_menu = nullptr;
    QAction *connect_action = nullptr;
    QAction *disconnect_action = nullptr;
    // Connection, Reconnect and Reconnect Automatically.
    ReconnectActions *reconnect_actions = nullptr;
    // Connection, Serial Port...: opens a serial port instead of the panels' connection.
    QAction *serial_action = nullptr;
    // Made the first time it is asked for.
    SerialPortDialog *serial_dialog = nullptr;
    // Connection, DTR, RTS, their pulses and Send Break; the line states in the status bar.
    SerialLinesMenu *serial_lines = nullptr;
    // The Commands and Answers docks and their file.
    Docks *docks = nullptr;
    // View, Plot: the Plot dock, loaded when first shown.
    PlotDockLoader *plot = nullptr;
    // File, Recent Connections.
    RecentConnections *recent = nullptr;
    // File, Open Profile..., Save Profile... and Recent Profiles.
    ProfileMenu *profiles = nullptr;
    // Up and Down on the send line recall the texts sent before.
    HistoryRecall *send_history = nullptr;
    // The pane's context menu, its text size (View), Send File (Send), the Help menu.
    PaneContextMenu *pane_menu = nullptr;
    PaneTextSize *text_size = nullptr;
    SendFile *send_file = nullptr;
    HelpMenu *help = nullptr;

public slots:
    // Appends data at the end of the received-text pane, wherever its cursor is.
    void read(const QString &data);
    void clicked_send();

protected:
    // Ends the session first; the window closes once it has ended.
    void closeEvent(QCloseEvent *event) override;

private:
    void compact_layout();
    void add_desktop_pieces();
    void create_connection_menu();
    void connect_session();
    void connect_reconnector();
    // The window's minimum follows what its panels and docks need, never below the minimum
    // size; it grows to that when it is smaller.
    void fit_to_contents();
    void send_waiting(Session::State state);
    // A Connect with these settings; connection is what Recent Connections keeps of it.
    void start_connect(SessionSettings settings, const RecentConnection &connection);
    // The panels and the Connect/Disconnect buttons follow where the session is going.
    void show_session_look();
    void show_panels_in_use(bool serial_open);
    void set_up_failed(const std::exception_ptr &failure);
    void send_finished(const SendReport &report);

    StoredSettings stored_;
    Session session_;
    Repeater repeater_{session_};
    CaptureRecorder capture_{session_};
    AutoAnswers answers_{session_};
    Reconnector reconnector_{session_};
    // The panels at the last Connect, kept once it has connected.
    std::optional<RecentConnection> connecting_with_;
    // What was typed for the sends pressed while connecting, in order.
    std::vector<QString> waiting_sends_;
};

} // namespace tandrel
