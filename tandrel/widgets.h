#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTextCursor>

#include <functional>
#include <optional>

// The panels of the main window: each a group box titled with its caption holding one
// row of controls. Controls are owned by their panel through Qt's parent chain; the
// pointer fields are non-owning.
namespace tandrel {

// A row of radio buttons of which exactly one is selected.
class SelectButtons final : public QGroupBox {
    Q_OBJECT
public:
    // label_list must not be empty; the first button starts selected.
    SelectButtons(const QString &label, const QStringList &label_list, QWidget *parent = nullptr);

    int get_selected() const;
    void show_widget(bool on = true);

    QList<QRadioButton *> mode_buttons;
    QButtonGroup *mode_group = nullptr;
};

// The Connect and Disconnect buttons; exactly one of them is enabled.
class ConnectButtons final : public QGroupBox {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    explicit ConnectButtons(const QString &label, Callback connect_callback = nullptr,
                            Callback disconnect_callback = nullptr, QWidget *parent = nullptr);

    void click_connect();
    void click_disconnect();

    Callback connect_callback;
    Callback disconnect_callback;
    QPushButton *connect_button = nullptr;
    QPushButton *disconnect_button = nullptr;

public slots:
    void clicked_connect();
    void clicked_disconnect();
};

// An address field and a port field giving an endpoint text "host:port".
class HostLineEdit final : public QGroupBox {
    Q_OBJECT
public:
    // Without ip, the host's own address is used (see choose_local_address); without
    // port, "8000".
    explicit HostLineEdit(const QString &label, const std::optional<QString> &ip = std::nullopt,
                          const std::optional<QString> &port = std::nullopt,
                          QWidget *parent = nullptr);

    // The first address that is IPv4 and not the IPv4 loopback, else 127.0.0.1.
    static QHostAddress choose_local_address(const QList<QHostAddress> &addresses);

    // "host:port" from the fields as they stand, or nullopt when either is empty.
    std::optional<QString> get_host() const;
    void show_widget(bool on = true);

    QLineEdit *iplineEdit = nullptr;
    QLineEdit *portLineEdit = nullptr;
};

// A read-only text pane, optionally keeping only its last max_lines lines.
class ShowTextWindow final : public QGroupBox {
    Q_OBJECT
public:
    explicit ShowTextWindow(const QString &label, const QString &text = QString(),
                            int max_lines = 0, QWidget *parent = nullptr);

    void moveCursor(QTextCursor::MoveOperation operation,
                    QTextCursor::MoveMode mode = QTextCursor::MoveAnchor);
    void insertPlainText(const QString &text);

    QPlainTextEdit *text_window = nullptr;
};

// An editable line of text.
class GetTextLine final : public QGroupBox {
    Q_OBJECT
public:
    explicit GetTextLine(const QString &label, const QString &text = QString(),
                         QWidget *parent = nullptr);

    QString text() const;

    QLineEdit *text_line = nullptr;
};

} // namespace tandrel
