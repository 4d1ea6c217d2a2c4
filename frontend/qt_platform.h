// The real desktop services: POSIX process start, fontconfig, Qt's file
// dialogs and message box, and a replacing file copy.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform.h"

class QtPlatform : public Platform {
 public:
  // ownFolder is where the front end's own program lies (the first place
  // searched for the generator); empty means the running program's folder.
  explicit QtPlatform(std::string ownFolder = {});

  ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir) override;
  std::vector<std::string> FontsFolders() override;
  std::string DefaultMinchoFile() override;
  QFont DialogFont(int pointSize) override;
  bool CopyFile(const std::string& from, const std::string& to) override;
  std::optional<std::string> OpenFileDialog(QWidget* owner,
                                            const FileDialogRequest& request) override;
  std::optional<std::string> SaveFileDialog(QWidget* owner,
                                            const FileDialogRequest& request) override;
  void MessageBox(QWidget* owner, const QString& text, const QString& caption,
                  const QString& detail) override;
  std::string CurrentDirectory() override;
  bool SetCurrentDirectory(const std::string& path) override;

 private:
  std::string ownFolder_;
};

// Finds an executable regular file called name: in ownFolder, then in
// workDir, then in each folder of pathList (colon-separated, as in PATH; an
// empty entry is the working directory). A name with a slash is taken as it
// is. Nothing when there is no such file.
std::optional<std::string> LocateProgram(const std::string& name, const std::string& ownFolder,
                                         const std::string& workDir, const std::string& pathList);

// Starts path with argv (argv[0] first), every argument's bytes unchanged,
// standard input from /dev/null and standard output collected, in workDir
// (empty: the current directory). Runs a local event loop until the child has
// ended; user input is held back meanwhile, painting goes on.
ProcessResult SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& workDir);

// Copies from to to through a temporary file in the target's folder that is
// renamed over the target, so a failure never leaves a half-written target.
// A target that exists but may not be written is refused.
bool CopyFileReplacing(const std::string& from, const std::string& to);

// "Text(*.a)|*.a|All(*.*)|*.*||" to Qt's "Text(*.a);;All(*.*)": each pair
// becomes one Qt filter, whose patterns Qt reads from the parentheses; a text
// without the pattern in parentheses gets it appended.
QString QtFilterFromResource(const QString& filter);

// The font folders that fontconfig searches.
std::vector<std::string> FontconfigFolders();
// The file of the face that fontconfig gives for family, when that face is
// a Mincho face or at least covers Japanese; empty otherwise.
std::string FontconfigJapaneseFile(const char* family);
// The family name of a Japanese sans-serif (user-interface) face, a
// proportional one where there is one.
QString FontconfigJapaneseUiFamily();
