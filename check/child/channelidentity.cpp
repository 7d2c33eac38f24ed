// SPDX-License-Identifier: MIT
#include "check/child/channelidentity.h"

#include <sys/stat.h>

namespace check {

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
