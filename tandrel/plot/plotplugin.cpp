/*
 * Makes the Plot dock for a session and hands it out as a plain QDockWidget.
 */
#include "tandrel/plot/plotplugin.h"

#include "tandrel/plot/plotdock.h"

namespace tandrel {

QDockWidget *PlotPlugin::create_dock(Session &session, QWidget *parent)
{
    return new PlotDock(session, parent);
}

} // namespace tandrel
