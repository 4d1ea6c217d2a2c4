#!/usr/bin/env python3
"""Writes the committed seed corpora under fuzz/corpus/<target>/.

Each seed is a small, valid example of what its target reads, so the fuzzer
starts from inputs that reach deep into the code. Run from anywhere:
    python3 fuzz/make_seeds.py
The stock template (data/dasel.bmp, 308278 bytes) is not copied here;
scripts/fuzz.sh adds it to the template target's working corpus.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def bmp(width, height, depth, palette, rows, info_size=40, compression=0, extra_info=b""):
    """A BMP file image; rows are given top row first, already padded."""
    stride = ((abs(width) * depth + 7) // 8 + 3) // 4 * 4
    assert all(len(r) == stride for r in rows)
    pixels = b"".join(rows if height < 0 else reversed(rows))
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    off = 14 + info_size + len(pal)
    size = off + len(pixels)
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, depth, compression,
                       len(pixels), 0, 0, len(palette), 0)
    info += extra_info.ljust(info_size - 40, b"\0")
    return b"BM" + struct.pack("<IHHI", size, 0, 0, off) + info + pal + pixels


def coords(*values):
    """Pixel positions for the face target, read from the input's end."""
    return b"".join(struct.pack("<i", v) for v in reversed(values))


BW = [(0, 0, 0), (255, 255, 255)]


def face_seeds():
    with open(os.path.join(HERE, "..", "data", "face.bmp"), "rb") as f:
        put("face_picture", "stock_face_1bit_64x64", f.read() + coords(10, 10, 20, 20))
    put("face_picture", "1bit_9x3",
        bmp(9, 3, 1, BW, [bytes((0xAA, 0x80, 0, 0)), bytes((0x55, 0x00, 0, 0)),
                          bytes((0xFF, 0x80, 0, 0))]) + coords(8, 2, 0, 0))
    pal16 = [(i * 17, i * 17, i * 17) for i in range(16)]
    put("face_picture", "4bit_5x4",
        bmp(5, 4, 4, pal16, [bytes((0xF0, 0x1F, 0xE0, 0)), bytes((0x01, 0x23, 0x40, 0)),
                             bytes((0xFF, 0xFF, 0xF0, 0)), bytes((0x00, 0x00, 0x00, 0))])
        + coords(4, 3, 1, 0))
    put("face_picture", "8bit_7x5_short_palette",
        bmp(7, 5, 8, [(0, 0, 0), (255, 255, 255), (254, 255, 255)],
            [bytes((i % 3 for i in range(r, r + 7))) + b"\0" for r in range(5)])
        + coords(6, 4, 3, 3))
    put("face_picture", "24bit_3x3",
        bmp(3, 3, 24, [], [b"\xff\xff\xff\x00\x00\x00\xfe\xff\xff" + b"\0\0\0",
                           b"\x10\x20\x30" * 3 + b"\0\0\0", b"\xff" * 9 + b"\0\0\0"])
        + coords(2, 2, 1, 1))
    put("face_picture", "32bit_2x2_bitfields",
        bmp(2, 2, 32, [], [b"\xff\xff\xff\x00\x00\x00\x00\x00", b"\xff\xff\xff\xff" * 2],
            compression=3) + coords(1, 1, 0, 1))
    put("face_picture", "8bit_4x2_v4_header",
        bmp(4, 2, 8, BW, [bytes((1, 0, 1, 0)), bytes((0, 1, 0, 1))], info_size=108)
        + coords(3, 1, 0, 0))
    put("face_picture", "8bit_4x2_top_down",
        bmp(4, -2, 8, BW, [bytes((1, 1, 1, 1)), bytes((0, 0, 0, 0))]) + coords(0, 1, 3, 0))
    put("face_picture", "1bit_640x1",
        bmp(640, 1, 1, BW, [b"\xff" * 80]) + coords(639, 0, 640, 480))


def load_dib_seeds():
    # The face target's pictures without its coordinates, and files whose
    # header claims more or fewer bytes than they hold.
    picture = bmp(4, 2, 8, BW, [bytes((1, 0, 1, 0)), bytes((0, 1, 0, 1))])
    put("load_dib", "8bit_4x2", picture)
    put("load_dib", "24bit_3x3",
        bmp(3, 3, 24, [], [b"\xff\xff\xff\x00\x00\x00\xfe\xff\xff" + b"\0\0\0"] * 3))
    put("load_dib", "1bit_9x3_v5_header",
        bmp(9, 3, 1, BW, [bytes((0xAA, 0x80, 0, 0))] * 3, info_size=124))
    put("load_dib", "bf_size_beyond_file", picture[:2] + struct.pack("<I", 1 << 20) + picture[6:])
    put("load_dib", "file_beyond_bf_size", picture + b"\x55" * 32)
    put("load_dib", "headers_only", picture[:54])


def template_seeds():
    # Headers of the stock template's form with too few bytes behind them, and
    # one header field off; the script adds the real template to the run.
    header = bmp(640, 480, 8, [(i, i, i) for i in range(256)], [])
    header = header[:2] + struct.pack("<I", 308278) + header[6:]
    put("template_picture", "header_and_palette_only", header)
    put("template_picture", "headers_only", header[:54])
    wrong_depth = bytearray(header)
    wrong_depth[28] = 4
    put("template_picture", "depth_4_header", bytes(wrong_depth))


