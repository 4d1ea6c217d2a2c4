// Where the generator reads its stock files and its font: the working
// directory first, as always; an installed generator then falls back to its
// data folder and to the IPA Mincho font of the system.
#pragma once

#include <string>

inline constexpr char FontFileName[] = "msmincho.ttc";
inline constexpr char TemplateFileName[] = "dasel.bmp";
inline constexpr char SoundFileName[] = "dasel.wav";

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
// missing font from fontconfig's IPA Mincho. Otherwise the names stay
// relative, so the run fails on them as it always has.
StockPaths FindStockPaths(const std::string& programFolder);

// The file of the IPA Mincho face as fontconfig finds it, or empty.
std::string FindMinchoFont();
