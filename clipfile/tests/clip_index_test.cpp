// The index of a clip's frames, read through the chunk layer from a file
// that may be anything.
#include "clipfile/clip_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "clipfile/byte_order.h"
#include "clipfile/tests/riff_bytes.h"

namespace {

using rifftest::Bytes;
using rifftest::Chunk;
using rifftest::Concat;
using rifftest::Form;
using rifftest::Header;
using rifftest::TempFileWith;

// A stream header of type, with scale and rate (the fields the reader
// takes), the rest zero.
Bytes StreamHeader(std::string_view type, std::uint32_t scale, std::uint32_t rate) {
  // The body is 56 bytes, with the type's letters at offset 0, the scale at 20 and the rate at 24.
  // The copy has no bound of its own, so type must fit in the body; the callers pass four letters.
  Bytes b(56, 0);
  std::copy(type.begin(), type.end(), b.begin());
  PutLe32(&b[20], scale);
  PutLe32(&b[24], rate);
  return b;
}

// A picture format: 40-byte header, then entries of the palette (each
// entry's blue byte is its index, red 0x80).
Bytes PictureFormat(std::int32_t width, std::int32_t height, std::uint16_t depth,
                    std::uint32_t clrUsed, std::size_t entries) {
  // The entries written and the count announced in clrUsed are separate arguments, so a test can
  // make the header and the chunk's length disagree. With no entries the body is still 40 bytes,
  // enough for every field set below.
  Bytes b(40 + 4 * entries, 0);
  PutLe32(&b[0], 40);
  PutLe32(&b[4], static_cast<std::uint32_t>(width));
  PutLe32(&b[8], static_cast<std::uint32_t>(height));
  PutLe16(&b[12], 1);
  PutLe16(&b[14], depth);
  PutLe32(&b[32], clrUsed);
  for (std::size_t i = 0; i < entries; ++i) {
    // An entry is stored blue, green, red, spare. Entry 2 becomes the bytes 02 00 80 00, which the
    // tests expect back as 0x800002.
    b[40 + 4 * i] = static_cast<std::uint8_t>(i);
    b[40 + 4 * i + 2] = 0x80;
  }
  return b;
}

// The parts of a small clip whose picture stream is stream 1 (after a sound
// stream), so its frames are "01db"; the tests spoil one part at a time.
struct ClipParts {
  // Its place in the header list makes this stream 0 and pushes the picture stream to number 1.
  Bytes sound = Form("LIST", "strl", {Chunk("strh", StreamHeader("auds", 2, 44100))});
  Bytes picture = Form(
      "LIST", "strl",
      {Chunk("strh", StreamHeader("vids", 100, 500)), Chunk("strf", PictureFormat(4, 2, 8, 3, 3))});
  // A picture of 4 x 2 at 8 bits fills 8 bytes. The fills 7 and 9 tell the two real frames apart,
  // with a sound chunk and an empty frame between them.
  Bytes frames = Concat({Chunk("01db", Bytes(8, 7)), Chunk("00wb", Bytes(4, 1)), Chunk("01db", {}),
                         Chunk("01db", Bytes(8, 9))});
  Bytes tail;  // after the form

  // The file is put together anew from the parts on each call, so a test may change a part and
  // call again. The form's sizes then fit the changed parts, while tail stays outside the form.
  Bytes File() const {
    return Concat({Form("RIFF", "AVI ",
                        {Form("LIST", "hdrl", {Chunk("avih", Bytes(56, 0)), sound, picture}),
                         Chunk("JUNK", Bytes(6, 0)), Form("LIST", "movi", {frames})}),
                   tail});
  }
};

// The clip with its picture stream's format replaced by strf.
Bytes WithFormat(const Bytes& strf) {
  // The sound stream and the frames stay as they are, so the picture stream is still number 1 and
  // the format alone decides the outcome.
  ClipParts parts;
  parts.picture =
      Form("LIST", "strl", {Chunk("strh", StreamHeader("vids", 1, 5)), Chunk("strf", strf)});
  return parts.File();
}

// The file object ends with this call, so the tests check the offsets in the index against the
// bytes they built.
std::optional<ClipIndex> Index(const Bytes& bytes) {
  rifftest::File file = TempFileWith(bytes);
  return ReadClipIndex(file.get());
}

TEST(ClipIndexTest, FindsThePictureStreamItsPaletteAndItsNonEmptyFrames) {
  const ClipParts parts;
  const Bytes file = parts.File();
  const std::optional<ClipIndex> clip = Index(file);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->width, 4);
  EXPECT_EQ(clip->height, 2);
  EXPECT_EQ(clip->scale, 100u);
  EXPECT_EQ(clip->rate, 500u);
  EXPECT_EQ(clip->palette[0], 0x800000u);
  EXPECT_EQ(clip->palette[2], 0x800002u);
  EXPECT_EQ(clip->palette[3], 0u) << "past biClrUsed: black";
  ASSERT_EQ(clip->frames.size(), 2u) << "the empty frame and the sound chunk are not frames";
  // An offset points at a chunk's data. The 8 bytes before it are the chunk's header, four of id
  // and four of size, so the id starts at offset - 8.
  for (const ClipIndex::Place& place : clip->frames) {
    ASSERT_EQ(place.size, 8u);
    EXPECT_EQ(std::string(file.begin() + static_cast<std::ptrdiff_t>(place.offset) - 8,
                          file.begin() + static_cast<std::ptrdiff_t>(place.offset) - 4),
              "01db");
  }
  // The fill 9 belongs to the last picture chunk, which shows that the frames keep file order.
  EXPECT_EQ(file[clip->frames[1].offset], 9);
}

