#!/usr/bin/env python3
"""Draws the status panel's artwork into page/media/ with ImageMagick.

Everything is drawn at four times its final size and scaled down, so edges come out smooth.
Run it again after changing a drawing and commit the results:

    python3 tools/make_artwork.py [output-folder]
"""
import base64
import math
import pathlib
import shutil
import subprocess
import sys
import tempfile

SCALE = 4
FONTS = pathlib.Path("/usr/share/fonts/truetype/manrope")
LOGO_SIZE = (101, 79)
SPINNER_SIZE = 200
SPINNER_FRAMES = 75
SPINNER_DELAY_CS = 4  # GIF delays count hundredths of a second
PANEL_SIZE = (300, 252)
# No time stamps in the files, so drawing again without changes changes no committed byte.
REPRODUCIBLE = ("-strip", "-define", "png:exclude-chunk=date,time")


def convert(*args):
    subprocess.run(["convert", *map(str, args)], check=True)


def downscale(source, target):
    # A box filter averages each 4x4 block: no ringing around the thin strokes.
    convert(source, "-filter", "Box", "-resize", f"{100 // SCALE}%", "-strip", target)


def crown_mask(path, width, height, zoom=1):
    """White crown on black, centred horizontally, five tips with balls above a band; `zoom` scales it."""
    cx = width // 2
    z = zoom
    tips = [(-88, 62), (-44, 46), (0, 26), (44, 46), (88, 62)]
    valleys = [(-66, 104), (-22, 94), (22, 94), (66, 104)]
    outline = [(-78, 132)]
    for (tx, ty), valley in zip(tips, valleys + [None]):
        outline.append((tx, ty))
        if valley:
            outline.append(valley)
    outline.append((78, 132))
    polygon = " ".join(f"{cx + x * z},{y * z}" for x, y in outline)
    balls = " ".join(
        f"circle {cx + x * z},{(y - 4) * z} {cx + (x + (13 if x == 0 else 10)) * z},{(y - 4) * z}" for x, y in tips
    )
    convert(
        "-size", f"{width}x{height}", "xc:black", "-fill", "white",
        "-draw", f"polygon {polygon}",
        "-draw", balls,
        "-draw", f"roundrectangle {cx - 84 * z},{136 * z} {cx + 84 * z},{162 * z} {7 * z},{7 * z}",
        path,
    )


def draw_crown(work, width, height, zoom=1):
    """The gold crown emblem on a transparent canvas; the logotype draws it at zoom 1, the icons larger."""
    cx = width // 2
    z = zoom
    mask = work / "crown_mask.png"
    crown_mask(mask, width, height, zoom)

    # Gold: light at the top, deep amber at the band, with a darker rim for definition on the dark panel.
    gold = work / "gold.png"
    convert("-size", f"{width}x{height}", "gradient:#fff1bd-#b9801f", gold)
    crown = work / "crown.png"
    convert(
        "(", "-size", f"{width}x{height}", "xc:#7c4f10",
        "(", mask, "-morphology", "Dilate", f"Disk:{3 * z}", ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite", ")",
        "(", gold, mask, "-alpha", "off", "-compose", "CopyOpacity", "-composite", ")",
        "-compose", "Over", "-composite",
        # Jewels on the band and the centre of the crown.
        "-fill", "#8a1f1a", "-stroke", "#5e1410", "-strokewidth", f"{2 * z}",
        "-draw", f"circle {cx},{149 * z} {cx + 7 * z},{149 * z}",
        "-draw", f"circle {cx - 46 * z},{149 * z} {cx - 41 * z},{149 * z}",
        "-draw", f"circle {cx + 46 * z},{149 * z} {cx + 51 * z},{149 * z}",
        "-fill", "#fff6d6", "-stroke", "none",
        "-draw", f"polygon {cx},{88 * z} {cx + 10 * z},{106 * z} {cx},{124 * z} {cx - 10 * z},{106 * z}",
        crown,
    )
    return crown


