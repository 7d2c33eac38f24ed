// SPDX-License-Identifier: MIT
#pragma once

// The child's end of its channel to the parent, as the runner and the edge-case program hold
// it: apart from the rest of the child-process layer, so that a program built for another kind
// of library takes only this.
namespace check {

// The status a child exits with when it finds, at its end, that its channel to the parent is no
// longer the one it was given, so that its last word could not be said.
inline constexpr int kChannelLostStatus = 125;

// Moves a descriptor that the child keeps for itself far above the small numbers, closing the
// old one, and returns the new one (or the old, where it cannot be moved). A library that logs to
// "its" descriptor 3, or to numbers a little above it, would write straight into a channel there.
int moveOutOfReach(int fd);

// A channel's descriptor as the child was given it, to tell later whether the library closed it
// or put something else at its number.
class ChannelIdentity {
public:
    explicit ChannelIdentity(int fd);
    bool intact() const;

private:
    int fd_;
    unsigned long device_ = 0;
    unsigned long inode_ = 0;
};

}  // namespace check
