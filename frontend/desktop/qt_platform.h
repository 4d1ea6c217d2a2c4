// The real desktop services: each lives in a file of its own (process
// runner, font lookup, file dialogs, file copy, clip export, mail routes); this class puts them
// behind the dialog's Platform interface, with the message box and the working directory.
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
                           const std::string& workDir, std::chrono::milliseconds limit,
                           std::stop_token stop) override;
  std::string DefaultMinchoFile() override;
  QFont DialogFont(int pointSize) override;
  std::optional<std::string> CopyFile(const std::string& from, const std::string& to) override;
  std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) override;
  std::optional<ChosenFile> SaveFileDialog(const FileDialogRequest& request) override;
  daselexport::ExportResult ExportClip(const std::string& from, const std::string& to,
                                       daselexport::ExportFormat format) override;
  bool Confirm(const QString& text, const QString& caption) override;
  void MessageBox(const QString& text, const QString& caption, const QString& detail) override;
  void Announce(const QString& text, NewsKind kind) override;
  bool OpenFolder(const std::string& folder) override;
  void StartDrag(QMimeData* data) override;
  void EndDrag() override;
  void ComposeMail(const std::string& file, const QString& subject,
                   std::function<void(const MailHandOver&)> done) override;
  std::string CurrentDirectory() override;
  bool SetCurrentDirectory(const std::string& path) override;

 private:
  std::string ownFolder_;
};
