// The table generator: it reproduces the compiled table from CP932.TXT and
// refuses malformed input without writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/scratch.h"

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ReadText;
using testsupport::WriteText;

namespace {

// Runs the generator as a separate program, as a user would. GoogleTest builds a new fixture
// object for each test, so no test sees the files another one left in its scratch folder.
class SjisTableGenerator : public testing::Test {
 protected:
  // Runs make_cp932_table with the given arguments in the scratch folder.
  ProgramResult Run(const std::vector<std::string>& args) {
    // The program's own path goes first, as argv[0]; the caller's arguments follow in order.
    std::vector<std::string> argv = {MAKE_CP932_TABLE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgram(dir_.path(), argv);
  }

  testsupport::ScratchDir dir_;
};

// The generated text must equal the compiled source character for character, so a change to the
// generator's layout fails here just as a changed mapping does.
TEST_F(SjisTableGenerator, RegeneratesTheCompiledTable) {
  const fs::path out = dir_.path() / "table.cpp";
  const ProgramResult run = Run({CP932_TXT, out.string()});
  // Stops the test on failure, since there may then be no table.cpp to read.
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::string generated = ReadText(out);
  EXPECT_EQ(generated, ReadText(SJIS_TABLE_CPP));
  // Equality alone would also hold for two empty files; these two searches rule that out.
  EXPECT_NE(generated.find("#include \"sjis.h\""), std::string::npos);
  EXPECT_NE(generated.find("const SjisDecodeTableType SjisDecodeTable = {"), std::string::npos);
}

struct InputCase {
  const char* what;
  std::string line;  // put between two good lines, so it is line 3
  bool accepted;
};

TEST_F(SjisTableGenerator, AcceptsOnlyWellFormedLines) {
  const InputCase cases[] = {
      {"tab separated with a name", "0x8140\t0x3000\t#IDEOGRAPHIC SPACE", true},
      {"spaces, no name", "0x8140 0x3000", true},
      {"carriage return at the end", "0x8140\t0x3000\t#IDEOGRAPHIC SPACE\r", true},
      {"comment", "# a comment", true},
      {"blank line", "", true},
      {"undefined single byte", "0x80\t0x0000\t#UNDEFINED", true},
      {"no Unicode column", "0x8140\t#IDEOGRAPHIC SPACE", false},
      {"code alone", "0x8140", false},
      {"no 0x prefix", "8140\t0x3000", false},
      {"three-digit code", "0x814\t0x3000", false},
      {"two-digit Unicode", "0x8140\t0x30", false},
      {"five-digit Unicode", "0x8140\t0x03000", false},
      {"not hex", "0x8140\t0x30G0", false},
      {"text glued to the value", "0x8140\t0x3000x", false},
      {"name without #", "0x8140\t0x3000\tIDEOGRAPHIC SPACE", false},
      {"no separator", "0x81400x3000", false},
      {"leading blank", " 0x8140\t0x3000", false},
      {"two-byte code below 0x8100", "0x4142\t0x3000", false},
      {"trail byte below 0x40", "0x8120\t0x3000", false},
      {"trail byte 0x7F", "0x817F\t0x3000", false},
      {"lead byte 0xFD", "0xFD40\t0x3000", false},
      {"single lead byte with a character", "0x81\t0x3000", false},
      {"surrogate", "0x8140\t0xD800", false},
      {"private use", "0xF040\t0xE000", false},
      {"code listed twice", "0x41\t0x0042", false},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path in = dir_.path() / "in.txt";
    const fs::path out = dir_.path() / "out.cpp";
    // An accepted case leaves out.cpp behind, and the next refused case would then fail its check
    // that no output exists.
    fs::remove(out);
    WriteText(in, "# test table\n0x41\t0x0041\t#A\n" + c.line + "\n0x8141\t0x3001\n");
    const ProgramResult run = Run({in.string(), out.string()});
    if (c.accepted) {
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      EXPECT_TRUE(fs::exists(out));
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.errors.find(in.string() + ":3:"), std::string::npos) << run.errors;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

TEST_F(SjisTableGenerator, FailsWithoutUsableInput) {
  const fs::path out = dir_.path() / "out.cpp";
  const fs::path commentsOnly = dir_.path() / "comments.txt";
  // Each line here is acceptable by itself, so the refusal comes from the file as a whole mapping
  // nothing.
  WriteText(commentsOnly, "# nothing but comments\n\n");

  ProgramResult run = Run({commentsOnly.string(), out.string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("no mapping lines"), std::string::npos) << run.errors;

  run = Run({(dir_.path() / "missing.txt").string(), out.string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("cannot open"), std::string::npos) << run.errors;

  // The input is the good table, so only the missing output folder can make this run fail.
  run = Run({CP932_TXT, (dir_.path() / "no-such-dir" / "out.cpp").string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("cannot write"), std::string::npos) << run.errors;

  // The output path is left out.
  run = Run({CP932_TXT});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("usage"), std::string::npos) << run.errors;

  // Covers the first two runs, the ones that were given this path.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
