/*
 * Checks the ring of the connect button at three levels: the painter's pixels, the rotation's
 * arithmetic and the widget that joins them. The painter is read back from a transparent image at
 * chosen angles. The rotation is given its times as arguments, so those tests need no waiting,
 * while the widget tests run on the real clock and leave room for delays. A turn takes 3000 ms and
 * goes from -pi to pi, or from pi to -pi in reverse, which is where the expected angles come from.
 */
#include "connection/connect_button.h"
#include "connection/connect_control.h"
#include "support/test_main.h"
#include "ui/view_visibility.h"

#include <QAbstractAnimation>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

#include <functional>

using namespace zatra;

namespace {

using Angles = QList<qreal>;

// Whether the ring covers the point at angle theta (clockwise on screen) on its circle.
bool inked(const QImage &image, QPointF centre, qreal radius, qreal theta)
{
    // Screen y grows downwards, so a growing theta goes clockwise: pi/2 is straight below the
    // centre.
    const QPoint at = (centre + QPointF(radius * std::cos(theta), radius * std::sin(theta))).toPoint();
    return qAlpha(image.pixel(at)) > 128;
}

bool blank(const QImage &image, QPointF centre, qreal radius, qreal theta)
{
    const QPoint at = (centre + QPointF(radius * std::cos(theta), radius * std::sin(theta))).toPoint();
    // Stricter than the opposite of inked(): a faint anti-aliased edge pixel, with alpha between 1
    // and 128, passes neither.
    return qAlpha(image.pixel(at)) == 0;
}

// Reads the state of the first animation found below the button, which has to exist, as the result
// is not checked for null.
QAbstractAnimation::State frames(const ConnectButton &button) { return button.findChild<QAbstractAnimation *>()->state(); }

ConnectButton::Fields fields(bool turning, bool reverse = false)
{
    ConnectButton::Fields fields;
    fields.colour = Qt::black;
    fields.turning = turning;
    fields.reverse = reverse;
    return fields;
}

} // namespace

