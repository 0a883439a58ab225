/*
 * Turns a command line into a running window, each step relying on the one before: the arguments
 * are answered, the session log started, the application's names set, then the splash screen shown
 * and the main window built under it. A command line that asks to end leaves the constructor as
 * CommandLineExit, which main turns into the exit status; other failures go to abandon_startup.
 */
#include "tandrelapplication.h"

#include "session/messages.h"
#include "shell/excepthook.h"
#include "shell/sessionlog.h"

#include <QIcon>
#include <QPixmap>
#include <QTimer>

namespace {

std::vector<std::string> argument_list(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace

TandrelApplication::TandrelApplication(int &argc, char **argv) : GuardedApplication(argc, argv)
{
    try {
        // The QApplication base has already taken the options it handles itself (-platform,
        // -style and the like) out of argc and argv: the command line parsed here is what
        // is left of it.
        const std::vector<std::string> full_argv = argument_list(argc, argv);
        // Drops the program path: {"prog", "--help"} becomes {"--help"}. An empty list is passed
        // on empty, as begin() + 1 would lie past its end.
        args = _get_args(std::vector<std::string>(full_argv.begin() + (full_argv.empty() ? 0 : 1),
                                                  full_argv.end()),
                         full_argv);
        // Set before the window is built, because a default-constructed QSettings finds its store
        // by these names.
        setOrganizationName(QString::fromUtf8(tandrel::messages::organisation_name));
        setOrganizationDomain(QString::fromUtf8(tandrel::messages::organisation_url));
        setApplicationName(QString::fromUtf8(tandrel::messages::application_name));
        setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
        splash = _init_splash();
        window = _init_window(*splash);
    } catch (const CommandLineExit &) {
        // Passed on unchanged; the handler below would otherwise report a requested exit as a
        // failure.
        throw;
    } catch (...) {
        // Reported here, while the application object can still show the dialog.
        tandrel::abandon_startup(std::current_exception());
    }
}

// The windows go before the QApplication base.
TandrelApplication::~TandrelApplication()
{
    window.reset();
    splash.reset();
}

tandrel::CommandLineArgs TandrelApplication::_get_args(const std::vector<std::string> &argv,
                                                       const std::vector<std::string> &full_argv)
{
    const tandrel::CommandLineResult result =
        tandrel::answer_command_line(argv, tandrel::program_name(full_argv));
    if (result.action == tandrel::CommandLineResult::Action::Exit)
        throw CommandLineExit{result.status};
    // Reached only when the start goes on, so --version or a malformed line starts no session log.
    tandrel::start_session_log(result.args, full_argv);
    return result.args;
}

std::unique_ptr<QSplashScreen> TandrelApplication::_init_splash()
{
    auto screen = std::make_unique<QSplashScreen>(QPixmap(QStringLiteral(":/splash.png")),
                                                  Qt::WindowStaysOnTopHint);
    screen->show();
    return screen;
}

std::unique_ptr<tandrel::Window> TandrelApplication::_init_window(QSplashScreen &splash)
{
    splash.showMessage(QStringLiteral("%1\nversion %2")
                           .arg(QString::fromUtf8(tandrel::messages::application_name),
                                QString::fromUtf8(tandrel::messages::application_version)),
                       Qt::AlignBottom);
    // Closing only hides the splash, which the unique_ptr still owns. As the timer's context
    // object, it cancels the call if destroyed first.
    QTimer::singleShot(1500, &splash, &QSplashScreen::close);
    auto main_window = std::make_unique<tandrel::Window>();
    main_window->setMinimumSize(600, 500);
    main_window->setWindowTitle(tandrel::messages::window_title());
    main_window->show();
    main_window->raise();
    return main_window;
}
