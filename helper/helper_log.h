#pragma once

#include <QString>

namespace helper {

// The helper's log lines, written to a descriptor that launchd points at the
// job's log file. Control characters are escaped, so no text a caller sends
// can start a line of its own; a file that would grow past maxBytes is moved
// to "<name>.1" (replacing the older one) and begun anew.
class HelperLog {
public:
    HelperLog(int fd, qint64 maxBytes);
    void write(const QString &line);

    static QString escaped(const QString &line);

private:
    void rotate();

    int m_fd;
    qint64 m_maxBytes;
    // The file's size as written through here; -1 for no regular file.
    qint64 m_size;
};

} // namespace helper
