/* Marrowby: tells the chip-type dialog of MPTessaly which chips to offer.
 *
 * The value ShowSelection returns is all the configuration this library
 * carries: a different build of it changes the offered chips without touching
 * the main program. It keeps no state, reads no file, allocates nothing and
 * cannot fail, so it has no initialiser or finaliser of its own either.
 *
 * Plain C with no runtime beyond libc, built apart from the main program's
 * code and flags, so that loading it can never drag a second C++ runtime, a
 * GUI toolkit or a sanitizer runtime into the process.
 */
#include <stdint.h>

#define MARROWBY_EXPORT __attribute__((visibility("default")))

/* 0x6093C: the chips of the current generations. */
MARROWBY_EXPORT int32_t ShowSelection(void) { return 0x6093C; }
