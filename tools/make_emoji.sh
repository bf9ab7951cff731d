#!/usr/bin/env bash
# Makes the chat's emoji pictures (data/client/emoji_*.png, 20 x 20) from Debian's colour emoji font.
# Run once by hand when the set changes; the pictures are committed, so builds never need the font.
# Installs what it needs (fonts-noto-color-emoji python3-fonttools python3-pil) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
install_missing fonts-noto-color-emoji python3-fonttools python3-pil
font=${EMOJI_FONT:-/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf}
out=data/client
size=${EMOJI_SIZE:-20}

/usr/bin/python3 - "$font" "$out" "$size" <<'PY'
import io, sys
from fontTools.ttLib import TTFont
from PIL import Image

font_file, out, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
# Picture name -> the character drawn for it.
pictures = {
    "angry": 0x1F620, "biggrin": 0x1F600, "love": 0x1F970, "ponder": 0x1F914, "rolleyes": 0x1F644,
    "smile": 0x1F642, "tongue": 0x1F61B, "wink": 0x1F609, "woozy": 0x1F974, "sad": 0x1F61E,
    "mad": 0x1F621, "cool": 0x1F60E, "confused": 0x1F615, "eek": 0x1F631, "buster": 0x1F92F,
    "cry": 0x1F622, "devilish": 0x1F608, "dizzy": 0x1F635, "frown": 0x2639, "grumble": 0x1F612,
    "hammer": 0x1F528, "hmm": 0x1F928, "idiot": 0x1F92A, "king": 0x1F451, "laugh": 0x1F606,
    "lol": 0x1F602, "pleased": 0x1F60A, "sceptical": 0x1F9D0, "upset": 0x1F623, "wall": 0x1F9F1,
    "yell": 0x1F92C,
}
font = TTFont(font_file)
cmap = font.getBestCmap()
strike = font["CBDT"].strikeData[0]
for name, code in pictures.items():
    glyph = strike[cmap[code]]
    glyph.decompile()
    image = Image.open(io.BytesIO(glyph.imageData)).convert("RGBA")
    image = image.resize((size, size), Image.LANCZOS)
    image.save(f"{out}/emoji_{name}.png", optimize=True)
print(f"{len(pictures)} pictures in {out}")
PY
