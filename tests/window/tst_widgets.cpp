/*
 * Drives the small panels of the window one by one with real clicks and keys, and checks the child
 * widgets they expose as well as their own methods. Panels are built on the stack in each test, so
 * no state passes from one test to the next. The button panels are checked for which buttons are
 * enabled and when callbacks run, the host panel for its defaults and the endpoint it composes,
 * and the text panels for line cap, read-only state and typing.
 */
#include "tandrel/widgets.h"

#include <QtTest>

#include <QIntValidator>
#include <QNetworkInterface>
#include <QTextBlock>

using namespace tandrel;

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void select_buttons();
    void select_buttons_disabled();
    void connect_buttons_start();
    void connect_toggles_before_callback();
    void connect_without_callbacks();
    void local_address_choice_data();
    void local_address_choice();
    void host_defaults();
    void get_host_data();
    void get_host();
    void port_validator();
    void host_show_widget();
    void text_window_cap_data();
    void text_window_cap();
    void text_window_read_only();
    void text_line();
};

void TestWidgets::select_buttons()
{
    SelectButtons panel("Pick", {"a", "b", "c", "d"});
    panel.show();
    // mouseClick aims at the middle of a button, so the panel is shown and laid out before the
    // first click.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.title(), QStringLiteral("Pick"));
    QCOMPARE(panel.mode_buttons.size(), 4);
    // The cast gives null for any other kind of layout, so it is verified before the loop uses it.
    auto *layout = qobject_cast<QHBoxLayout *>(panel.layout());
    QVERIFY(layout);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(layout->itemAt(i)->widget(), panel.mode_buttons[i]);
        // The group id of a button equals its position, which is the number that get_selected
        // returns below.
        QCOMPARE(panel.mode_group->id(panel.mode_buttons[i]), i);
    }
    QCOMPARE(panel.mode_buttons[2]->text(), QStringLiteral("c"));
    QCOMPARE(panel.get_selected(), 0);
    QTest::mouseClick(panel.mode_buttons[2], Qt::LeftButton);
    QCOMPARE(panel.get_selected(), 2);
    // The selection cannot be cleared: clicking the selected button keeps it.
    QTest::mouseClick(panel.mode_buttons[2], Qt::LeftButton);
    QCOMPARE(panel.get_selected(), 2);
    // Qt refuses to uncheck the checked button of an exclusive group, so code cannot clear the
    // selection either.
    panel.mode_buttons[2]->setChecked(false);
    QCOMPARE(panel.get_selected(), 2);
}

void TestWidgets::select_buttons_disabled()
{
    SelectButtons panel("Pick", {"a", "b", "c"});
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTest::mouseClick(panel.mode_buttons[1], Qt::LeftButton);
    panel.show_widget(false);
    // The buttons are disabled one by one while the panel itself stays enabled.
    QVERIFY(panel.isEnabled());
    for (auto *button : panel.mode_buttons)
        QVERIFY(!button->isEnabled());
    // A click on a disabled button is ignored: the selection stays at 1, the choice made before
    // disabling.
    QTest::mouseClick(panel.mode_buttons[2], Qt::LeftButton);
    QCOMPARE(panel.get_selected(), 1);
    panel.show_widget(true);
    QTest::mouseClick(panel.mode_buttons[2], Qt::LeftButton);
    QCOMPARE(panel.get_selected(), 2);
}

void TestWidgets::connect_buttons_start()
{
    int calls = 0;
    // Both callbacks raise the same counter, so a count of 0 shows that neither ran.
    ConnectButtons panel(
        "Link", [&] { ++calls; }, [&] { ++calls; });
    QCOMPARE(panel.connect_button->text(), QStringLiteral("Connect"));
    QCOMPARE(panel.disconnect_button->text(), QStringLiteral("Disconnect"));
    QVERIFY(panel.connect_button->isEnabled());
    QVERIFY(!panel.disconnect_button->isEnabled());
    // Disconnect is disabled at the start, so this click must neither call back nor toggle the
    // buttons.
    panel.click_disconnect();
    QCOMPARE(calls, 0);
    QVERIFY(panel.connect_button->isEnabled());
    QVERIFY(!panel.disconnect_button->isEnabled());
}

