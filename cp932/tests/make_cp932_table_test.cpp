// The table generator: it reproduces the compiled table from CP932.TXT and
// refuses malformed input without writing anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

struct RunResult {
  int exitCode = -1;
  std::string errors;  // what the tool printed on standard error
};

class SjisTableGenerator : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cp932gen.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs make_cp932_table with the given arguments, standard error to a file.
  RunResult Run(const std::vector<std::string>& args) {
    const fs::path errorsPath = dir_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> argStrings = {MAKE_CP932_TABLE_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, MAKE_CP932_TABLE_PATH, &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.errors = ReadFile(errorsPath);
    return result;
  }

  fs::path dir_;
};

TEST_F(SjisTableGenerator, RegeneratesTheCompiledTable) {
  const fs::path out = dir_ / "table.cpp";
  const RunResult run = Run({CP932_TXT, out.string()});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::string generated = ReadFile(out);
  EXPECT_EQ(generated, ReadFile(SJIS_TABLE_CPP));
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
    const fs::path in = dir_ / "in.txt";
    const fs::path out = dir_ / "out.cpp";
    fs::remove(out);
    WriteFile(in, "# test table\n0x41\t0x0041\t#A\n" + c.line + "\n0x8141\t0x3001\n");
    const RunResult run = Run({in.string(), out.string()});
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
  const fs::path out = dir_ / "out.cpp";
  const fs::path commentsOnly = dir_ / "comments.txt";
  WriteFile(commentsOnly, "# nothing but comments\n\n");

  RunResult run = Run({commentsOnly.string(), out.string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("no mapping lines"), std::string::npos) << run.errors;

  run = Run({(dir_ / "missing.txt").string(), out.string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("cannot open"), std::string::npos) << run.errors;

  run = Run({CP932_TXT, (dir_ / "no-such-dir" / "out.cpp").string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("cannot write"), std::string::npos) << run.errors;

  run = Run({CP932_TXT});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("usage"), std::string::npos) << run.errors;

  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
