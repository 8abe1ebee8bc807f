/*
 * Drives a Navigator through its stack of pages, modals and overlays and checks what the opener of
 * each one hears back. Every test starts with a new window and page A at the bottom. Pages and
 * dialogs are handed over to the navigator, and the awaitable from push() or showModal() is
 * gathered by a ResultProbe: it yields the value given on closing, or an invalid QVariant if there
 * was none. cleanup() deletes the window, and the navigator with it, so a test that deletes the
 * window itself must also set m_window to null.
 */
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/page_for_route.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "support/options.h"
#include "support/result_probe.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/confirm_dialog.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/scroll_hint_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace zatra;
using zatra::test::with;

namespace {

// Created without a parent, for the navigator to take over. The object name is what pageNames()
// later reports.
QWidget *page(const QString &name)
{
    auto *widget = new QWidget;
    widget->setObjectName(name);
    return widget;
}

RouteInfo route(const QString &path)
{
    // The name is the path without its slash: "/faq" gives "faq", and "/" leaves nothing and
    // becomes "home".
    return RouteInfo{path, path, path, path.mid(1).isEmpty() ? QStringLiteral("home") : path.mid(1), {}};
}

PagePlan plan(const QString &path, const QString &name)
{
    // The page is built only when the navigator calls the function. The name is captured by value
    // because the plan is used after this call has returned.
    return PagePlan{route(path), [name] { return page(name); }};
}

// Bottom page first, so the last name is the page on top.
QStringList pageNames(const Navigator &navigator)
{
    QStringList names;
    for (QWidget *widget : navigator.pages()) names.append(widget->objectName());
    return names;
}

// Holds only while the content is open as a modal; its parent is then the barrier around it.
QWidget *barrierOf(QWidget *content) { return content->parentWidget(); }

// A page that asks a question and keeps the answer, if it is still there to hear it.
class AskingPage : public QWidget {
public:
    // Static, because it is counted when the page no longer exists. Tests that read it set it to 0
    // first.
    static inline int answersWithoutPage = 0;
    std::optional<QVariant> answer;

    QCoro::Task<> ask(Navigator *navigator)
    {
        // Lives in the coroutine's frame, not in the page, so it can still be asked after the page
        // is deleted. Past the co_await, touching a member without this check would use freed
        // memory.
        QPointer<AskingPage> self(this);
        auto *dialog = new PopupDialog(with<PopupOptions>([](PopupOptions &o) { o.title = QStringLiteral("Sure?"); }));
        const QVariant result = co_await navigator->showModal(dialog);
        if (!self) {
            ++answersWithoutPage;
            co_return;
        }
        answer = result;
    }
};

} // namespace

class TstNavigator : public QObject {
    Q_OBJECT

    QWidget *m_window = nullptr;
    Navigator *m_navigator = nullptr;

