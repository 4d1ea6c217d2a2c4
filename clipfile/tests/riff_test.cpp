/*
 * Tests writing and searching RIFF chunks on temporary streams. On the writing side CreateChunk
 * puts down a header and marks the record dirty, the test writes the payload straight to the
 * stream, and AscendChunk goes back to fill in the size; the result is compared byte for byte with
 * a file assembled by the riff_bytes helpers. On the searching side DescendChunk starts at the
 * stream's position and fills in size and dataOffset, and AscendChunk then uses those two to step
 * past the chunk. The stream position is shared by all these calls, so their order matters and
 * many tests check where it ends up.
 */
#include "clipfile/riff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "clipfile/tests/riff_bytes.h"
#include "test_support/scratch.h"

namespace {

using rifftest::AllBytes;
using rifftest::Bytes;
using rifftest::Chunk;
using rifftest::Concat;
using rifftest::File;
using rifftest::Form;
using rifftest::Header;
using rifftest::TempFileWith;

// The array type admits only literals of exactly four characters plus the terminator, so "fmt"
// without its trailing space does not compile.
constexpr std::uint32_t Code(const char (&s)[5]) {
  // The casts keep a char above 0x7F from being sign-extended where char is signed.
  return MakeFourCC(static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]),
                    static_cast<std::uint8_t>(s[2]), static_cast<std::uint8_t>(s[3]));
}

// ---- Writing chunks -------------------------------------------------------

TEST(ChunkWriteTest, FourCCPutsTheFirstCharacterHighestAndIsWrittenInReadingOrder) {
  static_assert(MakeFourCC('A', 'V', 'I', ' ') == 0x41564920);
  static_assert(MakeFourCC('R', 'I', 'F', 'F') == 0x52494646);
  static_assert(MakeFourCC(1, 0, 0, 0) == 0x01000000);

  File file = TempFileWith({});
  ChunkInfo form;
  form.listType = MakeFourCC('A', 'V', 'I', ' ');
  // The record's id stays unset: with CreateRiff the header says "RIFF" anyway, and only listType
  // comes from the caller.
  ASSERT_EQ(CreateChunk(file.get(), form, CreateRiff), 0);
  ASSERT_EQ(AscendChunk(file.get(), form), 0);
  EXPECT_EQ(AllBytes(file.get()), Form("RIFF", "AVI ", {}));
}

struct EmptyChunkCase {
  const char* name;
  std::uint32_t mode;
  Bytes expected;
};

// The size field can be filled in only by AscendChunk, as nothing is known of the payload when the
// header is written. A plain chunk ends up as 8 bytes with size 0, a form or list as 12 bytes with
// size 4 for its type.
TEST(ChunkWriteTest, EmptyChunksGetTheirSizesPatched) {
  const EmptyChunkCase cases[] = {
      {"plain chunk has size 0", 0, Header("abcd", 0)},
      {"RIFF form counts its type", CreateRiff, Form("RIFF", "wxyz", {})},
      {"LIST counts its type", CreateList, Form("LIST", "wxyz", {})},
      {"any other non-zero mode is a LIST", 0x01, Form("LIST", "wxyz", {})},
  };
  for (const EmptyChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    File file = TempFileWith({});
    ChunkInfo chunk;
    chunk.id = Code("abcd");
    chunk.listType = Code("wxyz");
    ASSERT_EQ(CreateChunk(file.get(), chunk, c.mode), 0);
    // This mark is what tells AscendChunk to patch the size instead of seeking past the chunk.
    EXPECT_EQ(chunk.flags, ChunkDirty);
    // After a plain header, or at the type of a RIFF or LIST.
    EXPECT_EQ(chunk.dataOffset, 8);
    EXPECT_EQ(chunk.id, Code("abcd"));  // never touched, even for a list
    ASSERT_EQ(AscendChunk(file.get(), chunk), 0);
    EXPECT_EQ(chunk.flags, ChunkDirty);  // stays set once closed
    EXPECT_EQ(chunk.size, 0u);           // sizes go to the file, not the record
    EXPECT_EQ(AllBytes(file.get()), c.expected);
    // Patching moves the stream back to the size field, so it has to return to the end, or the
    // next chunk would overwrite this one.
    EXPECT_EQ(std::ftell(file.get()), static_cast<long>(c.expected.size()));
  }
}

