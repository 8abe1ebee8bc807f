/*
 * Opens the application's dialogs, scroll hints and snack bar in a real window and checks what
 * they show and what they answer. A dialog is built from an options object and handed to
 * showDialog, whose pending answer a probe collects, or to openDialog, whose handle tells whether
 * it is still open. Clicks and keys then close it, and the test compares the answer and the
 * navigator's modals. Tests of content alone build a PopupDialog without opening it, since its
 * column is filled at construction. Geometry and pixel checks first let pending layout work
 * finish, because sizes read earlier may be stale.
 */
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/page_for_route.h"
#include "app/router.h"
#include "core/l10n/locale_service.h"
#include "support/app_root_fixture.h"
#include "support/options.h"
#include "support/result_probe.h"
#include "support/shown_root.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/confirm_dialog.h"
#include "ui/html_content.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"
#include "ui/popup_dialog.h"
#include "ui/progress_ring.h"
#include "ui/scroll_hint_view.h"
#include "ui/snack_bar.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace zatra;
using zatra::test::with;

namespace {

// The barrier is the parent widget that an open modal's content sits in, so this is of use only
// once the dialog has been opened.
QWidget *barrierOf(QWidget *content) { return content->parentWidget(); }

// The point lies in the barrier's top left corner, which the card leaves free: even the longest
// popup below starts at (40, 24).
void tapOutside(QWidget *content) { QTest::mouseClick(barrierOf(content), Qt::LeftButton, {}, QPoint(5, 5)); }

// Reduces the dialog's column to strings that can be compared. A text paragraph gives its own
// text, an html paragraph or divider gives its object name, and other widgets are passed over.
// Message "A" with list entry "B" gives "A", "paragraphDivider", "B".
QStringList paragraphKinds(const PopupDialog &dialog)
{
    // The column's pieces in order: text, html and divider.
    QStringList kinds;
    const QLayout *layout = dialog.column()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        const QWidget *widget = layout->itemAt(i)->widget();
        // Spacers and nested layouts have no widget, so their layout items return null here.
        if (!widget) continue;
        const QString name = widget->objectName();
        if (name == QLatin1String("textParagraph") || name == QLatin1String("htmlParagraph") || name == QLatin1String("paragraphDivider"))
            kinds.append(name == QLatin1String("textParagraph") ? qobject_cast<const QLabel *>(widget)->text() : name);
    }
    return kinds;
}

// The column is returned without a parent, so the caller has to hand it to an owner. The labels
// need none of that, as the layout parents them to the column.
QWidget *tallColumn(int lines)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    for (int i = 0; i < lines; ++i) layout->addWidget(new QLabel(QStringLiteral("line %1").arg(i)));
    return column;
}

} // namespace

// One window serves a test function and is torn down after it, so modals left open at the end of a
// test, as several are, do not reach the next one.
class TstDialogs : public QObject {
    Q_OBJECT

    test::ShownRoot m_root;

    Navigator &nav() { return *m_root->navigator(); }

private Q_SLOTS:
    void init() { QVERIFY(m_root.start()); }
    void cleanup() { m_root.stop(); }

