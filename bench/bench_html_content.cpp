// What showing a FAQ answer costs: gumbo's rewrite alone, and the whole view
// (rewrite, style sheet, rich-text layout at the window's width).
#include "ui/html_content.h"
#include "ui/html_sanitizer.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

// Both benchmarks build their input here before the timed loop, so they measure the same fixed
// text and its construction is not counted.
QString faqAnswer()
{
    QString html;
    // The single arg(i) fills both %1 places, so round 3 gives "Question 3" and a link ending in
    // /3.
    for (int i = 0; i < 12; ++i)
        html += QStringLiteral("<h3>Question %1</h3><div class=\"row\"><p>An answer with <a href=\"https://help.example/%1\">a link</a>, "
                               "<b>bold</b> words and a list:</p><ul><li>first step</li><li>second step</li></ul></div>"
                               "<div class=\"alert alert-info\">A note that stands out.</div><div class=\"d-none\">hidden</div>")
                    .arg(i);
    return html;
}

void sanitize(benchmark::State &state)
{
    const QString html = faqAnswer();
    for (auto _ : state) benchmark::DoNotOptimize(zatra::sanitizeHtml(html));
    // QString holds UTF-16, two bytes per unit: 1,000 units count as 2,000 bytes per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * html.size() * 2);
}
BENCHMARK(sanitize);

void showAnswer(benchmark::State &state)
{
    const QString html = faqAnswer();
    for (auto _ : state) {
        // Built anew each iteration, so no layout is carried over from the previous one.
        zatra::HtmlContent view(html);
        benchmark::DoNotOptimize(view.heightForWidth(380));
    }
}
BENCHMARK(showAnswer)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