def chunk(code, data):
    pad = b""  # sizes are taken exactly, no pad byte
    return code + struct.pack("<I", len(data)) + data + pad


def riff(form, *chunks):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def lst(kind, *chunks):
    body = kind + b"".join(chunks)
    return b"LIST" + struct.pack("<I", len(body)) + body


FMT = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 22050, 44100, 2, 16))


def sound_seeds():
    samples = bytes(range(64))
    put("sound_file", "canonical_wave", riff(b"WAVE", FMT, chunk(b"data", samples)))
    put("sound_file", "list_before_data",
        riff(b"WAVE", FMT, lst(b"INFO", chunk(b"INAM", b"dasel\0")), chunk(b"data", samples)))
    put("sound_file", "odd_data_then_chunk",
        riff(b"WAVE", FMT, chunk(b"data", b"\x01\x02\x03"), chunk(b"JUNK", b"\0" * 6)))
    put("sound_file", "no_data_chunk", riff(b"WAVE", FMT, chunk(b"fact", b"\0\0\0\0")))
    put("sound_file", "avi_like_nesting",
        riff(b"AVI ", lst(b"hdrl", chunk(b"avih", b"\0" * 56),
                          lst(b"strl", chunk(b"strh", b"\0" * 56))),
             lst(b"movi", chunk(b"01wb", b"\0" * 8), chunk(b"00db", b"\0" * 4)),
             chunk(b"idx1", b"\0" * 16)))
    put("sound_file", "data_size_beyond_file",
        riff(b"WAVE", FMT, b"data\xff\xff\xff\x7f" + samples[:8]))
    put("sound_file", "empty", b"")


def clip_seeds():
    # Small clips of the generator's form: a picture stream of 8-bit frames
    # with a palette, a sound stream, interleaved data and an index.
    def strh(kind, scale, rate):
        return chunk(b"strh", kind + b"\0" * 16 + struct.pack("<II", scale, rate) + b"\0" * 28)

    def clip(width, height, entries, picture_first=True, frames=3):
        stride = (width + 3) // 4 * 4
        bih = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, stride * height, 0, 0,
                          entries, 0)
        palette = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(entries))
        video = lst(b"strl", strh(b"vids", 100, 500), chunk(b"strf", bih + palette))
        audio = lst(b"strl", strh(b"auds", 2, 44100), chunk(b"strf", FMT[8:]))
        streams = (video, audio) if picture_first else (audio, video)
        number = b"00" if picture_first else b"01"
        data = b"".join(chunk(b"01wb" if picture_first else b"00wb", b"\0" * 4)
                        + chunk(number + b"db", bytes(range(i, i + stride * height)))
                        for i in range(frames))
        return riff(b"AVI ", lst(b"hdrl", chunk(b"avih", b"\0" * 56), *streams),
                    chunk(b"JUNK", b"\0" * 12), lst(b"movi", data), chunk(b"idx1", b"\0" * 16))

    put("clip_index", "8x2_full_palette", clip(8, 2, 256))
    put("clip_index", "5x3_short_palette", clip(5, 3, 4))
    put("clip_index", "sound_stream_first", clip(4, 2, 2, picture_first=False))
    put("clip_index", "one_frame", clip(4, 1, 0, frames=1))


def message_seeds():
    put("message_bytes", "hiragana", "こんにちは".encode("cp932"))
    put("message_bytes", "ascii_and_half_width_kana", b"ABC\\~\xb1\xdf")
    put("message_bytes", "nec_and_ibm_extensions", b"\x87\x40\xed\x40\xfa\x40\xfb\xfc\xfc\x4b")
    put("message_bytes", "user_area_and_lone_lead", b"A\xf0\x40B\x80\x41\xfd\x41\xa0\x82")
    put("message_bytes", "undefined_pair_swallows_space", b"\x81\x20\x42\x81\x60")


def argument_seeds():
    sjis = "明日会おう".encode("cp932")
    cases = {
        "message_and_output": [b"daselvideo", b"-o", b"out.avi", b"-m", sjis],
        "face_and_margin": [b"daselvideo", b"-f", b"face.bmp", b"-y", b"10", b"-x", b"3"],
        "option_as_value": [b"daselvideo", b"-o", b"-f", b"face.bmp"],
        "upper_case_and_lone_option": [b"daselvideo", b"-Y", b" -12abc", b"-M", b"a b", b"-o"],
        "empty_message_clears": [b"daselvideo", b"-m", sjis, b"-m", b""],
        "long_output_path": [b"daselvideo", b"-o", b"o" * 1024, b"-y", b"99999999999"],
    }
    for name, args in cases.items():
        put("arguments", name, b"\0".join(args))


