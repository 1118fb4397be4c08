// Authenticode signing of a finished installer through osslsigncode (Debian's package of the
// same name), which the builder runs but never installs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct CSigningOptions {
    std::filesystem::path m_certificate;   // PEM or DER certificate chain
    std::filesystem::path m_key;           // PEM or DER private key
    std::filesystem::path m_passwordFile;  // the key's password; empty when it has none
    std::string m_timestampUrl;            // RFC 3161 time-stamp server; empty for none
};

// Signs the file at path in place (SHA-256). On failure the file is removed, so that no
// unsigned installer stays behind under the name of a signed one; false with a reason in
// error, naming osslsigncode's own words or what is missing.
bool SignInstaller(const std::filesystem::path& path, const CSigningOptions& options,
                   std::string& error);

// Runs program with arguments (no shell), collecting what it writes to standard output and
// error. Returns false with a reason when it cannot be started; exitCode is then -1.
bool RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                std::string& output, int& exitCode, std::string& error);

// The full path of program found on PATH, or empty.
std::string FindOnPath(const std::string& program);