// Inner chunks are closed before the ones around them. Here "odd " takes 8 + 3 = 11 bytes, the
// LIST has size 4 + 11 = 15, "last" takes 8 + 2 = 10, and the form has size 4 + 23 + 10 = 37,
// which makes a file of 45 bytes.
TEST(ChunkWriteTest, NestedChunksCountEverythingInsideAndLeaveTheStreamAtTheEnd) {
  File file = TempFileWith({});
  ChunkInfo form;
  form.listType = Code("TEST");
  ChunkInfo list;
  list.listType = Code("lst ");
  ChunkInfo odd;
  odd.id = Code("odd ");
  ChunkInfo last;
  last.id = Code("last");

  ASSERT_EQ(CreateChunk(file.get(), form, CreateRiff), 0);
  ASSERT_EQ(CreateChunk(file.get(), list, CreateList), 0);
  ASSERT_EQ(CreateChunk(file.get(), odd, 0), 0);
  // The record is not told of these bytes; AscendChunk has to work out the length from the
  // stream's position.
  std::fwrite("xyz", 1, 3, file.get());
  ASSERT_EQ(AscendChunk(file.get(), odd), 0);
  ASSERT_EQ(AscendChunk(file.get(), list), 0);
  ASSERT_EQ(CreateChunk(file.get(), last, 0), 0);
  std::fwrite("12", 1, 2, file.get());
  ASSERT_EQ(AscendChunk(file.get(), last), 0);
  ASSERT_EQ(AscendChunk(file.get(), form), 0);

  // An odd chunk gets no pad byte.
  const Bytes expected =
      Form("RIFF", "TEST",
           {Form("LIST", "lst ", {Chunk("odd ", {'x', 'y', 'z'})}), Chunk("last", {'1', '2'})});
  EXPECT_EQ(AllBytes(file.get()), expected);
  EXPECT_EQ(std::ftell(file.get()), static_cast<long>(expected.size()));
}

// The flags must equal ChunkDirty; a further bit beside it already makes the record one that was
// read. Such a record sends the stream to dataOffset + size, here 10 + 7 = 17, and no byte of the
// file changes.
TEST(ChunkWriteTest, AscendOnARecordThatIsNotExactlyDirtyOnlySeeks) {
  const Bytes original = rifftest::Pattern(40);
  for (std::uint32_t flags : {0u, ChunkDirty | 1u, 0x20u}) {
    SCOPED_TRACE(flags);
    File file = TempFileWith(original);
    ChunkInfo chunk;
    chunk.dataOffset = 10;
    chunk.size = 7;
    chunk.flags = flags;
    EXPECT_EQ(AscendChunk(file.get(), chunk), 0);
    EXPECT_EQ(std::ftell(file.get()), 17);
    EXPECT_EQ(AllBytes(file.get()), original);
  }
}

TEST(ChunkWriteTest, WriteFailuresAreReported) {
  testsupport::ScratchDir dir;
  testsupport::WriteFile(dir / "ro", Bytes(16, 0));
  // The "rb" mode makes writes fail whatever the file's permissions are, even for root.
  File readOnly(std::fopen((dir / "ro").c_str(), "rb"));
  ASSERT_TRUE(readOnly);
  for (std::uint32_t mode : {0u, CreateRiff, CreateList}) {
    ChunkInfo chunk;
    EXPECT_EQ(CreateChunk(readOnly.get(), chunk, mode), 1) << mode;
    EXPECT_EQ(chunk.flags, ChunkDirty) << "set before anything is written";
  }
  // Filled in by hand, because CreateChunk cannot succeed on this stream. With the position at 12
  // and the data at 8 there is a size to patch.
  ChunkInfo started;
  started.flags = ChunkDirty;
  started.dataOffset = 8;
  std::fseek(readOnly.get(), 12, SEEK_SET);
  EXPECT_EQ(AscendChunk(readOnly.get(), started), 1);

  // A full device takes the bytes into the stream's buffer, but patching the
  // size has to push them out and fails.
  File full(std::fopen("/dev/full", "wb"));
  ASSERT_TRUE(full);
  ChunkInfo chunk;
  chunk.id = Code("abcd");
  ASSERT_EQ(CreateChunk(full.get(), chunk, 0), 0);
  EXPECT_EQ(AscendChunk(full.get(), chunk), 1);
}

// ---- Searching chunks -----------------------------------------------------

