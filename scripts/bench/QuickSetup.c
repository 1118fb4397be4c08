/* The setup program of the installer benchmark's payload: it shows nothing and ends at once, so
 * that an installer run measures the extraction and the program starts around it. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    return 0;
}