def render_seeds():
    def units(text):
        return text.encode("utf-16-le")

    put("message_render", "four_kana_margin_24", struct.pack("<i", 24) + units("あいうえ"))
    put("message_render", "one_ideograph_margin_0", struct.pack("<i", 0) + units("夢"))
    put("message_render", "latin_and_katakana", struct.pack("<i", 24) + units("Aｱ。ー"))
    put("message_render", "nine_units", struct.pack("<i", 24) + units("一二三四五六七八九"))
    put("message_render", "negative_margin", struct.pack("<i", -200) + units("漢字"))
    put("message_render", "margin_leaves_no_room", struct.pack("<i", 240) + units("字"))


def avi_clip(width, height, rate, pictures, sounds, fps=5, colours=256):
    """A small clip in the form daselvideo writes: 8-bit palette pictures
    ("00db") and 16-bit mono PCM ("01wb"), one sound chunk after each
    picture, and an idx1 index. pictures and sounds hold each frame's bytes."""
    frames = len(pictures)
    stride = (width + 3) // 4 * 4
    picture_bytes = stride * height
    assert all(len(p) == picture_bytes for p in pictures)
    samples = sum(len(s) for s in sounds) // 2
    palette = b"".join(bytes((i, 255 - i, (i * 7) % 256, 0)) for i in range(colours))
    avih = struct.pack("<IIIIIIIIII4I", 1000000 // fps, 0, 0, 0x10, frames, 0, 2,
                       picture_bytes, width, height, 0, 0, 0, 0)
    strh_v = b"vids" + b"\0\0\0\0" + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, fps, 0,
                                                   frames, picture_bytes, 0xFFFFFFFF, 0,
                                                   0, 0, width, height)
    strf_v = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, picture_bytes, 0, 0,
                         colours, 0) + palette
    strh_a = b"auds" + b"\0\0\0\0" + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, rate, 0,
                                                   samples, max(len(s) for s in sounds),
                                                   0xFFFFFFFF, 2, 0, 0, 0, 0)
    strf_a = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    hdrl = lst(b"hdrl", chunk(b"avih", avih),
               lst(b"strl", chunk(b"strh", strh_v), chunk(b"strf", strf_v)),
               lst(b"strl", chunk(b"strh", strh_a), chunk(b"strf", strf_a)))
    movi_chunks = []
    index = b""
    offset = 4  # from the "movi" list type
    for picture, sound in zip(pictures, sounds):
        for code, data in ((b"00db", picture), (b"01wb", sound)):
            movi_chunks.append(chunk(code, data))
            index += code + struct.pack("<III", 0x10 if code == b"00db" else 0, offset, len(data))
            offset += 8 + len(data)
    return riff(b"AVI ", hdrl, lst(b"movi", *movi_chunks), chunk(b"idx1", index))


def changing_clip(width, height, frames, rate, fps, colours):
    """Every picture different, the sound a sawtooth throughout."""
    stride = (width + 3) // 4 * 4
    pictures = [bytes(((x * 3 + y * 5 + f * 40) % colours for y in range(height)
                       for x in range(stride))) for f in range(frames)]
    sounds = [b"".join(struct.pack("<h", ((i * 997 + f * 31) % 2000) - 1000)
                       for i in range(rate // fps)) for f in range(frames)]
    return avi_clip(width, height, rate, pictures, sounds, fps, colours)


def generator_like_clip(width, height, rate, fps):
    """The shape of a clip the generator makes, made small and short: a
    lead-in (one colour, silent), then one picture held while a sound plays
    and silence ends it. Repeated pictures take the export's path for
    repeats."""
    stride = (width + 3) // 4 * 4
    lead_in = bytes((3,)) * (stride * height)
    picture = bytes(((x + y) % 3 for y in range(height) for x in range(stride)))
    per_frame = rate // fps
    silence = b"\0" * (2 * per_frame)
    tone = b"".join(struct.pack("<h", int(8000 * math.sin(i * 2 * math.pi * 440 / rate)))
                    for i in range(per_frame))
    pictures = [lead_in] * 2 + [picture] * 4
    sounds = [silence] * 2 + [tone] * 2 + [silence] * 2
    return avi_clip(width, height, rate, pictures, sounds, fps, colours=4)


def export_seeds():
    # Each input that reads as a clip runs a real export, encoders and all:
    # tiny clips (few colours, small pictures, 8000 Hz sound at 25 frames a
    # second) keep that short, and leave most of a seed's bytes to the
    # headers that the reader checks. Inputs of even length export to MP4,
    # of odd length to WebM: each clip comes as both, the odd one with a
    # byte after its form.
    clips = {
        "changing_16x16_3_pictures": changing_clip(16, 16, 3, 8000, 25, 16),
        "changing_6x4_2_pictures_22050_hz": changing_clip(6, 4, 2, 22050, 50, 256),
        "generator_like_8x8": generator_like_clip(8, 8, 8000, 25),
    }
    for name, clip in clips.items():
        assert len(clip) % 2 == 0
        put("export_clip", name + "_mp4", clip)
        put("export_clip", name + "_webm", clip + b"\0")


if __name__ == "__main__":
    face_seeds()
    load_dib_seeds()
    template_seeds()
    clip_seeds()
    sound_seeds()
    message_seeds()
    argument_seeds()
    render_seeds()
    export_seeds()
