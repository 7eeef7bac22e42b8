#include "standard_descriptors.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

namespace quorvel::host {

bool ensureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
#if defined(_WIN32)
        if (_get_osfhandle(fd) != -1) continue;
        const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
#else
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, which is fd: those below it are open by now.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
#endif
        if (opened != fd) return false;
    }
    return true;
}

}  // namespace quorvel::host