// "RIFF" size "WAVE", a 16-byte "fmt " chunk, then "data" with 8 bytes.
Bytes CanonicalWave() {
  // The form's size is 4 + 24 + 16 = 44 and the file has 52 bytes: the "fmt " header is at 12 and
  // its payload at 20, the "data" header at 36 and its payload at 44.
  return Form("RIFF", "WAVE",
              {Chunk("fmt ", rifftest::Pattern(16, 1)), Chunk("data", rifftest::Pattern(8, 2))});
}

// The LIST starts at 36 with size 4 + 10 = 14 and ends at 58, which moves the "data" payload to 66
// and makes the form's size 66.
Bytes WaveWithListBeforeData() {
  return Form(
      "RIFF", "WAVE",
      {Chunk("fmt ", rifftest::Pattern(16, 1)), Form("LIST", "INFO", {Chunk("INAM", {'a', 'b'})}),
       Chunk("data", rifftest::Pattern(8, 2))});
}

// An empty LIST "INFO" followed by an empty RIFF "INFO".
Bytes ListThenRiffOfOneType() {
  return Concat({Form("LIST", "INFO", {}), Form("RIFF", "INFO", {})});
}

// A parent of 4 + 10 + 12 = 26 bytes filled exactly by two chunks, followed
// by a "data" chunk outside it.
Bytes FilledParent() {
  return Concat({Form("LIST", "full", {Chunk("aaaa", {1, 2}), Chunk("bbbb", {3, 4, 5, 6})}),
                 Chunk("data", {7, 8})});
}

// Adding this size to an offset in 32 bits would wrap: 8 + 0xFFFFFFFF gives 7, back inside the
// header. The "data" chunk right behind it must not be found, since it lies within the range
// "junk" claims.
Bytes HugeSizeBeforeData() {
  return Concat({Header("junk", 0xFFFFFFFFu), Chunk("data", {1, 2})});
}

struct DescendCase {
  const char* name;
  Bytes file;
  long start;                           // stream position before the search
  std::optional<std::uint32_t> parent;  // the parent's size, or a search of the whole stream
  std::uint32_t mode;
  std::uint32_t code;  // id for FindChunk, list type otherwise
  // 0 when a chunk was found, 1 when the search ended without one.
  int result;
  std::uint32_t size;  // expected when found
  std::int32_t dataOffset;
  long end;  // stream position afterwards; -1: not checked
};

