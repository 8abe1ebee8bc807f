/*
 * Feeds HTML to HtmlContent and checks the QTextDocument behind it, the clicks on its links, the
 * images it loads and the layout traffic it causes once shown. A local HTTPS server, started once
 * for the whole run, supplies the images, and URL handlers catch what a click would otherwise send
 * to the desktop. App state and caught URLs are reset before each test and each data row, but the
 * server and the flag that holds back its slow image are not. That flag goes from false to true
 * once, so a test that needs the image held has to run before it is set.
 */
#include "analytics/analytics_recorder.h"
#include "core/analytics/analytics_service.h"
#include "core/api/trust_store.h"
#include "core/app/service_locator.h"
#include "support/api_test_server.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "support/url_catcher.h"
#include "ui/app_theme.h"
#include "ui/confirm_dialog.h"
#include "ui/html_content.h"
#include "ui/image_loader.h"
#include "ui/navigator.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace zatra;
using zatra::test::UrlCatcher;

namespace {

// Encodes the image in memory, so the server needs no file on disk. The tests tell images apart by
// size: 8 x 6 for the known one, 12 x 10 for the slow one.
std::string pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Walks the blocks in document order, those inside table cells included, and returns the first
// match. The text searched for should therefore occur in one block only. Without a match the block
// is invalid and its formats read as defaults.
QTextBlock blockHolding(const QTextDocument *document, const QString &text)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        if (block.text().contains(text)) return block;
    return {};
}

// Reads what the document currently draws for the image at this index, counted from 0 in document
// order. A resource that holds no image gives a null QImage, so a test can poll this before
// anything has arrived.
QImage resourceImage(HtmlContent &view, int index)
{
    return view.document()->resource(QTextDocument::ImageResource, imageResourceName(index)).value<QImage>();
}

// A table is a frame and not a block, so a cursor is placed in each block and asked for the table
// around it. Returns null when no block lies in a table.
QTextTable *firstTable(const QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        if (QTextTable *table = cursor.currentTable()) return table;
    }
    return nullptr;
}

// Counts, over the whole application, layout requests and the paints of one widget.
class LayoutCounter : public QObject {
public:
    int layouts = 0;
    int paints = 0;
    // Becomes null by itself if the widget is deleted. While it is null no paint is counted, since
    // a watched object is not null.
    QPointer<QWidget> painted;

    // A filter on the application object sees the events of the widgets in the GUI thread before
    // they are delivered, so requests from the view, its layouts and a barrier all land in one
    // count.
    LayoutCounter() { qApp->installEventFilter(this); }
    ~LayoutCounter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest) ++layouts;
        if (event->type() == QEvent::Paint && watched == painted) ++paints;
        // Passing each event on keeps the counter from changing the layout it measures.
        return false;
    }
};

// Twelve wrapping paragraphs make the height depend clearly on the width: the narrower the view,
// the more lines and the taller the text.
QString longHtml()
{
    QString html;
    for (int i = 0; i < 12; ++i)
        html += QStringLiteral("<p>Paragraph %1 holds <b>enough</b> words to wrap over a few lines in a narrow view.</p>").arg(i);
    return html;
}

} // namespace

class TstHtmlContent : public QObject {
    Q_OBJECT

