// The desktop's dialogs: message boxes, the folder picker and web pages, each
// a process of its own (zenity, else kdialog; xdg-open), so that neither the
// window nor the program's exit ever waits on one, and none outlives the
// program. SDL's box is the last resort, shown by the window thread.
#include "platform/dialogs.h"
#include "platform/platform.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::mutex gHookLock;  // guards the message-box and web-address hooks
MessageBoxHook gMessageBoxHook;
void* gMessageBoxUser;
std::atomic<f32> gDisplayScale{1.0f};

// ---- Dialog processes ----

// Ours, with the toolkits told the display's scale: GTK scales windows by
// whole steps and its text by the rest, Qt by any factor.
std::vector<std::string> dialogEnvironment(f32 scale) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "GDK_SCALE=", 10) != 0 && strncmp(*e, "GDK_DPI_SCALE=", 14) != 0 &&
        strncmp(*e, "QT_SCALE_FACTOR=", 16) != 0)
      env.push_back(*e);
  if (!(scale > 0.0f)) scale = 1.0f;
  const int whole = scale < 1.75f ? 1 : int(scale + 0.25f);
  char value[64];
  snprintf(value, sizeof value, "GDK_SCALE=%d", whole);
  env.push_back(value);
  snprintf(value, sizeof value, "GDK_DPI_SCALE=%.3f", f64(scale / f32(whole)));
  env.push_back(value);
  snprintf(value, sizeof value, "QT_SCALE_FACTOR=%.3f", f64(scale));
  env.push_back(value);
  return env;
}

struct Dialog {
  pid_t pid;   // 0 or less: it could not start
  int output;  // read end of its standard output, or -1
};

// Starts args[0] from PATH. The dialog is killed when the thread that started
// it ends, and so with the program however it ends: a box left on screen by a
// killed program would answer to nobody.
Dialog startDialog(const std::vector<std::string>& args, bool wantOutput) {
  const std::vector<std::string> env = dialogEnvironment(gDisplayScale);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (wantOutput && pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent went before the line above
    if (wantOutput) dup2(fds[1], 1);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (wantOutput) close(fds[1]);
  if (pid < 0 && wantOutput) close(fds[0]);
  return {pid, pid > 0 && wantOutput ? fds[0] : -1};
}

// Until the dialog ends, or a quit is posted after quitsBefore: then it is
// closed, so that the program's save and exit never wait for an answer.
void waitDialog(pid_t pid, u32 quitsBefore) {
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return;
    if (quitsPosted() != quitsBefore) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
}  // namespace

bool commandExists(const char* name) {
  std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(probe.c_str()) == 0;
}

// ---- Message boxes ----

void setDisplayScale(f32 scale) { gDisplayScale = scale; }
f32 displayScale() { return gDisplayScale; }

void setMessageBoxHook(MessageBoxHook hook, void* user) {
  std::lock_guard<std::mutex> hold(gHookLock);
  gMessageBoxHook = hook;
  gMessageBoxUser = user;
}

void messageBox(const char* utf8) {
  {
    std::lock_guard<std::mutex> hold(gHookLock);
    if (gMessageBoxHook) {
      gMessageBoxHook(utf8, gMessageBoxUser);
      return;
    }
  }
  // 1. A box of the desktop's own, in a process of its own.
  const u32 quits = quitsPosted();
  std::vector<std::string> args;
  if (commandExists("zenity"))
    args = {"zenity", "--info", "--title=Vadovarede", "--no-markup", std::string("--text=") + utf8};
  else if (commandExists("kdialog")) args = {"kdialog", "--title", "Vadovarede", "--msgbox", utf8};
  if (!args.empty()) {
    const Dialog box = startDialog(args, false);
    if (box.pid > 0) {
      waitDialog(box.pid, quits);
      return;
    }
  }
  // 2. Else SDL's. Its boxes are not safe beside the window thread's own
  // event loop, so the window thread shows them while the caller waits.
  runOnWindowThreadOrHere([](void* data) {
    const char* text = static_cast<const char*>(data);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Vadovarede", text, nullptr) != 0)
      fprintf(stderr, "%s\n", text);
  }, const_cast<char*>(utf8));
}

// ---- Folder picker ----

namespace {
std::atomic<bool> gPickerOpen{false};

// Runs on the picker's own thread until the picker is answered.
void runFolderPicker(std::vector<std::string> args) {
  std::string folder;
  const Dialog picker = startDialog(args, true);
  if (picker.pid > 0) {
    char chunk[512];
    for (;;) {
      const ssize_t n = read(picker.output, chunk, sizeof chunk);
      if (n > 0) folder.append(chunk, size_t(n));
      else if (n == 0 || errno != EINTR) break;
    }
    close(picker.output);
    int status = 0;
    while (waitpid(picker.pid, &status, 0) < 0 && errno == EINTR) {}
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) folder.clear();  // cancelled
  }
  gPickerOpen = false;
  if (folder.empty()) return;
  AppEvent chosen{};
  chosen.type = EventFolderChosen;
  chosen.payload.file.path = strdup(folder.c_str());
  if (!chosen.payload.file.path) outOfMemory();
  postAppEvent(chosen);
}

void sayNoPicker() {
  // Without a picker the button would do nothing at all; the user can
  // install one, so say which.
  messageBox("No folder picker is installed. Install the package \"zenity\" (or \"kdialog\" on KDE) "
             "to choose a books folder.");
  gPickerOpen = false;
}
}  // namespace

bool pickFolder() {
  if (gPickerOpen.exchange(true)) return false;
  std::vector<std::string> args;
  if (commandExists("zenity"))
    args = {"zenity", "--file-selection", "--directory", "--title=Choose your books folder"};
  else if (commandExists("kdialog"))
    args = {"kdialog", "--title", "Choose your books folder", "--getexistingdirectory"};
  if (args.empty()) std::thread(sayNoPicker).detach();
  else std::thread(runFolderPicker, std::move(args)).detach();
  return true;
}

// ---- Web pages ----

namespace {
WebAddressHook gWebAddressHook;
void* gWebAddressUser;
}  // namespace

void setWebAddressHook(WebAddressHook hook, void* user) {
  std::lock_guard<std::mutex> hold(gHookLock);
  gWebAddressHook = hook;
  gWebAddressUser = user;
}

void openWebAddress(const char* address) {
  {
    std::lock_guard<std::mutex> hold(gHookLock);
    if (gWebAddressHook) {
      gWebAddressHook(address, gWebAddressUser);
      return;
    }
  }
  if (!commandExists("xdg-open")) {
    char* message = formatToHeap("No web browser could be started. The address is %s", address);
    messageBox(message);
    free(message);
    return;
  }
  // The browser outlives its opener: the first child starts it and ends at
  // once, so nothing is left for us to wait for and no zombie stays behind.
  const pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      execlp("xdg-open", "xdg-open", address, static_cast<char*>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  if (child > 0) waitpid(child, nullptr, 0);
}
