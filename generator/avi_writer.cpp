// STUB
#include "avi_writer.h"
int WriteMainHeader(std::FILE*, const MainAVIHeader&) { return 0; }
int WriteStreamHeader(std::FILE*, const AVIStreamHeader&) { return 0; }
int WriteBitmapInfoHeader(std::FILE*, const BitmapInfoHeader&) { return 0; }
int WriteWaveFormat(std::FILE*, const WaveFormatEx&) { return 0; }
int WriteIndexEntry(std::FILE*, const AVIINDEXENTRY&) { return 0; }
int WriteClip(std::FILE*, const ClipSettings&, const ClipMaterials&) { return 1; }
