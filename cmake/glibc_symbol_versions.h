/* Force-included into every C and C++ file of a portable binary (cmake/portable_binary.cmake).
 *
 * glibc 2.34 moved the pthread functions from libpthread into libc and gave them a new symbol
 * version there; a program linked against a newer glibc asks for that version, and an older glibc
 * (where the same functions live in libpthread under the architecture's first version) refuses to
 * load it. Binding the references to the first version works on both: newer glibc keeps that
 * version as an alias, and older glibc finds it in libpthread, which Node itself links.
 * Only the functions the module's code and mimalloc call are listed; scripts/check-portable-binary
 * fails the build of the packages on any other symbol newer than the baseline.
 *
 * libstdc++ 12 did the same to std::condition_variable::wait: it dropped the function's noexcept
 * (so that cancelling a waiting thread unwinds instead of terminating) and exported it anew as
 * GLIBCXX_3.4.30, keeping the old one as GLIBCXX_3.4.11. They differ only for a cancelled thread,
 * and the module cancels none, so the reference goes to the old one, which every libstdc++ that
 * Node runs with has. */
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
BLAKEKIT_FIRST_VERSION_OF(pthread_create);
#undef BLAKEKIT_FIRST_VERSION_OF
#endif
#endif
#if defined(__cplusplus) && defined(__GLIBC__)
__asm__(".symver _ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE,"
        "_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE@GLIBCXX_3.4.11");
#endif
#endif
