#!/usr/bin/env python3
"""The module's layers include only downwards: a file in server/<layer>/ names headers of its own layer, of
the layers below it (the order of server/CMakeLists.txt) and server/host_api.h, and nothing above."""

import os
import re
import sys

LAYERS = ["proto", "ops", "mail", "cmd", "module"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"server/([a-z_]+)/', re.M)


def main():
    server = os.path.join(os.environ.get("ZZ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                          "server")
    faults = []
    for rank, layer in enumerate(LAYERS):
        folder = os.path.join(server, layer)
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if target not in LAYERS:
                    faults.append("%s/%s includes server/%s/, which is no layer" % (layer, name, target))
                elif LAYERS.index(target) > rank:
                    faults.append("%s/%s includes server/%s/, a layer above it" % (layer, name, target))
    unknown = sorted(d for d in os.listdir(server) if os.path.isdir(os.path.join(server, d)) and d not in LAYERS)
    faults += ["server/%s/ is in no layer" % d for d in unknown]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
