/*
 * Gives tests a temporary folder, a temporary change of working directory, and whole-file reads
 * and writes. Both classes act in the constructor, which throws on failure, and undo it in the
 * destructor, which collects error codes instead. Declare a WorkingDir after the ScratchDir it
 * enters, so that reverse destruction leaves the folder before removing it.
 */
#include "test_support/scratch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "dasel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in pattern in place, so only now does it hold the real name.
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Deleting an entry needs write access to its folder, not to the entry. A folder is opened up
    // here before increment descends into it.
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

WorkingDir::WorkingDir(const fs::path& dir) : saved_(fs::current_path()) {
  // If this throws, no destructor runs and none is needed: the directory has not changed.
  fs::current_path(dir);
}

WorkingDir::~WorkingDir() {
  std::error_code ec;
  fs::current_path(saved_, ec);
  // Never left standing in the folder, which its owner may remove next: the
  // next test would have no current folder at all.
  if (ec) {
    std::fprintf(stderr, "cannot return to %s: %s\n", saved_.c_str(), ec.message().c_str());
    fs::current_path(fs::path("/"), ec);
  }
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace testsupport
