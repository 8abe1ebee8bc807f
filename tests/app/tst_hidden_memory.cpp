#include "app/hidden_memory.h"
#include "support/test_main.h"

#include <QTemporaryDir>

#include <sys/mman.h>

#include <cstring>

using namespace zatra;

namespace {

// The resident kB of the mapping that starts at address, from /proc/self/smaps.
long residentKb(const void *address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
    const QByteArray start = QByteArray::number(reinterpret_cast<quintptr>(address), 16) + '-';
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QByteArray first = line.left(line.indexOf(' '));
        if (!first.endsWith(':')) inside = first.startsWith(start);
        else if (inside && first == "Rss:") return line.mid(4).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

class TstHiddenMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A clean read-only view of a file is let go and reads the same after;
    // a view whose pages a write copied keeps them, since its content lives
    // nowhere else.
    void onlyPagesTheFileHoldsAreLetGo()
    {
        const qsizetype size = 64 * 4096;
        // A file with a name, as a library is: an unnamed temporary file reads as deleted, which is left alone.
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("pages")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray content(size, 'a');
        for (qsizetype i = 0; i < size; i += 4096) content[i] = char('A' + (i / 4096) % 26);
        QCOMPARE(file.write(content), size);
        QVERIFY(file.flush());

        auto *clean = static_cast<const char *>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.handle(), 0));
        auto *copied = static_cast<char *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, file.handle(), 0));
        QVERIFY(clean != MAP_FAILED && copied != MAP_FAILED);
        long sum = 0;
        for (qsizetype i = 0; i < size; i += 4096) sum += clean[i];
        QVERIFY(sum > 0);
        // Written, then read-only, as the loader leaves a library's relocated data.
        std::memset(copied, 'z', size);
        QCOMPARE(mprotect(copied, size, PROT_READ), 0);
        QCOMPARE(residentKb(clean), size / 1024);

        QVERIFY(releaseHiddenCodePages() >= std::size_t(size / 1024));

        QCOMPARE(residentKb(clean), 0L);
        QCOMPARE(QByteArray(clean, size), content);
        QCOMPARE(residentKb(copied), size / 1024);
        QCOMPARE(QByteArray(copied, size), QByteArray(size, 'z'));
        munmap(const_cast<char *>(clean), size);
        munmap(copied, size);
    }
};

ZATRA_TEST_MAIN(TstHiddenMemory)
#include "tst_hidden_memory.moc"
