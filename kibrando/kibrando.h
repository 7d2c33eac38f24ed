/* SPDX-License-Identifier: MIT */
/* The KIBRANDO block library: one block of bytes, addressed by index.
 *
 * The library holds at most one block at a time; no handle passes between the
 * entries. It serves one caller thread: calls from several threads at once are
 * not supported. No entry aborts, and no C++ exception leaves the library. */
#ifndef KIBRANDO_H
#define KIBRANDO_H

#include <stdint.h>

/* What exports an entry: on Windows, where nothing is exported unless marked or listed, it is
 * marked; a build that lists its exports in a .def file defines KIBRANDO_API as nothing. */
#ifndef KIBRANDO_API
#ifdef _WIN32
#define KIBRANDO_API __declspec(dllexport)
#else
#define KIBRANDO_API __attribute__((visibility("default")))
#endif
#endif

/* The entries' calling convention: the platform's own, unless a 32-bit Windows build asks for
 * another, such as __stdcall. */
#ifndef KIBRANDO_CALL
#define KIBRANDO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Reserves a zero-filled block for indices 0..size (size + 1 bytes), replacing any block held.
 * Returns 1; returns 0 and holds no block when size <= 0 or the memory cannot be had. */
KIBRANDO_API int32_t KIBRANDO_CALL CharAlocc(int32_t size);

/* Stores value (0..255) at index. Returns 0; returns -1 and changes nothing when there is no
 * block, the index is outside 0..size or the value is outside 0..255. */
KIBRANDO_API int32_t KIBRANDO_CALL LetData(int32_t index, int32_t value);

/* Returns the byte held at index; 0 when there is no block or the index is outside 0..size. */
KIBRANDO_API uint8_t KIBRANDO_CALL GetData(int32_t index);

/* Releases the block. Returns 0; returns -1 when no block is held. */
KIBRANDO_API int32_t KIBRANDO_CALL Free(void);

#ifdef __cplusplus
}
#endif

#endif /* KIBRANDO_H */
