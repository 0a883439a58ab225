#include "shell/showmessagebox.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cmath>
#include <map>
#include <memory>

using tandrel::ShowMessageBox;

namespace {

// Replaces the step's sleep: counts steps and, during the steps named in the script, calls
// set_running as the caller of the notice would. Nothing is timed.
class Stepper {
public:
    explicit Stepper(std::map<int, bool> script = {}) : script_(std::move(script)) { }

    ShowMessageBox::Sleep sleep()
    {
        return [this] {
            const int step = ++steps;
            // The thread starts inside the constructor; the first step waits until the test
            // holds the object (and has made the calls it makes right after construction).
            if (step == 1)
                wait_for_box();
            const auto action = script_.find(step);
            if (action == script_.end())
                return;
            if (ShowMessageBox *target = box.load())
                target->set_running(action->second);
        };
    }

    std::atomic<int> steps{0};
    std::atomic<ShowMessageBox *> box{nullptr};

private:
    void wait_for_box() const
    {
        QDeadlineTimer deadline(10000);
        while (!box.load() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
    }

    const std::map<int, bool> script_;
};

// Counts how often the box was shown and hidden.
class VisibilityCounter : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++shown;
        else if (event->type() == QEvent::Hide)
            ++hidden;
        return false;
    }
    int shown = 0;
    int hidden = 0;
};

// set_running calls: during step n, the value given.
using Script = QList<QPair<int, bool>>;

} // namespace

class TestShowMessageBox : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void step_counts_data();
    void step_counts();
    void real_steps_and_qthread_signals();
    void destroyed_while_showing_ends_at_once();
};

void TestShowMessageBox::cleanup() { QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0); }

void TestShowMessageBox::step_counts_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("over_before_start"); // set_running(false) right after construction
    // Five subtractions of 0.2 leave a tiny remainder of 1.0; the sixth reaches zero.
    QTest::newRow("work over at once") << 1.0 << 24.0 << Script{{1, false}} << 6 << false;
    QTest::newRow("work never over") << 1.0 << 24.0 << Script{} << 121 << false;
    QTest::newRow("maximum 0") << 1.0 << 0.0 << Script{} << 0 << false;
    QTest::newRow("maximum 0, work over") << 1.0 << 0.0 << Script{{1, false}} << 0 << false;
    QTest::newRow("minimum 0") << 0.0 << 24.0 << Script{{3, false}} << 3 << false;
    QTest::newRow("running again keeps it up")
        << 1.0 << 24.0 << Script{{1, false}, {4, true}, {9, false}} << 9 << false;
    // Like 24.0, 2.0 leaves a remainder after ten subtractions: the eleventh step ends it.
    QTest::newRow("running again until maximum")
        << 1.0 << 2.0 << Script{{1, false}, {2, true}} << 11 << false;
    // The call comes before the thread's first step (which waits for the test to hold the
    // box): the early call must not be undone when the thread runs.
    QTest::newRow("work over before the thread runs") << 1.0 << 24.0 << Script{} << 6 << true;
    // A time that can never count down to zero counts as none.
    QTest::newRow("negative maximum") << 1.0 << -1.0 << Script{} << 0 << false;
    QTest::newRow("NaN maximum") << 1.0 << std::nan("") << Script{} << 0 << false;
    QTest::newRow("negative minimum") << -1.0 << 24.0 << Script{{2, false}} << 2 << false;
    QTest::newRow("NaN minimum") << std::nan("") << 24.0 << Script{{2, false}} << 2 << false;
}

void TestShowMessageBox::step_counts()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(Script, script);
    QFETCH(int, steps);
    QFETCH(bool, over_before_start);
    std::map<int, bool> actions;
    for (const auto &action : script)
        actions[action.first] = action.second;

    Stepper stepper(actions);
    auto box =
        std::make_unique<ShowMessageBox>("Working", nullptr, minimum, maximum, stepper.sleep());
    if (over_before_start)
        box->set_running(false);
    stepper.box = box.get();
    VisibilityCounter counter;
    box->message_box->installEventFilter(&counter);
    QVERIFY(box->wait(10000));
    // The queued show and accept reach the box once the GUI thread runs its events.
    QTRY_COMPARE(counter.hidden, 1);
    QCOMPARE(counter.shown, 1);
    QVERIFY(box->message_box->isHidden());
    QCOMPARE(box->message_box->text(), QString("Working"));
    QVERIFY(box->message_box->buttons().isEmpty());
    QCOMPARE(stepper.steps.load(), steps);
}

void TestShowMessageBox::real_steps_and_qthread_signals()
{
    ShowMessageBox box("Real time", nullptr, 0.0, 2 * ShowMessageBox::SLEEPTIME);
    // Counted on this thread: both signals are emitted on the notice's own thread.
    int own_finished = 0;
    int thread_finished = 0;
    connect(
        &box, &ShowMessageBox::finished, this, [&own_finished] { ++own_finished; },
        Qt::QueuedConnection);
    connect(
        &box, &QThread::finished, this, [&thread_finished] { ++thread_finished; },
        Qt::QueuedConnection);
    QTRY_VERIFY(box.message_box->isVisible());
    box.set_running(false);
    QTRY_COMPARE(thread_finished, 1);
    QCOMPARE(own_finished, 1);
    QTRY_VERIFY(box.message_box->isHidden());
}

void TestShowMessageBox::destroyed_while_showing_ends_at_once()
{
    auto box = std::make_unique<ShowMessageBox>("Long work");
    QTRY_VERIFY(box->message_box->isVisible());
    QPointer<QMessageBox> message_box = box->message_box;
    QElapsedTimer clock;
    clock.start();
    box.reset();
    // Without the early end the destructor would wait out the 24 s maximum.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(message_box.isNull());
}

QTEST_MAIN(TestShowMessageBox)
#include "tst_showmessagebox.moc"
