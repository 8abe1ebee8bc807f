/*
 * Draws bounded random numbers from one generator shared by the process.
 */
#include "core/app/app_random.h"

#include <QRandomGenerator>

namespace zatra {
namespace {

QRandomGenerator &source()
{
    // Separate from Qt's global generator, so seeding leaves that one alone.
    static QRandomGenerator generator(QRandomGenerator::global()->generate());
    return generator;
}

} // namespace

quint32 AppRandom::bounded(quint32 count) { return count == 0 ? 0 : source().bounded(count); }

void AppRandom::seed(std::optional<quint32> seed) { source().seed(seed.value_or(QRandomGenerator::global()->generate())); }

} // namespace zatra
