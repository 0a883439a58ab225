#pragma once

#include <QtPlugin>

class QDockWidget;
class QWidget;

namespace tandrel {

class Session;

// What the plot module offers the window: the Plot dock, on a session's public face. The
// module, with the plotting library it needs, is loaded only when the dock is first asked
// for (PlotDockLoader), so that a window that never plots never maps either. The module
// takes from the program what it uses of the session, through the program's exported
// symbols: it is built from these same sources, for this program alone.
class PlotDockPlugin {
public:
    virtual ~PlotDockPlugin() = default;
    // A new Plot dock on what session receives, a child of parent, hidden.
    virtual QDockWidget *create_dock(Session &session, QWidget *parent) = 0;
};

} // namespace tandrel

#define TANDREL_PLOT_DOCK_PLUGIN_IID "org.orvenne.Tandrel.PlotDockPlugin/1"
Q_DECLARE_INTERFACE(tandrel::PlotDockPlugin, TANDREL_PLOT_DOCK_PLUGIN_IID)
