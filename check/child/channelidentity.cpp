// SPDX-License-Identifier: MIT
#include "check/child/channelidentity.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace check {

namespace {

// The channels go just under the soft descriptor limit, but never above 1024, the soft limit most
// systems give a process: the kernel sizes a process's table of descriptors to the highest one in
// use, and at a limit of a million one descriptor up there would cost each child megabytes. The
// few numbers below the top leave room for each channel a child keeps; F_DUPFD takes the lowest
// free one at or above the floor.
constexpr rlim_t kHighestCeiling = 1024;
constexpr rlim_t kRoomForChannels = 8;
// Below this there is no room far above the small numbers: the descriptor stays where it is.
constexpr rlim_t kLowestCeiling = 64;

}  // namespace

int moveOutOfReach(int fd) {
    rlimit limit{};
    if (fd < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return fd;
    const rlim_t ceiling = std::min(limit.rlim_cur, kHighestCeiling);
    if (ceiling < kLowestCeiling) return fd;
    const int floor = static_cast<int>(ceiling - kRoomForChannels);
    if (fd >= floor) return fd;
    // Closed on exec, as the channels are: nothing the library starts inherits them.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, floor);
    if (moved < 0) return fd;
    close(fd);
    return moved;
}

ChannelIdentity::ChannelIdentity(int fd) : fd_(fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
}

bool ChannelIdentity::intact() const {
    struct stat status {};
    return fstat(fd_, &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
}

}  // namespace check
