// STUB
#include "riff.h"
int CreateChunk(std::FILE*, ChunkInfo&, std::uint32_t) { return 1; }
int AscendChunk(std::FILE*, ChunkInfo&) { return 1; }
// Moves nothing in the stream; LoadSoundClip ignores the result and reads on from there.
int DescendChunk(std::FILE*, ChunkInfo&, const ChunkInfo*, std::uint32_t) { return 1; }
