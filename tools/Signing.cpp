/*
 * Signs a finished installer by running osslsigncode as a child process. FindOnPath finds the
 * tool, SignInstaller builds its argument list, and RunProgram forks and runs it without a shell,
 * collecting its standard output and error through one pipe. The signed copy is written beside the
 * input as PATH.signed. It is renamed over the input only when the tool exits with 0; on any
 * failure both files are removed.
 */
#include "Signing.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::string();
    std::string folders = path;
    size_t start = 0;
    for (;;) {
        const size_t colon = folders.find(':', start);
        // When colon is npos the length colon - start is still at least the rest of the string, so
        // substr takes the last folder; e.g. "/bin:/usr/bin" with start 5 gives "/usr/bin".
        std::string folder = folders.substr(start, colon - start);
        // An empty entry, from "::" or a leading or trailing colon, stands for the current folder.
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + program;
        // Only X_OK is checked, and the first executable hit in PATH order is returned.
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos)
            return std::string();
        start = colon + 1;
    }
}

bool RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                std::string& output, int& exitCode, std::string& error)
{
    output.clear();
    exitCode = -1;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        return false;
    }
    // The argument vector is built before fork so the child only redirects and execs; the pointers
    // into words stay valid because words is not changed after this loop.
    std::vector<char*> argv;
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    if (child == 0) {
        // Standard input comes from /dev/null so the tool cannot wait for typed input; if this
        // open fails the inherited input stays.
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0)
            dup2(nothing, 0);
        // Both streams share the one pipe, so output holds them interleaved in the order they were
        // written.
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; the parent then sees exit code 127, and _exit skips the
        // atexit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file after the child
    // exits.
    close(pipeEnds[1]);
    char buffer[4096];
    for (;;) {
        // Reading to end of file before waitpid keeps a child that fills the pipe buffer from
        // blocking forever.
        const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer));
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and is reported as -1.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // True means only that the program started; callers judge success by exitCode.
    return true;
}

bool SignInstaller(const std::filesystem::path& path, const CSigningOptions& options,
                   std::string& error)
{
    std::error_code ignored;
    const std::string tool = FindOnPath("osslsigncode");
    if (tool.empty()) {
        std::filesystem::remove(path, ignored);
        error = "signing needs osslsigncode, which is not installed (Debian: apt-get install "
                "osslsigncode; scripts/setup installs it)";
        return false;
    }
    std::filesystem::path signedPath = path;
    signedPath += ".signed";
    std::vector<std::string> arguments = {"sign",
                                          "-h",
                                          "sha256",
                                          "-certs",
                                          options.m_certificate.string(),
                                          "-key",
                                          options.m_key.string()};
    // Without a password file an empty password is given, so that a protected key fails
    // instead of prompting on a terminal nobody watches.
    if (!options.m_passwordFile.empty()) {
        arguments.insert(arguments.end(), {"-readpass", options.m_passwordFile.string()});
    } else {
        arguments.insert(arguments.end(), {"-pass", ""});
    }
    if (!options.m_timestampUrl.empty()) {
        arguments.insert(arguments.end(), {"-ts", options.m_timestampUrl});
    }
    // The tool writes a separate output file, which replaces path only after the tool succeeds.
    arguments.insert(arguments.end(), {"-in", path.string(), "-out", signedPath.string()});
    std::string output;
    int exitCode = -1;
    const bool ran = RunProgram(tool, arguments, output, exitCode, error);
    if (!ran || exitCode != 0) {
        std::filesystem::remove(signedPath, ignored);
        std::filesystem::remove(path, ignored);
        if (ran) {
            // Trailing line breaks are trimmed so the tool's message ends the error text.
            while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
                output.pop_back();
            error = "osslsigncode could not sign the installer (exit code " +
                    std::to_string(exitCode) + "): " + output;
        }
        return false;
    }
    // Failure is reported through ignored, which the next check reads.
    std::filesystem::rename(signedPath, path, ignored);
    if (ignored) {
        std::filesystem::remove(signedPath, ignored);
        std::filesystem::remove(path, ignored);
        error = "cannot write the signed installer " + path.u8string();
        return false;
    }
    return true;
}
