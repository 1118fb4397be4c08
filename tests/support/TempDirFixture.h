// A test fixture that gives each test a fresh, empty folder of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// SetUp creates a new folder under the Windows temporary directory; TearDown deletes it with
// everything in it (read-only entries included). Derive test fixtures from it, or use it with
// TEST_F directly.
class CTempDirFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The folder, without a trailing backslash.
    const std::wstring& Dir() const { return m_dir; }
    // The folder joined with `name` by a backslash.
    std::wstring PathOf(const std::wstring& name) const { return m_dir + L"\\" + name; }

    // Creates (or replaces) a file in the folder with the given bytes; fails the test otherwise.
    std::wstring MakeFile(const std::wstring& name, const std::vector<uint8_t>& bytes) const;
    // The whole contents of a file; fails the test when it cannot be read.
    static std::vector<uint8_t> ReadWholeFile(const std::wstring& path);
    // Deletes a folder and everything in it (at any depth), never entering or removing a link;
    // true when it is gone.
    static bool DeleteTree(const std::wstring& path);

private:
    std::wstring m_dir;
};
