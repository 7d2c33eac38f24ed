// SPDX-License-Identifier: MIT
// Loads the library by name and calls it with every kind of bad argument, so that valgrind can
// show any access outside the block and any block left behind after Free.
#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstdio>

#include "blocklib/blocklibrary.h"

int main() {
    void* library = dlopen(KIBRANDO_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const blocklib::EntryPoints entries = blocklib::entryPointsOf(library);
    auto charAlocc = entries.CharAlocc;
    auto letData = entries.LetData;
    auto getData = entries.GetData;
    auto freeBlock = entries.Free;
    if (!charAlocc || !letData || !getData || !freeBlock) return 3;

    const int32_t indices[] = {INT_MIN, -2, -1, 0, 1, 999, 1000, 1001, 1002, 5000001, INT_MAX};
    const int32_t values[] = {INT_MIN, -1, 0, 1, 255, 256, INT_MAX};
    const int32_t sizes[] = {INT_MIN, -1, 0, 1, 1000, 7};
    unsigned sum = 0;
    for (int32_t size : sizes) {
        charAlocc(size);
        for (int32_t index : indices) {
            for (int32_t value : values) sum += static_cast<unsigned>(letData(index, value));
            sum += getData(index);
        }
    }
    charAlocc(5000000);
    for (int32_t index = -3; index <= 5000003; index += 4999) sum += getData(index);
    freeBlock();
    freeBlock();
    sum += static_cast<unsigned>(letData(0, 1)) + getData(0);
    std::printf("hammered, checksum %u\n", sum);
    dlclose(library);
    return 0;
}
