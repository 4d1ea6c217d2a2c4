// The preview: frames and sound read straight from a clip file, and a play
// that shows every frame in order at its time.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <vector>

#include "clip_frames.h"
#include "clipfile/clip_format.h"
#include "dialog_test_support.h"
#include "preview_window.h"

namespace {

TEST(ClipFramesTest, RealClipIsIndexedAndItsFramesRead) {
  ASSERT_TRUE(RealGeneratorWorks());
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
  ASSERT_EQ(testsupport::RunProgram(work.path(), {(work / "daselvideo").string(), "-o", "clip.avi"})
                .exitCode,
            0);
  const std::optional<ClipFrames> clip = IndexClip("clip.avi");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->width, 640);
  EXPECT_EQ(clip->height, 480);
  EXPECT_EQ(clip->frames.size(), 40u);
  // After the first data chunk at 4096, a fifth of a second of sound.
  EXPECT_EQ(clip->frames[0].offset, 4096u + 8u + 8820u + 8u);
  // Five frames a second: 1 s is frame 5, the end is the last frame.
  EXPECT_EQ(clip->FrameAt(0), 0);
  EXPECT_EQ(clip->FrameAt(999999), 4);
  EXPECT_EQ(clip->FrameAt(1000000), 5);
  EXPECT_EQ(clip->FrameAt(60000000), 39);

  // The lead-in is one colour; the picture is the template's.
  const QImage leadIn = ReadClipFrame(*clip, 0);
  ASSERT_EQ(leadIn.size(), QSize(640, 480));
  EXPECT_EQ(leadIn.pixel(0, 0), leadIn.pixel(639, 479));
  EXPECT_EQ(leadIn.pixel(0, 0), clip->palette[240]);
  const QImage picture = ReadClipFrame(*clip, 5);
  EXPECT_NE(picture, leadIn);
  EXPECT_EQ(picture, ReadClipFrame(*clip, 39));
  EXPECT_TRUE(ReadClipFrame(*clip, 40).isNull());

  // The sound: a second of silence, then the stock sound, for the clip's
  // eight seconds.
  const std::optional<ClipSound> sound = ReadClipSound(*clip);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->sampleRate, 22050);
  EXPECT_EQ(sound->channels, 1);
  EXPECT_EQ(sound->bitsPerSample, 16);
  EXPECT_EQ(sound->Microseconds(), 8000000);
  ASSERT_EQ(sound->pcm.size(), SoundTrackBytes);
  const auto stockStart = sound->pcm.begin() + StockSoundOffset;
  EXPECT_TRUE(std::all_of(sound->pcm.begin(), stockStart, [](std::uint8_t b) { return b == 0; }));
  // The stock sound is the start of dasel.wav's data.
  const std::string wav = testsupport::ReadText("dasel.wav");
  const std::size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  ASSERT_GE(wav.size(), data + 8 + StockSoundBytes);
  EXPECT_TRUE(std::equal(stockStart, stockStart + StockSoundBytes,
                         reinterpret_cast<const std::uint8_t*>(wav.data() + data + 8)));

  // Cut short: the frames and the sound past the end are gone, and none is
  // read wrong.
  const std::string bytes = testsupport::ReadText("clip.avi");
  testsupport::WriteText("short.avi", bytes.substr(0, clip->frames[6].offset + 100));
  EXPECT_FALSE(IndexClip("short.avi"));
  testsupport::WriteText("other.avi", "RIFF\x04\0\0\0WAVE");
  EXPECT_FALSE(IndexClip("other.avi"));
  EXPECT_FALSE(IndexClip("missing.avi"));
  // Cut short after it was indexed (another program replaced it): the sound
  // is not read wrong either.
  testsupport::WriteText("replaced.avi", bytes);
  const std::optional<ClipFrames> replaced = IndexClip("replaced.avi");
  ASSERT_TRUE(replaced);
  testsupport::WriteText("replaced.avi", bytes.substr(0, clip->frames[6].offset + 100));
  EXPECT_FALSE(ReadClipSound(*replaced));
}

// Whatever clock it runs on (the sound output's, or the monotonic one where
// there is no output), a play shows each frame in turn from its start time;
// Play while it plays changes nothing; at the end the last frame stays, and
// Play plays the clip again from its start.
TEST(PreviewTest, PlayShowsEveryFrameInOrderAtItsTime) {
  ASSERT_TRUE(RealGeneratorWorks());
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
  ASSERT_EQ(testsupport::RunProgram(work.path(), {(work / "daselvideo").string(), "-o", "clip.avi"})
                .exitCode,
            0);
  PreviewWindow preview(nullptr);
  preview.resize(FrameWidth, FrameHeight);
  preview.show();
  preview.Play();  // no clip: nothing
  EXPECT_FALSE(preview.IsPlaying());
  preview.Open("clip.avi");
  ASSERT_EQ(preview.FrameShown(), 5);

  // When each frame was first on show, in milliseconds after Play.
  std::vector<qint64> shownAt(FrameCount, -1);
  std::vector<int> order;
  QElapsedTimer sincePlay;
  QTimer sampler;
  sampler.setTimerType(Qt::PreciseTimer);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const int frame = preview.FrameShown();
    if (order.empty() || order.back() != frame) order.push_back(frame);
    if (frame >= 0 && shownAt[static_cast<std::size_t>(frame)] < 0)
      shownAt[static_cast<std::size_t>(frame)] = sincePlay.elapsed();
  });
  int ended = 0;
  QObject::connect(&preview, &PreviewWindow::finished, [&] { ++ended; });

  sincePlay.start();
  preview.Play();
  EXPECT_EQ(preview.FrameShown(), 0);  // the lead-in at once
  sampler.start(2);
  QTimer::singleShot(600, [&] { preview.Play(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 20000));
  sampler.stop();

  EXPECT_FALSE(preview.IsPlaying());
  EXPECT_EQ(preview.FrameShown(), int(FrameCount) - 1);
  // Every frame, in order, none again.
  std::vector<int> all(FrameCount);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = int(i);
  EXPECT_EQ(order, all);
  // The picture leaves the lead-in at one second, the play ends at eight:
  // never early, and late by no more than a busy machine's scheduling (with
  // every core of the machine busy, 257 ms has been seen).
  EXPECT_GE(shownAt[LeadInFrames], 1000);
  EXPECT_LE(shownAt[LeadInFrames], 1000 + 400);
  EXPECT_GE(sincePlay.elapsed(), 8000);

  preview.Play();
  EXPECT_TRUE(preview.IsPlaying());
  EXPECT_EQ(preview.FrameShown(), 0);
  preview.Close();
  EXPECT_FALSE(preview.IsPlaying());
  EXPECT_TRUE(preview.CurrentFrame().isNull());
}

}  // namespace
