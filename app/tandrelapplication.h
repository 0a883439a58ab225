#pragma once

#include "shell/commandline.h"
#include "shell/guardedapplication.h"
#include "tandrel/window.h"

#include <QApplication>
#include <QSplashScreen>

#include <memory>
#include <string>
#include <vector>

// Raised by the constructor when the command line asks to end the program at once
// (--version, --help, a malformed line); its text has already been printed.
struct CommandLineExit {
    int status;
};

// The application object: reads the command line, opens the session log, sets the
// application's identity, shows the splash screen and the main window.
class TandrelApplication final : public tandrel::GuardedApplication {
    Q_OBJECT
public:
    // argc must outlive the application object.
    TandrelApplication(int &argc, char **argv);
    ~TandrelApplication() override;

    tandrel::CommandLineArgs args;
    std::unique_ptr<QSplashScreen> splash;
    std::unique_ptr<tandrel::Window> window;

private:
    // argv without the program path; full_argv with it.
    tandrel::CommandLineArgs _get_args(const std::vector<std::string> &argv,
                                       const std::vector<std::string> &full_argv);
    std::unique_ptr<QSplashScreen> _init_splash();
    std::unique_ptr<tandrel::Window> _init_window(QSplashScreen &splash);
};
