#!/usr/bin/python3
"""Checks a demo site against its generator: the same seed gives the same data files, ffprobe reads
every segment as the site serves it, and every tracked position, projected through the
generator's own cameras, lands on its disc in the decoded pictures.

    check_demo_site.py GENERATOR DIR
"""

import json
import math
import os
import subprocess
import sys
import tempfile

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, file=sys.stderr)


def data_files(top):
    """Every JSON file of a site but its summary (which records whether media was written) and
    its sign-in secrets (fresh on every run)."""
    found = {}
    for root, dirs, files in os.walk(top):
        if root == top and "sign_in" in dirs:
            dirs.remove("sign_in")
        for name in files:
            if name.endswith(".json") and name != "demo.json":
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, top)] = f.read()
    return found


def check_same_seed(generator, top, demo):
    with tempfile.TemporaryDirectory() as scratch:
        again = os.path.join(scratch, "again")
        other = os.path.join(scratch, "other")
        for out, seed in ((again, demo["seed"]), (other, demo["seed"] + 1)):
            subprocess.run([generator, out, "--short", "--no-media", "--seed", str(seed),
                            "--customer", demo["customer_code"], "--user", demo["user"]["email"]],
                           check=True, stdout=subprocess.DEVNULL)
        made, same, changed = data_files(top), data_files(again), data_files(other)
        if sorted(made) != sorted(same):
            fail("a second run wrote other files: %s" % sorted(set(made) ^ set(same)))
        for name in sorted(set(made) & set(same)):
            if made[name] != same[name]:
                fail("a second run with the same seed changed %s" % name)
        tracking = [n for n in made if os.path.basename(n).startswith(demo["tracking_stream"] + "_")]
        if not tracking or all(made[n] == changed.get(n) for n in tracking):
            fail("another seed gave the same tracking data")
        view = os.path.join("api", "v2", "views", demo["panorama_view_id"] + ".json")
        if made.get(view) != changed.get(view):
            fail("the cameras' description depends on the seed")


def check_bad_input(generator):
    """Wrong options and a wrong virtual camera end in a message, not in a site or a picture."""
    with tempfile.TemporaryDirectory() as scratch:
        camera = os.path.join(scratch, "camera.json")
        with open(camera, "w") as f:
            json.dump({"time": 1.0, "width": 0, "height": 90, "position": [0, -56, 18],
                       "rotation_rows": [[1, 0, 0], [0, 0, -1], [0, 1, 0]], "fx": 100, "fy": 100, "cx": 80,
                       "cy": 45}, f)
        out = os.path.join(scratch, "out")
        for args, status in (([out, "--user", "nobody"], 2), ([out, "--user", "a b@demo.invalid"], 2),
                             ([out, "--customer", "SHORT"], 2), ([out, "--seed", "-1"], 2),
                             (["--render", camera, out + ".pam"], 1),
                             (["--render", os.path.join(scratch, "missing.json"), out + ".pam"], 1)):
            run = subprocess.run([generator] + args, capture_output=True, text=True)
            if run.returncode != status or "make_demo_site: " not in run.stderr or os.path.exists(out) \
                    or os.path.exists(out + ".pam"):
                fail("%s: status %d, %r" % (args[1:], run.returncode, run.stderr.strip()))


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,"
                          "sample_rate:format=duration,format_name", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def check_segments(top, demo):
    seg_dir = os.path.join(top, "segments", demo["recording_id"])
    per_segment = demo["fps"] * demo["segment_seconds"]
    for camera in demo["cameras"]:
        entries = demo["playlists"][camera["name"]]
        if len(entries) != demo["segments"]:
            fail("%s lists %d segments" % (camera["name"], len(entries)))
        for entry in entries:
            info = ffprobe(os.path.join(seg_dir, entry["path"]))
            video = [s for s in info["streams"] if s["codec_type"] == "video"]
            if len(info["streams"]) != 1 or len(video) != 1:
                fail("%s: not one video stream" % entry["path"])
                continue
            s = video[0]
            frames = round(entry["time"] * demo["fps"])
            got = (s["codec_name"], s["width"], s["height"], s["r_frame_rate"], int(s["nb_read_frames"]))
            want = (camera["codec"], camera["width"], camera["height"], "%d/1" % demo["fps"], frames)
            if got != want:
                fail("%s: %s, not %s" % (entry["path"], got, want))
            if frames != per_segment and entry is not entries[-1]:
                fail("%s lasts %s s" % (entry["path"], entry["time"]))
            if "mp4" not in info["format"]["format_name"]:
                fail("%s is %s" % (entry["path"], info["format"]["format_name"]))
    for entry in demo["playlists"]["audio"]:
        info = ffprobe(os.path.join(seg_dir, entry["path"]))
        s = info["streams"][0]
        duration = float(info["format"]["duration"])
        if (s["codec_name"], s["sample_rate"]) != ("aac", "48000") or abs(duration - entry["time"]) > 0.1:
            fail("%s: %s %s, %.3f s" % (entry["path"], s["codec_name"], s["sample_rate"], duration))
    extra = sorted(set(f for f in os.listdir(seg_dir) if f.endswith(".mp4"))
                   - set(e["path"] for name, entries in demo["playlists"].items() for e in entries))
    if extra:
        fail("segments no playlist lists: %s" % extra)


# --- the generator's cameras, from its summary ----------------------------------------------