class TstConnectButton : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theRingIsDrawnClockwiseFromItsAngle_data()
    {
        QTest::addColumn<int>("segments");
        QTest::addColumn<qreal>("angle");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<Angles>("inkedAt");
        QTest::addColumn<Angles>("blankAt");
        // 12 segments: each sweeps 0.1418 rad of a 0.5236 step, from its start onwards (clockwise).
        const qreal step12 = 2 * M_PI / 12;
        // 0.07 is about the middle of a dash of 0.1418. The dash before the first one ends at
        // -0.5236 + 0.1418 = -0.38, so -0.2 lies in the gap, as does 0.3 behind the first dash.
        // Caps of half the stroke add only about 0.04 at either end.
        QTest::newRow("12 short dashes") << 12 << 0.0 << QSize(160, 160) << Angles{0.07, step12 + 0.07, 11 * step12 + 0.07}
                                         << Angles{-0.2, step12 - 0.2, 0.3};
        QTest::newRow("turned a quarter") << 12 << M_PI / 2 << QSize(160, 160) << Angles{M_PI / 2 + 0.07} << Angles{M_PI / 2 - 0.2};
        QTest::newRow("turned back to -pi") << 12 << -M_PI << QSize(160, 160) << Angles{M_PI + 0.07} << Angles{M_PI - 0.2};
        // 30 segments sweep backwards, -0.1953 rad of a 0.2094 step: the ends almost meet, the caps close the gaps.
        Angles everywhere;
        // 90 samples are three for each segment step, and every third one falls on a segment's
        // start, right at the edge of a gap. A gap of 0.2094 - 0.1953 = 0.0141 rad is about one
        // pixel wide here.
        for (int i = 0; i < 90; ++i) everywhere.append(2 * M_PI * i / 90);
        QTest::newRow("30 segments nearly close") << 30 << 0.0 << QSize(160, 160) << everywhere << Angles{};
    }

    void theRingIsDrawnClockwiseFromItsAngle()
    {
        QFETCH(int, segments);
        QFETCH(qreal, angle);
        QFETCH(QSize, canvas);
        QFETCH(Angles, inkedAt);
        QFETCH(Angles, blankAt);
        QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
        // The image has to start fully transparent, since blank() accepts nothing but alpha 0.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        SegmentRingPainter ring{Qt::black, 6, angle, segments};
        ring.paint(painter, canvas);
        // The painter must let go of the image before its pixels are read.
        painter.end();
        const QPointF centre(canvas.width() / 2.0, canvas.height() / 2.0);
        // Inside the stroke (radius ± 3), which is cut at the canvas's edge.
        const qreal radius = std::min(canvas.width(), canvas.height()) / 2.0 - 2;
        for (qreal theta : inkedAt) QVERIFY2(inked(image, centre, radius, theta), qPrintable(QString::number(theta)));
        for (qreal theta : blankAt) QVERIFY2(blank(image, centre, radius, theta), qPrintable(QString::number(theta)));
        // The angle 0.07 lies on a dash in the unturned ring, so a blank pixel further in is not
        // just a gap between dashes.
        QVERIFY(blank(image, centre, radius - 10, 0.07)); // a ring, not a disc
    }

    void aCanvasThatIsNotSquareGetsACentredRingOfItsShorterSide()
    {
        const QSize canvas(240, 120);
        QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        SegmentRingPainter{Qt::black, 6, 0, 12}.paint(painter, canvas);
        painter.end();
        const QPointF centre(120, 60);
        // The shorter side gives a radius of 60, and 58 is inside its stroke.
        QVERIFY(inked(image, centre, 58, 0.07));
        QVERIFY(inked(image, centre, 58, M_PI + 0.07));
        QVERIFY(blank(image, centre, 58, M_PI - 0.2));
        QVERIFY(blank(image, QPointF(120, 60), 100, 0.0)); // not a ring of the longer side
    }

    void theRotationFollowsItsClock_data()
    {
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<qint64>("repeatAt"); // -1: never
        QTest::addColumn<qint64>("stopAt");   // -1: never
        QTest::addColumn<qint64>("readAt");
        QTest::addColumn<qreal>("angle");
        QTest::newRow("still") << false << qint64(-1) << qint64(-1) << qint64(5000) << -M_PI;
        QTest::newRow("still, reverse") << true << qint64(-1) << qint64(-1) << qint64(5000) << M_PI;
        // 750 ms after the start is a quarter of a turn: -pi + 0.25 * 2pi = -pi/2. The reversed
        // row below mirrors it to pi/2.
        QTest::newRow("a quarter turn") << false << qint64(1000) << qint64(-1) << qint64(1750) << -M_PI / 2;
        QTest::newRow("a quarter turn backwards") << true << qint64(1000) << qint64(-1) << qint64(1750) << M_PI / 2;
        // The four whole turns drop out and 1500 ms leave phase 0.5, the middle of the range,
        // which is 0.
        QTest::newRow("one turn every 3 s") << false << qint64(0) << qint64(-1) << qint64(3000 * 4 + 1500) << 0.0;
        // The stop at 1000 ms fixes phase 1/3, so -pi + 2pi/3 = -pi/3 is still read 8 s later.
        QTest::newRow("stopped mid-turn keeps its angle") << false << qint64(0) << qint64(1000) << qint64(9000) << -M_PI / 3;
    }

    void theRotationFollowsItsClock()
    {
        QFETCH(bool, reverse);
        QFETCH(qint64, repeatAt);
        QFETCH(qint64, stopAt);
        QFETCH(qint64, readAt);
        QFETCH(qreal, angle);
        RingRotation rotation;
        rotation.setReverse(reverse);
        if (repeatAt >= 0) rotation.repeat(repeatAt);
        if (stopAt >= 0) rotation.stop(stopAt);
        QVERIFY2(qAbs(rotation.angleAt(readAt) - angle) < 1e-9, qPrintable(QString::number(rotation.angleAt(readAt))));
    }

    void repeatingAgainGoesOnFromThePhaseReached()
    {
        RingRotation rotation;
        rotation.repeat(0);
        rotation.stop(750);
        rotation.repeat(2000);
        // 750 ms before the stop and 750 ms after the restart make 1500 of 3000 ms; the pause
        // between them does not count.
        QCOMPARE(rotation.phaseAt(2750), 0.5);
        // The other way from there: the same phase over the reversed range.
        rotation.setReverse(true);
        // Phase 0.5 is angle 0 in both directions, so the change causes no jump here. 750 ms later
        // the phase is 0.75, and pi - 0.75 * 2pi = -pi/2.
        rotation.repeat(2750);
        QVERIFY(qAbs(rotation.angleAt(2750)) < 1e-9);
        QVERIFY(qAbs(rotation.angleAt(3500) + M_PI / 2) < 1e-9);
    }

    void aStillRingRunsNoFramesAndKeepsItsAngle()
    {
        for (bool reverse : {false, true}) {
            ConnectButton button(new QLabel(QStringLiteral("image")), fields(false, reverse));
            button.show();
            QVERIFY(QTest::qWaitForWindowExposed(&button));
            // A ring that has not turned rests at the start of its range, which is pi when
            // reversed.
            QCOMPARE(button.angle(), reverse ? M_PI : -M_PI);
            QCOMPARE(frames(button), QAbstractAnimation::Stopped);
            // A new direction while still changes nothing: the range follows only a turn.
            button.setFields(fields(false, !reverse));
            QCOMPARE(button.angle(), reverse ? M_PI : -M_PI);
            QCOMPARE(frames(button), QAbstractAnimation::Stopped);
        }
    }

    // The ring sits on the centre of the control's white disc.
    void theControlsRingIsCentredOnItsDisc()
    {
        ConnectControl control;
        auto *ring = control.findChild<ConnectButton *>();
        QVERIFY(ring);
        // QRectF keeps the half pixel that QRect::center() would round away, which matters against
        // a tolerance of 0.5.
        const QPointF offset = QRectF(ring->geometry()).center() - QRectF(control.rect()).center();
        QVERIFY2(qAbs(offset.x()) <= 0.5 && qAbs(offset.y()) <= 0.5, qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
    }

    void theBoxHoldsTheChildAboveTheRingsCentre()
    {
        auto *child = new QLabel(QStringLiteral("image"));
        child->setFixedSize(40, 40);
        ConnectButton button(child, fields(false));
        button.show();
        // 145 and half the stroke on either side; the inset below lifts the child 3 above the ring's centre.
        QCOMPARE(button.size(), QSize(151, 151));
        // The child's geometry is in the button's coordinates, whose centre is 151 / 2 = 75.5.
        // With the lift of 3 the child's centre belongs at 72.5, give or take a pixel because
        // widgets sit on whole pixels.
        const QPointF centre = QRectF(child->geometry()).center();
        QVERIFY2(qAbs(centre.x() - 75.5) <= 1, qPrintable(QString::number(centre.x())));
        QVERIFY2(qAbs(centre.y() - (75.5 - 3)) <= 1, qPrintable(QString::number(centre.y())));
    }

    void aTurningRingStopsWhereItStands()
    {
        ConnectButton button(new QLabel, fields(true));
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QCOMPARE(frames(button), QAbstractAnimation::Running);
        // 0.1 rad takes about 48 ms, enough to tell a stopped ring from one put back to its rest
        // position.
        QTRY_VERIFY(button.angle() > -M_PI + 0.1);
        QVERIFY(button.angle() < M_PI);

        button.setFields(fields(false));
        const qreal stopped = button.angle();
        QCOMPARE(frames(button), QAbstractAnimation::Stopped);
        QVERIFY(stopped > -M_PI + 0.1); // not back at the rest position
        // The second read shows that the angle has stopped following the clock.
        QCOMPARE(button.angle(), stopped);

        // Turning again goes on from there.
        button.setFields(fields(true));
        QCOMPARE(frames(button), QAbstractAnimation::Running);
        // The ring was stopped early in its turn, well short of pi, where the angle would jump
        // back to -pi and this comparison would fail for a while.
        QTRY_VERIFY(button.angle() > stopped + 0.05);
    }

    void aNewDirectionWhileTurningTurnsTheOtherWayFromTheSamePhase()
    {
        ConnectButton button(new QLabel, fields(true));
        button.show();
        // Waits until the ring is clearly off its start, so that the two directions give clearly
        // different angles, about -2.84 and 2.84.
        QTRY_VERIFY(button.angle() > -M_PI + 0.3);
        const qreal before = button.angle();
        button.setFields(fields(true, true));
        const qreal after = button.angle();
        // At phase p one direction gives -pi + 2pi * p and the other pi - 2pi * p, so the two add
        // up to 0. The 0.1 allows about 48 ms between the two reads.
        QVERIFY2(qAbs(after + before) < 0.1, qPrintable(QStringLiteral("%1 %2").arg(before).arg(after)));
        QTRY_VERIFY(button.angle() < after - 0.05);
    }

    void outOfSightTheRingRunsNoFramesAndCatchesUpOnItsReturn()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new ConnectButton(new QLabel, fields(true));
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Visibility is followed for a watched window, so this one has to be registered before it
        // is hidden.
        ViewVisibility::instance().watchWindow(&window);
        QCOMPARE(frames(*button), QAbstractAnimation::Running);

        // Three ways out of sight: the window hidden, the window minimised, and the button hidden
        // in a window that stays visible.
        const std::initializer_list<std::function<void()>> leaves{[&] { window.hide(); }, [&] { window.showMinimized(); },
                                                                  [&] { button->hide(); }};
        for (const auto &leave : leaves) {
            leave();
            QTRY_COMPARE(frames(*button), QAbstractAnimation::Stopped);
            // The turn goes on unseen, so the ring shows the right angle when it is back.
            const qreal hidden = button->angle();
            // No frames run at this point, so a changing angle shows that it is worked out from
            // the clock and not counted by the animation.
            QTRY_VERIFY(qAbs(button->angle() - hidden) > 0.05);
            // Both calls are made whichever way the ring left, so each round starts again from a
            // visible window and button.
            window.showNormal();
            button->show();
            QTRY_COMPARE(frames(*button), QAbstractAnimation::Running);
        }
        // The window is a local variable, so the shared instance is told to let go of it before it
        // is destroyed.
        ViewVisibility::instance().watchWindow(nullptr);
    }
};

ZATRA_TEST_MAIN(TstConnectButton)
#include "tst_connect_button.moc"
