// Settings that cannot be kept: this test's settings folder lies under a regular file, so
// that no user (root included) can make it. The window says so once in a run, in a warning
// that does not hold it up, and works on; a window whose settings can be kept says nothing.

#include "modalcloser.h"
#include "windowdriver.h"

#include "tandrel/settingscheck.h"
#include "tandrel/usersettings.h"
#include "tandrel/window.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Made before the application object, so that the settings find their folder there.
QTemporaryDir &config_home()
{
    static QTemporaryDir dir;
    return dir;
}

QString blocked_config_folder() { return config_home().filePath(QStringLiteral("a-file/config")); }

} // namespace

class TestWindowUnkeptSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(settings_in_blocked_folder()); }

    // The warning comes once the window is up, names the file and why, and the window goes on;
    // a second window in the same run says nothing more.
    void said_once_not_silently_lost()
    {
        ModalCloser boxes;
        auto window = std::make_unique<tandrel::Window>();
        window->show();
        QTRY_COMPARE(boxes.texts.size(), 1);
        const QString said = boxes.texts.first();
        QVERIFY2(said.startsWith(QStringLiteral("Settings cannot be kept: ")), qPrintable(said));
        QVERIFY(said.contains(QDir::toNativeSeparators(tandrel::UserSettings().fileName())));
        QVERIFY2(said.contains(QStringLiteral("is not a folder")), qPrintable(said));
        QVERIFY(window->isVisible());
        window->read(QStringLiteral("still works\n"));
        QCOMPARE(window->rx_text->text_window->toPlainText(), QStringLiteral("still works\n"));
        window->close();
        QVERIFY(windowflow::wait_for_flow_end(*window));
        window.reset();

        auto again = std::make_unique<tandrel::Window>();
        again->show();
        // The check runs from the event loop's first turn, before what is queued after it.
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QCOMPARE(boxes.texts.size(), 1);
        again->close();
        QVERIFY(windowflow::wait_for_flow_end(*again));
        again.reset();
        QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // Why a settings file would be lost, by where it would be.
    void why_unkept_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("why");
        QTest::newRow("a writable file") << "ok/settings.ini"
                                         << "";
        QTest::newRow("folders still to make") << "new/deeper/settings.ini"
                                               << "";
        QTest::newRow("under a regular file") << "plain/settings.ini"
                                              << "is not a folder";
        QTest::newRow("deeper under a regular file") << "plain/x/y/settings.ini"
                                                     << "is not a folder";
        QTest::newRow("the file is a folder") << "folder.ini"
                                              << "it is a folder";
        QTest::newRow("a read-only folder") << "locked/settings.ini"
                                            << "is read-only";
    }

    void why_unkept()
    {
        QFETCH(QString, file);
        QFETCH(QString, why);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("ok")));
        QFile existing(dir.filePath(QStringLiteral("ok/settings.ini")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.ini")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("locked")));
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                              QFile::ReadOwner | QFile::ExeOwner);
        if (file.startsWith(QLatin1String("locked")) && ::geteuid() == 0)
            QSKIP("root may write into a read-only folder");
        const std::optional<QString> found = tandrel::why_settings_unkept(dir.filePath(file));
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (why.isEmpty()) {
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
            return;
        }
        QVERIFY(found);
        QVERIFY2(found->contains(why), qPrintable(*found));
    }

private:
    static bool settings_in_blocked_folder()
    {
        return tandrel::UserSettings().fileName().startsWith(blocked_config_folder());
    }
};

int main(int argc, char **argv)
{
    QFile blocker(config_home().filePath(QStringLiteral("a-file")));
    if (!config_home().isValid() || !blocker.open(QIODevice::WriteOnly))
        return 1;
    blocker.close();
    qputenv("XDG_CONFIG_HOME", blocked_config_folder().toLocal8Bit());
    QApplication app(argc, argv);
    TestWindowUnkeptSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_unkept_settings.moc"
