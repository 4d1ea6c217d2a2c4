// Where the dialog works. Started in a workspace (a folder with the stock
// files, such as the build's), it works there. Started anywhere else, as a
// menu entry starts it in the home folder, it works in a per-user folder
// that holds its own copies of the stock files, and never writes into the
// folder it was started in.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "clipfile/contract.h"

// The folder the dialog works in, where the generator runs and leaves its
// clip, and what kind of folder it is.
struct WorkPlace {
  std::string folder;    // the bytes of its name
  bool perUser = false;  // the per-user folder of an installed dialog; else a workspace
  QString notice = {};   // why the start folder was passed over, for the hint line; or empty
};

// The stock files that the generator and the stock mode read in the
// working folder.
inline constexpr const char* kStockFiles[] = {TemplateFileName, SoundFileName, StockFaceFileName};

// Whether folder is a workspace: it holds the template picture and the
// sound, without which the generator makes no clip.
bool IsWorkspace(const QString& folder);

// The folders the stock files are copied from, in order: the installed data
// folder that belongs to a program in programFolder (share/daselvideo beside
// its bin folder), then programFolder itself (a build's workspace).
QStringList StockSources(const QString& programFolder);

// The place to work in, its folder named absolutely: startFolder when it is
// a workspace the user can write in; otherwise perUserFolder (with the
// reason in notice when startFolder was a workspace), made when missing, given each stock
// file it lacks from the first of sources that has it. Files already there
// are kept. Nothing when the per-user folder cannot be made.
std::optional<WorkPlace> PrepareWorkFolder(const QString& startFolder, const QString& perUserFolder,
                                           const QStringList& sources);
