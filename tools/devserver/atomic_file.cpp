/*
 * Replaces a file in one step, so that a reader finds either the old content or the new, never a
 * part. The content goes to a temporary file, which gets its mode and is synced before it is
 * renamed over the target. A failure before that removes the temporary file and leaves the target
 * alone.
 */
#include "devserver/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace devserver {

bool writeFileAtomically(const std::string &path, const std::string &content, mode_t mode, std::string *error)
{
    auto fail = [&](const std::string &what) {
        if (error) *error = "cannot write " + path + ": " + what + ": " + std::strerror(errno);
        return false;
    };

    // Beside the target, as rename() cannot cross file systems.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data()); // created 0600, so a key is never readable in between
    if (fd < 0) return fail("create temporary file");

    auto discard = [&](const std::string &what) {
        // close() and unlink() may change errno, which fail() still has to report.
        const int saved = errno;
        close(fd);
        unlink(temp.data());
        errno = saved;
        return fail(what);
    };

    for (size_t written = 0; written < content.size();) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return discard("write");
        }
        // write() may take fewer bytes than asked; the loop resumes after them.
        written += size_t(n);
    }
    if (fchmod(fd, mode) != 0) return discard("chmod");
    if (fsync(fd) != 0) return discard("sync");
    if (close(fd) != 0) {
        // Not discard(), which would close the descriptor a second time.
        const int saved = errno;
        unlink(temp.data());
        errno = saved;
        return fail("close");
    }
    if (rename(temp.data(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.data());
        errno = saved;
        return fail("rename");
    }
    return true;
}

} // namespace devserver
