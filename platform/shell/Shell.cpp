#include "platform/shell/Shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char **environ;

namespace shell {

namespace {

OpenDocumentHook &Hook() {
  static OpenDocumentHook hook;
  return hook;
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace

std::filesystem::path ExecutableFolder() {
  return ExecutablePath().parent_path();
}

std::string ExecutableName() {
  return ExecutablePath().filename().string();
}

void SetOpenDocumentHook(OpenDocumentHook hook) {
  Hook() = std::move(hook);
}

bool OpenDocument(const std::filesystem::path &document) {
  if (Hook()) return Hook()(document);
  // xdg-open hands the file to the desktop's associated program; the path travels as one argument.
  std::string program = "xdg-open";
  std::string arg = document.string();
  std::vector<char *> argv = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Some openers wait for the viewer to close: reap the child off the user-interface thread, so that
  // neither the window blocks nor a zombie stays behind.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace shell
