// SPDX-License-Identifier: MIT
// harnox-edge-case: runs one of harnox-check --edges' cases against a library, in a process of
// its own, and writes its calls and answers to descriptor 3.
#include <cstdio>

#include "edgecases.h"

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fputs("使い方：harnox-edge-case 場合 ライブラリ（harnox-check --edges が使う）\n",
                   stderr);
        return 64;
    }
    constexpr int kResultFd = 3;
    return check::runEdgeCase(argv[1], argv[2], kResultFd);
}
