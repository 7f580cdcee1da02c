// The desktop's dialogs, each a process of its own (stand-ins on PATH here).
// The folder picker: its answer reaches the application thread as an event,
// a cancelled picker posts nothing, with no picker installed the user is told
// which package to install, and the picker never holds up its caller. Message
// boxes: titled and scaled, closed by a quit, gone with a killed program.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

namespace {

std::mutex gMessageLock;  // the picker's thread tells of a missing picker
void noteMessage(const char* utf8, void* user) {
  std::lock_guard<std::mutex> hold(gMessageLock);
  *static_cast<std::string*>(user) = utf8;
}

// Polls for about five seconds.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    usleep(20 * 1000);
  }
  return false;
}

bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  if (!(stat >> pidField >> name >> state)) return true;
  return state == "Z";  // ended, not yet reaped by whoever took it over
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void drainQueue() {
  QueuedEvent stale;
  while (fetchAppEvent(&stale, false)) free(stale.event.type == EventFolderChosen ? stale.event.payload.file.path : nullptr);
}

class FolderPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath = getenv("PATH") ? getenv("PATH") : "";
    bin = std::filesystem::temp_directory_path() / ("picker-" + std::to_string(getpid()));
    std::filesystem::create_directories(bin);
    // A PATH of one empty folder hides any picker the machine has.
    setenv("PATH", bin.c_str(), 1);
    setMessageBoxHook(noteMessage, &message);
    drainQueue();
  }
  void TearDown() override {
    setMessageBoxHook(nullptr, nullptr);
    setDisplayScale(1.0f);
    drainQueue();
    setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(bin);
  }
  void fakeZenity(const char* script) {
    // The stand-in's own commands are found on the system's PATH.
    std::ofstream(bin / "zenity") << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << script << "\n";
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  }
  std::string said() {
    std::lock_guard<std::mutex> hold(gMessageLock);
    return message;
  }
  // The answer of the picker, waited for.
  bool chosen(std::string* folder) {
    QueuedEvent queued;
    if (!eventually([&] { return fetchAppEvent(&queued, false); })) return false;
    EXPECT_EQ(queued.event.type, EventFolderChosen);
    if (queued.event.type != EventFolderChosen) return false;
    *folder = queued.event.payload.file.path;
    free(queued.event.payload.file.path);
    return true;
  }
  std::string savedPath, message;
  std::filesystem::path bin;
};

TEST_F(FolderPicker, NoPickerInstalledSaysWhichPackageToInstall) {
  EXPECT_TRUE(pickFolder());
  ASSERT_TRUE(eventually([&] { return !said().empty(); }));
  EXPECT_NE(said().find("\"zenity\""), std::string::npos) << said();
  QueuedEvent queued;
  EXPECT_FALSE(fetchAppEvent(&queued, false));
}

TEST_F(FolderPicker, TheAnswerIsPostedAndACancelPostsNothing) {
  fakeZenity("echo '/home/reader/My Comics'");
  EXPECT_TRUE(pickFolder());
  std::string folder;
  ASSERT_TRUE(chosen(&folder));
  EXPECT_EQ(folder, "/home/reader/My Comics");

  fakeZenity(("touch " + (bin / "cancelled").string() + "; exit 1").c_str());
  ASSERT_TRUE(eventually([] { return pickFolder(); }));  // the first picker has ended
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin / "cancelled"); }));
  usleep(200 * 1000);
  QueuedEvent queued;
  EXPECT_FALSE(fetchAppEvent(&queued, false));
  EXPECT_TRUE(said().empty()) << said();
}

// The caller (the window thread) goes on at once; a second press while the
// picker is open starts no second one.
TEST_F(FolderPicker, ThePickerRunsBesideItsCallerAndASecondPressDoesNothing) {
  const std::string dir = bin.string();
  fakeZenity(("echo run >> " + dir + "/runs; while [ ! -e " + dir + "/answer ]; do sleep 0.05; done; cat " + dir +
              "/answer").c_str());
  // Should the picker block its caller, the answer still comes, late.
  std::thread late([dir] {
    usleep(3000 * 1000);
    std::ofstream(dir + "/answer") << "/late\n";
  });
  const auto start = std::chrono::steady_clock::now();
  pickFolder();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(1));
  EXPECT_FALSE(pickFolder());
  std::ofstream(bin / "answer") << "/books\n";
  std::string folder;
  EXPECT_TRUE(chosen(&folder));
  late.join();
  EXPECT_EQ(folder, "/books");
  EXPECT_EQ(readAll(bin / "runs"), "run\n");
}

// A box is its own process, titled with the program's name at the display's
// scale; a quit posted while it is open closes it and the caller goes on.
TEST_F(FolderPicker, AMessageBoxIsTitledScaledAndClosedByAQuit) {
  setMessageBoxHook(nullptr, nullptr);
  fakeZenity(("echo \"$$ $GDK_SCALE $GDK_DPI_SCALE $*\" > " + (bin / "box").string() + "; exec sleep 30").c_str());
  setDisplayScale(1.5f);
  std::atomic<bool> answered{false};
  std::thread box([&] {
    messageBox("The file of \"Tales\" is no longer there.");
    answered = true;
  });
  ASSERT_TRUE(eventually([&] { return readAll(bin / "box").find('\n') != std::string::npos; }));
  const std::string seen = readAll(bin / "box");
  EXPECT_NE(seen.find(" 1 1.500 "), std::string::npos) << seen;
  EXPECT_NE(seen.find("--title=Vadovarede"), std::string::npos) << seen;
  EXPECT_NE(seen.find("--text=The file of \"Tales\" is no longer there."), std::string::npos) << seen;
  EXPECT_FALSE(answered);
  AppEvent quit{};
  quit.type = EventDestroy;
  postAppEvent(quit);
  EXPECT_TRUE(eventually([&] { return answered.load(); }));
  box.join();
  EXPECT_TRUE(processGone(pid_t(std::stol(seen))));
}

// Killed while a box is open, the program takes the box with it.
TEST_F(FolderPicker, AMessageBoxGoesWithAKilledProgram) {
  setMessageBoxHook(nullptr, nullptr);
  fakeZenity(("echo $$ > " + (bin / "box").string() + "; exec sleep 30").c_str());
  const pid_t program = fork();
  if (program == 0) {
    messageBox("Still here?");
    _exit(0);
  }
  ASSERT_GT(program, 0);
  ASSERT_TRUE(eventually([&] { return readAll(bin / "box").find('\n') != std::string::npos; }));
  const pid_t box = pid_t(std::stol(readAll(bin / "box")));
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return processGone(box); }));
}

}  // namespace
