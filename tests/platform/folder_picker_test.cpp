// The folder picker: its answer reaches the application thread as an event,
// a cancelled picker posts nothing, and with no picker installed the user is
// told which package to install instead of the button doing nothing.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void noteMessage(const char* utf8, void* user) { *static_cast<std::string*>(user) = utf8; }

class FolderPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath = getenv("PATH") ? getenv("PATH") : "";
    bin = std::filesystem::temp_directory_path() / ("picker-" + std::to_string(getpid()));
    std::filesystem::create_directories(bin);
    // A PATH of one empty folder hides any picker the machine has.
    setenv("PATH", bin.c_str(), 1);
    setMessageBoxHook(noteMessage, &message);
    QueuedEvent stale;
    while (fetchAppEvent(&stale, false)) free(stale.event.type == EventFolderChosen ? stale.event.payload.file.path : nullptr);
  }
  void TearDown() override {
    setMessageBoxHook(nullptr, nullptr);
    setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(bin);
  }
  void fakeZenity(const char* script) {
    std::ofstream(bin / "zenity") << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  }
  std::string savedPath, message;
  std::filesystem::path bin;
};

TEST_F(FolderPicker, NoPickerInstalledSaysWhichPackageToInstall) {
  pickFolder();
  EXPECT_NE(message.find("\"zenity\""), std::string::npos) << message;
  QueuedEvent queued;
  EXPECT_FALSE(fetchAppEvent(&queued, false));
}

TEST_F(FolderPicker, TheAnswerIsPostedAndACancelPostsNothing) {
  fakeZenity("echo '/home/reader/My Comics'");
  pickFolder();
  QueuedEvent queued;
  ASSERT_TRUE(fetchAppEvent(&queued, false));
  ASSERT_EQ(queued.event.type, EventFolderChosen);
  EXPECT_STREQ(queued.event.payload.file.path, "/home/reader/My Comics");
  free(queued.event.payload.file.path);

  fakeZenity("exit 1");
  pickFolder();
  EXPECT_FALSE(fetchAppEvent(&queued, false));
  EXPECT_TRUE(message.empty()) << message;
}

}  // namespace