// A sound format: tag, channels, rate, bits; block align from these.
Bytes SoundFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                  std::uint16_t bits) {
  Bytes b(16, 0);
  PutLe16(&b[0], tag);
  PutLe16(&b[2], channels);
  PutLe32(&b[4], rate);
  // Bytes per second: 22050 * 1 * 16 / 8 = 44100 for the mono 16-bit format below, whose block
  // align is 2.
  PutLe32(&b[8], rate * channels * bits / 8);
  PutLe16(&b[12], static_cast<std::uint16_t>(channels * bits / 8));
  PutLe16(&b[14], bits);
  return b;
}

TEST(ClipIndexTest, IndexesAPcmSoundStreamInTheSameWalkAndPassesOverAnyOther) {
  ClipParts parts;
  // The sound chunks hold 4, 0 and 6 bytes around a single frame, so a correct index lists two of
  // them.
  parts.frames = Concat({Chunk("00wb", Bytes(4, 1)), Chunk("01db", Bytes(8, 7)), Chunk("00wb", {}),
                         Chunk("00wb", Bytes(6, 2))});
  parts.sound = Form(
      "LIST", "strl",
      {Chunk("strh", StreamHeader("auds", 1, 22050)), Chunk("strf", SoundFormat(1, 1, 22050, 16))});
  const Bytes file = parts.File();
  const std::optional<ClipIndex> clip = Index(file);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->frames.size(), 1u);
  ASSERT_TRUE(clip->sound);
  EXPECT_EQ(clip->sound->channels, 1);
  EXPECT_EQ(clip->sound->sampleRate, 22050);
  EXPECT_EQ(clip->sound->bitsPerSample, 16);
  ASSERT_EQ(clip->sound->chunks.size(), 2u) << "the empty chunk is passed over";
  EXPECT_EQ(clip->sound->chunks[0].size, 4u);
  // The fill 2 marks the 6-byte chunk, so the second place is not that of the empty one.
  EXPECT_EQ(file[clip->sound->chunks[1].offset], 2);

  // Sound that is not 8- or 16-bit PCM: the pictures without it.
  for (const Bytes& format : {SoundFormat(0x55, 1, 22050, 16), SoundFormat(1, 1, 22050, 24)}) {
    // Each format differs from the accepted one in a single point, first the tag, then the bits
    // per sample.
    parts.sound = Form("LIST", "strl",
                       {Chunk("strh", StreamHeader("auds", 1, 22050)), Chunk("strf", format)});
    const std::optional<ClipIndex> without = Index(parts.File());
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->sound);
    EXPECT_EQ(without->frames.size(), 1u);
  }
}

TEST(ClipIndexTest, APaletteCutShortByItsChunkIsBlackBeyondIt) {
  ClipParts parts;
  // A clrUsed of 0 at 8 bits stands for all 256 entries, but the chunk ends after two (40 + 8
  // bytes).
  parts.picture = Form(
      "LIST", "strl",
      {Chunk("strh", StreamHeader("vids", 1, 5)), Chunk("strf", PictureFormat(4, 2, 8, 0, 2))});
  const std::optional<ClipIndex> clip = Index(parts.File());
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->palette[1], 0x800001u);
  EXPECT_EQ(clip->palette[2], 0u);
}

TEST(ClipIndexTest, AFormLongerThanTheFileIsReadAsFarAsItGoes) {
  Bytes file = ClipParts().File();
  // Bytes 4 to 7 hold the form's size, low byte first, here 0x7FFFFFF0. Both frames must still be
  // found.
  file[4] = 0xF0, file[5] = 0xFF, file[6] = 0xFF, file[7] = 0x7F;
  const std::optional<ClipIndex> clip = Index(file);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->frames.size(), 2u);
}

TEST(ClipIndexTest, RefusesWhatIsNotSuchAClip) {
  struct Case {
    const char* name;
    std::function<Bytes()> file;
  };
  const Case cases[] = {
      {"empty", [] { return Bytes(); }},
      {"a wave file", [] { return Form("RIFF", "WAVE", {Chunk("data", Bytes(4, 0))}); }},
      {"the form after another chunk",
       [] {
         // The clip itself is whole; it is refused because the form does not start the file.
         return Concat({Chunk("JUNK", Bytes(4, 0)), ClipParts().File()});
       }},
      {"no picture stream",
       [] {
         ClipParts parts;
         // Without this list only the sound stream is left, though the "01db" chunks are still in
         // the file.
         parts.picture = {};
         return parts.File();
       }},
      {"24-bit pictures", [] { return WithFormat(PictureFormat(4, 2, 24, 0, 0)); }},
      {"pictures wider than the reader takes",
       [] { return WithFormat(PictureFormat(9000, 2, 8, 0, 0)); }},
      {"a format chunk shorter than its header", [] { return WithFormat(Bytes(20, 0)); }},
      {"no frames",
       [] {
         ClipParts parts;
         // The only picture chunk is empty, and empty chunks do not count as frames.
         parts.frames = Chunk("01db", {});
         return parts.File();
       }},
      {"a frame whose size runs past its list",
       [] {
         ClipParts parts;
         // One good frame comes first, yet the whole clip is refused, unlike a form that claims
         // too much.
         parts.frames = Concat({Chunk("01db", Bytes(8, 7)), Header("01db", 0x7FFFFFF0)});
         // These bytes follow the form, so the file goes on after the list that the bad frame
         // overruns.
         parts.tail = Bytes(64, 0);
         return parts.File();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Index(c.file()));
  }
}

}  // namespace
