#!/usr/bin/env python3
"""Draws the application icons into tools/packaging/icons/ from the logotype's crown emblem.

The crown is drawn afresh at a high resolution with the logotype's own drawing code (never
scaled up from page/media/logo.png), set on a rounded dark tile and scaled down to each size:

    128x128.png       the icon theme's 128 x 128 icon
    128x128@2x.png    the same at 256 x 256
    icon.icns         ic07 (128) and ic08 (256) PNG entries, written here: ImageMagick has no ICNS writer
    icon.ico          16 to 256 pixels, by ImageMagick

Run it again after changing a drawing and commit the results:

    python3 tools/make_icons.py [output-folder]
"""
import pathlib
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from make_artwork import LOGO_SIZE, REPRODUCIBLE, SCALE, convert, draw_crown  # noqa: E402

MASTER = 1024
CROWN_ZOOM = 3.6  # the crown comes out about 730 pixels wide on the master
TILE_MARGIN = 32
TILE_RADIUS = 180
ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)
ICNS_ENTRIES = (("ic07", 128), ("ic08", 256))


def make_master(work):
    """The icon at MASTER x MASTER: the panel's dark glow on a rounded tile, the crown in the middle."""
    width, height = (round(side * SCALE * CROWN_ZOOM) for side in LOGO_SIZE)
    crown = draw_crown(work, width, height, CROWN_ZOOM)
    trimmed = work / "crown_trimmed.png"
    convert(crown, "-trim", "+repage", trimmed)

    far = MASTER - TILE_MARGIN
    tile = work / "tile.png"
    convert(
        "-size", f"{MASTER * 3 // 2}x{MASTER * 3 // 2}", "radial-gradient:#3b4757-#1b212a",
        "-gravity", "NorthWest", "-crop", f"{MASTER}x{MASTER}+{MASTER // 4}+{MASTER // 4}", "+repage", "-alpha", "set",
        "(", "-size", f"{MASTER}x{MASTER}", "xc:none", "-fill", "white",
        "-draw", f"roundrectangle {TILE_MARGIN},{TILE_MARGIN} {far},{far} {TILE_RADIUS},{TILE_RADIUS}", ")",
        "-compose", "DstIn", "-composite",
        # A thin light edge keeps the tile apart from a dark desktop.
        "-fill", "none", "-stroke", "#ffffff24", "-strokewidth", 5,
        "-draw", f"roundrectangle {TILE_MARGIN + 3},{TILE_MARGIN + 3} {far - 3},{far - 3} {TILE_RADIUS},{TILE_RADIUS}",
        tile,
    )
    master = work / "master.png"
    convert(
        tile,
        # The same soft shadow as under the logotype's name, so the crown sits on the tile.
        "(", trimmed, "-background", "black", "-shadow", "55x14+0+12", ")",
        "-gravity", "Center", "-geometry", "+0+20", "-compose", "Over", "-composite",
        trimmed, "-gravity", "Center", "-geometry", "+0+10", "-composite",
        master,
    )
    return master


def scaled(master, size, target):
    # A box filter averages whole blocks of the master: no ringing around the crown's rim.
    convert(master, "-filter", "Box", "-resize", f"{size}x{size}", *REPRODUCIBLE, "PNG32:" + str(target))
    return target


def write_icns(entries, target):
    """An ICNS file of PNG entries: the "icns" header, then type, length and data of each."""
    body = b"".join(kind.encode("ascii") + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    target.write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "tools" / "packaging" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="quillore-icons-"))
    try:
        master = make_master(work)
        scaled(master, 128, out / "128x128.png")
        scaled(master, 256, out / "128x128@2x.png")
        sizes = {size: scaled(master, size, work / f"icon_{size}.png") for size in set(ICO_SIZES) | {128, 256}}
        write_icns([(kind, sizes[size].read_bytes()) for kind, size in ICNS_ENTRIES], out / "icon.icns")
        convert(*(sizes[size] for size in ICO_SIZES), *REPRODUCIBLE, out / "icon.ico")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
