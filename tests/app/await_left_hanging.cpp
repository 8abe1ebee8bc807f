// A test program whose awaited task never ends, or throws: tst_rig_teardown
// runs one function of it and checks that it stops, saying where it waited.
#include "support/test_main.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <stdexcept>

namespace {

QCoro::Task<int> endsInAnHour()
{
    co_await QCoro::sleepFor(std::chrono::hours(1));
    co_return 1;
}

QCoro::Task<int> throwsAfterATurn()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("thrown on purpose");
}

} // namespace

class AwaitLeftHanging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A short bound of its own: the default one is the same code, 20 s long.
    void neverEnds() { QCOMPARE(zatra::test::await(endsInAnHour(), 300), 1); }
    void throws() { QCOMPARE(zatra::test::await(throwsAfterATurn()), 1); }
};

ZATRA_TEST_MAIN(AwaitLeftHanging)
#include "await_left_hanging.moc"
