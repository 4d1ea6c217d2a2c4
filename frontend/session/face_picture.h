// Faces from the pictures people have. The generator stamps the pure-white
// pixels of a face that is an uncompressed BMP of at most the frame's size.
// A BMP that it reads that way goes to it as it is, by its own path; any
// other picture that Qt reads (a compressed or top-down BMP, PNG, JPEG, GIF,
// WebP with the plugin, ...) is converted into such a BMP in the work
// folder, scaled down to fit the frame when it is larger.
//
// The conversion keeps the stamp exactly: a pixel is pure white in the
// converted face if and only if it is an opaque pure-white pixel of the
// picture. Transparent and partly transparent pixels are laid on black, so
// they are never stamped; a channel is 255 only where the picture holds its
// full value (also at 16 bits a channel); scaling picks whole pixels
// (nearest neighbour) and never blends one into white or white into grey.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "face_bmp.h"
#include "platform.h"

// The file in the work folder that a converted picture is written to.
inline constexpr const char* kConvertedFaceName = "korvatmail-face.bmp";

enum class FaceUse {
  kNone,       // no picture named
  kAsIs,       // a BMP the generator reads: its own path goes over
  kConverted,  // another picture: converted into the work folder
  kRefused,    // missing, not a file, or not a picture that anything here reads
};

struct FaceCheck {
  FaceUse use = FaceUse::kNone;
  QString hint;     // the dialog's hint line for it; empty for kNone
  QString problem;  // kRefused: the sentence shown at Create, naming the file
};

// What becomes of the picture at path (the bytes of its name, relative to
// the working directory or absolute), for the hint line. Reads the picture's
// header where its format has one, not the whole picture; a picture broken
// past its header is found out by PrepareFace.
FaceCheck CheckFace(const std::string& path);

// The face for one run of the generator.
struct FaceForRun {
  std::string path;  // the value of "-f"; empty: no face
  QString problem;   // not empty: make no clip, show this instead
};

// The face argument for the picture at path: the path itself for a BMP the
// generator reads, else the converted picture written to kConvertedFaceName
// in workFolder (replaced whole, or left as it was on failure).
FaceForRun PrepareFace(const std::string& path, const std::string& workFolder);

// Browse's type list: every picture Qt reads, BMP files, all files.
std::vector<FileFilter> PictureFilters();
