#!/usr/bin/python3
"""Draw turnero's kiosk screen pictures and the ticket logo for Tarvinel.

This script draws, only from fonts shipped in Debian packages (fonts-noto-core
for the lettering, fonts-font-awesome 4.7 for the icons), the five JPEG files
the kiosk uses: form1.jpg (welcome), form2.jpg (ticket request with the TURNO
button), form3.jpg (the "¿Cómo nos conociste?" survey, whose six answers and
bottom-centre logo are drawn exactly under the kiosk's tap rectangles),
form4.jpg (thanks) and logo.jpg (834 x 834 grey-scale logo printed on the
paper ticket).  The drawing is deterministic.  To redraw, run
    /usr/bin/python3 tools/draw_pictures.py [OUTDIR]
from the repository root (OUTDIR defaults to assets/ at the repository root).
Every run checks the layout from the drawn ink before writing (each survey
answer inside its tap rectangle, the small logo inside the exit rectangle,
content inside the part of the screen that is always visible, no missing
glyphs) and exits non-zero on any failure; `--check` only draws in memory,
runs the same checks and also verifies that the files in OUTDIR are the ones
this script draws, writing nothing.

A shop that makes its own screen pictures checks each one with
    /usr/bin/python3 tools/draw_pictures.py --guide PICTURE GUIDE.png
which says whether PICTURE fits the kiosk (a JPEG, 16:10, at least 1280 x 800;
2560 x 1600 stays sharp on every display up to that size) and writes
GUIDE.png: the picture with the six answers' tap areas and the exit area
outlined, scaled to the picture's own size, to see that every answer is drawn
inside its area.
"""

import io
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

# ---------------------------------------------------------------- fonts ----
NOTO = "/usr/share/fonts/truetype/noto/"
FONT_BOLD = NOTO + "NotoSans-Bold.ttf"
FONT_REGULAR = NOTO + "NotoSans-Regular.ttf"
FONT_WORDMARK = NOTO + "NotoSansDisplay-Bold.ttf"
FONT_ICONS = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf"

# FontAwesome 4.7 code points.
ICON_MAP_MARKER = "\uf041"
ICON_FACEBOOK = "\uf230"      # facebook-official
ICON_INSTAGRAM = "\uf16d"
ICON_ENVELOPE = "\uf0e0"
ICON_MICROPHONE = "\uf130"
ICON_THUMBS_UP = "\uf164"
ICON_PHONE = "\uf095"
ICON_HAND_POINTER = "\uf25a"  # hand-pointer-o

# ---------------------------------------------------------------- sizes ----
# The screens are designed on a 1280 x 800 display; every length below is in
# those design pixels and goes through u().  The pictures are drawn at K times
# that size, so that they stay sharp when the kiosk shrinks them to fit any
# display up to 2560 x 1600 (the kiosk scales every picture to the display and
# places the tap areas with the same transform).
DESIGN_W, DESIGN_H = 1280, 800
K = 2
SCREEN_W, SCREEN_H = DESIGN_W * K, DESIGN_H * K
LOGO_SIZE = 834
JPEG_QUALITY = 90


def u(v):
    """A length in design pixels, in picture pixels."""
    return v * K


def scaled(rect):
    """A (left, top, width, height) rectangle in design pixels, in picture pixels."""
    return tuple(u(v) for v in rect)


# The whole picture is shown (scaled to the display), so the whole of it is
# the visible area.
VISIBLE = (0, 0, SCREEN_W, SCREEN_H)
VISIBLE_MARGIN = u(24)       # nothing drawn closer than this to the edge

# Survey tap rectangles (left, top, width, height) in design pixels: the kiosk's
# own rectangles (twips / 15).
SURVEY_ANSWERS = [
    ((160, 176, 193, 193), ICON_MAP_MARKER, ["Pasé por", "la puerta"], None),
    ((528, 184, 225, 209), ICON_FACEBOOK, ["Facebook"], "@TarvinelMza"),
    ((912, 184, 209, 201), ICON_INSTAGRAM, ["Instagram"], "@tarvinel.mza"),
    ((152, 440, 201, 193), ICON_ENVELOPE, ["Internet"], None),
    ((544, 440, 193, 209), ICON_MICROPHONE, ["Radio"], None),
    ((896, 440, 265, 209), ICON_THUMBS_UP, ["Recomendación"], None),
]
# Exit area: the small logo at the bottom centre of form2 and form3.
EXIT_RECT = (608, 688, 65, 81)
RECT_INSET = u(4)            # ink keeps this far inside a tap rectangle

