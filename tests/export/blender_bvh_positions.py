# Run inside Blender: blender -b --factory-startup --python blender_bvh_positions.py -- BVH OUT FRAMES
# Imports the BVH with Blender's own importer and writes the head of every bone (the joint's
# position) at the given frames, in the file's axes and in metres, as JSON.
import json
import sys

import bpy

arguments = sys.argv[sys.argv.index("--") + 1:]
bvh_path, out_path = arguments[0], arguments[1]
frames = [int(f) for f in arguments[2].split(",")]

bpy.ops.wm.read_factory_settings(use_empty=True)
# Debian's Blender 3.4 runs on Python 3.11, which no longer takes the mode "rU" that its BVH
# importer opens files with; give the importer an open() that reads "rU" as "r".
import builtins
import addon_utils
addon_utils.enable("io_anim_bvh")
from io_anim_bvh import import_bvh


def _open(file, mode="r", *args, **kwargs):
    return builtins.open(file, mode.replace("U", ""), *args, **kwargs)


import_bvh.open = _open
# Forward y and up z are Blender's own axes: the importer then keeps the file's axes as they
# are (its default turns y-up files to z-up and bakes that into the bones).
bpy.ops.import_anim.bvh(filepath=bvh_path, global_scale=0.01, rotate_mode="NATIVE",
                        axis_forward="Y", axis_up="Z")
armature = next(o for o in bpy.context.scene.objects if o.type == "ARMATURE")
scene = bpy.context.scene
positions = {}
for frame in frames:
    scene.frame_set(frame + 1)  # the importer puts the file's first frame at frame 1
    bpy.context.view_layer.update()
    positions[frame] = {bone.name: list(bone.head) for bone in armature.pose.bones}
with open(out_path, "w") as out:
    json.dump({"frames": positions, "bones": len(armature.pose.bones)}, out)
