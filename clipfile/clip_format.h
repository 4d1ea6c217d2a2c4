// The clip's format in one place: the frame, the timing and the sound track
// that every clip has. Everything else (the writer, the assembler, the
// preview, the tools, the fuzz targets and the tests) takes its sizes from
// here.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Pictures

constexpr std::int32_t FrameWidth = 640;
constexpr std::int32_t FrameHeight = 480;
// 8 bits a pixel; 640 is a multiple of 4, so rows carry no padding.
constexpr std::size_t FrameBytes = static_cast<std::size_t>(FrameWidth) * FrameHeight;

// The layout of an 8-bit picture as CreateDib makes it and as the template
// must have it: the 14-byte file header and the 40-byte info header, 256
// palette entries of 4 bytes, then the pixel rows, bottom-up.
constexpr std::size_t DibHeadersBytes = 14 + 40;
constexpr std::size_t PaletteOffset = DibHeadersBytes;
constexpr std::size_t PaletteEntries = 256;
constexpr std::size_t PaletteBytes = 4 * PaletteEntries;
constexpr std::size_t PixelOffset = PaletteOffset + PaletteBytes;
static_assert(PixelOffset == 1078);

// A face picture is stamped only when it fits the frame; a picture stored
// top-down (negative height) does not.
constexpr bool FaceFitsFrame(std::int32_t width, std::int32_t height) {
  return width >= 1 && width <= FrameWidth && height >= 1 && height <= FrameHeight;
}

// The most of a picture file that is ever read: a face of the frame's size
// at the deepest pixels read (32 bits), after the largest info header (its
// fifth version, 124 bytes, which holds the bit-field masks) and a full
// palette. A larger face is never stamped, so nothing past this is needed,
// whatever the file's header claims or however long the file is.
constexpr std::uint32_t MaxPictureBitsPerPixel = 32;
constexpr std::size_t MaxInfoHeaderBytes = 124;
constexpr std::size_t MaxPictureFileBytes =
    14 + MaxInfoHeaderBytes + PaletteBytes +
    static_cast<std::size_t>(FrameWidth) * (MaxPictureBitsPerPixel / 8) * FrameHeight;
static_assert(MaxPictureFileBytes == 1229962);

// Palette indexes of the template with a meaning to the clip.
constexpr std::uint8_t LeadInIndex = 240;  // the colour of the first second
constexpr std::uint8_t StampIndex = 255;   // the face and the message

// ---- Timing

constexpr std::uint32_t FramesPerSecond = 5;
constexpr std::uint32_t ClipSeconds = 8;
constexpr std::uint32_t FrameCount = FramesPerSecond * ClipSeconds;
constexpr std::uint32_t LeadInFrames = FramesPerSecond;  // the first second shows no picture
static_assert(FrameCount == 40 && LeadInFrames < FrameCount);

// ---- Sound: 16-bit mono PCM

constexpr std::uint32_t SampleRate = 22050;
constexpr std::uint32_t BitsPerSample = 16;
constexpr std::uint32_t BlockAlign = BitsPerSample / 8;  // bytes a sample
constexpr std::uint32_t SoundBytesPerSecond = SampleRate * BlockAlign;
static_assert(SoundBytesPerSecond == 44100);

// One frame's share of the sound, so that each frame has a whole chunk.
constexpr std::uint32_t SoundBytesPerFrame = SoundBytesPerSecond / FramesPerSecond;
static_assert(SoundBytesPerFrame * FramesPerSecond == SoundBytesPerSecond,
              "a second of sound divides into whole frames");
static_assert(SoundBytesPerFrame % BlockAlign == 0, "a frame's sound is whole samples");

// The clip's sound track: silence, with the stock sound from its second
// second on, for as long as the pictures last.
constexpr std::size_t SoundTrackBytes = static_cast<std::size_t>(SoundBytesPerFrame) * FrameCount;
constexpr std::uint32_t SoundTrackSamples =
    static_cast<std::uint32_t>(SoundTrackBytes / BlockAlign);
constexpr std::size_t StockSoundOffset = SoundBytesPerSecond;  // starts at 1 s
constexpr std::uint32_t StockSoundSeconds = 6;
constexpr std::size_t StockSoundBytes = std::size_t{SoundBytesPerSecond} * StockSoundSeconds;
static_assert(SoundTrackBytes == std::size_t{SoundBytesPerSecond} * ClipSeconds);
static_assert(SoundTrackBytes == 352800 && SoundTrackSamples == 176400);
static_assert(StockSoundBytes == 264600);
static_assert(StockSoundOffset + StockSoundBytes <= SoundTrackBytes,
              "the stock sound ends within the track");
