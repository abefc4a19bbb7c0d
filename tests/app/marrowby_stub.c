/* A stand-in for libMarrowby.so that returns STUB_SELECTION, or exports
 * something else when STUB_SELECTION is not defined. */
#include <stdint.h>

#ifdef STUB_SELECTION
__attribute__((visibility("default"))) int32_t ShowSelection(void) { return STUB_SELECTION; }
#else
__attribute__((visibility("default"))) int32_t ShowSomethingElse(void) { return 0x6093A; }
#endif