def make_logo(work, out):
    width, height = LOGO_SIZE[0] * SCALE, LOGO_SIZE[1] * SCALE
    crown = draw_crown(work, width, height)

    name = work / "name.png"
    convert(
        "-background", "none", "-fill", "white", "-font", FONTS / "Manrope-ExtraBold.ttf",
        "-pointsize", 74, "-kerning", 3, "label:QUILLORE", "-trim", "+repage", name,
    )
    tagline = work / "tagline.png"
    convert(
        "-background", "none", "-fill", "#e6c981", "-font", FONTS / "Manrope-Bold.ttf",
        "-pointsize", 27, "-kerning", 9, "label:GAME LAUNCHER", "-trim", "+repage", tagline,
    )

    big = work / "logo_big.png"
    convert(
        "-size", f"{width}x{height}", "xc:none",
        crown, "-compose", "Over", "-composite",
        name, "-gravity", "North", "-geometry", "+0+186", "-composite",
        tagline, "-gravity", "North", "-geometry", "+0+268", "-composite",
        # A soft shadow keeps the white name legible wherever the panel is lighter.
        "(", "+clone", "-background", "black", "-shadow", "55x5+0+3", ")",
        "+swap", "-background", "none", "-gravity", "NorthWest", "-layers", "merge", "+repage",
        "-gravity", "Center", "-crop", f"{width}x{height}+0+0", "+repage",
        big,
    )
    logo = out / "logo.png"
    downscale(big, logo)
    convert(logo, "-gravity", "Center", "-background", "none", "-extent", f"{LOGO_SIZE[0]}x{LOGO_SIZE[1]}",
            *REPRODUCIBLE, "PNG32:" + str(logo))
    return logo


def ring_segment(centre, radius, thickness, start, sweep, steps=240):
    """Polygon points of a ring piece cut square at both ends (wide strokes would join its ends)."""
    outer = radius + thickness / 2
    inner = radius - thickness / 2
    angles = [start + sweep * step / steps for step in range(steps + 1)]
    points = [(centre + outer * math.cos(a), centre + outer * math.sin(a)) for a in angles]
    points += [(centre + inner * math.cos(a), centre + inner * math.sin(a)) for a in reversed(angles)]
    return " ".join(f"{x:.2f},{y:.2f}" for x, y in points)


def make_spinner(work, out):
    size = SPINNER_SIZE * SCALE
    centre = size / 2
    radius = size * 0.37
    frames = []
    for index in range(SPINNER_FRAMES):
        # Clockwise on screen: angles grow with y pointing down.
        start = 2 * math.pi * index / SPINNER_FRAMES
        frame = work / f"spin_{index:02d}.png"
        convert(
            "-size", f"{size}x{size}", "xc:none", "-fill", "white", "-stroke", "none",
            "-draw", "polygon " + ring_segment(centre, radius, size * 0.14, start, 1.5 * math.pi),
            "-filter", "Box", "-resize", f"{SPINNER_SIZE}x{SPINNER_SIZE}",
            # GIF keeps one bit of transparency: cut the soft edge at half coverage.
            "-channel", "A", "-threshold", "50%", "+channel",
            frame,
        )
        frames.append(frame)
    spinner = out / "loading.gif"
    convert("-dispose", "Background", "-delay", SPINNER_DELAY_CS, *frames, "-loop", 0, spinner)
    return spinner


def make_background(work, out):
    width, height = PANEL_SIZE[0] * SCALE, PANEL_SIZE[1] * SCALE
    big = work / "panel_big.png"
    glow = work / "glow.png"
    convert("-size", f"{width * 3 // 2}x{width * 3 // 2}", "radial-gradient:#36414f-#1b212a", glow)
    convert(
        "-size", f"{width}x{height}", "xc:#1b212a",
        glow, "-geometry", f"-{width * 3 // 4}-{width * 3 // 4}", "-compose", "Over", "-composite",
        # The faint curve sweeps from the left edge under the logotype to the lower right.
        "-fill", "none", "-stroke", "#ffffff14", "-strokewidth", 5,
        "-draw", f"path 'M -40,{height * 0.62} C {width * 0.30},{height * 0.30} {width * 0.70},{height * 1.05} {width + 40},{height * 0.55}'",
        "-stroke", "#ffffff0a", "-strokewidth", 3,
        "-draw", f"path 'M -40,{height * 0.74} C {width * 0.35},{height * 0.45} {width * 0.72},{height * 1.12} {width + 40},{height * 0.68}'",
        big,
    )
    background = out / "background.png"
    downscale(big, work / "panel.png")
    convert(work / "panel.png", "-alpha", "set", *REPRODUCIBLE, "PNG32:" + str(background))
    return background


def write_logo_module(logo, out):
    data = base64.b64encode(logo.read_bytes()).decode("ascii")
    (out / "logo.js").write_text(
        "// Generated by tools/make_artwork.py from logo.png; the page shows the logotype without a request.\n"
        f'export const logoDataUrl = "data:image/png;base64,{data}";\n'
    )


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "page" / "media"
    out.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="quillore-art-"))
    try:
        logo = make_logo(work, out)
        write_logo_module(logo, out)
        make_spinner(work, out)
        make_background(work, out)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
