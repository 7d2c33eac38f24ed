// SPDX-License-Identifier: MIT
// harnox-edge-case: runs one of harnox-check --edges' cases against a library, in a process of
// its own, and writes its calls and answers to descriptor 3.
#include <cstdio>

#include "check/edges/edgecases.h"
#include "texts/texts.h"

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(texts::kEdgeUsage.size()),
                     texts::kEdgeUsage.data());
        return 64;
    }
    constexpr int kResultFd = 3;
    return check::runEdgeCase(argv[1], argv[2], kResultFd);
}
