#pragma once

#include <QVariantMap>
#include <qcoro/qcorotask.h>

namespace zatra {

// The library's entry: the whole start-up under one handler of uncaught errors.
void main();

QCoro::Task<> startupBody();
QCoro::Task<> registerServices();
QCoro::Task<> initAppContext();
// The fixed 420 x 720 window: bounds, then minimum and maximum size.
QCoro::Task<> setUpWindow();

inline constexpr int windowWidth = 420;
inline constexpr int windowHeight = 720;

} // namespace zatra