TEST(DescendChunkTest, FindsOrEndsAsExpected) {
  // After a match the stream is at the payload of a plain chunk, so end equals dataOffset, but
  // past the type of a form or list, so end is dataOffset + 4. In the case with odd sizes the
  // first chunk takes 8 + 3 = 11 bytes, which puts the "data" payload at 11 + 8 = 19.
  const DescendCase cases[] = {
      {"WAVE form, no parent", CanonicalWave(), 0, std::nullopt, FindRiff, Code("WAVE"), 0, 44, 8,
       12},
      {"data inside the form", CanonicalWave(), 12, 44, FindChunk, Code("data"), 0, 8, 44, 44},
      {"LIST between fmt and data is skipped", WaveWithListBeforeData(), 12, 66, FindChunk,
       Code("data"), 0, 8, 66, 66},
      {"mode 0 takes the next chunk, whatever its code", CanonicalWave(), 12, 44, 0, Code("data"),
       0, 16, 20, 20},
      {"FindList does not match a RIFF form", CanonicalWave(), 0, std::nullopt, FindList,
       Code("WAVE"), 1, 0, 0, 52},
      {"FindList takes the LIST", ListThenRiffOfOneType(), 0, std::nullopt, FindList, Code("INFO"),
       0, 4, 8, 12},
      {"FindRiff passes the LIST of the same type", ListThenRiffOfOneType(), 0, std::nullopt,
       FindRiff, Code("INFO"), 0, 4, 20, 24},
      {"a parent filled exactly ends at its end", FilledParent(), 12, 26, FindChunk, Code("data"),
       1, 0, 0, 34},
      {"odd sizes are skipped without a pad byte",
       Concat({Chunk("odd ", {1, 2, 3}), Chunk("data", {4})}), 0, std::nullopt, FindChunk,
       Code("data"), 0, 1, 19, 19},
      {"a missing chunk ends at the end of the stream", CanonicalWave(), 12, std::nullopt,
       FindChunk, Code("LIST"), 1, 0, 0, 52},
      {"empty stream", {}, 0, std::nullopt, 0, 0, 1, 0, 0, -1},
      {"truncated header", Bytes{'R', 'I', 'F', 'F', 4, 0}, 0, std::nullopt, FindRiff, Code("WAVE"),
       1, 0, 0, -1},
      {"truncated type", Header("RIFF", 4), 0, std::nullopt, FindRiff, Code("WAVE"), 1, 0, 0, -1},
      {"a parent promising more than the file holds", CanonicalWave(), 12, 0xFFFFFFFFu, FindChunk,
       Code("LIST"), 1, 0, 0, -1},
      {"huge size, no parent", HugeSizeBeforeData(), 0, std::nullopt, FindChunk, Code("data"), 1, 0,
       0, -1},
      {"huge size inside a parent", HugeSizeBeforeData(), 0, 0xFFFFFFF0u, FindChunk, Code("data"),
       1, 0, 0, -1},
      {"huge size while looking for a form", HugeSizeBeforeData(), 0, std::nullopt, FindRiff,
       Code("WAVE"), 1, 0, 0, -1},
  };
  for (const DescendCase& c : cases) {
    SCOPED_TRACE(c.name);
    File file = TempFileWith(c.file);
    ASSERT_TRUE(file);
    std::fseek(file.get(), c.start, SEEK_SET);
    ChunkInfo parent;
    // Only the size is given; the parent's dataOffset keeps its initial value.
    if (c.parent) parent.size = *c.parent;
    ChunkInfo chunk;
    if (c.mode == FindChunk || c.mode == 0) {
      chunk.id = c.code;
    } else {
      chunk.listType = c.code;
    }
    // The search reports through size and dataOffset alone. With mode 0 the id therefore still
    // says "data" although the "fmt " chunk was taken.
    const ChunkInfo before = chunk;
    EXPECT_EQ(DescendChunk(file.get(), chunk, c.parent ? &parent : nullptr, c.mode), c.result);
    if (c.result == 0) {
      EXPECT_EQ(chunk.size, c.size);
      EXPECT_EQ(chunk.dataOffset, c.dataOffset);
    }
    EXPECT_EQ(chunk.id, before.id);
    EXPECT_EQ(chunk.listType, before.listType);
    // A found chunk is not dirty, so a later AscendChunk steps over it and does not write to the
    // file.
    EXPECT_EQ(chunk.flags, 0u);
    if (c.end >= 0) {
      EXPECT_EQ(std::ftell(file.get()), c.end);
    }
  }
}

TEST(DescendChunkTest, WalksAWaveFileLikeAReader) {
  // Form, then "fmt ", step past it, then "data" inside the same form.
  File file = TempFileWith(WaveWithListBeforeData());
  ChunkInfo form;
  form.listType = Code("WAVE");
  ASSERT_EQ(DescendChunk(file.get(), form, nullptr, FindRiff), 0);
  ChunkInfo format;
  format.id = Code("fmt ");
  ASSERT_EQ(DescendChunk(file.get(), format, &form, FindChunk), 0);
  EXPECT_EQ(format.dataOffset, 20);
  // From the payload at 20 this moves on by 16 to 36, the header of the LIST; without it the next
  // search would read payload bytes as a header.
  ASSERT_EQ(AscendChunk(file.get(), format), 0);
  EXPECT_EQ(std::ftell(file.get()), 36);
  ChunkInfo info;
  info.listType = Code("INFO");
  ASSERT_EQ(DescendChunk(file.get(), info, &form, FindList), 0);
  EXPECT_EQ(info.dataOffset, 44);
  ChunkInfo name;
  // An empty record is enough with mode 0, which takes "INAM", the first chunk after the list's
  // type.
  ASSERT_EQ(DescendChunk(file.get(), name, &info, 0), 0);
  Bytes two(2);
  ASSERT_EQ(std::fread(two.data(), 1, 2, file.get()), 2u);
  EXPECT_EQ(two, (Bytes{'a', 'b'}));
  // The inner chunk needs no AscendChunk of its own: the target comes from the list's record, 44 +
  // 14 = 58, wherever the stream is now.
  ASSERT_EQ(AscendChunk(file.get(), info), 0);
  EXPECT_EQ(std::ftell(file.get()), 58);
}

}  // namespace
