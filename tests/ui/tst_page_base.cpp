/*
 * Checks when a page rebuilds, where it finds its services, and what waits while it is out of
 * sight or covered. A Counter signals each change, CounterPage turns its value into label text and
 * logs its rebuilds and lifecycle calls, and Provider supplies a counter to the pages below it.
 * Rebuilds requested by signals run in a later turn of the event loop, so the tests bump, let
 * events run, then compare counts. Visibility is tracked by one shared instance, which has to be
 * pointed at a window and released again.
 */
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/marquee_text.h"
#include "ui/navigator.h"
#include "ui/page_base.h"
#include "ui/progress_ring.h"
#include "ui/view_services.h"
#include "ui/view_visibility.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace zatra;

namespace {

// Any object with a changed() signal can be watched.
class Counter : public QObject {
    Q_OBJECT
public:
    int value = 0;
    void bump()
    {
        ++value;
        Q_EMIT changed();
    }
Q_SIGNALS:
    void changed();
};

// Owns the counter the way the app root owns the view-tree services.
class Provider : public QWidget, public ViewServiceProvider {
public:
    Counter counter;
    // Compares addresses, as a class has one static meta-object; a request for another type gets
    // null. The counter stays owned by the provider.
    QObject *viewService(const QMetaObject &type) override { return &type == &Counter::staticMetaObject ? &counter : nullptr; }
};

// Shows the counter; what the user typed and a running timer live in members.
class CounterPage : public PageBase {
public:
    explicit CounterPage(Counter *counter = nullptr, QWidget *parent = nullptr)
        : PageBase(parent), m_counter(counter), field(new QLineEdit), label(new QLabel)
    {
        // Both widgets were made without a parent; the layout makes them children of the page,
        // which then deletes them.
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(field);
        layout->addWidget(label);
        // A minute, so that it is still running when a test looks at it.
        timer.start(60000);
        watch(counter);
        // Comes last, as rebuild() writes to the label. Called from this constructor it reaches
        // CounterPage's own rebuild(), so the count is 1 before any signal.
        rebuildNow();
    }

    // Only swaps the pointer: it neither watches the counter nor rebuilds, so the label keeps its
    // old text until the next rebuild.
    void setCounter(Counter *counter) { m_counter = counter; }

    int rebuilds = 0;
    QStringList lifecycle;
    QLineEdit *field;
    QLabel *label;
    QTimer timer;

    void shown() override { lifecycle.append(QStringLiteral("shown")); }
    void covered() override { lifecycle.append(QStringLiteral("covered")); }
    void uncovered() override { lifecycle.append(QStringLiteral("uncovered")); }
    void removed() override { lifecycle.append(QStringLiteral("removed")); }

protected:
    void rebuild() override
    {
        ++rebuilds;
        // Touches the label alone, which is why typed text and the timer survive. Without a
        // counter the label reads 0.
        label->setText(QString::number(m_counter ? m_counter->value : 0));
    }

private:
    Counter *m_counter;
};

// The fourth field is the path without its first character: "/a" gives "a".
RouteInfo route(const QString &path) { return RouteInfo{path, path, path, path.mid(1), {}}; }

} // namespace

