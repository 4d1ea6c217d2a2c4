/*
 * Runs WriteClip on made-up materials and checks the bytes that come out, both against the table
 * in cliplayout and against numbers written out by hand. The AviWriterTest cases share one clip,
 * written to a temporary file before the first of them runs, and only read it. Another test writes
 * to a stream that records its writes, so the order in which the bytes arrive is checked as well
 * as the result. The failure tests hand over streams that refuse writes and materials that are
 * absent or short, and expect 1 where success gives 0.
 */
#include "avi_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "clip_layout.h"
#include "clipfile/byte_order.h"
#include "clipfile/riff.h"
#include "clipfile/tests/riff_bytes.h"
#include "workspace.h"

namespace {

using rifftest::AllBytes;
using rifftest::Bytes;
using rifftest::File;
using rifftest::Pattern;
using rifftest::TempFileWith;

using cliplayout::ClipBytes;
using cliplayout::IndexData;
using cliplayout::MoviCode;

// A picture whose header, palette and rows are all distinguishable, a
// lead-in frame unlike the picture's rows, and a sound track whose every
// frame's share differs: the writer must copy each from where it lies.
ClipMaterials FixtureMaterials() {
  ClipMaterials m;
  DibImage picture;
  // 1078 is 54 header bytes plus 256 palette entries of 4 bytes. The header stays 0xEE throughout,
  // so the format values expected in the clip cannot have been copied from it.
  picture.bytes.assign(1078, 0xEE);
  // Neighbouring bytes differ by 7 (byte 54 is 378 - 256 = 122, byte 55 is 129), so a palette
  // copied from one byte too early or too late does not match.
  for (std::size_t i = 54; i < 1078; ++i) picture.bytes[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes rows = Pattern(307200, 17);
  picture.bytes.insert(picture.bytes.end(), rows.begin(), rows.end());
  m.picture = std::move(picture);
  m.leadInFrame = Pattern(307200, 99);
  // 40 frames of 8820 bytes each, which is eight seconds at 44100 bytes a second.
  m.soundTrack = Pattern(352800, 50);
  return m;
}

// The length is given, so a zero byte does not end the string early. Nothing checks that four
// bytes are there: callers make sure of the clip's size first.
std::string CodeAt(const Bytes& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The clip is written once for the whole suite because it is large: its data chunks alone take 40
// * (8828 + 307208) = 12641440 bytes.
class AviWriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    materials_ = new ClipMaterials(FixtureMaterials());
    // Both objects exist before anything can fail. When there is no temporary file the tests then
    // find an empty clip and stop at their size check instead of following a null pointer.
    clip_ = new Bytes;
    File file(std::tmpfile());
    if (!file) return;
    result_ = WriteClip(file.get(), ClipSettings{}, *materials_);
    // Noted before AllBytes goes over the file, so it is the place where WriteClip left the
    // stream.
    endPosition_ = std::ftell(file.get());
    *clip_ = AllBytes(file.get());
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete materials_;
    clip_ = nullptr;
    materials_ = nullptr;
  }

  // Static, since gtest makes a new fixture object for each test. The two pointers own their
  // objects from SetUpTestSuite until TearDownTestSuite.
  static ClipMaterials* materials_;
  static Bytes* clip_;
  static int result_;
  static long endPosition_;
};

ClipMaterials* AviWriterTest::materials_ = nullptr;
Bytes* AviWriterTest::clip_ = nullptr;
// Neither 0 nor 1, so a clip that was never written does not pass for a result of WriteClip.
int AviWriterTest::result_ = -1;
long AviWriterTest::endPosition_ = 0;

TEST_F(AviWriterTest, ChunksLieWhereTheLayoutPutsThem) {
  const Bytes& clip = *clip_;
  ASSERT_EQ(result_, 0);
  // The reads below use fixed offsets without a range check, so a clip of another size has to end
  // the test here.
  ASSERT_EQ(clip.size(), ClipBytes);
  // Although sizes are patched further back, the stream must be left at the clip's end.
  EXPECT_EQ(endPosition_, static_cast<long>(ClipBytes));

  // A chunk is a four-byte code, a four-byte little-endian size and then its data. Rows with a
  // type are those whose data opens with a further code, at offset + 8.
  for (const cliplayout::ChunkAt& row : cliplayout::Chunks) {
    SCOPED_TRACE(row.offset);
    EXPECT_EQ(CodeAt(clip, row.offset), row.code);
    EXPECT_EQ(GetLe32(clip.data() + row.offset + 4), row.size);
    if (row.type != nullptr) {
      EXPECT_EQ(CodeAt(clip, row.offset + 8), row.type);
    }
  }
  EXPECT_EQ(Slice(clip, cliplayout::JunkData, 2738), Bytes(2738, 0)) << "JUNK holds zero bytes";
}

TEST_F(AviWriterTest, HeadersCarryTheClipsFormat) {
  const Bytes& clip = *clip_;
  ASSERT_EQ(clip.size(), ClipBytes);
  struct Field {
    const char* name;
    std::size_t offset;
    int width;  // 2 or 4 bytes
    std::uint32_t value;
  };
  // Offsets count from the start of the file. The values have to agree with each other: 200000
  // microseconds a frame is 5 frames a second, as is 500 / 100; 44100 / 2 is 22050 samples a
  // second; and 40 frames last 8 seconds, or 176400 samples.
  const Field fields[] = {
      // avih data at 32
      {"dwMicroSecPerFrame", 32, 4, 200000},
      {"dwMaxBytesPerSec", 36, 4, 0},
      {"dwPaddingGranularity", 40, 4, 0},
      {"dwFlags (has index)", 44, 4, 0x10},
      {"dwTotalFrames", 48, 4, 40},
      {"dwInitialFrames", 52, 4, 0},
      {"dwStreams", 56, 4, 2},
      {"dwSuggestedBufferSize", 60, 4, 0},
      {"dwWidth", 64, 4, 640},
      {"dwHeight", 68, 4, 480},
      // picture strh data at 108
      {"vids dwFlags", 116, 4, 0},
      {"vids wPriority", 120, 2, 0},
      {"vids wLanguage", 122, 2, 0},
      {"vids dwInitialFrames", 124, 4, 0},
      {"vids dwScale", 128, 4, 100},
      {"vids dwRate", 132, 4, 500},
      {"vids dwStart", 136, 4, 0},
      {"vids dwLength", 140, 4, 40},
      {"vids dwSuggestedBufferSize", 144, 4, 307200},
      {"vids dwQuality", 148, 4, 0},
      {"vids dwSampleSize", 152, 4, 0},
      // BITMAPINFOHEADER at 172
      {"biSize", 172, 4, 40},
      {"biWidth", 176, 4, 640},
      {"biHeight", 180, 4, 480},
      {"biPlanes", 184, 2, 1},
      {"biBitCount", 186, 2, 8},
      {"biCompression", 188, 4, 0},
      {"biSizeImage", 192, 4, 307200},
      {"biXPelsPerMeter", 196, 4, 0},
      {"biYPelsPerMeter", 200, 4, 0},
      {"biClrUsed", 204, 4, 256},
      {"biClrImportant", 208, 4, 0},
      // sound strh data at 1256
      {"auds dwFlags", 1264, 4, 0},
      {"auds dwInitialFrames", 1272, 4, 0},
      {"auds dwScale", 1276, 4, 2},
      {"auds dwRate", 1280, 4, 44100},
      {"auds dwStart", 1284, 4, 0},
      {"auds dwLength", 1288, 4, 176400},
      {"auds dwSuggestedBufferSize", 1292, 4, 8820},
      {"auds dwQuality", 1296, 4, 0},
      {"auds dwSampleSize", 1300, 4, 2},
      // WAVEFORMATEX at 1320
      {"wFormatTag", 1320, 2, 1},
      {"nChannels", 1322, 2, 1},
      {"nSamplesPerSec", 1324, 4, 22050},
      {"nAvgBytesPerSec", 1328, 4, 44100},
      {"nBlockAlign", 1332, 2, 2},
      {"wBitsPerSample", 1334, 2, 16},
      {"cbSize", 1336, 2, 0},
  };
  for (const Field& f : fields) {
    // The width matters where two-byte fields adjoin: four bytes read at 184 would take in
    // biBitCount too and give 1 + 8 * 65536 instead of 1.
    const std::uint8_t* p = clip.data() + f.offset;
    EXPECT_EQ(f.width == 2 ? GetLe16(p) : GetLe32(p), f.value) << f.name;
  }
  EXPECT_EQ(Slice(clip, 72, 16), Bytes(16, 0)) << "avih dwReserved";
  EXPECT_EQ(CodeAt(clip, 108), "vids");
  EXPECT_EQ(CodeAt(clip, 112), "DIB ");
  EXPECT_EQ(Slice(clip, 156, 8), Bytes(8, 0)) << "vids rcFrame";
  EXPECT_EQ(CodeAt(clip, 1256), "auds");
  EXPECT_EQ(Slice(clip, 1260, 4), (Bytes{1, 0, 0, 0})) << "auds handler";
  EXPECT_EQ(Slice(clip, 1304, 8), Bytes(8, 0)) << "auds rcFrame";

  const Bytes& picture = materials_->picture->bytes;
  EXPECT_EQ(Slice(clip, cliplayout::PaletteData, 1024), Slice(picture, 54, 1024))
      << "palette taken unchanged";
}

TEST_F(AviWriterTest, IndexPointsAtEveryFramesDataAndTheDataIsRight) {
  const Bytes& clip = *clip_;
  ASSERT_EQ(clip.size(), ClipBytes);
  const Bytes& picture = materials_->picture->bytes;
  const Bytes& sound = *materials_->soundTrack;
  const Bytes& leadIn = *materials_->leadInFrame;

  // The values any AVI reader sees first and last.
  EXPECT_EQ(CodeAt(clip, IndexData), "01wb");
  EXPECT_EQ(GetLe32(clip.data() + IndexData + 4), 0u);
  EXPECT_EQ(GetLe32(clip.data() + IndexData + 8), 4u);
  EXPECT_EQ(GetLe32(clip.data() + IndexData + 12), 8820u);
  EXPECT_EQ(CodeAt(clip, IndexData + 16), "00db");
  EXPECT_EQ(GetLe32(clip.data() + IndexData + 20), 0x10u);
  // The "movi" code takes 4 bytes, and the first sound chunk 8 + 8820, so the first picture chunk
  // is at 4 + 8828 = 8832.
  EXPECT_EQ(GetLe32(clip.data() + IndexData + 24), 8832u);
  EXPECT_EQ(GetLe32(clip.data() + IndexData + 28), 307200u);
  // Entry 78 is the sound of frame 39: 4 + 39 * 316036 = 12325408, where 316036 is one frame's two
  // chunks with their headers. Its picture follows 8828 bytes later.
  EXPECT_EQ(GetLe32(clip.data() + IndexData + 78 * 16 + 8), 12325408u);
  EXPECT_EQ(GetLe32(clip.data() + IndexData + 79 * 16 + 8), 12334236u);

  for (std::size_t i = 0; i < 40; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // Each frame has two index entries of 16 bytes, sound before picture, hence 32 bytes a frame.
    const std::uint8_t* soundEntry = clip.data() + IndexData + 32 * i;
    const std::uint8_t* pictureEntry = soundEntry + 16;
    EXPECT_EQ(GetFourCC(soundEntry), MakeFourCC('0', '1', 'w', 'b'));
    EXPECT_EQ(GetLe32(soundEntry + 4), 0u);
    EXPECT_EQ(GetLe32(soundEntry + 8), cliplayout::SoundChunk(i) - MoviCode);
    EXPECT_EQ(GetLe32(soundEntry + 12), 8820u);
    EXPECT_EQ(GetFourCC(pictureEntry), MakeFourCC('0', '0', 'd', 'b'));
    EXPECT_EQ(GetLe32(pictureEntry + 4), 0x10u);
    EXPECT_EQ(GetLe32(pictureEntry + 8), cliplayout::PictureChunk(i) - MoviCode);
    EXPECT_EQ(GetLe32(pictureEntry + 12), 307200u);

    // Each entry is relative to the "movi" code and names the chunk there.
    const std::size_t soundChunk = MoviCode + GetLe32(soundEntry + 8);
    const std::size_t pictureChunk = MoviCode + GetLe32(pictureEntry + 8);
    // The chunk is found through the index alone. If the code or size there is wrong the test ends
    // before data is compared at a wrong place.
    ASSERT_EQ(CodeAt(clip, soundChunk), "01wb");
    ASSERT_EQ(GetLe32(clip.data() + soundChunk + 4), 8820u);
    ASSERT_EQ(CodeAt(clip, pictureChunk), "00db");
    ASSERT_EQ(GetLe32(clip.data() + pictureChunk + 4), 307200u);

    EXPECT_TRUE(Slice(clip, soundChunk + 8, 8820) == Slice(sound, 8820 * i, 8820));
    // The first five frames, one second, show the lead-in frame; from frame 5 on it is the
    // picture's rows, which start after its headers and palette.
    const Bytes expectedRows = i < 5 ? leadIn : Slice(picture, 1078, 307200);
    EXPECT_TRUE(Slice(clip, pictureChunk + 8, 307200) == expectedRows);
  }
}

// A stream that keeps what reaches it and notes each write and each seek,
// as stdio hands them on: it sees the clip as a file would.
class RecordingStream {
 public:
  struct Write {
    std::int64_t at;
    std::size_t size;
  };

