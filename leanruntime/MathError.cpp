// The math error handler the C runtime's start-up installs. MinGW's own
// prints the error to stderr, which a windowed program has not, and brings a
// printf with it. Ours leaves each error to the default handling (errno).

#include <math.h>

extern "C" int __cdecl _matherr(struct _exception*)
{
    return 0;
}