# ---------------------------------------------------------------- colours --
RED_TOP = (0xD3, 0x17, 0x33)
RED_BOTTOM = (0xB2, 0x0B, 0x27)
BUTTON_TOP = (0x3C, 0x3C, 0x40)
BUTTON_BOTTOM = (0x16, 0x16, 0x19)
HANDLE_ALPHA = 225           # handles are a touch softer than the captions

SS = 4                       # supersampling factor for drawn shapes


class CheckFailed(Exception):
    pass


# ---------------------------------------------------------------- helpers --
_fonts = {}


def font(path, size):
    key = (path, size)
    if key not in _fonts:
        _fonts[key] = ImageFont.truetype(path, size)
    return _fonts[key]


def box_of(rect):
    """(left, top, width, height) -> (x0, y0, x1, y1), x1/y1 exclusive."""
    x, y, w, h = rect
    return (x, y, x + w, y + h)


def inset(box, d):
    return (box[0] + d, box[1] + d, box[2] - d, box[3] - d)


def inside(inner, outer):
    return (inner is not None and inner[0] >= outer[0] and inner[1] >= outer[1]
            and inner[2] <= outer[2] and inner[3] <= outer[3])


def union(a, b):
    if a is None:
        return b
    if b is None:
        return a
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


def vertical_gradient(size, top, bottom):
    w, h = size
    column = Image.new("RGB", (1, h))
    for y in range(h):
        t = y / (h - 1)
        column.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return column.resize((w, h), Image.NEAREST)


def red_ground():
    return vertical_gradient((SCREEN_W, SCREEN_H), RED_TOP, RED_BOTTOM)


def new_mask(size=(SCREEN_W, SCREEN_H)):
    return Image.new("L", size, 0)


def text_width(text, path, size):
    x0, _, x1, _ = font(path, size).getbbox(text, anchor="ls")
    return x1 - x0


def fit_size(text, path, size, max_width):
    """Largest size <= size at which text is at most max_width wide."""
    while size > 8 and text_width(text, path, size) > max_width:
        size -= 1
    return size


def draw_text(mask, xy, text, path, size, anchor="ms", value=255):
    ImageDraw.Draw(mask).text(xy, text, fill=value, font=font(path, size), anchor=anchor)


def icon_image(glyph, box):
    """The glyph's ink, as an L image scaled to fit a box x box square."""
    ref = 400
    f = font(FONT_ICONS, ref)
    x0, y0, x1, y1 = f.getbbox(glyph, anchor="ls")
    size = int(ref * box / max(x1 - x0, y1 - y0))
    while True:
        f = font(FONT_ICONS, size)
        x0, y0, x1, y1 = f.getbbox(glyph, anchor="ls")
        img = Image.new("L", (x1 - x0 + 4, y1 - y0 + 4), 0)
        ImageDraw.Draw(img).text((2 - x0, 2 - y0), glyph, fill=255, font=f, anchor="ls")
        img = img.crop(img.getbbox())
        if max(img.size) <= box:
            return img
        size -= 1


def paste_centered(mask, img, cx, cy):
    """Lighten img into mask with its centre at (cx, cy)."""
    x = round(cx - img.width / 2)
    y = round(cy - img.height / 2)
    layer = new_mask(mask.size)
    layer.paste(img, (x, y))
    mask.paste(ImageChops.lighter(mask, layer))


def phone_mark(diameter):
    """The brand mark: a disc with the phone punched out (L, 255 = ink)."""
    d = diameter * SS
    img = Image.new("L", (d, d), 0)
    draw = ImageDraw.Draw(img)
    draw.ellipse((0, 0, d - 1, d - 1), fill=255)
    phone = icon_image(ICON_PHONE, int(d * 0.50))
    # The receiver glyph is visually heavy at its lower left; nudge it a bit.
    px = (d - phone.width) // 2 + d // 60
    py = (d - phone.height) // 2
    img.paste(0, (px, py), phone)
    return img.resize((diameter, diameter), Image.LANCZOS)


