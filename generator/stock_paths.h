// Where the generator reads its stock files and its font: the working
// directory first, as always; an installed generator then falls back to its
// data folder and to the Mincho font that fontconfig knows.
#pragma once

#include <string>

#include "clipfile/contract.h"

struct StockPaths {
  std::string font = FontFileName;
  std::string templatePicture = TemplateFileName;
  std::string sound = SoundFileName;
};

// The folder that holds the running program, links resolved; empty when the
// system does not say.
std::string ProgramFolder();

// The installed data folder that belongs to a program in programFolder
// (share/daselvideo beside the bin folder, wherever the tree was installed).
std::string DataFolderOf(const std::string& programFolder);

// Each file that is in the working directory is read there. A generator is
// installed when its data folder exists; only then is a file missing from
// the working directory taken from the data folder (when it is there), and a
// missing font as LocateFont finds it. Otherwise the names stay
// relative, so the run fails on them as it always has.
StockPaths FindStockPaths(const std::string& programFolder);
