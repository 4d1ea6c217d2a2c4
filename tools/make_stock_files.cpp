// make_stock_files: draws and writes the stock files that ship beside the
// programs.
//
//   make_stock_files <output-dir> [<icon-dir> [<desktop-icon-dir>]]
//
// writes dasel.bmp (the 640 x 480 8-bit template picture), dasel.wav (the
// six-second jingle) and face.bmp (the 1-bit face mark) into <output-dir>,
// korvatmail.ico (the 32 x 32 16-colour application icon) into <icon-dir>,
// and the same emblem as desktop icons,
// hicolor/<N>x<N>/apps/io.github.daselvideo.korvatmail.png for N = 16, 32,
// 48, 64, 128 and 256, under <desktop-icon-dir>. A folder left out is the one
// before it. To regenerate the checked-in copies, from the repository root
// after building the tool:
//
//   build/release/tools/make_stock_files data frontend/resources packaging/icons
//
// Each product is drawn in its own file under stock/; the output is the same
// bytes on every run and every machine (see stock/stock_common.h).

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "clipfile/contract.h"
#include "stock/stock_common.h"

namespace {

constexpr int kDesktopIconSizes[] = {16, 32, 48, 64, 128, 256};

// Writes the desktop icons under dir, which must exist; makes the folders
// below it.
bool WriteDesktopIcons(const std::filesystem::path& dir) {
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "make_stock_files: no folder %s\n", dir.c_str());
    return false;
  }
  bool ok = true;
  for (int size : kDesktopIconSizes) {
    const std::string side = std::to_string(size);
    const std::filesystem::path folder = dir / "hicolor" / (side + "x" + side) / "apps";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ok = stock::WriteFile(folder / "io.github.daselvideo.korvatmail.png",
                          stock::MakeDesktopIcon(size)) &&
         ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr,
                 "usage: make_stock_files <output-dir> [<icon-dir> [<desktop-icon-dir>]]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::filesystem::path iconDir = argc >= 3 ? argv[2] : argv[1];
  const std::filesystem::path desktopIconDir = argc >= 4 ? argv[3] : iconDir;
  bool ok = stock::WriteFile(dir / TemplateFileName, stock::MakeTemplate());
  ok = stock::WriteFile(dir / SoundFileName, stock::MakeJingle()) && ok;
  ok = stock::WriteFile(dir / StockFaceFileName, stock::MakeFace()) && ok;
  ok = stock::WriteFile(iconDir / "korvatmail.ico", stock::MakeIcon()) && ok;
  ok = WriteDesktopIcons(desktopIconDir) && ok;
  return ok ? 0 : 1;
}
