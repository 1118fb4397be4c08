#include "launcher/LauncherSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "support/WideText.h"

namespace {

CLauncherSettings SettingsOf(const char* text)
{
    std::vector<CConfigEntry> entries;
    EXPECT_TRUE(ParseConfigText(CByteString(text), entries)) << text;
    CLauncherSettings settings;
    ReadLauncherSettings(entries, settings);
    return settings;
}

// A block without "ExecuteFile" empties it (so "RunProgram" is used), while "Directory" and
// "Progress" keep their defaults when absent.
TEST(LauncherSettingsTest, AbsentKeysOfANonEmptyBlock)
{
    const CLauncherSettings settings = SettingsOf("Title=\"Only a title\"");
    EXPECT_EQ(L"Only a title", Str(settings.title));
    EXPECT_TRUE(settings.executeFile.IsEmpty());
    EXPECT_TRUE(settings.runProgram.IsEmpty());
    EXPECT_EQ(L".\\", Str(settings.directoryPrefix));
    EXPECT_TRUE(settings.showProgress);
}

// The defaults of a run without a block.
TEST(LauncherSettingsTest, DefaultsWithoutABlock)
{
    const CLauncherSettings settings;
    EXPECT_EQ(L"SetupVellicor.exe", Str(settings.executeFile));
    EXPECT_EQ(L".\\", Str(settings.directoryPrefix));
    EXPECT_TRUE(settings.showProgress);
}

struct ProgressCase {
    const char* text;
    bool shown;
};

// "Progress" hides the window only for "no" in any ASCII case, whole text.
TEST(LauncherSettingsTest, ProgressValue)
{
    const ProgressCase cases[] = {
        {"Progress=\"no\"", false}, {"Progress=\"NO\"", false}, {"Progress=\"nO\"", false},
        {"Progress=\"no \"", true}, {"Progress=\"yes\"", true}, {"Progress=\"\"", true},
        {"Progress=\"n\"", true},
    };
    for (const ProgressCase& c : cases)
        EXPECT_EQ(c.shown, SettingsOf(c.text).showProgress) << c.text;
}

// An empty "Directory" gives an empty prefix; values are taken as they stand.
TEST(LauncherSettingsTest, ValuesAsTheyStand)
{
    const CLauncherSettings settings = SettingsOf(
        "Directory=\"\" RunProgram=\" run %%T \" ExecuteFile=\"x.exe\" ExecuteParameters=\"/a\"");
    EXPECT_TRUE(settings.directoryPrefix.IsEmpty());
    EXPECT_EQ(L" run %%T ", Str(settings.runProgram));
    EXPECT_EQ(L"x.exe", Str(settings.executeFile));
    EXPECT_EQ(L"/a", Str(settings.executeParameters));
}

}  // namespace