void TestWidgets::connect_toggles_before_callback()
{
    // The callbacks need the panel that is still being constructed when they are passed in. They
    // read this pointer at call time, so it must be set before the first click.
    ConnectButtons *panel = nullptr;
    QStringList seen;
    // Two digits, connect first: "01" means that connect is disabled and disconnect enabled.
    const auto state = [&panel] {
        return QString("%1%2")
            .arg(panel->connect_button->isEnabled())
            .arg(panel->disconnect_button->isEnabled());
    };
    ConnectButtons buttons(
        "Link", [&] { seen << "connect " + state(); }, [&] { seen << "disconnect " + state(); });
    panel = &buttons;
    buttons.click_connect();
    // The callback already saw "01", so the buttons are toggled before it runs. A callback can
    // therefore rely on the new state.
    QCOMPARE(seen, QStringList{"connect 01"});
    buttons.click_connect(); // disabled now: nothing
    QTest::mouseClick(buttons.disconnect_button, Qt::LeftButton);
    QCOMPARE(seen, (QStringList{"connect 01", "disconnect 10"}));

    // A failure out of the callback leaves the buttons toggled.
    ConnectButtons failing("Link", [] { throw std::runtime_error("boom"); });
    // clicked_connect is called directly, so the exception reaches the macro without having to
    // pass through Qt's event and signal delivery.
    QVERIFY_EXCEPTION_THROWN(failing.clicked_connect(), std::runtime_error);
    QVERIFY(!failing.connect_button->isEnabled());
    QVERIFY(failing.disconnect_button->isEnabled());
}

void TestWidgets::connect_without_callbacks()
{
    // The callbacks may be left out, and the buttons must toggle all the same.
    ConnectButtons panel("Link");
    panel.click_connect();
    QVERIFY(!panel.connect_button->isEnabled());
    QVERIFY(panel.disconnect_button->isEnabled());
    panel.click_disconnect();
    QVERIFY(panel.connect_button->isEnabled());
    QVERIFY(!panel.disconnect_button->isEnabled());
}

void TestWidgets::local_address_choice_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("none") << QStringList{} << "127.0.0.1";
    QTest::newRow("loopback and IPv6 only")
        << QStringList{"127.0.0.1", "::1", "fe80::1"} << "127.0.0.1";
    QTest::newRow("first LAN address")
        << QStringList{"127.0.0.1", "::1", "192.168.5.7", "10.0.0.2"} << "192.168.5.7";
    QTest::newRow("other loopback addresses count")
        << QStringList{"127.0.1.1", "10.1.1.1"} << "127.0.1.1";
}

void TestWidgets::local_address_choice()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, chosen);
    QList<QHostAddress> list;
    for (const QString &text : addresses)
        list << QHostAddress(text);
    QCOMPARE(HostLineEdit::choose_local_address(list).toString(), chosen);
}

void TestWidgets::host_defaults()
{
    HostLineEdit local("Local");
    // The addresses depend on the machine, so the expected value is computed from the live
    // interfaces with the same choice function.
    QCOMPARE(local.iplineEdit->text(),
             HostLineEdit::choose_local_address(QNetworkInterface::allAddresses()).toString());
    QCOMPARE(local.portLineEdit->text(), QStringLiteral("8000"));
    HostLineEdit given("Remote", QStringLiteral(" some host "), QStringLiteral("8234"));
    QCOMPARE(given.iplineEdit->text(), QStringLiteral(" some host "));
    QCOMPARE(given.portLineEdit->text(), QStringLiteral("8234"));
}

void TestWidgets::get_host_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("endpoint"); // empty: null
    QTest::newRow("plain") << "10.0.0.5"
                           << "8000"
                           << "10.0.0.5:8000";
    // The address is not trimmed, so the trailing space ends up in front of the colon.
    QTest::newRow("spaces kept") << "  10.0.0.5 "
                                 << "8000"
                                 << "  10.0.0.5 :8000";
    QTest::newRow("name") << "localhost"
                          << "1"
                          << "localhost:1";
    QTest::newRow("no address") << ""
                                << "8000"
                                << "";
    QTest::newRow("no port") << "10.0.0.5"
                             << ""
                             << "";
    QTest::newRow("both empty") << ""
                                << ""
                                << "";
}

void TestWidgets::get_host()
{
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QString, endpoint);
    HostLineEdit panel("Host", QStringLiteral("1.2.3.4"), QStringLiteral("99"));
    // setText does not consult the validator, so a row can set any port text, the empty one
    // included.
    panel.iplineEdit->setText(ip);
    panel.portLineEdit->setText(port);
    const std::optional<QString> host = panel.get_host();
    // An empty endpoint in the table stands for no value: one empty field is enough for get_host
    // to return nothing.
    if (endpoint.isEmpty())
        QVERIFY(!host.has_value());
    else
        QCOMPARE(host.value_or("<null>"), endpoint);
}

