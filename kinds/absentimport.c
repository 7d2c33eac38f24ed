/* SPDX-License-Identifier: MIT */
/* A function of KBABSENT.dll (kbabsent.def), which is not shipped, or of the helper DLL built
 * beside the library (IMPORTED_FROM_HELPER); kept referenced, so that the linker keeps the
 * import, and whoever loads this DLL needs that one. */
#ifdef IMPORTED_FROM_HELPER
#define IMPORTED HelperEntry
#else
#define IMPORTED AbsentHelper
#endif

__declspec(dllimport) int IMPORTED(void);

#ifdef EXPORTS_HELPER
__declspec(dllexport) int HelperEntry(void) {
    return IMPORTED();
}
#else
__attribute__((used)) int (*const importedEntry)(void) = &IMPORTED;
#endif