def logo_lockup(mark_d, word_size, gap):
    """Mark beside the "Tarvinel" wordmark (L, 255 = ink), tightly cropped."""
    f = font(FONT_WORDMARK, word_size)
    x0, y0, x1, y1 = f.getbbox("Tarvinel", anchor="ls")
    cap_top = f.getbbox("T", anchor="ls")[1]       # negative: above baseline
    # Room for the wordmark's ascenders and descenders above/below the mark.
    pad = max(y1 - y0, mark_d)
    img = Image.new("L", (mark_d + gap + (x1 - x0) + 8, mark_d + 2 * pad), 0)
    img.paste(phone_mark(mark_d), (0, pad))
    # Centre the capitals (T height) on the mark's centre.
    baseline = round(pad + mark_d / 2 - cap_top / 2)
    ImageDraw.Draw(img).text((mark_d + gap - x0, baseline), "Tarvinel",
                             fill=255, font=f, anchor="ls")
    return img.crop(img.getbbox())


def rounded_rect_mask(size, radius):
    w, h = size
    img = Image.new("L", (w * SS, h * SS), 0)
    ImageDraw.Draw(img).rounded_rectangle((0, 0, w * SS - 1, h * SS - 1),
                                          radius=radius * SS, fill=255)
    return img.resize((w, h), Image.LANCZOS)


def apply_ink(ground, mask, colour=(255, 255, 255)):
    ground.paste(Image.new("RGB", ground.size, colour), (0, 0), mask)


# ------------------------------------------------------------- pictures ----
# Each drawing function returns (image, parts) where parts maps a name to the
# ink mask of that part of the picture, for the layout checks.

def small_logo():
    """The small logo used as the exit area, as a full-screen mask."""
    mask = new_mask()
    x, y, w, h = scaled(EXIT_RECT)
    mark = phone_mark(u(56))
    paste_centered(mask, mark, x + w / 2, y + h / 2)
    return mask


def title(mask, text, cy, size=u(60), max_width=u(1120), cx=SCREEN_W / 2):
    """Heading centred on (cx, cy), cy being the middle of the capitals."""
    size = fit_size(text, FONT_BOLD, size, max_width)
    cap = -font(FONT_BOLD, size).getbbox("H", anchor="ls")[1]
    draw_text(mask, (cx, round(cy + cap / 2)), text, FONT_BOLD, size)


def draw_form1():
    ground = red_ground()
    parts = {}
    m = parts["title"] = new_mask()
    title(m, "¡Bienvenidos!", u(150), size=u(92))
    m = parts["logo"] = new_mask()
    lock = logo_lockup(u(180), u(176), u(44))
    paste_centered(m, lock, SCREEN_W / 2, u(392))
    m = parts["hint"] = new_mask()
    text = "Tocá la pantalla para continuar"
    size = u(44)
    hand = icon_image(ICON_HAND_POINTER, u(54))
    tw = text_width(text, FONT_BOLD, size)
    gap = u(22)
    left = (SCREEN_W - (hand.width + gap + tw)) / 2
    cy = u(640)
    paste_centered(m, hand, left + hand.width / 2, cy)
    cap = -font(FONT_BOLD, size).getbbox("H", anchor="ls")[1]
    draw_text(m, (round(left + hand.width + gap), round(cy + cap / 2)), text,
              FONT_BOLD, size, anchor="ls")
    # A thin rule between the logo and the hint.
    rule = new_mask()
    ImageDraw.Draw(rule).rectangle((SCREEN_W / 2 - u(60), u(540), SCREEN_W / 2 + u(60) - 1, u(543) - 1),
                                   fill=150)
    parts["rule"] = rule
    for mask in parts.values():
        apply_ink(ground, mask)
    return ground, parts


