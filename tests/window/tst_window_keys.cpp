// The window from the keyboard: no key bound twice or taken from a widget that needs it, an
// accelerator for every menu entry, Connect and Disconnect from the Connection menu, the
// focus in the send line after Connect (what is typed at once reaches the device), and a
// focus that shows wherever it stops.

#include "modalcloser.h"
#include "rawpeer.h"
#include "windowdriver.h"

#include "tandrel/answersdock.h"
#include "tandrel/commandsdock.h"
#include "tandrel/docks.h"
#include "tandrel/findbar.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include <QAbstractButton>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QtTest>

using loopback::RawListener;

namespace {

using namespace windowdriver;

// Keys that widgets of the window act on themselves when they have the focus: a shortcut of
// the whole window on one of them would take it from them. (The standard keys are the
// platform's, known once the application runs.)
QList<QKeySequence> widget_keys()
{
    return {QKeySequence(Qt::Key_Escape), // closes the find bar, cancels an edit in a table
            QKeySequence(Qt::Key_Space),  // switches a rule, presses a button
            QKeySequence(Qt::Key_F2),     // edits a table's cell
            QKeySequence(Qt::Key_Return),
            QKeySequence(Qt::Key_Enter),
            QKeySequence(Qt::Key_Delete),
            QKeySequence(Qt::Key_Up), // the send line's history
            QKeySequence(Qt::Key_Down),
            QKeySequence(Qt::Key_Tab),
            QKeySequence(QKeySequence::Undo),
            QKeySequence(QKeySequence::Copy),
            QKeySequence(QKeySequence::Paste),
            QKeySequence(QKeySequence::Cut),
            QKeySequence(QKeySequence::SelectAll)};
}

QString describe(const QAction *action)
{
    return action->text().isEmpty() ? action->objectName() : action->text();
}

// The mnemonic of a menu entry's text ("&Save" gives S), or nothing.
QChar mnemonic(const QString &text)
{
    for (int at = 0; at + 1 < text.size(); ++at) {
        if (text[at] == QLatin1Char('&')) {
            if (text[at + 1] != QLatin1Char('&'))
                return text[at + 1].toUpper();
            ++at;
        }
    }
    return {};
}

} // namespace

