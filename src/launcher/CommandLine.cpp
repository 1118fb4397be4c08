/*
 * Reads the launcher's own command line into its arguments and a leading "-y" flag.
 */
#include "launcher/CommandLine.h"

CLauncherCommandLine ParseLauncherCommandLine(const wchar_t* commandLine)
{
    CLauncherCommandLine result;
    CWideString programName;
    SplitCommandLine(commandLine, programName, result.arguments);
    result.arguments.Trim();
    if (result.arguments.StartsWithAsciiNoCase("-y")) {
        result.assumeYes = true;
        // Exactly two units go, so "-yfoo" leaves "foo" after the second trim.
        result.arguments.Delete(0, 2);
        result.arguments.Trim();
    }
    return result;
}
