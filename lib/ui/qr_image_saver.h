#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace zatra {

// The PNG of what boundary shows now, at its device pixel ratio; none when
// it is gone, not visible, has an empty area, or the encoding gives nothing.
std::optional<QByteArray> renderBoundaryPng(QWidget *boundary);

struct QrImageSave {
    // A view inside the dialog or sheet that holds the image.
    QPointer<QWidget> context;
    // The part of that view the image shows.
    QPointer<QWidget> boundary;
    QString fileName;
    // Shown at the bottom of the window once saved; nothing when empty.
    QString message;
    // Shown there instead when the image could not be written; nothing when empty.
    QString failureMessage;
};

// Writes the boundary's PNG as fileName into the Downloads folder, replacing
// a file of that name (never through a link of that name), through a
// temporary file in the same folder. Gives the file's path; none without an
// image, a Downloads folder or a complete write, and then the file of that
// name is as it was. Main thread only.
std::optional<QString> writeQrImage(QWidget *boundary, const QString &fileName);

// Writes the image as writeQrImage does. Then,
// while context lives, closes the modal that holds it and shows the message
// for 4 s in at most 4 lines. Without an image nothing is shown; without a
// Downloads folder or a complete write the modal stays and the failure
// message is shown. Main thread only.
void saveQrImage(const QrImageSave &save);

// Runs a save action; whatever it raises is logged and goes no further, so a
// tap never ends in an uncaught error.
void runQrSave(const std::function<void()> &action);

} // namespace zatra
