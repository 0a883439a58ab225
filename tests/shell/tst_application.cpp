/*
 * Runs checks against one live application object. main builds it from a made-up command line and
 * passes it by reference to the test object, so the slots share its state. Qt Test calls them in
 * the order of their declaration, and splash expects the splash screen to be still showing when
 * its turn comes. The arguments of the test program itself go to Qt Test only.
 */
#include "shell/logging.h"
#include "tandrelapplication.h"

#include <QtTest>

#include <QTemporaryDir>

// The application object in-process: identity, splash, main window.
class TestApplication : public QObject {
    Q_OBJECT
public:
    explicit TestApplication(TandrelApplication &app) : app(app) { }

private slots:
    void identity();
    void splash();
    void window();

private:
    TandrelApplication &app;
};

void TestApplication::identity()
{
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Orvenne Ltd"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("orvenne.example"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Tandrel"));
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(app.args.logfile.has_value());
    QCOMPARE(QString::fromStdString(app.args.loglevel), QStringLiteral("Debug"));
}

void TestApplication::splash()
{
    QSplashScreen *splash = app.splash.get();
    QVERIFY(splash);
    QCOMPARE(splash->pixmap().size(), QSize(330, 152));
    QVERIFY(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(splash->windowFlags() & Qt::SplashScreen);
    QCOMPARE(splash->message(), QStringLiteral("Tandrel\nversion 0.2.0"));
    QVERIFY(splash->isVisible());
    // The check polls while events run, for up to 10 seconds, so the splash screen can close by
    // itself.
    QTRY_VERIFY_WITH_TIMEOUT(!splash->isVisible(), 10000);
    QVERIFY(app.splash); // closed, still held
}

void TestApplication::window()
{
    tandrel::Window *window = app.window.get();
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Tandrel (0.2.0)"));
    QCOMPARE(window->minimumSize(), QSize(600, 500));
    // The request is below the minimum size, so the window must stop at 600 by 500.
    window->resize(300, 200);
    QCOMPARE(window->size(), QSize(600, 500));
}

int main(int argc, char *argv[])
{
    tandrel::logging::setup();
    Q_INIT_RESOURCE(resources);
    tandrel::addLoggingLevel("TRACE", 5);
    QTemporaryDir dir;
    const QByteArray log = dir.filePath("app.log").toLocal8Bit();
    std::vector<QByteArray> storage = {argv[0], "-l", log, "--loglevel", "Debug"};
    std::vector<char *> args;
    // The pointers lead into storage, which must not grow or change from here on. storage, args
    // and count are declared before app and so outlive it.
    for (auto &s : storage)
        args.push_back(s.data());
    args.push_back(nullptr);
    int count = int(storage.size());
    TandrelApplication app(count, args.data());
    TestApplication test(app);
    QStringList test_args;
    for (int i = 0; i < argc; ++i)
        test_args << QString::fromLocal8Bit(argv[i]);
    return QTest::qExec(&test, test_args);
}

#include "tst_application.moc"
