#include "app/app_hooks.h"
#include "app/app_seams.h"
#include "app/launch_hooks.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/content_hooks.h"

using namespace zatra;

namespace {

struct HookTable {
    const char *name;
    HookSlots rows;
    // Every member is a std::function, all of one size: a member missing from
    // slots() shows as a size that does not add up.
    size_t structSize;
};

QList<HookTable> hookTables()
{
    return {
        {"ContentHooks", contentHooks().slots(), sizeof(ContentHooks)},
        {"LaunchHooks", launchHooks().slots(), sizeof(LaunchHooks)},
    };
}

} // namespace

// The app's wiring as a whole: after installAppHooks() a slot is empty only
// when the app lists it as empty on purpose.
class TstAppHooks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { test::resetAppState(); }
    void cleanup() { test::resetAppState(); }

    void everySlotIsFilledOrListed()
    {
        installAppHooks();
        QStringList listed = hookSlotsEmptyOnPurpose();
        QStringList unlisted;
        QStringList filledButListed;
        for (const HookTable &table : hookTables()) {
            QCOMPARE(table.structSize, size_t(table.rows.size()) * sizeof(std::function<void()>));
            for (const HookSlot &slot : table.rows) {
                const QString name = QStringLiteral("%1::%2").arg(QLatin1String(table.name), QLatin1String(slot.name));
                const bool onList = listed.removeAll(name) > 0;
                if (!slot.filled && !onList) unlisted.append(name);
                if (slot.filled && onList) filledButListed.append(name);
            }
        }
        QCOMPARE(unlisted, QStringList());
        // The change that fills a slot takes it off the list.
        QCOMPARE(filledButListed, QStringList());
        // What is left names no slot (a removed one, or a misspelling).
        QCOMPARE(listed, QStringList());
    }

    // Core and the kit reach the app once it is wired, and nothing after a reset.
    void seamsAreTheAppsOnceWired()
    {
        installAppHooks();
        QCOMPARE(&coreSeam(), static_cast<CoreSeam *>(&appSeams()));
        QCOMPARE(&kitSeam(), static_cast<KitSeam *>(&appSeams()));
        test::resetAppState();
        QVERIFY(dynamic_cast<NoCoreSeam *>(&coreSeam()));
        QVERIFY(dynamic_cast<NoKitSeam *>(&kitSeam()));
    }

    void resetEmptiesEverySlot()
    {
        installAppHooks();
        test::resetAppState();
        for (const HookTable &table : hookTables())
            for (const HookSlot &slot : table.rows) QVERIFY2(!slot.filled, slot.name);
    }
};

ZATRA_TEST_MAIN(TstAppHooks)
#include "tst_app_hooks.moc"
