#!/usr/bin/env python3
"""Whether a screenshot of a monitor shows a 320 x 200 frame as the show
draws it: the largest 4:3 area of the monitor's own pixels, each of the
frame's pixels a block of whole device pixels (column x of the area shows
column x * 320 // width of the frame, row y row y * 200 // height: blocks of
equal size, or of sizes one pixel apart spread evenly), and the frame's
background colour (the first of its palette, colour 0) all around. A
blurred or a shifted picture differs.

    same_picture.py SHOT.png FRAME.png [--any-picture]

With --any-picture the frame gives only the colours (the scribble is drawn
at random, from the clock at its start, which simulate cannot give again):
the shot must show some 320 x 200 picture so, each block of one colour,
and the frame's background all around.

Prints "same" and exits 0, or says where they differ and exits 1.
"""
import struct
import subprocess
import sys


def read(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    pixels = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                            capture_output=True).stdout
    return width, height, pixels


def background(path):
    """The first colour of a palette PNG's PLTE chunk."""
    with open(path, "rb") as png:
        data = png.read()
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"PLTE":
            return data[at + 8:at + 11]
        at += 12 + length
    sys.exit(f"{path} has no palette")


def main():
    width, height, shot = read(sys.argv[1])
    frame_width, frame_height, frame = read(sys.argv[2])
    if (frame_width, frame_height) != (320, 200):
        sys.exit(f"the frame is {frame_width} x {frame_height}, not 320 x 200")
    area_width = max(min(width, height * 4 // 3), 0)
    area_height = area_width * 3 // 4
    left, top = (width - area_width) // 2, (height - area_height) // 2
    border = background(sys.argv[2])
    columns = [x * 320 // area_width for x in range(area_width)]
    if sys.argv[3:] == ["--any-picture"] and area_width > 0:
        # The picture the shot shows, read at the first device pixel of each
        # block; the comparison below then finds any block that is not whole.
        first_x = [columns.index(c) for c in range(320)]
        first_y = [next(y for y in range(area_height) if y * 200 // area_height == r)
                   for r in range(200)]
        frame = b"".join(
            shot[3 * ((top + first_y[r]) * width + left + first_x[c]):][:3]
            for r in range(200) for c in range(320))
    # The expected row for each of the frame's rows, the border included.
    rows = []
    for source in range(200):
        line = frame[source * 960:(source + 1) * 960]
        picture = b"".join(line[3 * c:3 * c + 3] for c in columns)
        rows.append(border * left + picture + border * (width - left - area_width))
    blank = border * width
    differing = 0
    first = None
    for y in range(height):
        inside = top <= y < top + area_height
        want = rows[(y - top) * 200 // area_height] if inside else blank
        have = shot[y * width * 3:(y + 1) * width * 3]
        if have != want:
            wrong = sum(1 for x in range(width) if have[3 * x:3 * x + 3] != want[3 * x:3 * x + 3])
            differing += wrong
            if first is None:
                x = next(x for x in range(width) if have[3 * x:3 * x + 3] != want[3 * x:3 * x + 3])
                first = (x, y, have[3 * x:3 * x + 3].hex(), want[3 * x:3 * x + 3].hex())
    if differing == 0:
        print("same")
        return 0
    x, y, have, want = first
    print(f"{differing} of {width} x {height} pixels differ, the first at {x},{y}: #{have}, "
          f"not #{want} (the picture at {left},{top}, {area_width} x {area_height})")
    return 1


if __name__ == "__main__":
    sys.exit(main())
