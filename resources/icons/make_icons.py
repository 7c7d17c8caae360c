#!/usr/bin/env python3
"""Writes the tray and application icons as SVG documents into this folder.

One visual language: a round badge with a tunnel arch. Blue is the application, grey is idle
(no traffic: no dot in the tunnel), green is connected, and the 16 connecting frames turn a
bright arc once around a blue badge while the dot in the tunnel breathes. Run it after changing
the design; the SVG files are what the build embeds.
"""
import math
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
FRAMES = 16
RING = 12.75  # radius of the spinner's ring, between the badge's edge and the arch

COLOURS = {
    "app": ("#4a93ff", "#1c4fb8"),
    "idle": ("#a3acb8", "#66707c"),
    "connected": ("#3ccf84", "#138049"),
    "connecting": ("#4a93ff", "#1c4fb8"),
}


def badge(name):
    top, bottom = COLOURS[name]
    return (
        '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/>'
        "</linearGradient></defs>\n"
        '<circle cx="16" cy="16" r="14.5" fill="url(#g)" stroke="#000" stroke-opacity=".25" '
        'stroke-width="1"/>\n'
    )


def arch(opacity=1.0):
    return (
        '<path d="M10.5 23.5V15.5a5.5 5.5 0 0 1 11 0V23.5" fill="none" stroke="#fff" '
        f'stroke-width="3" stroke-linecap="round" stroke-opacity="{opacity:g}"/>\n'
    )


def dot(opacity=1.0):
    return f'<circle cx="16" cy="19" r="2.1" fill="#fff" fill-opacity="{opacity:.3f}"/>\n'


def point(angle):
    a = math.radians(angle)
    return 16 + RING * math.sin(a), 16 - RING * math.cos(a)


def spinner(frame):
    start = frame * 360.0 / FRAMES
    x0, y0 = point(start)
    x1, y1 = point(start + 100)
    return (
        f'<circle cx="16" cy="16" r="{RING}" fill="none" stroke="#fff" stroke-opacity=".28" '
        'stroke-width="2"/>\n'
        f'<path d="M{x0:.3f} {y0:.3f}A{RING} {RING} 0 0 1 {x1:.3f} {y1:.3f}" fill="none" '
        'stroke="#fff" stroke-width="2.4" stroke-linecap="round"/>\n'
    )


def document(title, body):
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
        f"<title>{title}</title>\n{body}</svg>\n"
    )


def main():
    icons = {
        "app.svg": document("Orvix", badge("app") + arch() + dot()),
        "idle.svg": document("Orvix: not connected", badge("idle") + arch(0.9)),
        "connected.svg": document("Orvix: connected", badge("connected") + arch() + dot()),
    }
    for frame in range(FRAMES):
        breath = 0.45 + 0.55 * (0.5 + 0.5 * math.cos(2 * math.pi * frame / FRAMES))
        icons[f"connecting-{frame:02d}.svg"] = document(
            f"Orvix: connecting ({frame + 1}/{FRAMES})",
            badge("connecting") + spinner(frame) + arch() + dot(breath),
        )
    for name, text in icons.items():
        (HERE / name).write_text(text)


if __name__ == "__main__":
    main()