class TstPageBase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { test::resetAppState(); }

    void manySignalsInOneTurnRebuildOnce()
    {
        Counter counter;
        CounterPage page(&counter);
        QCOMPARE(page.rebuilds, 1);
        for (int i = 0; i < 10; ++i) counter.bump();
        // Watching twice still asks once per signal.
        page.watch(&counter);
        // Still the constructor's build: the ten signals have only asked, and no event has been
        // processed yet.
        QCOMPARE(page.rebuilds, 1);
        QCoreApplication::processEvents();
        QCOMPARE(page.rebuilds, 2);
        QCOMPARE(page.label->text(), QStringLiteral("10"));
        QCoreApplication::processEvents();
        // A further turn adds nothing, so the requests were merged into one and not queued one by
        // one.
        QCOMPARE(page.rebuilds, 2);
    }

    void rebuildKeepsWhatTheUserAndTimersOwn()
    {
        Counter counter;
        CounterPage page(&counter);
        page.show();
        // A widget has keyboard focus only in an active window, hence this before setFocus() and
        // the retrying check below.
        page.activateWindow();
        page.field->setFocus();
        QTest::keyClicks(page.field, QStringLiteral("typed"));
        // Puts the cursor after "ty", away from the end, where setting the text again would leave
        // it.
        page.field->setCursorPosition(2);
        QTRY_VERIFY(page.field->hasFocus());
        const int remaining = page.timer.remainingTime();
        for (int i = 0; i < 10; ++i) {
            counter.bump();
            // One turn for each signal keeps the requests from merging: 1 build at construction
            // and 10 here make 11.
            QCoreApplication::processEvents();
        }
        QCOMPARE(page.rebuilds, 11);
        QCOMPARE(page.label->text(), QStringLiteral("10"));
        QCOMPARE(page.field->text(), QStringLiteral("typed"));
        QCOMPARE(page.field->cursorPosition(), 2);
        QVERIFY(page.field->hasFocus());
        QVERIFY(page.timer.isActive());
        // A restarted timer would jump back to about 60000.
        QVERIFY(page.timer.remainingTime() <= remaining);
    }

    void watchedServicesComeFromTheProviderAbove()
    {
        Provider provider;
        auto *page = new CounterPage(nullptr, &provider);
        // watchService() both finds the counter and watches it, so the bump below reaches the
        // label although the page was built with none.
        page->setCounter(page->watchService<Counter>());
        QCOMPARE(viewService<Counter>(page), &provider.counter);
        provider.counter.bump();
        QTRY_COMPARE(page->label->text(), QStringLiteral("1"));
        // A page without a provider above it gets none.
        CounterPage orphan;
        QCOMPARE(viewService<Counter>(&orphan), nullptr);
    }

    void navigatorTellsPagesAndDialogsTheirLifecycle()
    {
        Navigator navigator;
        auto *first = new CounterPage;
        auto *second = new CounterPage;
        auto *dialog = new CounterPage;
        // Turns null when the page is deleted, which shows when the navigator lets go of it.
        QPointer<CounterPage> watchSecond(second);
        navigator.push(first, route(QStringLiteral("/a")));
        navigator.push(second, route(QStringLiteral("/b")));
        const ModalHandle handle = navigator.openModal(dialog);
        QCOMPARE(dialog->lifecycle, QStringList{"shown"});
        handle.close();
        navigator.pop();
        // "covered" comes from the push of the second page and "uncovered" from its pop. The extra
        // parentheses keep the commas of the list inside one macro argument.
        QCOMPARE(first->lifecycle, (QStringList{"shown", "covered", "uncovered"}));
        // The popped page must outlive pop() for its list to be read next; it is deleted in a
        // later turn. That list has no "covered", so a dialog on top does not count as covering a
        // page.
        QVERIFY(watchSecond);
        QCOMPARE(second->lifecycle, (QStringList{"shown", "removed"}));
        QTRY_VERIFY(!watchSecond);
    }

    void outOfSightRebuildsAndAnimationsWaitForTheWindow()
    {
        Counter counter;
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *page = new CounterPage(&counter);
        auto *ring = new ProgressRing;
        layout->addWidget(page);
        layout->addWidget(ring);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ViewVisibility::instance().watchWindow(&window);
        QVERIFY(ring->turning());

        // Hidden or minimised, nothing redraws; the return catches up once.
        for (const auto &leave : std::initializer_list<std::function<void()>>{[&] { window.hide(); }, [&] { window.showMinimized(); }}) {
            // Taken anew in each round, as the round before has added a rebuild.
            const int before = page->rebuilds;
            leave();
            QTRY_VERIFY(!ViewVisibility::instance().isVisible());
            QCOMPARE(ring->turning(), false);
            counter.bump();
            counter.bump();
            // Two turns of the loop or more: a rebuild comes in the next one.
            zatra::test::expectNothingFor(20, "a rebuild while hidden");
            QCOMPARE(page->rebuilds, before);

            // Serves both rounds: it shows a hidden window and restores a minimised one.
            window.showNormal();
            QTRY_VERIFY(ViewVisibility::instance().isVisible());
            // Two bumps, one rebuild. The label reads 2 after the first round and 4 after the
            // second.
            QCOMPARE(page->rebuilds, before + 1);
            QCOMPARE(page->label->text(), QString::number(counter.value));
            QVERIFY(ring->turning());
        }

        // A rebuild asked for in sight runs on the next turn, as ever.
        counter.bump();
        QTRY_COMPARE(page->label->text(), QString::number(counter.value));
        // The instance outlives this test while the window is a local, so it must stop watching
        // before the window goes.
        ViewVisibility::instance().watchWindow(nullptr);
    }

    void animationsWaitWhileAModalCoversThem()
    {
        QWidget window;
        window.resize(420, 720);
        Navigator navigator(&window);
        // No layout manages the navigator inside the window, so its size is set by hand.
        navigator.setGeometry(0, 0, 420, 720);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *ring = new ProgressRing;
        auto *marquee = new MarqueeText;
        marquee->setText(QStringLiteral("A notice that moves along its line"));
        column->addWidget(ring);
        column->addWidget(marquee);
        navigator.push(page, RouteInfo{QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/"), {}, {}});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto moving = [&] { return ring->turning() && marquee->scrolling(); };
        // Not the plain opposite of moving(): if just one of the two animations runs, both checks
        // fail.
        const auto still = [&] { return !ring->turning() && !marquee->scrolling(); };
        QVERIFY(moving());

        // The ring in the dialog turns; the ones under it wait, and go on once it closes.
        auto *dialog = new QWidget;
        auto *dialogRing = new ProgressRing(dialog);
        const ModalHandle first = navigator.openModal(dialog);
        QVERIFY(still());
        QVERIFY(dialogRing->turning());
        // A second dialog covers the first one's ring too.
        const ModalHandle second = navigator.openModal(new QWidget);
        QVERIFY(!dialogRing->turning());
        // Closed from the top down: the first dialog's ring turns again while that dialog still
        // covers the page.
        second.close();
        QVERIFY(dialogRing->turning());
        first.close();
        QVERIFY(moving());

        // An overlay entry covers the page as a modal does.
        auto *overlay = new QWidget;
        navigator.insertOverlay(overlay);
        QVERIFY(still());
        // Needs only the widget, as insertOverlay() is used here without keeping a handle.
        Navigator::removeOverlayOf(overlay);
        QVERIFY(moving());
    }
};

ZATRA_TEST_MAIN(TstPageBase)
#include "tst_page_base.moc"
