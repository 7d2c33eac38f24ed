/* SPDX-License-Identifier: MIT */
/* How the fault libraries export their entries, on Linux and in a Windows DLL. */
#ifndef FAULTEXPORT_H
#define FAULTEXPORT_H

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* The four entries' calling convention: the platform's own, unless a 32-bit Windows build asks
 * for __stdcall. */
#ifndef FAULT_CALL
#define FAULT_CALL
#endif

#endif /* FAULTEXPORT_H */
