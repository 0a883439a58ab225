// The plot costs a window nothing until it is asked for: neither its module nor the plotting
// library is mapped into the process before View, Plot is first chosen; then both are.

#include "windowdriver.h"

#include "session/messages.h"
#include "tandrel/plotdockloader.h"
#include "tandrel/windowmenus.h"

#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QtTest>

namespace {

using namespace windowdriver;

// Whether a file whose name holds part is mapped into this process.
bool mapped(const QByteArray &part)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(part);
}

} // namespace

class TestPlotModule : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    void loaded_when_first_asked_for()
    {
        // A window that has shown itself, connected and received.
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        device->send("T=1\n");
        QTRY_VERIFY(pane_text().contains(QStringLiteral("T=1")));
        QVERIFY(!mapped("libtandrel_plot"));
        QVERIFY(!mapped("QCustomPlot"));
        window->plot->action->trigger();
        auto *dock = window->findChild<QDockWidget *>(
            QString::fromLatin1(tandrel::PlotDockLoader::OBJECT_NAME));
        QVERIFY2(dock, qPrintable(window->plot->error()));
        QVERIFY(dock->isVisible());
        QVERIFY(mapped("libtandrel_plot"));
        QVERIFY(mapped("QCustomPlot"));
        // The entry is in the View menu, under the name the operator reads.
        QVERIFY(window->menus->view_menu->actions().contains(window->plot->action));
        QCOMPARE(window->plot->action->text(),
                 tandrel::messages::text(tandrel::messages::ACTION_PLOT));
    }
};

QTEST_MAIN(TestPlotModule)
#include "tst_plot_module.moc"