  RecordingStream() {
    const cookie_io_functions_t io{nullptr, &RecordingStream::OnWrite, &RecordingStream::OnSeek,
                                   nullptr};
    // The stream holds this as its cookie, so the object must stay where it is while the stream is
    // open.
    stream_.reset(fopencookie(this, "w", io));
  }
  std::FILE* get() const { return stream_.get(); }
  // Closing hands over what stdio still buffers, so bytes() and writes() are complete only after
  // it.
  void Close() { stream_.reset(); }
  const Bytes& bytes() const { return bytes_; }
  const std::vector<Write>& writes() const { return writes_; }

 private:
  static ssize_t OnWrite(void* cookie, const char* data, std::size_t size) {
    auto& self = *static_cast<RecordingStream*>(cookie);
    self.writes_.push_back({self.position_, size});
    const auto end = static_cast<std::size_t>(self.position_) + size;
    // Only grows: a patch inside the clip overwrites bytes and leaves the size alone.
    if (self.bytes_.size() < end) self.bytes_.resize(end);
    std::copy_n(data, size, self.bytes_.begin() + self.position_);
    self.position_ += static_cast<std::int64_t>(size);
    return static_cast<ssize_t>(size);
  }
  static int OnSeek(void* cookie, off64_t* offset, int whence) {
    auto& self = *static_cast<RecordingStream*>(cookie);
    const std::int64_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? self.position_
                                                   : static_cast<std::int64_t>(self.bytes_.size());
    // A target before the start is refused and the position kept. Otherwise the new position must
    // also go back through offset: from 100, SEEK_CUR with -96 reports 4.
    if (base + *offset < 0) return -1;
    self.position_ = base + *offset;
    *offset = self.position_;
    return 0;
  }

