#pragma once

#include "tandrel/widgets.h"

#include <QGridLayout>
#include <QMainWindow>
#include <QPushButton>

#include <utility>

namespace tandrel {

// The program's one main window: the panel grid, the Send button, the received-text pane.
class Window : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int MAX_RX_LINES = 80;

    explicit Window(QWidget *parent = nullptr);

    std::pair<int, int> next_row();
    std::pair<int, int> next_column();
    void create_widgets();
    // true: idle look (choices editable, Send disabled); false: connected look.
    void show_widgets(bool show = true);
    void show_alert(const QString &text);

    // Connect, Disconnect, Send and closing: wired to the panels here; they do not touch
    // the network yet.
    void connect_callback();
    void disconnect_callback();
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

public slots:
    // Appends data at the end of the received-text pane, wherever its cursor is.
    void read(const QString &data);
    void clicked_send();

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace tandrel
