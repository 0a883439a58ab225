#pragma once

#include "tandrel/read_device.h"
#include "tandrel/widgets.h"

#include <QGridLayout>
#include <QMainWindow>
#include <QPushButton>

#include <memory>
#include <optional>
#include <utility>

namespace tessary {
class CreateConnections;
}

namespace tandrel {

// The program's one main window: the panel grid, the Send button, the received-text pane.
class Window : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int MAX_RX_LINES = 80;
    // Longest line the received-text pane shows in one piece; longer received lines continue
    // on the next pane line. Qt lays out a whole line again at every insertion, so one
    // unbroken megabyte would freeze the window for minutes; 80 pieces of this size still
    // hold more than a megabyte.
    static constexpr int MAX_RX_LINE_LENGTH = 16384;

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
    // Sends data followed by the line ending chosen at the last Connect.
    void write(const QString &data);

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
    // The open connection, shared with its read poller, which may still read from it after
    // the window has let go of it.
    std::shared_ptr<tessary::CreateConnections> connection;
    std::optional<QString> eol;
    std::unique_ptr<DeviceReadProcess> read_device;

public slots:
    // Appends data at the end of the received-text pane, wherever its cursor is.
    void read(const QString &data);
    void clicked_send();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void open_connection();
    void start_read_device();
    void close_connection();
    // Shows what the poller hands over, except the engine's no-connection text once the
    // window has begun to end the connection: that text is not the device's.
    void show_received(const QString &data);

    // True from a successful Connect until the Disconnect flow begins.
    bool receiving = false;
};

} // namespace tandrel
