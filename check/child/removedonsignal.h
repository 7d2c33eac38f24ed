// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

#include <string>

// The files and folders this process makes for a child and removes itself once done with them
// (a Windows runner's trace page in /dev/shm, the named pipe's folder in the temporary folder):
// a signal that ends this process (an interrupt, a termination, a hangup: see runChild) ends it
// before their owners can remove them, so the signal's handler removes them instead.
namespace check {

// Holds one path for the handler, from its making to the moment its owner removes it: declared
// after what removes the path, so that it lets go only once that is done.
class RemovedOnSignal {
public:
    explicit RemovedOnSignal(const std::string& path);
    RemovedOnSignal(RemovedOnSignal&& other) noexcept;
    RemovedOnSignal& operator=(RemovedOnSignal&&) = delete;
    ~RemovedOnSignal();

private:
    int slot_;
};

// While one lives, this thread takes none of the signals that end this process: what is made
// then and held by a RemovedOnSignal is either not made yet or held when the signal comes.
class EndingSignalsHeldBack {
public:
    EndingSignalsHeldBack();
    EndingSignalsHeldBack(const EndingSignalsHeldBack&) = delete;
    EndingSignalsHeldBack& operator=(const EndingSignalsHeldBack&) = delete;
    ~EndingSignalsHeldBack();

private:
    sigset_t previous_;
};

// For the handler of a signal that ends this process: removes every path held now, each file
// before any folder, with calls that are safe in a signal handler.
void removeHeldPaths();

}  // namespace check
