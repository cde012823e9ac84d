"""The data files the bridge shares with the C++ hosts: installed beside the bridge's folder, or
in the source tree."""

import json
import os

_BRIDGE_FOLDER = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load(name, source_folder, what):
    """The JSON document `name`, installed beside the bridge's folder or in `source_folder` of
    the source tree; ImportError naming `what` and the places looked in when it is in neither."""
    paths = (os.path.join(_BRIDGE_FOLDER, "..", name),
             os.path.join(_BRIDGE_FOLDER, "..", *source_folder.split("/"), name))
    for path in paths:
        if os.path.isfile(path):
            with open(path) as f:
                return json.load(f)
    raise ImportError("%s (%s) are in none of %s"
                      % (what, name, ", ".join(os.path.normpath(p) for p in paths)))
