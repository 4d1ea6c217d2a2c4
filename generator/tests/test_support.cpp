#include "test_support.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "dasel-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

WorkingDir::WorkingDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
WorkingDir::~WorkingDir() {
  std::error_code ec;
  fs::current_path(saved_, ec);
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void CopyWorkspace(const fs::path& dir) {
  for (const char* name : {"msmincho.ttc", "dasel.bmp", "dasel.wav", "face.bmp"}) {
    fs::copy_file(fs::path(DASEL_WORKSPACE_DIR) / name, dir / name,
                  fs::copy_options::overwrite_existing);
  }
}

}  // namespace testsupport