  File stream_;
  Bytes bytes_;
  std::vector<Write> writes_;
  // Where the next write lands; it is short of the end of bytes_ while a size is patched.
  std::int64_t position_ = 0;
};

// The clip goes onto the stream it is given front to back: every write
// carries on where the clip so far ends, except the four bytes of a chunk's
// size, written once for each of its 92 chunks (the form, 10 in the headers,
// the "movi" list, its 80 data chunks and the index), the form's last of
// all.
TEST(AviWriterPassTest, GoesFrontToBackAndMovesBackOnlyToPatchASize) {
  const ClipMaterials materials = FixtureMaterials();
  RecordingStream stream;
  ASSERT_NE(stream.get(), nullptr);
  ASSERT_EQ(WriteClip(stream.get(), ClipSettings{}, materials), 0);
  stream.Close();

  std::vector<std::int64_t> sizeFields;
  for (const cliplayout::ChunkAt& row : cliplayout::Chunks) {
    // Data chunks are left out here because the loop below adds all 80, and a field listed twice
    // would spoil the comparison.
    if (std::string(row.code) != "01wb" && std::string(row.code) != "00db") {
      sizeFields.push_back(static_cast<std::int64_t>(row.offset) + 4);
    }
  }
  for (std::size_t i = 0; i < 40; ++i) {
    sizeFields.push_back(static_cast<std::int64_t>(cliplayout::SoundChunk(i)) + 4);
    sizeFields.push_back(static_cast<std::int64_t>(cliplayout::PictureChunk(i)) + 4);
  }
  std::sort(sizeFields.begin(), sizeFields.end());

  std::int64_t end = 0;
  std::vector<std::int64_t> patched;
  for (const RecordingStream::Write& w : stream.writes()) {
    // With end at 9000, a write of 100 bytes at 9000 moves it to 9100. A write at 8000 must be
    // four bytes and leaves end as it is; one at 9500 would leave a hole and fails.
    if (w.at == end) {
      end += static_cast<std::int64_t>(w.size);
    } else {
      EXPECT_LT(w.at, end);
      EXPECT_EQ(w.size, 4u) << "a move back to " << w.at;
      patched.push_back(w.at);
    }
  }
  EXPECT_EQ(end, static_cast<std::int64_t>(ClipBytes));
  ASSERT_FALSE(patched.empty());
  // Has to come before the sort, which loses the order of the patches.
  EXPECT_EQ(patched.back(), 4) << "the form's size goes in last";
  std::sort(patched.begin(), patched.end());
  // Comparing the whole sorted lists catches a size field left out, one written twice and a patch
  // anywhere else.
  EXPECT_EQ(patched, sizeFields);
  ASSERT_EQ(stream.bytes().size(), ClipBytes);
  // The form's size does not count its own code and size field, 8 bytes.
  EXPECT_EQ(GetLe32(stream.bytes().data() + 4), ClipBytes - 8);
}

TEST(AviWriterFailureTest, AWriteFailureIsReported) {
  const ClipMaterials materials = FixtureMaterials();

  // On Linux this device opens normally but fails each write for lack of space; with buffering the
  // error may show only when stdio passes the bytes on.
  File full(std::fopen("/dev/full", "wb"));
  ASSERT_TRUE(full);
  EXPECT_EQ(WriteClip(full.get(), ClipSettings{}, materials), 1);

  testsupport::ScratchDir dir;
  // The file has to exist, since "rb" does not create it; writing to a stream opened for reading
  // then fails.
  testsupport::WriteFile(dir / "clip.avi", {});
  File readOnly(std::fopen((dir / "clip.avi").c_str(), "rb"));
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(WriteClip(readOnly.get(), ClipSettings{}, materials), 1);
}

TEST(AviWriterFailureTest, AbsentOrShortMaterialsAreRefusedBeforeWriting) {
  struct Case {
    const char* name;
    std::function<void(ClipMaterials&)> spoil;
  };
  // Each case spoils one thing in a complete set. The picture needs 1078 + 307200 = 308278 bytes,
  // so 308277 is already too few.
  const Case cases[] = {
      {"no picture", [](ClipMaterials& m) { m.picture.reset(); }},
      {"no lead-in frame", [](ClipMaterials& m) { m.leadInFrame.reset(); }},
      {"no sound track", [](ClipMaterials& m) { m.soundTrack.reset(); }},
      {"picture one byte short", [](ClipMaterials& m) { m.picture->bytes.pop_back(); }},
      {"picture of headers only", [](ClipMaterials& m) { m.picture->bytes.resize(1078); }},
      {"lead-in frame one byte short", [](ClipMaterials& m) { m.leadInFrame->pop_back(); }},
      {"sound track one byte short", [](ClipMaterials& m) { m.soundTrack->pop_back(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipMaterials materials = FixtureMaterials();
    c.spoil(materials);
    File file(std::tmpfile());
    ASSERT_TRUE(file);
    EXPECT_EQ(WriteClip(file.get(), ClipSettings{}, materials), 1);
    // The result 1 would also fit a clip broken off half way; the empty file shows that the
    // materials were checked first.
    EXPECT_TRUE(AllBytes(file.get()).empty());
  }
}

}  // namespace