void TestWidgets::port_validator()
{
    HostLineEdit panel("Host", QStringLiteral("1.2.3.4"), QStringLiteral(""));
    const auto *validator = qobject_cast<const QIntValidator *>(panel.portLineEdit->validator());
    QVERIFY(validator);
    QCOMPARE(validator->bottom(), 1);
    QCOMPARE(validator->top(), 65535);
    // The panel is the validator's parent, so the validator is deleted with it.
    QCOMPARE(validator->parent(), &panel);

    // Each key is judged on its own: the letters are refused and the digits around them stay.
    QTest::keyClicks(panel.portLineEdit, "8a0b");
    QCOMPARE(panel.portLineEdit->text(), QStringLiteral("80"));
    panel.portLineEdit->clear();
    // The first five digits make 65535, the upper limit. The sixth would make 655359 and is
    // refused.
    QTest::keyClicks(panel.portLineEdit, "655359");
    QCOMPARE(panel.portLineEdit->text(), QStringLiteral("65535"));
    panel.portLineEdit->clear();
    // For a range from 1 the validator counts "0" as unfinished rather than invalid, so the key is
    // accepted. get_host returns the text without asking the validator.
    QTest::keyClicks(panel.portLineEdit, "0");
    QCOMPARE(panel.get_host().value_or("<null>"), QStringLiteral("1.2.3.4:0"));
}

void TestWidgets::host_show_widget()
{
    HostLineEdit panel("Host", QStringLiteral("1.2.3.4"), QStringLiteral("9"));
    panel.show_widget(false);
    QVERIFY(!panel.iplineEdit->isEnabled());
    QVERIFY(!panel.portLineEdit->isEnabled());
    // Disabling stops editing but not reading: the endpoint is still available.
    QCOMPARE(panel.get_host().value_or("<null>"), QStringLiteral("1.2.3.4:9"));
    // Called without an argument, show_widget enables the fields.
    panel.show_widget();
    QVERIFY(panel.iplineEdit->isEnabled());
    QVERIFY(panel.portLineEdit->isEnabled());
}

void TestWidgets::text_window_cap_data()
{
    QTest::addColumn<int>("max_lines");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("first");
    // The final line break starts an empty 101st line, which counts.
    QTest::newRow("cap 80") << 80 << 80 << "line 22";
    QTest::newRow("no cap") << 0 << 101 << "line 1";
}

void TestWidgets::text_window_cap()
{
    QFETCH(int, max_lines);
    QFETCH(int, kept);
    QFETCH(QString, first);
    ShowTextWindow pane("Pane", QString(), max_lines);
    for (int i = 1; i <= 100; ++i) {
        // Moving to the end before each insertion keeps the lines in order wherever the cursor
        // stood.
        pane.moveCursor(QTextCursor::End);
        pane.insertPlainText(QString("line %1\n").arg(i));
    }
    QCOMPARE(pane.text_window->blockCount(), kept);
    QCOMPARE(pane.text_window->document()->firstBlock().text(), first);
    // The last block is the empty one after the final line break, so the last written text is in
    // the block before it.
    QCOMPARE(pane.text_window->document()->lastBlock().previous().text(),
             QStringLiteral("line 100"));
}

void TestWidgets::text_window_read_only()
{
    ShowTextWindow pane("Pane", QStringLiteral("start"));
    QCOMPARE(pane.text_window->toPlainText(), QStringLiteral("start"));
    QVERIFY(pane.text_window->isReadOnly());
    pane.text_window->setFocus();
    QTest::keyClicks(pane.text_window, "typed");
    QCOMPARE(pane.text_window->toPlainText(), QStringLiteral("start"));
    // Read-only must not take away selecting with the mouse, which copying from the pane depends
    // on.
    QVERIFY(pane.text_window->textInteractionFlags() & Qt::TextSelectableByMouse);
}

void TestWidgets::text_line()
{
    GetTextLine empty("Send");
    QCOMPARE(empty.text(), QString());
    GetTextLine line("Send", QStringLiteral("hello"));
    QVERIFY(!line.text_line->isReadOnly());
    QVERIFY(line.text_line->isEnabled());
    // The initial text leaves the cursor at its end, so the typed keys are appended.
    QTest::keyClicks(line.text_line, " world");
    QCOMPARE(line.text(), QStringLiteral("hello world"));
    // Read a second time to show that text() leaves the line as it is and does not clear it.
    QCOMPARE(line.text(), QStringLiteral("hello world"));
}

// Widgets need a full application object, so this test runs with one.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
