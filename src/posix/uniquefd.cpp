/*
 * Gives each descriptor one owner: a move hands it over through release, which leaves -1 behind,
 * and reset or close shut it once, so destruction never closes it twice.
 */
#include "uniquefd.h"

#include <cerrno>
#include <unistd.h>

namespace turnero::posix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int UniqueFd::close()
{
    if (m_fd < 0)
        return 0;
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
}

} // namespace turnero::posix