    Navigator &nav() { return *m_navigator; }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        m_window = new QWidget;
        m_window->resize(420, 720);
        m_navigator = new Navigator(m_window);
        // No layout manages the navigator here, so it is given the size of the window by hand.
        m_navigator->setGeometry(0, 0, 420, 720);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // The first page cannot be popped. Tests therefore expect "A" to remain at the bottom of
        // the stack.
        nav().push(page("A"), route("/"));
    }

    void cleanup()
    {
        // Takes the navigator along as its child. When a test has deleted the window already the
        // pointer is null, and deleting null does nothing.
        delete m_window;
        m_window = nullptr;
    }

    void shutdownMeetsNoHalfDestroyedNavigator()
    {
        // A page that, on its way out, closes its dialog and asks the navigator.
        class ClosingPage : public QWidget {
        public:
            // Filled in only after the page has been pushed, because the dialog is opened on top
            // of it.
            ModalHandle handle;
            QPointer<Navigator> navigator;
            ~ClosingPage() override
            {
                handle.close(true);
                // A QPointer, since the destructor can run while the navigator itself is being
                // destroyed; it then reads as null instead of dangling.
                if (navigator) navigator->pop();
            }
        };
        auto *closing = new ClosingPage;
        closing->navigator = m_navigator;
        nav().push(closing, route("/faq"));
        closing->handle = nav().openModal(page("dialog"));
        test::ResultProbe<QVariant> answer(closing->handle.result());
        delete m_window;
        m_window = nullptr;
        QVERIFY(answer.wait());
        // Invalid and not true: the dialog has been answered with nothing before close(true) from
        // the page's destructor can count.
        QVERIFY(!answer.value().isValid());
    }

    void popAnswersThePushedPage()
    {
        QVERIFY(!nav().canPop());
        // With only the first page left, pop() returns false and leaves the stack alone.
        QVERIFY(!nav().pop(QStringLiteral("never")));
        test::ResultProbe<QVariant> b(nav().push(page("B"), route("/faq")));
        test::ResultProbe<QVariant> c(nav().push(page("C"), route("/about")));
        QCOMPARE(pageNames(nav()), (QStringList{"A", "B", "C"}));
        QVERIFY(nav().canPop());

        QVERIFY(nav().pop(QStringLiteral("picked")));
        QVERIFY(c.wait());
        // The value goes to whoever pushed the page that was popped, here C. B hears only when it
        // is popped itself, and then without a value.
        QCOMPARE(c.value(), QVariant(QStringLiteral("picked")));
        QCOMPARE(nav().topPage()->objectName(), QStringLiteral("B"));
        QVERIFY(nav().pop());
        QVERIFY(b.wait());
        QVERIFY(!b.value().isValid());
        QVERIFY(!nav().canPop());
    }

    void goClosesModalsWithNoResultAndKeepsStayingPages()
    {
        QWidget *a = nav().topPage();
        // One modal opens over A and the other over B, so that setPages() meets one above a page
        // that stays and one above a page that goes.
        test::ResultProbe<QVariant> first(nav().showModal(new PopupDialog));
        test::ResultProbe<QVariant> b(nav().push(page("B"), route("/faq")));
        test::ResultProbe<QVariant> second(nav().showModal(new PopupDialog));
        QCOMPARE(nav().modalCount(), 2);

        // Pages are matched by route from the bottom. "/" is already there, so its widget stays
        // and the name "A2" does not appear; "/faq" is not in the new list and goes, and "/nodes"
        // is built.
        nav().setPages({plan("/", "A2"), plan("/nodes", "N")});
        QCOMPARE(pageNames(nav()), (QStringList{"A", "N"}));
        QCOMPARE(nav().pages().at(0), a);
        // The modal over A is closed too, although A stays: a changed stack closes them all.
        QCOMPARE(nav().modalCount(), 0);
        for (const auto *probe : {&first, &second, &b}) {
            QVERIFY(probe->wait());
            QVERIFY(!probe->value().isValid());
        }

        // The same stack again changes nothing and closes nothing.
        test::ResultProbe<QVariant> third(nav().showModal(new PopupDialog));
        nav().setPages({plan("/", "A3"), plan("/nodes", "N2")});
        QCOMPARE(pageNames(nav()), (QStringList{"A", "N"}));
        QCOMPARE(nav().modalCount(), 1);
        // Still waiting for an answer, which shows the dialog was left open and not closed and
        // replaced.
        QVERIFY(!third.done());
    }

    void popUntilStopsAtTheRoute()
    {
        test::ResultProbe<QVariant> faq(nav().push(page("F"), route("/faq")));
        test::ResultProbe<QVariant> nodes(nav().push(page("N"), route("/nodes")));
        test::ResultProbe<QVariant> about(nav().push(page("About"), route("/about")));
        nav().showModal(new PopupDialog);
        // Takes pages off the top until the test accepts one. The page at "/faq" is kept, so N and
        // About are answered and F is not; the dialog above them goes as well.
        nav().popUntil([](const RouteInfo &info) { return info.pattern == QLatin1String("/faq"); });
        QCOMPARE(pageNames(nav()), (QStringList{"A", "F"}));
        QCOMPARE(nav().modalCount(), 0);
        QVERIFY(nodes.wait());
        QVERIFY(about.wait());
        QVERIFY(!faq.done());

        // A route that is not there pops down to the first page and no further.
        nav().popUntil([](const RouteInfo &) { return false; });
        QCOMPARE(pageNames(nav()), QStringList{"A"});
    }

    void replaceTopAnswersTheReplacedPage()
    {
        test::ResultProbe<QVariant> b(nav().push(page("B"), route("/faq")));
        // C takes the place of B, so the stack stays two high, and whoever pushed B is answered
        // without a value.
        nav().replaceTop(page("C"), route("/about"));
        QCOMPARE(pageNames(nav()), (QStringList{"A", "C"}));
        QVERIFY(b.wait());
        QVERIFY(!b.value().isValid());
    }

    void modalsCloseByTheirHandleOnly()
    {
        // With both options off, neither a click on the barrier nor going back closes it, which
        // leaves the handle.
        const ModalHandle loading = nav().openModal(loadingDialog(), with<ModalOptions>([&](ModalOptions &o) {
                                                        o.barrierDismissible = false;
                                                        o.allowBack = false;
                                                    }));
        test::ResultProbe<QVariant> loadingResult(loading.result());
        auto *error = new PopupDialog(with<PopupOptions>([&](PopupOptions &o) { o.title = QStringLiteral("Failed"); }));
        test::ResultProbe<QVariant> errorResult(nav().showModal(error));

        // The loading dialog is now under the error dialog. Its handle closes exactly that one and
        // not whatever is on top.
        loading.close(QStringLiteral("done"));
        QVERIFY(loadingResult.wait());
        QCOMPARE(loadingResult.value(), QVariant(QStringLiteral("done")));
        QVERIFY(!loading.isOpen());
        QCOMPARE(nav().modalContents(), QList<QWidget *>{error});
        QVERIFY(nav().isModalShown(error));
        QVERIFY(barrierOf(error)->isVisible());
        QVERIFY(!errorResult.done());

        // A second close of the same handle does nothing to the dialog above.
        loading.close();
        QCOMPARE(nav().modalCount(), 1);
        // A handle of nothing is closed and answers nothing.
        test::ResultProbe<QVariant> none(ModalHandle().result());
        QVERIFY(none.wait());
        QVERIFY(!none.value().isValid());
    }

    // Tiles that arrive inside a scroll area after the sheet opened, as the top sites do.
    void aModalFollowsItsContentsSizeWhereverItChanges_data()
    {
        QTest::addColumn<int>("placement");
        QTest::newRow("sheet") << int(ModalPlacement::bottom);
        QTest::newRow("dialog") << int(ModalPlacement::centred);
    }

    void aModalFollowsItsContentsSizeWhereverItChanges()
    {
        QFETCH(int, placement);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->addWidget(new QLabel(QStringLiteral("Title")));
        // The tiles sit inside the scroll view, so their growth is not simply a matter of the
        // outer column's layout; the modal has to notice it from further down.
        auto *tiles = new QWidget;
        auto *tileColumn = new QVBoxLayout(tiles);
        column->addWidget(new ScrollHintView(tiles));
        ModalOptions options;
        options.placement = ModalPlacement(placement);
        const ModalHandle sheet = nav().openModal(content, options);
        QTRY_VERIFY(content->isVisible());
        // Taken with the title and no tiles yet, as the base to compare with.
        const int before = content->height();

        for (int i = 0; i < 6; ++i) {
            auto *tile = new QLabel(QStringLiteral("tile"));
            tile->setFixedHeight(40);
            tileColumn->addWidget(tile);
        }
        // Six tiles of 40 px add at least 240 px. The comparison is "at least" because spacing
        // between the tiles adds more.
        QTRY_VERIFY2(content->height() >= before + 6 * 40, qPrintable(QString::number(content->height())));
        sheet.close();
    }

    // Keys as a keyboard-only user presses them, each to the widget that has the focus.
    void theKeyboardWorksAsOnAnyDesktop_data()
    {
        QTest::addColumn<QString>("over"); // what is shown: confirm, popup, search, form
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QVariant>("answer"); // of the modal; "open" when it stays open
        QTest::addColumn<QString>("focus");   // object name of the focus widget at the end; empty: not checked
        QTest::addColumn<int>("pages");
        // Stands for "no answer expected" and cannot be mixed up with the real answers in the
        // table, which are true or invalid.
        const QVariant open(QStringLiteral("open"));
        // clang-format off
        QTest::newRow("confirm: Enter agrees")           << "confirm" << QStringList{"Enter"}        << QVariant(true) << "field"  << 2;
        QTest::newRow("confirm: Space agrees")           << "confirm" << QStringList{"Space"}        << QVariant(true) << "field"  << 2;
        // Enter alone agrees, so the confirm button has the focus at first and one Tab reaches
        // Cancel. Cancelling answers with an invalid value, not with false.
        QTest::newRow("confirm: Tab, Enter cancels")     << "confirm" << QStringList{"Tab", "Enter"} << QVariant()     << "field"  << 2;
        QTest::newRow("popup: Enter dismisses")          << "popup"   << QStringList{"Enter"}        << QVariant(true) << "field"  << 2;
        QTest::newRow("popup: Escape gives focus back")  << "popup"   << QStringList{"Escape"}       << QVariant()     << "field"  << 2;
        // The picker's first widget is a button, yet the key must reach the text field: opening a
        // modal gives a text field the focus ahead of the button.
        QTest::newRow("search: typed into at once")      << "search"  << QStringList{"x"}            << open           << "search" << 2;
        QTest::newRow("form: Escape leaves the field")   << "form"    << QStringList{"Escape"}       << open           << "form"   << 2;
        // The first Escape moves the focus from the field to the page; only the second pops the
        // page, leaving one.
        QTest::newRow("form: a second Escape goes back") << "form"    << QStringList{"Escape", "Escape"} << open       << ""       << 1;
        QTest::newRow("form: Enter presses a button")    << "form"    << QStringList{"Tab", "Enter"} << open           << "send"   << 2;
        // clang-format on
    }

    void theKeyboardWorksAsOnAnyDesktop()
    {
        QFETCH(QString, over);
        QFETCH(QStringList, keys);
        QFETCH(QVariant, answer);
        QFETCH(QString, focus);
        QFETCH(int, pages);
        // QApplication::focusWidget() is null unless a window of the application is active, and
        // the keys below are sent to that widget.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // A page with a form: a field with text typed in and a button after it.
        auto *form = page(QStringLiteral("form"));
        auto *column = new QVBoxLayout(form);
        auto *field = new QLineEdit(QStringLiteral("typed"));
        field->setObjectName(QStringLiteral("field"));
        auto *send = new QPushButton(QStringLiteral("Send"));
        send->setObjectName(QStringLiteral("send"));
        // Counts presses of the button on the page below, to catch an Enter or Space meant for a
        // dialog that gets through to the form.
        int sent = 0;
        connect(send, &QPushButton::clicked, this, [&] { ++sent; });
        column->addWidget(field);
        column->addWidget(send);
        nav().push(form, route("/form"));
        // Focused before any dialog opens, so that it is the widget to return to once the dialog
        // closes.
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field);

        // Empty for the form rows, which open no modal and so have no answer to wait for.
        std::optional<test::ResultProbe<QVariant>> result;
        if (over == QLatin1String("confirm"))
            result.emplace(nav().showModal(new ConfirmDialog(with<ConfirmOptions>([](ConfirmOptions &o) {
                o.title = QStringLiteral("Privacy");
                o.showCancel = true;
            }))));
        if (over == QLatin1String("popup"))
            result.emplace(
                nav().showModal(new PopupDialog(with<PopupOptions>([](PopupOptions &o) { o.title = QStringLiteral("Failed"); }))));
        if (over == QLatin1String("search")) {
            auto *picker = new QWidget;
            auto *rows = new QVBoxLayout(picker);
            rows->addWidget(new QPushButton(QStringLiteral("Close")));
            auto *search = new QLineEdit;
            search->setObjectName(QStringLiteral("search"));
            rows->addWidget(search);
            result.emplace(nav().showModal(picker));
        }
        for (const QString &key : std::as_const(keys)) {
            // Looked up again for each key, because the key before may have moved the focus or
            // closed the dialog.
            QWidget *target = QApplication::focusWidget();
            QVERIFY2(target, qPrintable(key));
            if (key == QLatin1String("Enter")) QTest::keyClick(target, Qt::Key_Return);
            else if (key == QLatin1String("Space")) QTest::keyClick(target, Qt::Key_Space);
            else if (key == QLatin1String("Tab")) QTest::keyClick(target, Qt::Key_Tab);
            else if (key == QLatin1String("Escape")) QTest::keyClick(target, Qt::Key_Escape);
            else QTest::keyClicks(target, key);
        }

        // Rows that expect the modal to stay open skip this, since waiting for their answer would
        // only run into the timeout.
        if (result && answer != QVariant(QStringLiteral("open"))) {
            QVERIFY(result->wait());
            QCOMPARE(result->value(), answer);
        }
        QCOMPARE(nav().pageCount(), pages);
        if (!focus.isEmpty()) {
            QTRY_VERIFY(QApplication::focusWidget());
            QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        }
        // The field exists only while the form is still on the stack, hence the condition. Its
        // unchanged text shows that no key typed above reached it.
        if (pages == 2) QCOMPARE(field->text(), QStringLiteral("typed"));
        QCOMPARE(sent, focus == QLatin1String("send") ? 1 : 0);
        if (focus == QLatin1String("search")) QCOMPARE(qobject_cast<QLineEdit *>(QApplication::focusWidget())->text(), QStringLiteral("x"));
    }

    void aPageOverAModalCoversItUntilPopped()
    {
        auto *dialog = new PopupDialog;
        nav().showModal(dialog);
        nav().push(page("B"), route("/faq"));
        QVERIFY(!nav().isModalShown(dialog));
        // The barrier is hidden together with its dialog but not closed, so popping the page
        // brings both back.
        QVERIFY(!barrierOf(dialog)->isVisible());
        QVERIFY(nav().pop());
        QVERIFY(nav().isModalShown(dialog));
        QVERIFY(barrierOf(dialog)->isVisible());
    }

    void escapeGoesBack()
    {
        nav().push(page("B"), route("/faq"));
        const ModalHandle loading = nav().openModal(loadingDialog(), with<ModalOptions>([&](ModalOptions &o) {
                                                        o.barrierDismissible = false;
                                                        o.allowBack = false;
                                                    }));
        test::ResultProbe<QVariant> popup(nav().showModal(new PopupDialog));

        // Sent to the navigator itself. Escape acts on the topmost entry, so the popup goes first
        // and is answered without a value.
        QTest::keyClick(m_navigator, Qt::Key_Escape);
        QVERIFY(popup.wait());
        QVERIFY(!popup.value().isValid());
        // The loading dialog refuses back; the page under it stays.
        QTest::keyClick(m_navigator, Qt::Key_Escape);
        QVERIFY(loading.isOpen());
        QCOMPARE(nav().pageCount(), 2);
        // A handle closes its modal even where going back is refused. After that the next Escape
        // reaches page B and pops it.
        loading.close();
        QTest::keyClick(m_navigator, Qt::Key_Escape);
        QCOMPARE(pageNames(nav()), QStringList{"A"});
        // Nothing left to go back to.
        QVERIFY(!nav().handleBack());
    }

    void aPageDeletedWhileItsQuestionIsOpenHearsNothing()
    {
        AskingPage::answersWithoutPage = 0;
        auto *asking = new AskingPage;
        nav().push(asking, route("/faq"));
        // Starts the question without waiting for it. The coroutine runs up to its co_await and
        // stays suspended there until the dialog is closed.
        detach(asking->ask(m_navigator));
        QVERIFY(test::waitUntil([&] { return nav().modalCount() == 1; }));
        auto *dialog = qobject_cast<PopupDialog *>(nav().modalContents().constFirst());

        // Deleted directly and not popped. The navigator drops the page from its stack, but the
        // dialog it opened is a separate entry and stays.
        delete asking;
        QCOMPARE(pageNames(nav()), QStringList{"A"});
        QCOMPARE(nav().modalCount(), 1);
        // Closing the dialog resumes the coroutine, which finds its page gone and adds to the
        // static count instead of storing an answer.
        QTest::mouseClick(dialog->dismissButton(), Qt::LeftButton);
        QVERIFY(test::waitUntil([] { return AskingPage::answersWithoutPage == 1; }));
    }

    void aPageRemovedByGoWhileAskingHearsNoResult()
    {
        auto *asking = new AskingPage;
        QPointer<AskingPage> alive(asking);
        nav().push(asking, route("/faq"));
        detach(asking->ask(m_navigator));
        QVERIFY(test::waitUntil([&] { return nav().modalCount() == 1; }));
        // The new list has only "/", so the asking page is removed and its dialog closed, while
        // the coroutine is still suspended. The page may be deleted a little later, which is why
        // the QPointer is polled.
        nav().setPages({plan("/", "A")});
        // The page answers (with nothing) or is gone; either way nothing breaks.
        QVERIFY(test::waitUntil([&] { return !alive; }));
        QCOMPARE(nav().modalCount(), 0);
    }

    void theNavigatorGoingAwayAnswersEveryone()
    {
        AskingPage::answersWithoutPage = 0;
        auto *asking = new AskingPage;
        test::ResultProbe<QVariant> pageResult(nav().push(asking, route("/faq")));
        detach(asking->ask(m_navigator));
        QVERIFY(test::waitUntil([&] { return nav().modalCount() == 1; }));
        // Deletes navigator, page and dialog while the coroutine waits. It must still be resumed,
        // and by then the page must count as gone, or the counter would stay at 0.
        delete m_window;
        m_window = nullptr;
        QVERIFY(pageResult.wait());
        QVERIFY(test::waitUntil([] { return AskingPage::answersWithoutPage == 1; }));
    }

    void aDialogDeletedByItsCallerLeavesTheStack()
    {
        auto *dialog = new PopupDialog;
        test::ResultProbe<QVariant> result(nav().showModal(dialog));
        // Deleting the content counts as closing it: the waiting caller hears an invalid value and
        // the entry leaves the stack.
        delete dialog;
        QVERIFY(result.wait());
        QVERIFY(!result.value().isValid());
        QCOMPARE(nav().modalCount(), 0);
    }

    // An overlay entry stands above pages and dialogs, also those opened after
    // it, and nothing of the stack takes it away; while it shows, the widgets
    // below hear no key or pointer, and Escape is its own.
    void overlayEntryOutlivesTheStackAndTakesTheInput()
    {
        nav().push(page("B"), route("/faq"));
        // Fills the whole page, so a click that got past the overlay would be sure to hit it.
        auto *button = new QPushButton(QStringLiteral("below"), nav().topPage());
        button->setGeometry(0, 0, 420, 720);
        button->show();
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
        const ModalHandle first = nav().openModal(page("first"));
        int backs = 0;
        QPointer<QWidget> ad = page("ad");
        // Inserted between two modals on purpose: one is opened before it and one after, and it
        // has to stand above both.
        nav().insertOverlay(ad, {.onBack = [&backs] { ++backs; }});
        const ModalHandle later = nav().openModal(page("later"));
        QVERIFY(ad->isVisible());
        QCOMPARE(ad->geometry(), nav().rect());
        // The centre of the 420 x 720 navigator. The topmost widget there must be the overlay or
        // something inside it.
        QWidget *top = nav().childAt(QPoint(210, 360));
        QVERIFY(top == ad || ad->isAncestorOf(top));

        // Sent straight to the button, past the stacking order. It still must not count, so the
        // overlay has to block input and not merely cover the page.
        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(clicks, 0);
        QTest::keyClick(ad, Qt::Key_Escape);
        QCOMPARE(backs, 1);
        // Escape went to onBack alone; the two modals below are untouched.
        QCOMPARE(nav().modalCount(), 2);

        later.close();
        // An overlay is not a modal, so this finds nothing to close and returns false.
        QVERIFY(!Navigator::closeModalOf(ad));
        nav().popUntil([](const RouteInfo &) { return false; });
        // Together with popUntil() above, this closes the modals and changes the pages, and the
        // overlay has to survive both.
        nav().setPages({plan("/", "A2"), plan("/about", "C")});
        QVERIFY(!first.isOpen());
        QCOMPARE(nav().overlayContents(), QList<QWidget *>{ad.data()});
        QVERIFY(ad->isVisible());

        QVERIFY(Navigator::removeOverlayOf(ad));
        QVERIFY(nav().overlayContents().isEmpty());
        // Its deletion may be put off to the event loop, so this polls until the pointer is null.
        QTRY_VERIFY(!ad);
        // A new button, because the first one belonged to page B and went away with it. The count
        // goes from 0 to 1 only if input gets through again.
        auto *freed = new QPushButton(QStringLiteral("free again"), nav().topPage());
        freed->setGeometry(0, 0, 100, 40);
        freed->show();
        connect(freed, &QPushButton::clicked, [&clicks] { ++clicks; });
        QTest::mouseClick(freed, Qt::LeftButton);
        QCOMPARE(clicks, 1);

        // The window's end takes the last ones with it.
        QPointer<QWidget> kept = page("kept");
        nav().insertOverlay(kept);
        delete m_window;
        m_window = nullptr;
        // Checked without waiting: the overlay is destroyed within the deletion of the window.
        QVERIFY(!kept);
    }

    void rootContextAnswersNoneUntilTheAppRootExists()
    {
        // The navigator made by init() is already there, but it does not count as the root; only
        // AppRoot provides that one.
        QCOMPARE(rootContext(), nullptr);
        QCOMPARE(Navigator::root(), nullptr);
        // Without a root navigator a dialog shows nowhere and answers nothing.
        QPointer<PopupDialog> orphan(new PopupDialog);
        test::ResultProbe<QVariant> result(showDialog(orphan));
        QVERIFY(result.wait());
        QVERIFY(!result.value().isValid());
        // The dialog was handed over all the same, so showDialog() has to dispose of it although
        // it was not shown.
        QVERIFY(!orphan);

        auto *root = new AppRoot;
        QVERIFY(rootContext());
        QCOMPARE(rootContext(), root->navigator());
        QCOMPARE(Navigator::root(), root->navigator());
        // Asked with a navigator, of() answers that same one and not the root, even while a root
        // exists.
        QCOMPARE(Navigator::of(m_navigator), m_navigator);
        // The root must be withdrawn with its owner, or later callers would get a pointer to a
        // deleted navigator.
        delete root;
        QCOMPARE(rootContext(), nullptr);
    }
};

ZATRA_TEST_MAIN(TstNavigator)
#include "tst_navigator.moc"
