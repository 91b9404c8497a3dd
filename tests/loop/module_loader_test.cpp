/*
 * Checks that the module search starts in the folder holding the test binary, and that opening an
 * absent module gives an error text naming it.
 */
#include "platform/linux/loop/module_loader.h"

#include <gtest/gtest.h>

namespace vantorel::linux_platform {
namespace {

TEST(ModuleLoader, LooksBesideTheExecutableFirst) {
    const auto folders = moduleSearchPath();
    ASSERT_GE(folders.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(folders.front() / "loop_tests"));
}

TEST(ModuleLoader, MissingModuleIsAClearError) {
    auto loaded = LoadedModule::open("libvantorel-dictation-nonexistent.so");
    // Checked first, since std::get throws on the other alternative.
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
    const auto& message = std::get<std::string>(loaded);
    EXPECT_NE(message.find("libvantorel-dictation-nonexistent.so"), std::string::npos) << message;
}

}  // namespace
}  // namespace vantorel::linux_platform
