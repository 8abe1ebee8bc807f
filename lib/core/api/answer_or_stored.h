#pragma once

#include <QJsonObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <utility>

namespace zatra {

// The copy of a fetched answer kept in the secure store. It stands in for the
// answer while no API host is known yet (a launch without a network), and
// only then: once a host answers, a failure is a failure.
struct StoredCopy {
    explicit StoredCopy(QString key) : key(std::move(key)) {}

    QString key;
    // The copy's member that holds this answer (region names keep one per
    // language); empty for the whole copy.
    QString member;
    // Whether a fresh answer replaces the copy; off where the caller merges
    // several answers into one copy.
    bool writeFresh = true;
};

// The road of every fetch that keeps a copy. An answer without an "error"
// map goes through read, which may raise to refuse it; what read gives is
// written over the copy and returned. An "error" map, while no API host is
// known, gives the stored copy when it holds an object, and otherwise raises
// the map's ApiException. UI thread only.
QCoro::Task<QJsonObject> answerOrStored(QJsonObject answer, StoredCopy copy, std::function<QJsonObject(const QJsonObject &answer)> read);

} // namespace zatra
