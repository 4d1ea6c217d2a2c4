// Reads CP932.TXT for the tests, independently of make_cp932_table.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct PublishedTable {
  // The Unicode value listed for each code (0 where none is listed). Single
  // bytes and two-byte codes do not overlap: two-byte codes start at 0x8100.
  std::array<std::uint16_t, 0x10000> unitOf{};
  std::vector<unsigned> codes;  // every code listed, in file order
};

// Every non-comment line holds "0xCODE 0xUNIT [#name]".
inline PublishedTable ReadPublishedTable(const char* path) {
  PublishedTable table;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string code;
    std::string unit;
    fields >> code >> unit;
    unsigned value = static_cast<unsigned>(std::stoul(code, nullptr, 16));
    table.unitOf.at(value) = static_cast<std::uint16_t>(std::stoul(unit, nullptr, 16));
    table.codes.push_back(value);
  }
  return table;
}
