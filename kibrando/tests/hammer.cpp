// SPDX-License-Identifier: MIT
// Loads the library by name and calls it with every kind of bad argument, so that valgrind can
// show any access outside the block and any block left behind after Free.
#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstdio>

namespace {

template <typename Fn>
Fn entry(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

int main() {
    void* library = dlopen(KIBRANDO_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto charAlocc = entry<int32_t (*)(int32_t)>(library, "CharAlocc");
    auto letData = entry<int32_t (*)(int32_t, int32_t)>(library, "LetData");
    auto getData = entry<uint8_t (*)(int32_t)>(library, "GetData");
    auto freeBlock = entry<int32_t (*)()>(library, "Free");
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