class TestWindowKeys : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // Every action and shortcut of the window and its docks, with a command saved for each
    // key: no two take the same key, none takes a key a widget needs, Find Next keeps F3.
    void no_key_bound_twice()
    {
        QVector<tandrel::CommandEntry> commands;
        for (int i = 0; i < 12; ++i)
            commands.append({QStringLiteral("C%1").arg(i), QStringLiteral("x"),
                             tandrel::SendForm::Text, tandrel::CommandEol::AsConnected});
        window->docks->commands()->set_commands(commands);
        window->docks->answers()->show();
        QMap<QString, QString> bound; // key -> who
        QStringList twice;
        const auto take = [&](const QKeySequence &key, const QString &who) {
            if (key.isEmpty())
                return;
            const QString name = key.toString(QKeySequence::PortableText);
            if (bound.contains(name))
                twice << QStringLiteral("%1: %2 and %3").arg(name, bound[name], who);
            bound.insert(name, who);
            if (widget_keys().contains(key))
                twice << QStringLiteral("%1: %2 takes it from the widgets").arg(name, who);
        };
        QList<QAction *> actions = window->findChildren<QAction *>();
        for (QAction *action : window->actions()) {
            if (!actions.contains(action))
                actions << action;
        }
        for (const QAction *action : actions) {
            for (const QKeySequence &key : action->shortcuts())
                take(key, describe(action));
        }
        for (const QShortcut *shortcut : window->findChildren<QShortcut *>())
            take(shortcut->key(), shortcut->objectName());
        QVERIFY2(twice.isEmpty(), qPrintable(twice.join(QLatin1Char('\n'))));
        QCOMPARE(window->menus->find_next_action->shortcut(), QKeySequence(Qt::Key_F3));
        // The ten command keys are among them, and F3 is none of them.
        for (int i = 0; i < tandrel::CommandsDock::KEYED_COMMANDS; ++i)
            QVERIFY(bound.contains(
                tandrel::CommandsDock::key_of(i).toString(QKeySequence::PortableText)));
    }

    // With three commands (once F1 to F3), F3 finds the next match and sends nothing.
    void f3_finds_with_three_commands()
    {
        window->docks->commands()->set_commands(
            {{"A", "a", tandrel::SendForm::Text, tandrel::CommandEol::AsConnected},
             {"B", "b", tandrel::SendForm::Text, tandrel::CommandEol::AsConnected},
             {"C", "c", tandrel::SendForm::Text, tandrel::CommandEol::AsConnected}});
        window->read(QStringLiteral("one two one\n"));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QSignalSpy found(window->menus->find_next_action, &QAction::triggered);
        window->find_bar().open();
        window->find_bar().text->setText(QStringLiteral("one"));
        QTest::keyClick(window->find_bar().text, Qt::Key_F3);
        QCOMPARE(found.count(), 1);
        QVERIFY(!window->session().sending());
    }

    // Every entry of every menu, submenus included, has its own key within its menu, and
    // every menu its own within the menu bar.
    void accelerators()
    {
        QStringList missing;
        QList<QMenu *> menus;
        QMap<QChar, QString> top;
        for (QAction *action : window->menuBar()->actions()) {
            const QChar key = mnemonic(action->text());
            if (key.isNull() || top.contains(key))
                missing << QStringLiteral("menu bar: %1").arg(action->text());
            top.insert(key, action->text());
            menus << action->menu();
        }
        for (int at = 0; at < menus.size(); ++at) {
            QMap<QChar, QString> keys;
            for (QAction *action : menus[at]->actions()) {
                if (action->isSeparator())
                    continue;
                if (action->menu())
                    menus << action->menu();
                const QChar key = mnemonic(action->text());
                if (key.isNull() || keys.contains(key))
                    missing << QStringLiteral("%1: %2").arg(menus[at]->title(), action->text());
                keys.insert(key, action->text());
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    // F5 connects and Shift+F5 disconnects, from wherever the focus is; the menu's entries
    // are offered as the buttons are; after Connect the focus is in the send line.
    void connect_and_disconnect_from_the_keyboard()
    {
        RawListener listener;
        set_up(TcpClient, Lf, QStringLiteral("127.0.0.1:8000"),
               QStringLiteral("127.0.0.1:%1").arg(listener.port()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->remote_host->portLineEdit->setFocus();
        QVERIFY(window->connect_action->isEnabled());
        QVERIFY(!window->disconnect_action->isEnabled());
        QTest::keyClick(window->remote_host->portLineEdit, Qt::Key_F5);
        QVERIFY(wait_for_flow_end(*window));
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
        QCOMPARE(QApplication::focusWidget(), window->tx_text->text_line);
        QVERIFY(!window->connect_action->isEnabled());
        QVERIFY(window->disconnect_action->isEnabled());
        QTest::keyClick(window->tx_text->text_line, Qt::Key_F5, Qt::ShiftModifier);
        QVERIFY(wait_for_flow_end(*window));
        verify_idle();
        QVERIFY(window->connect_action->isEnabled());
    }

    // Text typed right after Connect is pressed, then Return, reaches the device, also while
    // the connection is still being made; as the line ending says.
    void typed_right_after_connect_reaches_the_device()
    {
        RawListener listener;
        set_up(TcpClient, CrLf, QStringLiteral("127.0.0.1:8000"),
               QStringLiteral("127.0.0.1:%1").arg(listener.port()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::mouseClick(window->connect_buttons->connect_button, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), window->tx_text->text_line);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hello"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        auto device = listener.accept();
        QVERIFY(device);
        QByteArray got;
        QVERIFY(process_until([&] {
            got += device->recv_exactly(7 - int(got.size()), 0.01);
            return got.size() >= 7;
        }));
        QCOMPARE(got, QByteArray("hello\r\n"));
    }

    // Tab goes round every place the focus stops at, with the docks open, and leaves each
    // again (no trap); each looks different while it has the focus.
    void focus_shows_wherever_it_stops()
    {
        window->docks->commands()->set_commands(
            {{"A", "a", tandrel::SendForm::Text, tandrel::CommandEol::AsConnected}});
        window->docks->answers()->add_rule({"^PING", "PONG", 0, true});
        window->docks->answers()->show();
        window->docks->commands()->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // As a Tab from the keyboard (which makes the window show where the focus is) would.
        window->mode_buttons->mode_buttons[0]->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QList<QWidget *> stops;
        QList<QImage> focused;
        QStringList unseen;
        const auto name = [](QWidget *widget) {
            const auto *button = qobject_cast<QAbstractButton *>(widget);
            return QStringLiteral("%1 \"%2\" in %3")
                .arg(QString::fromLatin1(widget->metaObject()->className()),
                     button ? button->text() : widget->objectName(),
                     QString::fromLatin1(widget->parentWidget()->metaObject()->className()));
        };
        for (int step = 0; step < 100; ++step) {
            QWidget *at = QApplication::focusWidget();
            QVERIFY(at);
            if (!stops.isEmpty() && at == stops.first())
                break;
            QVERIFY2(!stops.contains(at), qPrintable(QStringLiteral("Tab keeps to ") + name(at)));
            stops << at;
            focused << at->grab().toImage();
            QTest::keyClick(at, Qt::Key_Tab);
            QVERIFY2(QApplication::focusWidget() != at,
                     qPrintable(QStringLiteral("Tab stays in ") + name(at)));
            if (at->grab().toImage() == focused.last())
                unseen << name(at);
        }
        QVERIFY(stops.contains(window->docks->answers()->table));
        QVERIFY(stops.contains(window->docks->commands()->list));
        QVERIFY2(unseen.isEmpty(), qPrintable(unseen.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestWindowKeys)
#include "tst_window_keys.moc"