def project(camera, x, y):
    """Raw pixel of a ground point, or None behind the camera."""
    p = [x - camera["position"][0], y - camera["position"][1], -camera["position"][2]]
    c = [sum(r[k] * p[k] for k in range(3)) for r in camera["rotation_rows"]]
    if c[2] <= 0:
        return None
    w, h, f = camera["width"], camera["height"], camera["focal_pixels"]
    lens = camera["lens"]
    u = 0.5 + f * c[0] / c[2] / w
    v = 0.5 + f * c[1] / c[2] / h
    dx, dy = u - lens["cx"], v - lens["cy"]
    a = lens["aspect"]
    r = math.sqrt(((a * dx) ** 2 + dy * dy) * 4 / (a * a + 1))
    scale = 1.0 if r < 1e-12 else lens["scale"] * (1 + lens["k1"] * r * r + lens["k2"] * r ** 4)
    return ((lens["cx"] + dx * scale) * w, (lens["cy"] + dy * scale) * h)


def decode(path, index, camera):
    """Frame `index` of a segment as rows of RGB bytes."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vf", "select=eq(n\\,%d)" % index,
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    if len(raw) != camera["width"] * camera["height"] * 3:
        raise RuntimeError("%s: frame %d is %d bytes" % (path, index, len(raw)))
    return raw


def disc_box(raw, camera, at, reach, colour):
    """The box of pixels near `at` close to the disc's colour: its centre and pixel count."""
    w, h = camera["width"], camera["height"]
    x0, x1 = max(0, int(at[0] - reach)), min(w - 1, int(at[0] + reach))
    y0, y1 = max(0, int(at[1] - reach)), min(h - 1, int(at[1] + reach))
    xs, ys = [], []
    for y in range(y0, y1 + 1):
        row = y * w * 3
        for x in range(x0, x1 + 1):
            i = row + 3 * x
            if sum((raw[i + k] - colour[k]) ** 2 for k in range(3)) < 70 ** 2:
                xs.append(x)
                ys.append(y)
    if len(xs) < 12:
        return None, len(xs)
    return ((min(xs) + max(xs) + 1) / 2.0, (min(ys) + max(ys) + 1) / 2.0), len(xs)


def check_discs(top, demo):
    seg_dir = os.path.join(top, "segments", demo["recording_id"])
    per_segment = demo["fps"] * demo["segment_seconds"]
    checked = 0
    for frame in (30, 7 * demo["fps"] + 10):
        segment, index = divmod(frame, per_segment)
        with open(os.path.join(seg_dir, "%s_%03d.json" % (demo["tracking_stream"], segment))) as f:
            tracked = json.load(f)[index]
        if tracked["Timestamp"] != frame * 1000 // demo["fps"]:
            fail("tracking frame %d has the time %s" % (frame, tracked["Timestamp"]))
        items = tracked["Items"]
        for camera in demo["cameras"]:
            raw = decode(os.path.join(seg_dir, "%s_%03d.mp4" % (camera["name"], segment)), index, camera)
            for item in items:
                # Discs that touch another disc share their box.
                if any(o is not item and math.hypot(o["x"] - item["x"], o["y"] - item["y"]) < 3.5 for o in items):
                    continue
                at = project(camera, item["x"], item["y"])
                if at is None:
                    continue
                radius = demo["disc_radius_metres"]["ball" if item["is_ball"] else "player"]
                edge = project(camera, item["x"] + radius, item["y"])
                reach = 2 * math.hypot(edge[0] - at[0], edge[1] - at[1]) + 4
                if not (reach < at[0] < camera["width"] - reach and reach < at[1] < camera["height"] - reach):
                    continue
                colour = demo["ball_rgb"] if item["is_ball"] else demo["team_rgb"][item["teamnr"] - 1]
                # Nor do discs of one colour that the picture shows side by side.
                near = [project(camera, o["x"], o["y"]) for o in items
                        if o is not item and o.get("teamnr") == item.get("teamnr")]
                if any(p is not None and math.hypot(p[0] - at[0], p[1] - at[1]) < 2 * reach for p in near):
                    continue
                centre, count = disc_box(raw, camera, at, reach, colour)
                if reach < 8:
                    continue  # too far away to measure to a pixel
                if centre is None:
                    fail("%s frame %d: no disc of item %s at %.1f, %.1f (%d pixels)"
                         % (camera["name"], frame, item["id"], at[0], at[1], count))
                    continue
                error = math.hypot(centre[0] - at[0], centre[1] - at[1])
                checked += 1
                if error > 1.5:
                    fail("%s frame %d: item %s projects to %.1f, %.1f; its disc is at %.1f, %.1f"
                         % (camera["name"], frame, item["id"], at[0], at[1], centre[0], centre[1]))
    if checked < 30:
        fail("only %d discs were measured" % checked)
    print("measured %d discs" % checked)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    generator, top = sys.argv[1], sys.argv[2]
    with open(os.path.join(top, "demo.json")) as f:
        demo = json.load(f)
    if not demo["media"]:
        sys.exit("%s has no media" % top)
    check_same_seed(generator, top, demo)
    check_bad_input(generator)
    check_segments(top, demo)
    check_discs(top, demo)
    if failures:
        sys.exit("%d checks failed" % len(failures))
    print("demo site checked")


if __name__ == "__main__":
    main()
