#!/usr/bin/env bash
# Makes the client's pictures (data/client/images/): the logo shown while no map is, and the about box's
# banner and picture. A patch of hexagonal country with a railway line across it and the game's name.
# Run once by hand when they change; the pictures are committed, so builds never need these packages.
# Installs what it needs (python3-pil fonts-dejavu-core) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
install_missing python3-pil fonts-dejavu-core
out=data/client/images
mkdir -p "$out"

/usr/bin/python3 - "$out" <<'PY'
import math, sys
from PIL import Image, ImageDraw, ImageFont

out = sys.argv[1]
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
PLAIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LAND = [(196, 214, 160), (181, 204, 142), (206, 222, 176)]
HILL = (170, 150, 110)
WATER = (140, 180, 220)
TOWN = (200, 70, 60)
RAIL = (60, 50, 45)
SCALE = 4  # drawn large and reduced, for smooth edges


def hexagon(cx, cy, r):
    return [(cx + r * math.cos(math.radians(60 * k + 30)), cy + r * math.sin(math.radians(60 * k + 30)))
            for k in range(6)]


def country(width, height, r, seed):
    """Pointy-top hexagons; a river of water tiles, a few hills, towns joined by one railway line."""
    img = Image.new("RGBA", (width * SCALE, height * SCALE), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    R = r * SCALE
    dx, dy = math.sqrt(3) * R, 1.5 * R
    centres = {}
    rows, cols = int(height * SCALE / dy) + 2, int(width * SCALE / dx) + 2
    for row in range(-1, rows):
        for col in range(-1, cols):
            cx = col * dx + (dx / 2 if row % 2 else 0)
            cy = row * dy
            centres[(col, row)] = (cx, cy)
            v = (col * 7 + row * 13 + seed) % 11
            if (col + row // 2 + seed) % 9 == 0 and v < 6:
                fill = WATER
            elif v == 3:
                fill = HILL
            else:
                fill = LAND[(col + row + seed) % 3]
            d.polygon(hexagon(cx, cy, R * 0.97), fill=fill, outline=(120, 130, 100))
    # The line: across the middle row, bending down one row and up again.
    mid = rows // 2
    path = []
    for col in range(-1, cols):
        row = mid + (1 if cols // 3 <= col < 2 * cols // 3 else 0)
        path.append(centres[(col, row)])
    d.line(path, fill=RAIL, width=int(R * 0.22), joint="curve")
    for (x0, y0), (x1, y1) in zip(path, path[1:]):  # sleepers
        steps = 4
        for k in range(steps):
            t = (k + 0.5) / steps
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            a = math.atan2(y1 - y0, x1 - x0) + math.pi / 2
            h = R * 0.28
            d.line([(x - h * math.cos(a), y - h * math.sin(a)), (x + h * math.cos(a), y + h * math.sin(a))],
                   fill=RAIL, width=int(R * 0.08))
    for k in (cols // 5, cols // 2, 4 * cols // 5):
        x, y = path[k + 1]
        d.ellipse([x - R * 0.45, y - R * 0.45, x + R * 0.45, y + R * 0.45], fill=TOWN, outline=(255, 255, 255),
                  width=int(R * 0.08))
    return img


def title(img, text, size, centre, shadow=True, fill=(255, 255, 255)):
    d = ImageDraw.Draw(img)
    font = ImageFont.truetype(BOLD, size * SCALE)
    box = d.textbbox((0, 0), text, font=font)
    x = centre[0] * SCALE - (box[2] - box[0]) / 2 - box[0]
    y = centre[1] * SCALE - (box[3] - box[1]) / 2 - box[1]
    if shadow:
        d.text((x + 2 * SCALE, y + 2 * SCALE), text, font=font, fill=(40, 30, 25, 200))
    d.text((x, y), text, font=font, fill=fill, stroke_width=SCALE, stroke_fill=(70, 55, 45))


def save(img, name, size):
    img.resize(size, Image.LANCZOS).save(f"{out}/{name}", optimize=True)


# The logo: a round patch of country on the game panel's own colour (transparent around it).
w, h = 480, 360
logo = country(w, h, 26, 1)
mask = Image.new("L", logo.size, 0)
ImageDraw.Draw(mask).ellipse([8 * SCALE, 8 * SCALE, (w - 8) * SCALE, (h - 8) * SCALE], fill=255)
framed = Image.new("RGBA", logo.size, (0, 0, 0, 0))
framed.paste(logo, (0, 0), mask)
ImageDraw.Draw(framed).ellipse([8 * SCALE, 8 * SCALE, (w - 8) * SCALE, (h - 8) * SCALE], outline=(70, 55, 45),
                               width=3 * SCALE)
title(framed, "Tolvane", 64, (w / 2, h * 0.27))
save(framed, "logo.png", (w, h))

# The about box: a banner across the top and a picture under it (406 wide, 76 and 164 high).
banner = Image.new("RGBA", (406 * SCALE, 76 * SCALE), (0, 0, 0, 255))
bd = ImageDraw.Draw(banner)
for y in range(76 * SCALE):  # evening sky, dark to warm
    t = y / (76 * SCALE)
    bd.line([(0, y), (406 * SCALE, y)], fill=(int(60 + 150 * t), int(50 + 90 * t), int(90 - 20 * t)))
title(banner, "Tolvane", 40, (203, 34))
sub = ImageFont.truetype(PLAIN, 11 * SCALE)
bd.text((203 * SCALE, 64 * SCALE), "railways on a hexagonal map", font=sub, fill=(255, 240, 220), anchor="mm")
save(banner.convert("RGB"), "about_banner.png", (406, 76))

picture = Image.new("RGB", (406 * SCALE, 164 * SCALE), (255, 255, 255))
picture.paste(country(406, 164, 20, 4), (0, 0), country(406, 164, 20, 4))
save(picture, "about.png", (406, 164))
PY
echo "Pictures written to $out"
