/* The MSVC-ABI test program's entry point, in place of MSVC's start-up
 * object: msvcrt.dll sets itself up as it loads, so main needs no more, and
 * exit flushes the output and hands on main's status. */
#include <stdlib.h>

int main(void);

void __cdecl mainCRTStartup(void) {
    exit(main());
}
