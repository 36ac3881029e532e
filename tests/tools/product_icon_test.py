#!/usr/bin/env python3
"""The LAUNCH_ICON build setting of the Windows build, configured as a deployer configures it: an
icon of the product's own becomes the one that Launch.exe's resources carry and the installer
takes, with a plain side picture; a file that is not an icon stops the configure with a clear
message."""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from configured import configure  # noqa: E402

ARGS = None


class ProductIconTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(ARGS.source, "cmake"))
        import make_icon
        cls.dir = tempfile.TemporaryDirectory(prefix="product-icon-")
        # A product's icon: one red 16-pixel square.
        cls.red = make_icon.icon_image([[(200, 30, 30, 255)] * 16 for _ in range(16)])
        cls.icon = os.path.join(cls.dir.name, "game.ico")
        with open(cls.icon, "wb") as f:
            f.write(make_icon.ico([(16, cls.red)]))
        cls.ours = make_icon.icon_image(make_icon.render(16))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def configure(self, icon):
        return configure(ARGS.source, self.dir.name, "-DLAUNCH_ICON=" + icon,
                         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ARGS.source, "cmake", "mingw-w64.cmake"))

    def test_the_products_icon_is_the_launchers(self):
        result, build = self.configure(self.icon)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(build, "generated", "Launch.ico"), "rb") as taken, open(self.icon, "rb") as given:
            self.assertEqual(taken.read(), given.read())  # what the installer shows
        # The launcher's compiled resources carry the product's image and not the launcher's own.
        subprocess.run(["make", "-C", os.path.join(build, "PatchSystem"), "Launch/res/Launch.res"],
                       check=True, capture_output=True, timeout=300)
        with open(os.path.join(build, "PatchSystem", "CMakeFiles", "Launch.dir", "Launch", "res", "Launch.rc.res"),
                  "rb") as f:
            resources = f.read()
        self.assertIn(self.red, resources)
        self.assertNotIn(self.ours, resources)
        self.assertTrue(os.path.exists(os.path.join(build, "generated", "InstallerSide.bmp")))

    def test_a_file_that_is_no_icon_is_refused(self):
        png = os.path.join(ARGS.source, "docs", "launcher-icon.png")
        for icon, reason in [(png, "is not a Windows icon"), (png + ".missing", "does not exist")]:
            with self.subTest(icon=os.path.basename(icon)):
                result, _ = self.configure(icon)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("LAUNCH_ICON: %s %s" % (icon, reason), result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
