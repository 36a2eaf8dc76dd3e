#!/usr/bin/env python3
"""Draws the application icons into tools/packaging/icons/ from the logotype's crown emblem.

The crown is drawn afresh at a high resolution with the logotype's own drawing code (never
scaled up from page/media/logo.png), set on a rounded dark tile and scaled down to each size:

    NNxNN.png         the icon theme's icons at 16, 22, 24, 32, 48, 64 and 128 pixels
    128x128@2x.png    the same at 256 x 256
    scalable.svg      the icon theme's scalable icon: the same tile and crown as vector shapes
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
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128)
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


def crown_svg():
    """The crown of make_artwork.crown_mask and draw_crown as SVG shapes, in their units (zoom 1)."""
    tips = [(-88, 62), (-44, 46), (0, 26), (44, 46), (88, 62)]
    valleys = [(-66, 104), (-22, 94), (22, 94), (66, 104)]
    outline = [(-78, 132)]
    for (tx, ty), valley in zip(tips, valleys + [None]):
        outline += [(tx, ty)] + ([valley] if valley else [])
    outline.append((78, 132))
    points = " ".join(f"{x},{y}" for x, y in outline)
    balls = "".join(f'<circle cx="{x}" cy="{y - 4}" r="{13 if x == 0 else 10}"/>' for x, y in tips)
    body = f'<polygon points="{points}"/>{balls}<rect x="-84" y="136" width="168" height="26" rx="7"/>'
    jewels = "".join(f'<circle cx="{x}" cy="149" r="{r}"/>' for x, r in ((0, 7), (-46, 5), (46, 5)))
    return (
        # The darker rim: the same shapes stroked behind the gold (draw_crown dilates the mask by 3).
        f'<g fill="#7c4f10" stroke="#7c4f10" stroke-width="6" stroke-linejoin="round">{body}</g>'
        f'<g fill="url(#gold)">{body}</g>'
        f'<g fill="#8a1f1a" stroke="#5e1410" stroke-width="2">{jewels}</g>'
        '<polygon fill="#fff6d6" points="0,88 10,106 0,124 -10,106"/>'
    )


def write_svg(target):
    """The icon as vector shapes on the MASTER canvas: the rounded tile with its glow and edge, the crown."""
    far = MASTER - 2 * TILE_MARGIN
    centre = MASTER // 2
    # The crown's shapes span y = 9 to 165; it sits 10 pixels below the tile's centre, as on the master.
    crown_top, crown_bottom = 9, 165
    offset = centre + 10 - CROWN_ZOOM * (crown_top + crown_bottom) / 2
    target.write_text(
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{MASTER}" height="{MASTER}" viewBox="0 0 {MASTER} {MASTER}">\n'
        '<defs>\n'
        f'<radialGradient id="glow" gradientUnits="userSpaceOnUse" cx="{centre}" cy="{centre}" r="{MASTER * 3 // 4}">'
        '<stop offset="0" stop-color="#3b4757"/><stop offset="1" stop-color="#1b212a"/></radialGradient>\n'
        # draw_crown's gradient runs over the logotype's whole canvas height.
        f'<linearGradient id="gold" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="{LOGO_SIZE[1] * SCALE}">'
        '<stop offset="0" stop-color="#fff1bd"/><stop offset="1" stop-color="#b9801f"/></linearGradient>\n'
        '</defs>\n'
        f'<rect x="{TILE_MARGIN}" y="{TILE_MARGIN}" width="{far}" height="{far}" rx="{TILE_RADIUS}" fill="url(#glow)"/>\n'
        f'<rect x="{TILE_MARGIN + 3}" y="{TILE_MARGIN + 3}" width="{far - 6}" height="{far - 6}" rx="{TILE_RADIUS}" '
        'fill="none" stroke="#ffffff" stroke-opacity="0.14" stroke-width="5"/>\n'
        f'<g transform="translate({centre} {offset:.1f}) scale({CROWN_ZOOM})">{crown_svg()}</g>\n'
        '</svg>\n'
    )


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
        for size in THEME_SIZES:
            scaled(master, size, out / f"{size}x{size}.png")
        scaled(master, 256, out / "128x128@2x.png")
        write_svg(out / "scalable.svg")
        sizes = {size: scaled(master, size, work / f"icon_{size}.png") for size in set(ICO_SIZES) | {128, 256}}
        write_icns([(kind, sizes[size].read_bytes()) for kind, size in ICNS_ENTRIES], out / "icon.icns")
        convert(*(sizes[size] for size in ICO_SIZES), *REPRODUCIBLE, out / "icon.ico")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
