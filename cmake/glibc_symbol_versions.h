/* Force-included into every C and C++ file of a portable binary (cmake/portable_binary.cmake).
 *
 * glibc 2.34 moved the pthread functions from libpthread into libc and gave them a new symbol
 * version there; a program linked against a newer glibc asks for that version, and an older glibc
 * (where the same functions live in libpthread under the architecture's first version) refuses to
 * load it. Binding the references to the first version works on both: newer glibc keeps that
 * version as an alias, and older glibc finds it in libpthread, which Node itself links.
 * Only the functions the module's code and mimalloc call are listed; scripts/check-portable-binary
 * fails the build of the packages on any other symbol newer than the baseline. */
#ifndef BLAKEKIT_GLIBC_SYMBOL_VERSIONS_H
#define BLAKEKIT_GLIBC_SYMBOL_VERSIONS_H
#include <features.h>
#if defined(__GLIBC__) && !defined(__ASSEMBLER__)
#if defined(__x86_64__)
#define BLAKEKIT_GLIBC_FIRST_VERSION "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define BLAKEKIT_GLIBC_FIRST_VERSION "GLIBC_2.17"
#endif
#ifdef BLAKEKIT_GLIBC_FIRST_VERSION
#define BLAKEKIT_FIRST_VERSION_OF(name) __asm__(".symver " #name "," #name "@" BLAKEKIT_GLIBC_FIRST_VERSION)
BLAKEKIT_FIRST_VERSION_OF(pthread_key_create);
BLAKEKIT_FIRST_VERSION_OF(pthread_key_delete);
BLAKEKIT_FIRST_VERSION_OF(pthread_getspecific);
BLAKEKIT_FIRST_VERSION_OF(pthread_setspecific);
BLAKEKIT_FIRST_VERSION_OF(pthread_once);
#undef BLAKEKIT_FIRST_VERSION_OF
#endif
#endif
#endif
