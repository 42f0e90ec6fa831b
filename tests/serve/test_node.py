# SPDX-License-Identifier: MIT
"""The JavaScript client (bindings/js/zarbolink.js) on Node against the bridge and zarbo-sim, given
the ws package's WebSocket as a Node program gives it (nodeClient.mjs). ZARBOLINK_NODE is the Node
to run it on (default: node on PATH), ZARBOLINK_JS_CLIENT the module (default: the source file);
the release check runs it again on Debian 12's Node 18 with the npm package's module."""

import json
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

from bridge import Bridge
from simulator import Simulator

PORT = 7  # COM number of this suite's simulated board
HERE = os.path.dirname(os.path.abspath(__file__))
NODE = shlex.split(os.environ.get("ZARBOLINK_NODE", "node"))
SOURCE_CLIENT = os.path.join(HERE, "..", "..", "bindings", "js", "zarbolink.js")
CLIENT = os.environ.get("ZARBOLINK_JS_CLIENT")
NODE_MODULES = os.environ["ZARBOLINK_NODE_MODULES"]


class NodeClientTest(unittest.TestCase):
    def test_the_client_on_node_with_ws(self):
        self.assertTrue(os.path.isdir(os.path.join(NODE_MODULES, "ws")),
                        "ws is not installed in %s (scripts/test installs it)" % NODE_MODULES)
        version = subprocess.run(NODE + ["--version"], capture_output=True, text=True, check=True).stdout.strip()
        client = CLIENT
        if client is None:
            # The source file in a folder that Node takes as one of ES modules, as
            # the npm package's package.json makes its own (Node 18 would take it
            # as CommonJS).
            folder = tempfile.TemporaryDirectory(prefix="zarbolink-node-")
            self.addCleanup(folder.cleanup)
            client = shutil.copy(SOURCE_CLIENT, folder.name)
            with open(os.path.join(folder.name, "package.json"), "w") as package:
                json.dump({"type": "module"}, package)
        with Simulator("--sensor", "3=512", port=PORT), Bridge() as bridge:
            result = subprocess.run(NODE + [os.path.join(HERE, "nodeClient.mjs"), os.path.abspath(client),
                                            bridge.rpc_url, str(PORT)],
                                    capture_output=True, text=True, timeout=30,
                                    env={**os.environ, "NODE_PATH": NODE_MODULES})
        self.assertEqual((result.returncode, result.stdout), (0, "ok\n"),
                         "Node %s: %s%s" % (version, result.stdout, result.stderr))
        print("ok: the client on Node %s" % version)


if __name__ == "__main__":
    unittest.main()