    UrlCatcher m_urls;
    std::unique_ptr<test::ApiTestServer> m_server;
    // Atomic because the test thread sets it while a server thread polls it.
    std::atomic<bool> m_releaseSlowImage{false};

private Q_SLOTS:
    void initTestCase()
    {
        // The handler is found by the slot name "open" on m_urls. The same three schemes are unset
        // again in cleanupTestCase().
        for (const char *scheme : {"http", "https", "mailto"}) QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_urls, "open");
        m_server = std::make_unique<test::ApiTestServer>();
        devserver::Server &server = m_server->server();
        server.allowUnsigned("/img/.*");
        server.addRoute("GET", "/img/known.png",
                        [](const httplib::Request &, httplib::Response &res) { res.set_content(pngBytes(8, 6), "image/png"); });
        server.addRoute("GET", "/img/huge.png", [](const httplib::Request &, httplib::Response &res) {
            // One byte over the limit, the smallest body that exceeds it.
            res.set_content(std::string(ImageLoader::maxBytes + 1, 'x'), "image/png");
        });
        // No size reported, and held until the test lets it go.
        server.addRoute("GET", "/img/slow.png", [this](const httplib::Request &, httplib::Response &res) {
            // A chunked response carries no Content-Length header, which is what leaves the size
            // unknown to the client. The wait blocks the server thread that answers this request,
            // not the test.
            res.set_chunked_content_provider("image/png", [this](size_t, httplib::DataSink &sink) {
                while (!m_releaseSlowImage) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const std::string bytes = pngBytes(12, 10);
                sink.write(bytes.data(), bytes.size());
                // Ends the chunked body. Returning true without it would have the provider called
                // again for more data.
                sink.done();
                return true;
            });
        });
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        addExtraCaCertificates();
    }

    void cleanupTestCase()
    {
        // Set before the server is torn down, so that a request still waiting in the slow image's
        // loop can finish.
        m_releaseSlowImage = true;
        m_server.reset();
        for (const char *scheme : {"http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    void init()
    {
        test::resetAppState();
        // The link test compares the whole list, so a URL left over from an earlier test would
        // fail it.
        m_urls.opened.clear();
    }

    void nothingRunsAndOnlyRenderedPartsStay_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("gone"); // not in the rewritten HTML
        QTest::addColumn<QString>("text");     // the text the view shows
        QTest::newRow("script") << "<p>a</p><script>alert(1)</script>" << QStringList{"script", "alert"} << "a";
        QTest::newRow("event attribute") << "<p onclick=\"steal()\" onmouseover=\"x\">a</p>"
                                         << QStringList{"onclick", "steal", "onmouseover"} << "a";
        // Both the path and the word "style" must be gone: the attribute is dropped as a whole,
        // not just its url().
        QTest::newRow("inline style") << "<p style=\"background-image:url(file:///etc/passwd)\">a</p>" << QStringList{"passwd", "style"}
                                      << "a";
        // Without its href the link is no link any more, but its text still shows.
        QTest::newRow("script link") << "<a href=\"javascript:steal()\">a</a>" << QStringList{"javascript", "href"} << "a";
        QTest::newRow("frames and forms") << "<iframe src=\"https://x\"></iframe><form><input value=\"v\"></form>b"
                                          << QStringList{"iframe", "form", "input"} << "b";
        QTest::newRow("hidden element") << "<p>shown</p><div class=\"d-none\">hidden <b>too</b></div>" << QStringList{"hidden", "too"}
                                        << "shown";
        // The element itself goes, not only its source, so no empty image is left in front of the
        // text.
        QTest::newRow("local image") << "<img src=\"file:///etc/hostname\">x" << QStringList{"img", "hostname"} << "x";
        QTest::newRow("empty image source") << "<img src=\"\">x" << QStringList{"img"} << "x";
        QTest::newRow("unknown element keeps its text") << "<custom-thing>kept</custom-thing>" << QStringList{"custom"} << "kept";
        // Deep enough that handling one level per nested call could exhaust the stack. The script
        // at the innermost level must still be found and dropped there.
        QTest::newRow("20,000 nested elements keep their text")
            << QStringLiteral("<div>").repeated(20000) + QStringLiteral("deep<script>x()</script>")
                   + QStringLiteral("</div>").repeated(20000)
            << QStringList{"script", "x()"} << "deep";
    }

    void nothingRunsAndOnlyRenderedPartsStay()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, gone);
        QFETCH(QString, text);
        HtmlContent view(html);
        // Rewritten by a direct call as well, because the plain text of the view would not reveal
        // an attribute that was left in.
        const QString rewritten = sanitizeHtml(html).html;
        for (const QString &part : gone) QVERIFY2(!rewritten.contains(part), qPrintable(rewritten));
        QCOMPARE(view.toPlainText().trimmed(), text);
    }

    void styleMapRulesRichTextLacksAreApplied()
    {
        const QString html = QStringLiteral("<div class=\"alert alert-danger\">careful</div>"
                                            "<div class=\"row\"><p>one</p><p>two</p></div>"
                                            "<p class=\"text-align-center\">middle</p><p>plain</p>");
        HtmlContent view(html);
        const QTextDocument *document = view.document();

        // The alert is a one-cell table with the border, background and padding of its variant.
        QTextTable *alert = firstTable(document);
        // A failed QVERIFY returns from the test, so the lines below do not touch a null table.
        QVERIFY(alert);
        // The product is 1 only when there is exactly one row and one column.
        QCOMPARE(alert->rows() * alert->columns(), 1);
        QCOMPARE(alert->format().border(), 1.0);
        QCOMPARE(alert->format().borderBrush().color(), QColor(0xF5C2C7));
        QCOMPARE(alert->format().background().color(), QColor(0xF8D7DA));
        QCOMPARE(alert->format().cellPadding(), 16.0);
        QCOMPARE(alert->format().bottomMargin(), 16.0);
        // Text colour is not part of a table format, so it is read from the block inside the cell.
        QCOMPARE(blockHolding(document, QStringLiteral("careful")).charFormat().foreground().color(), QColor(0x842029));

        // Each child of a row gets 30 px below it.
        QCOMPARE(blockHolding(document, QStringLiteral("one")).blockFormat().bottomMargin(), 30.0);
        QCOMPARE(blockHolding(document, QStringLiteral("two")).blockFormat().bottomMargin(), 30.0);
        // The mask drops the vertical alignment bits, so only the horizontal part is compared.
        QCOMPARE(blockHolding(document, QStringLiteral("middle")).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QVERIFY(!(blockHolding(document, QStringLiteral("plain")).blockFormat().alignment() & Qt::AlignHCenter));
    }

    // An alert without a variant class takes its border, background and text colour from the
    // brand. They are compared with the theme and its swatch, not with fixed numbers, so a new
    // brand colour does not break the test.
    void plainAlertUsesTheBrandShades()
    {
        HtmlContent view(QStringLiteral("<p class=\"alert\">note</p>"));
        QTextTable *alert = firstTable(view.document());
        QVERIFY(alert);
        QCOMPARE(alert->format().borderBrush().color(), appTheme().colors.primary);
        QCOMPARE(alert->format().background().color(), brandSwatch().value(100));
        QCOMPARE(blockHolding(view.document(), QStringLiteral("note")).charFormat().foreground().color(), brandSwatch().value(700));
    }

    void defaultStylesAndCallerReplacements()
    {
        const QString html = QStringLiteral("<h1>Title</h1><p>Body <a href=\"https://x.example/\">link</a></p>");
        HtmlContent styled(html);
        // A size of -1 asks for the default font size. Because the font is set after construction,
        // the checks below also show that the default styles hold after a font change.
        styled.setFont(QFont(styled.font().family(), -1));
        const QTextBlock body = blockHolding(styled.document(), QStringLiteral("Body"));
        QCOMPARE(body.blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
        // With a proportional height this is a percentage: a line takes 1.38 times its natural
        // height.
        QCOMPARE(body.blockFormat().lineHeight(), 138.0);
        QTextCursor link(body);
        // "Body " is five characters, so +6 lies between the "l" and the "i" of "link". The move
        // goes past the "i", and charFormat() reads the character before the cursor, which is then
        // well inside the link.
        link.setPosition(body.position() + 6);
        link.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor);
        QCOMPARE(link.charFormat().foreground().color(), appTheme().colors.primary);

        // A caller's "body" replaces the whole default entry, line height included.
        HtmlContent replaced(html, {{QStringLiteral("body"), QStringLiteral("color: #ff0000;")}});
        const QTextBlock replacedBody = blockHolding(replaced.document(), QStringLiteral("Body"));
        QVERIFY(replacedBody.blockFormat().lineHeightType() != int(QTextBlockFormat::ProportionalHeight));
        QTextCursor text(replacedBody);
        // At the start of the block there is no character of this block before the cursor, so it
        // steps over the "B" first.
        text.movePosition(QTextCursor::Right);
        QCOMPARE(text.charFormat().foreground().color(), QColor(0xFF0000));
    }

    void headingsGrowByTheStyleMap()
    {
        const QString html = QStringLiteral("<h1>big</h1><h6>same</h6><p>text</p>");
        // The body size is given in pixels because pixelSize() answers -1 for a font sized in
        // points. From 16 px, h1 comes to 22 px and h6 stays at 16 px.
        HtmlContent view(html, {{QStringLiteral("body"), QStringLiteral("font-size: 16px;")}});
        const auto sizeOf = [&](const QString &text) {
            QTextCursor cursor(blockHolding(view.document(), text));
            cursor.movePosition(QTextCursor::Right);
            return cursor.charFormat().font().pixelSize();
        };
        QCOMPARE(sizeOf(QStringLiteral("text")), 16);
        QCOMPARE(sizeOf(QStringLiteral("big")), 22);
        QCOMPARE(sizeOf(QStringLiteral("same")), 16);
    }

    void linkTapLaunchesAndIsCounted()
    {
        // Has to be registered before the click, which is what gets recorded.
        locator().registerSingleton<AnalyticsService>(test::await(AnalyticsService::create()));
        HtmlContent view(QStringLiteral("<p>go <a href=\"https://help.example:8443/faq?q=1#top\">here</a></p>"));
        view.resize(300, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QTextBlock block = blockHolding(view.document(), QStringLiteral("here"));
        QTextCursor cursor(block);
        // "go " is three characters, so +4 lies between the "h" and the "e" of "here". Four pixels
        // further right the click lands on the link's text and not on its edge. cursorRect() is in
        // viewport coordinates, hence the click goes to the viewport.
        cursor.setPosition(block.position() + 4);
        const QPoint point = view.cursorRect(cursor).center() + QPoint(4, 0);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
        QTRY_COMPARE(m_urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://help.example:8443/faq?q=1#top"))});
        const auto events = platform::AnalyticsRecorder::instance().events();
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.last().name, QStringLiteral("launch_url"));
        // The browser gets the full URL, while the recorded one keeps host, port and path and
        // loses "?q=1" and "#top".
        QCOMPARE(events.last().parameters.value(QStringLiteral("url")).toString(), QStringLiteral("https://help.example:8443/faq"));
    }

    void imagesFromTheServer()
    {
        const QString base = m_server->httpsBase();
        HtmlContent view(
            QStringLiteral("<p>a<img src=\"%1/img/known.png\">b<img src=\"%1/img/slow.png\">c<img src=\"%1/img/missing.png\">d</p>")
                .arg(base));
        view.show();

        // A reported size: the image itself once it is there.
        QTRY_COMPARE(resourceImage(view, 0).size(), QSize(8, 6));

        // No size reported: a ring turns (40 square, in the brand colour) until the image arrives.
        const QImage ring = resourceImage(view, 1);
        QCOMPARE(ring.size(), QSize(40, 40));
        // One pixel of the pure brand colour is enough, since smoothed edges blend it with the
        // background.
        bool brand = false;
        for (int x = 0; x < ring.width() && !brand; ++x)
            for (int y = 0; y < ring.height() && !brand; ++y) brand = ring.pixelColor(x, y).rgb() == appTheme().colors.primary.rgb();
        QVERIFY(brand);
        // A changed picture of the same 40 x 40 size is the next step of the ring. The real image
        // would be 12 x 10 and is still held back by the server.
        QTRY_VERIFY(resourceImage(view, 1) != ring);
        QCOMPARE(resourceImage(view, 1).size(), QSize(40, 40));

        // A failed image leaves the text and nothing else.
        QTRY_COMPARE(view.document()->toHtml().count(QStringLiteral("<img")), 2);
        // Plain text holds one object replacement character for each image. Without them the
        // letters around the three images must join up as "abcd".
        QCOMPARE(view.toPlainText().remove(QChar::ObjectReplacementCharacter).trimmed(), QStringLiteral("abcd"));

        // Released only after the ring has been checked. From here on the slow image is served at
        // once for the rest of the run.
        m_releaseSlowImage = true;
        QTRY_COMPARE(resourceImage(view, 1).size(), QSize(12, 10));
    }

    // Measuring a height for a width must not lay the shown text out again, or
    // the view, its layout and a modal barrier ask each other without end.
    void shownTextSettles_data()
    {
        QTest::addColumn<bool>("inDialog");
        QTest::newRow("on a page") << false;
        QTest::newRow("in a dialog over a page") << true;
    }

    void shownTextSettles()
    {
        QFETCH(bool, inDialog);
        QWidget window;
        window.resize(420, 720);
        auto *navigator = new Navigator(&window);
        navigator->setGeometry(0, 0, 420, 720);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *html = new HtmlContent(longHtml());
        QWidget *content = nullptr;
        if (inDialog) {
            ConfirmOptions options;
            options.title = QStringLiteral("Before you go on");
            options.body = {html};
            options.confirmText = QStringLiteral("Agree");
            content = new ConfirmDialog(options);
        } else {
            content = new QWidget;
            (new QVBoxLayout(content))->addWidget(html);
        }
        if (inDialog) column->addStretch();
        else column->addWidget(content);
        navigator->push(page, RouteInfo{QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/"), {}, {}});
        if (inDialog) navigator->openModal(content);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Waits until the first real layout is done, so that the counter created below does not
        // see the requests of opening the window.
        QTRY_VERIFY(content->isVisible() && content->height() > 100);

        LayoutCounter counter;
        // In a dialog the paints of the barrier, the parent of the content, are counted. On a page
        // nothing is watched and the paint count stays 0.
        counter.painted = inDialog ? content->parentWidget() : nullptr;
        // It settles: a tenth of a second comes without a layout request. Without end, it never does.
        int seen = -1;
        // Left unstarted here. The first poll starts it, because seen is -1 and no count equals
        // that; each later layout request restarts it.
        QElapsedTimer quiet;
        QVERIFY(test::waitUntil([&] {
            if (counter.layouts != seen) {
                seen = counter.layouts;
                quiet.restart();
            }
            return quiet.elapsed() >= 100;
        }));
        counter.layouts = 0;
        counter.paints = 0;
        // A window that checks that nothing more happens once settled.
        QTest::qWait(300);
        // A stray request or two is tolerated. Widgets that keep asking each other would produce
        // far more in 300 ms.
        QVERIFY2(counter.layouts <= 2, qPrintable(QString::number(counter.layouts)));
        QVERIFY2(counter.paints <= 2, qPrintable(QString::number(counter.paints)));

        // Another width is measured without laying the shown text out again.
        QSignalSpy resized(html->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged);
        const int narrow = html->heightForWidth(200);
        // Asking for the size finishes any layout still pending, so a change put off by the
        // measurement would show up in the count too.
        html->document()->size();
        QCOMPARE(resized.count(), 0);

        // The copy it is measured on lays out as the shown text does.
        QVERIFY(narrow > html->heightForWidth(html->width()));
        // Now the shown document itself is set to 200 px, which has to wait until after the signal
        // count. Its height can be fractional and is rounded up to compare with the whole pixels
        // of the measured one.
        html->document()->setTextWidth(200);
        QCOMPARE(narrow, int(std::ceil(html->document()->size().height())));
    }

    void imageLoaderRefusesOversizedAndForeignImages()
    {
        ImageLoader &loader = ImageLoader::instance();
        const QUrl huge(m_server->httpsBase() + QStringLiteral("/img/huge.png"));
        loader.request(huge);
        // The refusal comes with the download, so the state is polled.
        QTRY_COMPARE(loader.state(huge).status, ImageLoader::Status::failed);
        const QUrl ftp(QStringLiteral("ftp://files.example/x.png"));
        loader.request(ftp);
        // Compared without waiting: the ftp scheme is refused within request() itself.
        QCOMPARE(loader.state(ftp).status, ImageLoader::Status::failed);
    }
};

ZATRA_TEST_MAIN(TstHtmlContent)
#include "tst_html_content.moc"