def draw_form2():
    ground = red_ground()
    parts = {}
    m = parts["title"] = new_mask()
    title(m, "Presioná el botón para obtener turno", u(112), size=u(58))

    bw, bh, radius = u(600), u(260), u(44)
    cx, cy = SCREEN_W // 2, u(410)
    bx, by = cx - bw // 2, cy - bh // 2
    # Soft drop shadow.
    shadow = new_mask()
    shadow.paste(rounded_rect_mask((bw, bh), radius), (bx, by + u(14)))
    shadow = shadow.filter(ImageFilter.GaussianBlur(u(16))).point(lambda v: v * 110 // 255)
    ground.paste(Image.new("RGB", ground.size, (0x40, 0x00, 0x08)), (0, 0), shadow)
    # White rim, then the dark face with a vertical gradient.
    rim = rounded_rect_mask((bw + u(12), bh + u(12)), radius + u(6))
    button = new_mask()
    button.paste(rim, (bx - u(6), by - u(6)))
    apply_ink(ground, button)
    face_mask = rounded_rect_mask((bw, bh), radius)
    face = vertical_gradient((bw, bh), BUTTON_TOP, BUTTON_BOTTOM)
    ground.paste(face, (bx, by), face_mask)
    label = new_mask()
    size = u(132)
    cap = -font(FONT_BOLD, size).getbbox("T", anchor="ls")[1]
    draw_text(label, (cx, round(cy + cap / 2)), "TURNO", FONT_BOLD, size)
    apply_ink(ground, label)
    parts["button"] = ImageChops.lighter(ImageChops.lighter(button, label),
                                         shadow.point(lambda v: 255 if v > 8 else 0))
    m = parts["exit"] = small_logo()
    apply_ink(ground, parts["title"])
    apply_ink(ground, m)
    return ground, parts


def survey_answer(icon, captions, handle):
    """One answer drawn on a local canvas, icon box on top, axis at the centre.

    Returns (mask, axis_x, top_of_ink, bottom_of_ink)."""
    icon_box = u(92)
    cap_size, handle_size = u(27), u(22)
    line_step, handle_step = u(33), u(30)
    w, h = u(400), u(300)
    mask = Image.new("L", (w, h), 0)
    ax = w // 2
    top = u(20)
    paste_centered(mask, icon_image(icon, icon_box), ax, top + icon_box / 2)
    cap = -font(FONT_BOLD, cap_size).getbbox("H", anchor="ls")[1]
    baseline = top + icon_box + u(18) + cap
    for i, line in enumerate(captions):
        draw_text(mask, (ax, baseline + i * line_step), line, FONT_BOLD, cap_size)
    if handle is not None:
        hb = baseline + (len(captions) - 1) * line_step + handle_step
        draw_text(mask, (ax, hb), handle, FONT_REGULAR, handle_size, value=HANDLE_ALPHA)
    bbox = mask.getbbox()
    return mask, ax, top, bbox[3]


def draw_form3():
    ground = red_ground()
    parts = {}
    m = parts["title"] = new_mask()
    title(m, "¿Cómo nos conociste?", u(92), size=u(60))

    answers = [survey_answer(icon, caps, handle) for _, icon, caps, handle in SURVEY_ANSWERS]
    for row in (range(0, 3), range(3, 6)):
        # Common vertical span of the row's rectangles; centre the row's
        # tallest answer in it so that icons and captions line up in a row.
        span_top = max(box_of(scaled(SURVEY_ANSWERS[i][0]))[1] for i in row)
        span_bottom = min(box_of(scaled(SURVEY_ANSWERS[i][0]))[3] for i in row)
        tallest = max(answers[i][3] - answers[i][2] for i in row)
        row_top = (span_top + span_bottom - tallest) / 2
        for i in row:
            local, ax, ink_top, _ = answers[i]
            x0, _, x1, _ = box_of(scaled(SURVEY_ANSWERS[i][0]))
            m = new_mask()
            m.paste(local, (round((x0 + x1) / 2 - ax), round(row_top - ink_top)))
            parts["answer%d" % (i + 1)] = m
    parts["exit"] = small_logo()
    for mask in parts.values():
        apply_ink(ground, mask)
    return ground, parts


def draw_form4():
    ground = red_ground()
    parts = {}
    vx0, vy0, vx1, vy1 = VISIBLE
    cx = (vx0 + vx1) / 2
    # Stack, top to bottom: heading, line, rule, logo; positions relative to
    # the heading's capital centre, then the whole stack is centred (by its
    # ink) on the picture, like the other screens' content.
    heading = ("¡Gracias por responder!", u(76), u(1040))
    line = ("Tu turno ya está impreso", u(46), u(1000))
    lock = logo_lockup(u(128), u(124), u(32))
    line_dy, rule_dy = u(104), u(184)
    logo_dy = rule_dy + u(70) + lock.height / 2
    top = _heading_ink(heading, cx)[1]
    bottom = logo_dy + lock.height / 2
    shift = round((vy0 + vy1) / 2 - (top + bottom) / 2)
    m = parts["title"] = new_mask()
    title(m, heading[0], shift, size=heading[1], max_width=heading[2], cx=cx)
    m = parts["subtitle"] = new_mask()
    title(m, line[0], shift + line_dy, size=line[1], max_width=line[2], cx=cx)
    rule = parts["rule"] = new_mask()
    ry = shift + rule_dy
    ImageDraw.Draw(rule).rectangle((cx - u(60), ry, cx + u(60) - 1, ry + u(3) - 1), fill=150)
    m = parts["logo"] = new_mask()
    paste_centered(m, lock, cx, shift + logo_dy)
    for mask in parts.values():
        apply_ink(ground, mask)
    return ground, parts


def _heading_ink(heading, cx):
    """Ink box of a heading whose capital centre is at y = 0 (y0 < 0)."""
    text, size, max_width = heading
    off = u(300)
    m = new_mask()
    title(m, text, off, size=size, max_width=max_width, cx=cx)
    x0, y0, x1, y1 = m.getbbox()
    return (x0, y0 - off, x1, y1 - off)


def draw_logo():
    """Ticket logo: black mark above the wordmark, on white, grey-scale."""
    ink = Image.new("L", (LOGO_SIZE, LOGO_SIZE), 0)
    mark = phone_mark(380)
    size = fit_size("Tarvinel", FONT_WORDMARK, 200, 680)
    f = font(FONT_WORDMARK, size)
    word = Image.new("L", (LOGO_SIZE, size * 2), 0)
    ImageDraw.Draw(word).text((LOGO_SIZE // 2, size), "Tarvinel", fill=255, font=f, anchor="ms")
    word = word.crop(word.getbbox())
    gap = 56
    total = mark.height + gap + word.height
    top = (LOGO_SIZE - total) // 2
    paste_centered(ink, mark, LOGO_SIZE / 2, top + mark.height / 2)
    paste_centered(ink, word, LOGO_SIZE / 2, top + mark.height + gap + word.height / 2)
    img = ImageChops.invert(ink)
    return img, {"logo": ink}


PICTURES = [
    ("form1.jpg", draw_form1, VISIBLE),
    ("form2.jpg", draw_form2, VISIBLE),
    ("form3.jpg", draw_form3, VISIBLE),
    ("form4.jpg", draw_form4, VISIBLE),
    ("logo.jpg", draw_logo, (0, 0, LOGO_SIZE, LOGO_SIZE)),
]

ALL_TEXTS = {
    FONT_BOLD: ["¡Bienvenidos!", "Tocá la pantalla para continuar",
                "Presioná el botón para obtener turno", "TURNO",
                "¿Cómo nos conociste?", "Pasé por", "la puerta", "Facebook",
                "Instagram", "Internet", "Radio", "Recomendación",
                "¡Gracias por responder!", "Tu turno ya está impreso"],
    FONT_REGULAR: ["@TarvinelMza", "@tarvinel.mza"],
    FONT_WORDMARK: ["Tarvinel"],
    FONT_ICONS: [ICON_MAP_MARKER, ICON_FACEBOOK, ICON_INSTAGRAM, ICON_ENVELOPE,
                 ICON_MICROPHONE, ICON_THUMBS_UP, ICON_PHONE, ICON_HAND_POINTER],
}


def encode(img):
    buf = io.BytesIO()
    opts = {"quality": JPEG_QUALITY, "optimize": True}
    if img.mode == "RGB":
        opts["subsampling"] = 0      # 4:4:4 keeps white-on-red edges crisp
    img.save(buf, "JPEG", **opts)
    return buf.getvalue()


# --------------------------------------------------------------- checks ----
def _glyph_pixels(f, ch):
    img = Image.new("L", (160, 160), 0)
    ImageDraw.Draw(img).text((20, 120), ch, fill=255, font=f, anchor="ls")
    return img


def check_glyphs(errors):
    """Every character used must exist in its font (no missing-glyph boxes)."""
    for path, texts in ALL_TEXTS.items():
        f = font(path, 64)
        missing = _glyph_pixels(f, "\U0010FFFD").tobytes()
        for text in texts:
            for ch in sorted(set(text) - {" "}):
                img = _glyph_pixels(f, ch)
                if img.getbbox() is None or img.tobytes() == missing:
                    errors.append("%s: no glyph for %r" % (os.path.basename(path), ch))


def check_layout(name, parts, visible, errors):
    # Generous margins everywhere, except for the small logo, whose place is
    # fixed by the exit rectangle at the bottom edge (checked below).
    everything = None
    margin = 30 if name == "logo.jpg" else VISIBLE_MARGIN
    for part, mask in parts.items():
        bbox = mask.getbbox()
        if bbox is None:
            errors.append("%s: part %s has no ink" % (name, part))
            continue
        everything = union(everything, bbox)
        room = inset(visible, 0 if part == "exit" else margin)
        if not inside(bbox, room):
            errors.append("%s: %s ink %s leaves %s" % (name, part, bbox, room))
    if name == "form3.jpg":
        for i, (rect, _, caps, handle) in enumerate(SURVEY_ANSWERS):
            bbox = parts["answer%d" % (i + 1)].getbbox()
            if not inside(bbox, inset(box_of(scaled(rect)), RECT_INSET)):
                errors.append("form3.jpg: answer %d (%s) ink %s not inside %s"
                              % (i + 1, caps[0], bbox, box_of(scaled(rect))))
        # Answers must not touch one another's rectangles or the title.
        for i, (rect, _, _, _) in enumerate(SURVEY_ANSWERS):
            for part, mask in parts.items():
                if part == "answer%d" % (i + 1):
                    continue
                if mask.crop(box_of(scaled(rect))).getbbox() is not None:
                    errors.append("form3.jpg: %s has ink inside answer %d's rectangle"
                                  % (part, i + 1))
    if name in ("form2.jpg", "form3.jpg"):
        exit_box = box_of(scaled(EXIT_RECT))
        bbox = parts["exit"].getbbox()
        if not inside(bbox, inset(exit_box, u(2))):
            errors.append("%s: small logo ink %s not inside %s" % (name, bbox, exit_box))
        for part, mask in parts.items():
            if part != "exit" and mask.crop(exit_box).getbbox() is not None:
                errors.append("%s: %s has ink inside the exit rectangle" % (name, part))
    if name == "form4.jpg":
        x0, y0, x1, y1 = everything
        vx0, vy0, vx1, vy1 = visible
        dx = (x0 + x1) / 2 - (vx0 + vx1) / 2
        dy = (y0 + y1) / 2 - (vy0 + vy1) / 2
        if abs(dx) > u(3) or abs(dy) > u(3):
            errors.append("form4.jpg: content %s off centre of %s by (%.1f, %.1f)"
                          % (everything, visible, dx, dy))


def check_encoded(name, data, parts, visible, errors):
    """Decode the JPEG and check that ink only shows where it was drawn."""
    img = Image.open(io.BytesIO(data))
    want_mode, want_size = ("L", (LOGO_SIZE, LOGO_SIZE)) if name == "logo.jpg" \
        else ("RGB", (SCREEN_W, SCREEN_H))
    if img.mode != want_mode or img.size != want_size:
        errors.append("%s: is %s %s, want %s %s" % (name, img.mode, img.size,
                                                    want_mode, want_size))
        return
    if name == "logo.jpg":
        return
    # Pixels that differ clearly from the bare red ground must lie inside the
    # drawn parts' boxes (grown by a JPEG block of slack), and for the survey
    # the answers' tap rectangles must hold nothing else.
    diff = ImageChops.difference(img.convert("RGB"), red_ground()).convert("L")
    stray = diff.point(lambda v: 255 if v > 40 else 0)
    for part, mask in parts.items():
        bbox = mask.getbbox()
        if bbox is not None:
            stray.paste(0, (max(bbox[0] - 8, 0), max(bbox[1] - 8, 0),
                            min(bbox[2] + 8, img.width), min(bbox[3] + 8, img.height)))
    if stray.getbbox() is not None:
        errors.append("%s: unexpected ink at %s in the encoded picture" % (name, stray.getbbox()))
    outside = diff.point(lambda v: 255 if v > 40 else 0)
    outside.paste(0, visible)
    if outside.getbbox() is not None:
        errors.append("%s: ink outside the visible area at %s" % (name, outside.getbbox()))
    if name == "form3.jpg":
        strong = diff.point(lambda v: 255 if v > 40 else 0)
        for i, (rect, _, caps, _) in enumerate(SURVEY_ANSWERS):
            b = box_of(scaled(rect))
            # A ring of pixels just outside the rectangle must be plain ground.
            ring = strong.crop((b[0] - 6, b[1] - 6, b[2] + 6, b[3] + 6))
            ring.paste(0, (6, 6, 6 + b[2] - b[0], 6 + b[3] - b[1]))
            if ring.getbbox() is not None:
                errors.append("form3.jpg: ink just outside answer %d's rectangle" % (i + 1))
        b = box_of(scaled(EXIT_RECT))
        ring = strong.crop((b[0] - 6, b[1] - 6, b[2] + 6, b[3] + 6))
        ring.paste(0, (6, 6, 6 + b[2] - b[0], 6 + b[3] - b[1]))
        if ring.getbbox() is not None:
            errors.append("form3.jpg: ink just outside the exit rectangle")


# ---------------------------------------------------------- shop guide ----
def guide(picture_path, out_path):
    """Check a shop's own screen picture and outline the tap areas on it."""
    try:
        img = Image.open(picture_path)
        img.load()
    except OSError as e:
        sys.stderr.write("draw_pictures: %s: %s\n" % (picture_path, e))
        return 1
    w, h = img.size
    problems = []
    if img.format != "JPEG":
        problems.append("is %s, the kiosk wants a JPEG" % img.format)
    # 16:10 within half a percent: the kiosk scales the picture as a whole.
    if abs(w * DESIGN_H - h * DESIGN_W) * 200 > w * DESIGN_H:
        problems.append("is %d x %d, not 16:10 (it would be stretched)" % (w, h))
    if w < DESIGN_W or h < DESIGN_H:
        problems.append("is %d x %d, smaller than 1280 x 800" % (w, h))
    sx, sy = w / DESIGN_W, h / DESIGN_H
    out = img.convert("RGB")
    draw = ImageDraw.Draw(out)
    width = max(2, round(2 * sx))
    for rect in [a[0] for a in SURVEY_ANSWERS] + [EXIT_RECT]:
        x, y, rw, rh = rect
        draw.rectangle((round(x * sx), round(y * sy), round((x + rw) * sx) - 1, round((y + rh) * sy) - 1),
                       outline=(255, 214, 0), width=width)
    out.save(out_path)
    for p in problems:
        sys.stderr.write("draw_pictures: %s %s\n" % (picture_path, p))
    if not problems and (w < SCREEN_W or h < SCREEN_H):
        print("%s: fine; sharp on displays up to %d x %d" % (picture_path, w, h))
    elif not problems:
        print("%s: fine" % picture_path)
    print("wrote %s: every answer must lie inside its yellow frame, the small logo inside "
          "the frame at the bottom centre" % out_path)
    return 1 if problems else 0


# ----------------------------------------------------------------- main ----
def main(argv):
    if len(argv) >= 2 and argv[1] == "--guide":
        if len(argv) != 4:
            sys.stderr.write("usage: draw_pictures.py --guide PICTURE GUIDE.png\n")
            return 2
        return guide(argv[2], argv[3])
    args = [a for a in argv[1:] if not a.startswith("--")]
    flags = [a for a in argv[1:] if a.startswith("--")]
    if any(f != "--check" for f in flags) or len(args) > 1:
        sys.stderr.write("usage: draw_pictures.py [--check] [OUTDIR]\n"
                         "       draw_pictures.py --guide PICTURE GUIDE.png\n")
        return 2
    check_only = "--check" in flags
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    outdir = args[0] if args else os.path.join(root, "assets")

    errors = []
    check_glyphs(errors)
    drawn = []
    for name, fn, visible in PICTURES:
        img, parts = fn()
        data = encode(img)
        check_layout(name, parts, visible, errors)
        check_encoded(name, data, parts, visible, errors)
        drawn.append((name, data))
    if check_only:
        for name, data in drawn:
            path = os.path.join(outdir, name)
            try:
                with open(path, "rb") as fh:
                    if fh.read() != data:
                        errors.append("%s differs from what this script draws" % path)
            except OSError as e:
                errors.append("%s: %s" % (path, e))
    if errors:
        for e in errors:
            sys.stderr.write("draw_pictures: FAILED: %s\n" % e)
        return 1
    if not check_only:
        os.makedirs(outdir, exist_ok=True)
        for name, data in drawn:
            with open(os.path.join(outdir, name), "wb") as fh:
                fh.write(data)
            print("wrote %s (%d bytes)" % (os.path.join(outdir, name), len(data)))
    print("draw_pictures: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
