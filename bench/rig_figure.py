#!/usr/bin/env python3
"""Draws docs/rig.svg: the simulated rig seen from above (the 4 m space, each sensor with its
field of view, the people's paths) beside the mean joint error of each sensor alone and of the
fused bodies, as quorvel_fusion_bench --accuracy measures them on the same rig.

  bench/rig_figure.py --quorvel build/bin/quorvel --bench build/bin/quorvel_fusion_bench \
      --out docs/rig.svg
"""
import argparse
import json
import math
import re
import subprocess
import tempfile

COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([args.quorvel, "rig", "--sensors", "4", "--out", folder], check=True,
                       capture_output=True)
        truth = json.load(open(f"{folder}/truth.json"))
    report = subprocess.run([args.bench, "--accuracy"], check=True, capture_output=True,
                            text=True).stdout
    errors = [(f"s{m.group(1)} alone", float(m.group(2)))
              for m in re.finditer(r"sensor s(\d) alone \(.*?\)\s+([\d.]+)", report)]
    fused = float(re.search(r"^\s+fused\s+([\d.]+)", report, re.M).group(1))
    errors.append(("fused", fused))

    width, height = 900, 430
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="13">',
           '<rect width="100%" height="100%" fill="white"/>']
    # Top view: x to the right, z up the page, 1 m = 60 px, the space's middle at (220, 220).
    scale, cx, cy = 60.0, 220.0, 225.0
    to = lambda x, z: (cx + x * scale, cy - z * scale)
    out.append('<text x="20" y="22" font-weight="bold">The rig from above (quorvel rig --sensors 4)</text>')
    x0, y0 = to(-2, 2)
    out.append(f'<rect x="{x0}" y="{y0}" width="{4 * scale}" height="{4 * scale}" fill="#f4f4f4" '
               'stroke="#999"/>')
    out.append(f'<text x="{x0 + 4}" y="{y0 + 16}" fill="#666">4 m x 4 m</text>')
    for i, sensor in enumerate(truth["sensors"]):
        px, _, pz = sensor["position"]
        yaw = math.radians(sensor["yawDegrees"])
        colour = COLOURS[i % len(COLOURS)]
        points = [to(px, pz)]
        for a in range(-35, 36, 5):
            angle = yaw + math.radians(a)
            points.append(to(px + 4.5 * math.sin(angle), pz + 4.5 * math.cos(angle)))
        out.append('<polygon points="' + " ".join(f"{x:.1f},{y:.1f}" for x, y in points) +
                   f'" fill="{colour}" fill-opacity="0.07" stroke="{colour}" stroke-opacity="0.4"/>')
        sx, sy = to(px, pz)
        out.append(f'<circle cx="{sx:.1f}" cy="{sy:.1f}" r="6" fill="{colour}"/>')
        out.append(f'<text x="{sx + 9:.1f}" y="{sy + 4:.1f}">{sensor["name"]} '
                   f'({sensor["position"][1]:.2f} m)</text>')
    paths = {}
    for frame in truth["frames"]:
        for person in frame["people"]:
            x, _, z = person["joints"][0]
            paths.setdefault(person["person"], []).append(to(x, z))
    for person, points in sorted(paths.items()):
        out.append('<polyline points="' + " ".join(f"{x:.1f},{y:.1f}" for x, y in points[::3]) +
                   f'" fill="none" stroke="#333" stroke-width="1.5" '
                   f'stroke-dasharray="{"none" if person == 0 else "4 3"}"/>')
    out.append(f'<text x="20" y="{height - 14}" fill="#444">paths: person 1 (solid) for 20 s, '
               'persons 2 and 3 (dashed) from 10 s</text>')

    # Bars: mean joint error in mm.
    left, top, bar_width, chart_height = 520, 60, 60, 300
    top_value = max(value for _, value in errors) * 1.15
    out.append(f'<text x="{left - 20}" y="22" font-weight="bold">Mean joint error against the '
               'ground truth (mm)</text>')
    base = top + chart_height
    out.append(f'<line x1="{left - 10}" y1="{base}" x2="{left + len(errors) * (bar_width + 15)}" '
               f'y2="{base}" stroke="#333"/>')
    for i, (label, value) in enumerate(errors):
        x = left + i * (bar_width + 15)
        h = chart_height * value / top_value
        colour = "#333" if label == "fused" else COLOURS[i % len(COLOURS)]
        out.append(f'<rect x="{x}" y="{base - h:.1f}" width="{bar_width}" height="{h:.1f}" '
                   f'fill="{colour}"/>')
        out.append(f'<text x="{x + bar_width / 2}" y="{base - h - 6:.1f}" '
                   f'text-anchor="middle">{value:.1f}</text>')
        out.append(f'<text x="{x + bar_width / 2}" y="{base + 18}" text-anchor="middle">{label}</text>')
    out.append("</svg>")
    with open(args.out, "w") as svg:
        svg.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
