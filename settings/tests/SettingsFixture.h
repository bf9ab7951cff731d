/*
 * Redirects the settings search to a fresh temporary folder by setting XDG_CONFIG_HOME and
 * XDG_CONFIG_DIRS, and undoes this after each test. SetUp saves the old variables through
 * SaveAndSet, and TearDown restores them and removes the folder. Derived fixtures that override
 * SetUp have to call this one before they touch settings.
 */
#pragma once
// A private user folder and two machine-wide folders for the settings files of one test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace tolvane {

class SettingsFixture : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/tl_settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        SaveAndSet("XDG_CONFIG_HOME", root_ + "/user");
        SaveAndSet("XDG_CONFIG_DIRS", root_ + "/machine1:" + root_ + "/machine2");
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // The error code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    void SaveAndSet(const std::string& name, const std::optional<std::string>& value) {
        // Only the first call for a name records the old value, so setting it again cannot
        // overwrite what TearDown must restore. Nullopt records that it was unset.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    std::string UserFile(const std::string& app) const { return root_ + "/user/" + app + "/settings.ini"; }
    // Folder 1 comes before folder 2 in the search order.
    std::string MachineFile(int n, const std::string& app) const {
        return root_ + "/machine" + std::to_string(n) + "/" + app + "/settings.ini";
    }

    static void WriteText(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string root_;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace tolvane