    // A default QVariant is invalid and stands for "closed without an answer", which is not the
    // same as an answer of false.
    void popupAnswersTrueOnlyFromDismiss_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("dismiss") << "dismiss" << QVariant(true);
        QTest::newRow("close icon") << "close" << QVariant();
        QTest::newRow("outside tap") << "outside" << QVariant();
        QTest::newRow("escape") << "escape" << QVariant();
    }

    void popupAnswersTrueOnlyFromDismiss()
    {
        QFETCH(QString, action);
        QFETCH(QVariant, expected);
        auto *dialog = new PopupDialog(with<PopupOptions>([&](PopupOptions &o) {
            o.title = QStringLiteral("Title");
            o.message = QStringLiteral("Body");
            o.showCloseIcon = true;
        }));
        // The dialog is visible as soon as showDialog returns, so the clicks below need no
        // waiting. The probe holds the answer until it is read.
        test::ResultProbe<QVariant> result(showDialog(dialog));
        QVERIFY(dialog->isVisible());
        // A tap on the card itself is no outside tap.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(dialog->width() / 2, 30));
        QCOMPARE(nav().modalCount(), 1);

        // The action column matches one of these four lines, so a data row closes the dialog in a
        // single way.
        if (action == QLatin1String("dismiss")) QTest::mouseClick(dialog->dismissButton(), Qt::LeftButton);
        if (action == QLatin1String("close")) QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        if (action == QLatin1String("outside")) tapOutside(dialog);
        if (action == QLatin1String("escape")) QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(result.wait());
        QCOMPARE(result.value(), expected);
        // The answer alone does not show that the dialog has gone, so the navigator's count has to
        // drop back to zero as well.
        QCOMPARE(nav().modalCount(), 0);
    }

    // With both options off, an outside tap and Escape leave the modal open, while its own dismiss
    // button still closes it. The handle reports this at once, so no probe is needed.
    void outsideTapsAndBackCanBeTurnedOff()
    {
        auto *dialog = new PopupDialog;
        const ModalHandle handle = openDialog(dialog, with<ModalOptions>([&](ModalOptions &o) {
                                                  o.barrierDismissible = false;
                                                  o.allowBack = false;
                                              }));
        tapOutside(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(handle.isOpen());
        QTest::mouseClick(dialog->dismissButton(), Qt::LeftButton);
        QVERIFY(!handle.isOpen());
    }

    // Cancel and an outside tap both give an invalid QVariant, so a caller cannot tell them apart
    // and needs to test only for true.
    void confirmAnswersTrueAndCancelAnswersNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("confirm") << "confirm" << QVariant(true);
        QTest::newRow("cancel") << "cancel" << QVariant();
        QTest::newRow("outside") << "outside" << QVariant();
    }

    void confirmAnswersTrueAndCancelAnswersNothing()
    {
        QFETCH(QString, button);
        QFETCH(QVariant, expected);
        auto *question = new QLabel(QStringLiteral("Sure?"));
        auto *dialog = new ConfirmDialog(with<ConfirmOptions>([&](ConfirmOptions &o) {
            o.title = QStringLiteral("Delete?");
            o.body = {question};
            o.showCancel = true;
        }));
        test::ResultProbe<QVariant> result(showDialog(dialog));
        // A QLabel starts out left-aligned, so the centring must come from the dialog. The mask
        // drops the vertical part of the alignment, which is not under test.
        QCOMPARE(question->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        // The default labels are the translations of "confirm" and "cancel".
        QCOMPARE(dialog->confirmButton()->text(), AppRoot::locale().translate(QStringLiteral("confirm")));
        QCOMPARE(dialog->cancelButton()->text(), AppRoot::locale().translate(QStringLiteral("cancel")));
        if (button == QLatin1String("confirm")) QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        if (button == QLatin1String("cancel")) QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        if (button == QLatin1String("outside")) tapOutside(dialog);
        QVERIFY(result.wait());
        QCOMPARE(result.value(), expected);
    }

    // A cancel text is supplied on purpose: showCancel alone decides, and when it is false the
    // button is not created at all rather than hidden. Counting the push buttons proves that,
    // since findChildren would list a hidden one too.
    void confirmWithoutCancelShowsOnlyConfirm()
    {
        auto *dialog = new ConfirmDialog(with<ConfirmOptions>([&](ConfirmOptions &o) {
            o.title = QStringLiteral("Done");
            o.confirmText = QStringLiteral("OK");
            o.cancelText = QStringLiteral("No");
            o.showCancel = false;
        }));
        showDialog(dialog);
        QCOMPARE(dialog->cancelButton(), nullptr);
        QCOMPARE(dialog->findChildren<QPushButton *>().size(), 1);
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("OK"));
        QVERIFY(dialog->confirmButton()->isVisible());
        // Spread to the row's ends, a lone button stands at the start.
        QTRY_VERIFY(dialog->confirmButton()->parentWidget()->width() > dialog->confirmButton()->width());
        // The row is wider than the button, as the line before waits for, so x = 0 really means
        // the start and not a button that fills the row.
        QCOMPARE(dialog->confirmButton()->x(), 0);
    }

    // A wrapped message, in both scripts: laid out at the width its height was reckoned for.
    void aWrappedBodyShowsWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("latin") << QStringLiteral(
            "These locations are offered for <b>United States</b>. You can change the country in the country settings.");
        QTest::newRow("chinese") << QStringLiteral(
            "这些线路是为<b>美国</b>提供的。您可以在国家设置中更改国家。如果您所在的国家不对，请在设置中选择。");
    }

    // Compares the height the label was given with the height it needs at its final width. If the
    // dialog measured the text at one width and laid it out at a narrower one, the text would take
    // more lines than it has room for and the last would be cut off.
    void aWrappedBodyShowsWhole()
    {
        QFETCH(QString, text);
        auto *message = new QLabel(text);
        message->setTextFormat(Qt::RichText);
        // Word wrap makes the needed height depend on the width, which is the case under test.
        message->setWordWrap(true);
        auto *dialog = new ConfirmDialog(with<ConfirmOptions>([&](ConfirmOptions &o) {
            o.title = QStringLiteral("Location");
            o.body = {message};
            o.showCancel = true;
        }));
        showDialog(dialog);
        QTRY_VERIFY(message->isVisible() && message->width() > 0);
        // A null receiver delivers the waiting layout requests of all objects, so the height read
        // next belongs to the final layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY2(message->height() >= message->heightForWidth(message->width()),
                 qPrintable(QStringLiteral("%1 x %2, needs %3")
                                .arg(message->width())
                                .arg(message->height())
                                .arg(message->heightForWidth(message->width()))));
    }

    // The kinds column holds what paragraphKinds returns. Dividers stand between paragraphs and
    // never at the ends, so three paragraphs give two dividers and a single one would give none.
    void paragraphsComeFromMessageThenList_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("paragraphs");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("empty message, no list") << "" << QStringList{} << QStringList{};
        QTest::newRow("message first") << "A" << QStringList{"B", "C"}
                                       << QStringList{"A", "paragraphDivider", "B", "paragraphDivider", "C"};
        // An empty message adds no paragraph, but an empty list entry does: it shows up as ""
        // because a text paragraph is reported by its text, and it gets a divider like any other.
        QTest::newRow("empty list entries stay") << "" << QStringList{"B", ""} << QStringList{"B", "paragraphDivider", ""};
        // A stray tag inside plain text does not turn the message into html, while the list entry
        // is recognised as html. The decision is made for one paragraph at a time, so the two
        // kinds can mix in one dialog.
        QTest::newRow("html by its own test") << "plain <br> text" << QStringList{"<p>rich</p>"}
                                              << QStringList{"plain <br> text", "paragraphDivider", "htmlParagraph"};
    }

    void paragraphsComeFromMessageThenList()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, paragraphs);
        QFETCH(QStringList, kinds);
        const PopupDialog dialog(with<PopupOptions>([&](PopupOptions &o) {
            o.message = message;
            o.paragraphs = paragraphs;
        }));
        QCOMPARE(paragraphKinds(dialog), kinds);
    }

    // The default options centre plain text, and a textAlign without a value falls back to the
    // leading edge. The rich entry becomes an HtmlContent, so the search for "textParagraph" can
    // only find the plain one.
    void plainParagraphsFollowTextAlign()
    {
        PopupOptions options;
        options.paragraphs = {QStringLiteral("plain"), QStringLiteral("<b>rich</b>")};
        const PopupDialog centred(options);
        QCOMPARE(centred.findChild<QLabel *>(QStringLiteral("textParagraph"))->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        options.textAlign = std::nullopt;
        const PopupDialog start(options);
        QCOMPARE(start.findChild<QLabel *>(QStringLiteral("textParagraph"))->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeading);
        QVERIFY(start.findChild<HtmlContent *>());
    }

    // Sets nearly every other option next to customChildren to show that they are all ignored: the
    // column holds the given child and nothing else.
    void customChildrenReplaceEverything()
    {
        auto *mine = new QLabel(QStringLiteral("mine"));
        // QPointer turns null when its widget is deleted, which is how the test sees that the
        // dialog has disposed of the unused header and button it was given.
        QPointer<QWidget> header = new QLabel(QStringLiteral("H"));
        QPointer<QWidget> extra = new QPushButton(QStringLiteral("X"));
        PopupDialog dialog(with<PopupOptions>([&](PopupOptions &o) {
            o.title = QStringLiteral("T");
            o.message = QStringLiteral("M");
            o.header = header;
            o.extraButton = extra;
            o.customChildren = QList<QWidget *>{mine};
            o.checkboxValue = true;
            o.checkboxLabel = QStringLiteral("L");
            o.onCheckboxChanged = [](bool) {};
        }));
        QCOMPARE(dialog.dismissButton(), nullptr);
        QCOMPARE(dialog.column()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly), QList<QWidget *>{mine});
        // What the dialog does not show, it does not keep either.
        QVERIFY(!header);
        QVERIFY(!extra);
        // A rebuild shows the same child again.
        dialog.rebuildNow();
        // The rebuild must take the caller's child out before it clears the column. Deleting it
        // along with the old content would leave nothing to show the second time.
        QCOMPARE(dialog.column()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly), QList<QWidget *>{mine});
    }

    // The row appears when checkboxValue is set, and false counts as set: a label and a callback
    // without a value show nothing.
    void checkboxRowReportsEachToggle()
    {
        // Without a value the row is not shown.
        const PopupDialog noValue(with<PopupOptions>([&](PopupOptions &o) {
            o.checkboxLabel = QStringLiteral("Don't show again");
            o.onCheckboxChanged = [](bool) {};
        }));
        QVERIFY(!noValue.findChild<QWidget *>(QStringLiteral("checkboxRow")));

        QList<bool> heard;
        auto *dialog = new PopupDialog(with<PopupOptions>([&](PopupOptions &o) {
            o.checkboxValue = false;
            o.checkboxLabel = QStringLiteral("Don't show again");
            o.onCheckboxChanged = [&](bool value) { heard.append(value); };
        }));
        showDialog(dialog);
        auto *row = dialog->findChild<QWidget *>(QStringLiteral("checkboxRow"));
        auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("checkbox"));
        QVERIFY(row && box);
        auto *label = row->findChild<QLabel *>();
        QTest::mouseClick(box, Qt::LeftButton);
        // The click is sent to the row at the label's centre, not to the label, so the row itself
        // has to work out whether the point belongs to the control.
        QTest::mouseClick(row, Qt::LeftButton, {}, label->geometry().center());
        QTest::mouseClick(row, Qt::LeftButton, {}, label->geometry().center());
        // The empty ends of the row are not part of the control.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 2, row->height() / 2));
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(1, row->height() / 2));
        // Starting from false, the click on the box gives true, the two on the label give false
        // and then true, and the two at the row's ends add nothing. Three entries therefore stand
        // for five clicks.
        QCOMPARE(heard, (QList<bool>{true, false, true}));
        QVERIFY(box->isChecked());
        QCOMPARE(nav().modalCount(), 1);
    }

    // The dialog looks at the type of its header. A ProgressRing makes the card transparent and
    // the message white, so that it can be read on the dimmed page; another header keeps the card
    // opaque and the message black.
    void aRingHeaderMakesTheCardTransparent()
    {
        const PopupDialog loading(with<PopupOptions>([&](PopupOptions &o) {
            o.message = QStringLiteral("Wait");
            o.header = new ProgressRing;
        }));
        QVERIFY(loading.transparentCard());
        QVERIFY(loading.findChild<QLabel *>(QStringLiteral("textParagraph"))->styleSheet().contains(QLatin1String("#ffffff")));
        const PopupDialog icon(with<PopupOptions>([&](PopupOptions &o) {
            o.message = QStringLiteral("Oops");
            o.header = new QLabel(QStringLiteral("!"));
        }));
        QVERIFY(!icon.transparentCard());
        QVERIFY(icon.findChild<QLabel *>(QStringLiteral("textParagraph"))->styleSheet().contains(QLatin1String("#000000")));

        // This dialog is never opened, so no modal owns it and the scoped pointer deletes it.
        QScopedPointer<PopupDialog> shared(loadingDialog());
        QVERIFY(shared->transparentCard());
        QCOMPARE(shared->dismissButton(), nullptr);
        QCOMPARE(shared->findChild<ProgressRing *>()->strokeWidth(), 4);
    }

    // A loading dialog has no button and ignores outside taps and Escape, so the code that opened
    // it must keep the handle and close it. That has to work even when another dialog has since
    // been opened above it.
    void loadingDialogClosedByItsHandleUnderAnotherDialog()
    {
        const ModalHandle loading = showLoadingDialog();
        QVERIFY(loading.isOpen());
        tapOutside(loading.content());
        QTest::keyClick(loading.content(), Qt::Key_Escape);
        QVERIFY(loading.isOpen());

        auto *error = new PopupDialog(with<PopupOptions>([&](PopupOptions &o) { o.title = QStringLiteral("error"); }));
        test::ResultProbe<QVariant> errorResult(showDialog(error));
        // Closes the lower of two modals. The error dialog must keep its place, its barrier and
        // its pending answer, which the dismiss click then delivers as true.
        loading.close();
        QVERIFY(!loading.isOpen());
        QCOMPARE(nav().modalContents(), QList<QWidget *>{error});
        QVERIFY(barrierOf(error)->isVisible());
        QTest::mouseClick(error->dismissButton(), Qt::LeftButton);
        QVERIFY(errorResult.wait());
        QCOMPARE(errorResult.value(), QVariant(true));
    }

    // The up arrow shows when content lies above the visible part and the down arrow when some
    // lies below. Forty lines overflow the 200 pixel view and two lines fit, so the second view
    // shows neither.
    void scrollHintsShowWhereMoreContentLies()
    {
        QWidget host;
        host.resize(300, 200);
        auto *tall = new ScrollHintView(tallColumn(40), QMargins(10, 10, 10, 10), &host);
        tall->setGeometry(0, 0, 300, 200);
        // Both views share the same rectangle. That does no harm, because isVisible() does not
        // depend on whether another widget covers this one.
        auto *fits = new ScrollHintView(tallColumn(2), {}, &host);
        fits->setGeometry(0, 0, 300, 200);
        host.show();
        // isVisible() is false for children of a window that is not shown, so the arrows can be
        // read only after this.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const auto arrows = [](ScrollHintView *view) {
            return QPair<bool, bool>(view->findChild<QLabel *>(QStringLiteral("scrollUpHint"))->isVisible(),
                                     view->findChild<QLabel *>(QStringLiteral("scrollDownHint"))->isVisible());
        };
        // The view learns that its content overflows once it has been laid out, so the first
        // reading waits for that.
        QVERIFY(test::waitUntil([&] { return !tall->atBottom(); }));
        QCOMPARE(arrows(tall), qMakePair(false, true));
        // The scroll bar is moved through the three cases: at the top only down shows, half way
        // both show, and at the end only up shows.
        QScrollBar *bar = tall->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        QCOMPARE(arrows(tall), qMakePair(true, true));
        bar->setValue(bar->maximum());
        QCOMPARE(arrows(tall), qMakePair(true, false));
        QCOMPARE(arrows(fits), qMakePair(false, false));
        // Arrows let taps through to the content.
        QVERIFY(tall->findChild<QLabel *>(QStringLiteral("scrollUpHint"))->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    // Thirty paragraphs need more height than the window has, so the card stops growing and its
    // content scrolls. In the 420 x 720 window, insets of 40 at the sides and 24 above and below
    // leave 340 x 672.
    void longPopupScrollsInsideTheWindow()
    {
        QStringList paragraphs;
        for (int i = 0; i < 30; ++i)
            paragraphs.append(QStringLiteral("Paragraph %1 with enough words to wrap across the card width.").arg(i));
        auto *dialog = new PopupDialog(with<PopupOptions>([&](PopupOptions &o) {
            o.title = QStringLiteral("Long");
            o.paragraphs = paragraphs;
        }));
        showDialog(dialog);
        QVERIFY(test::waitUntil([&] { return !dialog->scrollView()->atBottom(); }));
        // The card keeps the standard insets from the window edge.
        QCOMPARE(dialog->geometry(), QRect(40, 24, 340, 672));
    }

    // Checks the painted result by sampling pixels of a window grab, with a real page behind the
    // dialog so that the dimming has something to act on.
    void popupOverAPageLooksLikeADialog()
    {
        AppRouter::initCompleter().complete();
        m_root->router()->go(QStringLiteral("/faq?title=Help"));
        auto *dialog = new PopupDialog(with<PopupOptions>([&](PopupOptions &o) {
            o.title = QStringLiteral("Connection failed");
            o.message = QStringLiteral("The server did not answer in time. Check your network and try another node.");
            o.paragraphs = {QStringLiteral("<p>Still stuck? Read the <a href=\"https://example.com/faq\">FAQ</a>.</p>")};
            o.showCloseIcon = true;
            o.checkboxValue = false;
            o.checkboxLabel = QStringLiteral("Don't show this again");
            o.onCheckboxChanged = [](bool) {};
        }));
        showDialog(dialog);
        QVERIFY(test::waitUntil([&] { return dialog->isVisible() && dialog->height() > 100; }));
        // The layouts still asked for land before the grab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        const QImage shot = m_root->grab().toImage();
        QCOMPARE(shot.size(), QSize(420, 720));
        // Saving the picture is optional: without the variable nothing is written, and with it a
        // failed save fails the test.
        const QString dir = qEnvironmentVariable("ZATRA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("zatra-popup-dialog.png"))));

        // The page behind is dimmed, the card is white, its dismiss button brand yellow.
        const QColor corner = shot.pixelColor(2, shot.height() - 2);
        // Lightness runs from 0 to 255. The range accepts a page that is darkened but still
        // visible, and rejects both an undimmed white page and a black one. The colour's name is
        // printed on failure.
        QVERIFY2(corner.lightness() < 160 && corner.lightness() > 60, qPrintable(corner.name()));
        const QRect card = dialog->geometry();
        QCOMPARE(shot.pixelColor(card.left() + 6, card.center().y()), QColor(Qt::white));
        // Four pixels in from the button's left edge at mid height lands on its background and not
        // on its text. The point is mapped to the root because the shot covers the whole window.
        const QPoint button = dialog->dismissButton()->mapTo(m_root.get(), QPoint(4, dialog->dismissButton()->height() / 2));
        QCOMPARE(shot.pixelColor(button), QColor(0xF8, 0xB5, 0x00));
    }

    // A message longer than maxLines ends in an ellipsis on its last line; a short one is shown whole.
    void snackBarCutsLongTextAtMaxLines_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << 3 << false;
        QTest::newRow("long") << 200 << true;
    }

    void snackBarCutsLongTextAtMaxLines()
    {
        // Three words give "word0 word1 word2", which fits on one line, while two hundred cannot
        // fit on four.
        QFETCH(int, words);
        QFETCH(bool, cut);
        QStringList text;
        for (int i = 0; i < words; ++i) text.append(QStringLiteral("word%1").arg(i));
        SnackBarOptions options;
        options.text = text.join(QLatin1Char(' '));
        options.maxLines = 4;
        QWidget *bar = showSnackBar(options, &nav());
        QVERIFY(bar);
        const auto *label = bar->findChild<QLabel *>(QStringLiteral("snackText"));
        QCOMPARE(label->text().endsWith(QChar(0x2026)), cut);
        // The label's own text is what gets shortened, so a cut message differs from the one
        // passed in and an uncut one equals it exactly. Together with the ellipsis check this also
        // catches text that is dropped without a mark.
        QCOMPARE(label->text() == options.text, !cut);
        const QMargins margins = bar->layout()->contentsMargins();
        // The label gets the bar's width less the layout's side margins, and its text at that
        // width may need at most four lines. The extra pixel allows for rounding.
        QVERIFY(label->heightForWidth(bar->width() - margins.left() - margins.right()) <= 4 * label->fontMetrics().lineSpacing() + 1);
    }
};

ZATRA_TEST_MAIN(TstDialogs)
#include "tst_dialogs.moc"
