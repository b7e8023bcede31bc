// Helpers of the file tests: temporary directories, whole-file reads and
// writes, and running a piece of code in a private mount namespace (with a
// directory mounted read-only, or a tmpfs over a system directory).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace jix_test {

// mkdtemp under `parent`; removed with everything in it at the end.
class TTempDir {
 public:
  explicit TTempDir(const char* parent = "/tmp");
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return f_Path; }
  std::string operator/(const std::string& name) const { return f_Path + "/" + name; }

 private:
  std::string f_Path;
};

// Points TEMP at `dir` while it lives.
class TScopedTemp {
 public:
  explicit TScopedTemp(const std::string& dir);
  ~TScopedTemp();

 private:
  std::string f_Old;
  bool f_HadOld = false;
};

// "<missing>" when the file cannot be opened.
std::string ReadAll(const std::string& path);
// Creates or replaces the file with exactly these bytes and mode.
bool WriteAll(const std::string& path, const std::string& data, mode_t mode = 0644);
// The names in a directory without "." and "..", sorted.
std::vector<std::string> ListDir(const std::string& dir);
// Permission bits, 0 when the file does not exist.
mode_t ModeOf(const std::string& path);

// Runs `body` in a child process in a private mount namespace of its own (so
// that its mounts never reach the rest of the machine), inside a user
// namespace of its own in which it keeps its ids (so any user may mount
// there, root as well), and returns what `body` returned, with "<child
// failed>" appended when the child did not exit normally. When the namespace
// cannot be made the result starts with "<mount failed".
std::string RunInMountNamespace(const std::function<std::string()>& body);
// The same with `dir` a read-only bind mount of itself.
std::string RunWithReadOnlyDir(const std::string& dir, const std::function<std::string()>& body);
// The same with an empty tmpfs mounted over `dir` (for example a fake sysfs
// tree over /sys/class, so that code runs its real default paths).
std::string RunWithTmpfsAt(const std::string& dir, const std::function<std::string()>& body);

// Runs `body` in a child process that file modes bind: root switches to the
// user nobody there, any other user stays itself (a mode without the owner's
// right then refuses it its own file, as it refuses nobody root's). Returns
// the child's exit code: what `body` returned, 250 when root could not
// switch, 251 when the child did not exit normally.
int RunWithoutFileRights(const std::function<int()>& body);

}  // namespace jix_test
