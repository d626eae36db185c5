#!/usr/bin/env python3
"""Makes the demo drive: a folder of short generated tracks in the formats the
device lists, tagged with title, artist, genre, album, BPM and key, so that a
person who runs the application has something to browse and play.

Usage: make-demo-drive.py [output folder]   (default: data/demo-drive)

The audio is synthesised with sox (a kick on every beat, off-beat hats and a
bass line on the key's root and fifth). FLAC and Ogg Vorbis files carry their
tags as Vorbis comments written by sox; WAV, AIFF and MP3 files get an ID3v2.4
tag written here (a RIFF or AIFF chunk, or the head of the MP3 stream). sox's
random generator runs in repeatable mode, so the same script writes the same
sounds again; the folder is replaced as a whole.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

TRACKS = [
    # folder, file, title, artist, genre, bpm, key, root Hz, seconds, rate
    ("House", "Warehouse Pulse.flac", "Warehouse Pulse", "Lumen Drift", "House", 124, "Am", 55.00, 24, 44100),
    ("House", "Night Bus.mp3", "Night Bus", "Kettle & Coil", "Deep House", 122, "Fm", 43.65, 30, 44100),
    ("Techno", "Steel Floor.ogg", "Steel Floor", "Nine Rooms", "Techno", 132, "Dm", 36.71, 30, 44100),
    ("Techno", "Tunnel Lights.aiff", "Tunnel Lights", "Nine Rooms", "Techno", 128, "Gm", 49.00, 8, 22050),
    ("Breaks", "Loose Wire.wav", "Loose Wire", "Halftone Club", "Breaks", 136, "Em", 41.20, 10, 22050),
    ("", "Warm Up.mp3", "Warm Up", "Lumen Drift", "Downtempo", 100, "C", 65.41, 20, 44100),
]
ALBUM = "Demo Drive"


def run(*args):
    subprocess.run(["sox", "-R", "-V1", *[str(a) for a in args]], check=True)


# --- Audio ---

def beat(path, rate, seconds, bass_hz, kick=True):
    """One beat: kick at its start, a hat on the off-beat, a bass note."""
    parts = []
    with tempfile.TemporaryDirectory() as scratch:
        def part(name, *effects):
            p = os.path.join(scratch, name)
            run("-n", "-r", rate, "-c", 1, "-b", 16, p, *effects)
            parts.append(p)
        half = seconds / 2
        if kick:
            part("kick.wav", "synth", 0.16, "sine", "130-42", "fade", "q", 0.002, 0.16, 0.13,
                 "gain", -2, "pad", 0, seconds - 0.16)
        part("hat.wav", "synth", 0.045, "whitenoise", "highpass", 6000, "fade", 0, 0.045, 0.04,
             "gain", -16, "pad", half, half - 0.045)
        part("bass.wav", "synth", half * 0.9, "sawtooth", bass_hz, "lowpass", 400, "fade", 0.005, half * 0.9, half * 0.5,
             "gain", -14, "pad", half, half * 0.1)
        run("-m", *parts, path, "trim", 0, seconds)


def track(path, rate, bpm, root_hz, seconds, comments):
    """Bars of four beats (bass on root, root, fifth, octave) repeated to the length, faded out."""
    length = 60.0 / bpm
    with tempfile.TemporaryDirectory() as scratch:
        beats = []
        for i, factor in enumerate((1.0, 1.0, 1.5, 2.0)):
            b = os.path.join(scratch, "beat%d.wav" % i)
            beat(b, rate, length, root_hz * factor)
            beats.append(b)
        bar = os.path.join(scratch, "bar.wav")
        run(*beats, bar)
        bars = int(seconds / (4 * length)) + 1
        options = []
        for i, comment in enumerate(comments):
            options += ["--comment" if i == 0 else "--add-comment", comment]
        encoding = {".mp3": ["-C", "96"], ".ogg": ["-C", "2"], ".flac": ["-C", "8"]}.get(os.path.splitext(path)[1], ["-b", "16"])
        run(bar, *options, *encoding, path, "repeat", bars - 1, "trim", 0, seconds, "fade", "t", 0.01, seconds, 1.5,
            "norm", -1)


# --- ID3v2.4 ---

def synchsafe(n):
    return bytes(((n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F))


def id3(tags):
    frames = b""
    for frame, text in tags:
        data = b"\x03" + text.encode("utf-8")	# encoding 3: UTF-8
        frames += frame.encode("ascii") + synchsafe(len(data)) + b"\x00\x00" + data
    return b"ID3\x04\x00\x00" + synchsafe(len(frames)) + frames


def add_chunk(path, chunk_id, payload, big_endian):
    """Appends a chunk to a RIFF (little-endian) or AIFF (big-endian) file and fixes the outer size."""
    order = ">" if big_endian else "<"
    with open(path, "r+b") as f:
        f.seek(0, os.SEEK_END)
        f.write(chunk_id + struct.pack(order + "I", len(payload)) + payload)
        if len(payload) % 2:
            f.write(b"\x00")
        end = f.tell()
        f.seek(4)
        f.write(struct.pack(order + "I", end - 8))


def prepend(path, payload):
    with open(path, "rb") as f:
        body = f.read()
    with open(path, "wb") as f:
        f.write(payload + body)


# --- Drive ---

def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(root, "data", "demo-drive")
    if shutil.which("sox") is None:
        sys.exit("make-demo-drive: sox is not installed")
    if os.path.isdir(out):
        shutil.rmtree(out)
    for folder, name, title, artist, genre, bpm, key, root_hz, seconds, rate in TRACKS:
        directory = os.path.join(out, folder)
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, name)
        extension = os.path.splitext(name)[1].lower()
        fields = [("TITLE", title), ("ARTIST", artist), ("GENRE", genre), ("ALBUM", ALBUM),
                  ("BPM", str(bpm)), ("INITIALKEY", key)]
        vorbis = extension in (".flac", ".ogg")
        track(path, rate, bpm, root_hz, seconds, ["%s=%s" % field for field in fields] if vorbis else [])
        if not vorbis:
            frames = {"TITLE": "TIT2", "ARTIST": "TPE1", "GENRE": "TCON", "ALBUM": "TALB", "BPM": "TBPM", "INITIALKEY": "TKEY"}
            tag = id3([(frames[field], value) for field, value in fields])
            if extension == ".wav":
                add_chunk(path, b"id3 ", tag, big_endian=False)
            elif extension in (".aif", ".aiff"):
                add_chunk(path, b"ID3 ", tag, big_endian=True)
            else:
                prepend(path, tag)
        print("%-40s %7d bytes" % (os.path.relpath(path, out), os.path.getsize(path)))


if __name__ == "__main__":
    main()
