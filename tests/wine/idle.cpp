// Does nothing until ended. Kept running in a test prefix so that its
// service processes stay up: without a process of the prefix alive, each
// program start brings them up again and a short run takes seconds.

#include <windows.h>

int main()
{
    Sleep(INFINITE);
    return 0;
}
