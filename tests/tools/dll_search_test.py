#!/usr/bin/env python3
"""DLLs from the system only. For every DLL that a program would load and that is not one of
Windows' known DLLs, a stand-in that leaves a marker when loaded is put beside the program, and
Wine is told to search native-first for those names, which is how Windows searches a program's
own folder. No marker may appear beside the launcher, the publishing tool, the installer and the
uninstaller; beside a control program that imports the same DLLs statically, every one must.

The installer and the uninstaller import comctl32 statically: their manifest binds it through
side-by-side activation (Common Controls 6), which Windows never looks for in the program's folder
and Wine's native-first setting does not model, so their stand-ins leave comctl32 out. They get
stand-ins of the DLLs an installer of their kind is known to load by name: the theme library,
which the system loads on the installer's first window before its start-up code restricts the
search, and those its start-up preloads (userenv, setupapi, apphelp, propsys, dwmapi, oleacc,
clbcatq, ntmarta, shfolder); the control loads each by name to show its stand-in works.

Run by CTest for the Windows build, with the stand-ins' folder and the programs."""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

ARGS = None
DELAY_LOADED = ["wininet", "crypt32", "comctl32", "bcrypt"]
# Loaded by name into installers of the installer's kind.
INSTALLER_LOADED = ["uxtheme", "userenv", "setupapi", "apphelp", "propsys", "dwmapi", "oleacc", "clbcatq", "ntmarta",
                    "shfolder"]


class DllSearchTest(unittest.TestCase):
    def run_beside(self, name, program, arguments, standins, prefix_path=None):
        """Copies `program` and the stand-ins into a folder of their own, runs it there and
        returns the names of the stand-ins that were loaded."""
        folder = os.path.join(ARGS.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        target = os.path.join(folder, os.path.basename(program))
        shutil.copy(program, target)
        for dll in standins:
            shutil.copy(os.path.join(ARGS.standins, dll + ".dll"), folder)
        env = dict(os.environ, WINEDLLOVERRIDES=",".join(standins) + "=n,b")
        env.pop("DISPLAY", None)  # boxes return at once
        result = subprocess.run(ARGS.runner + [target] + arguments, cwd=folder, env=env, capture_output=True,
                                timeout=180)
        loaded = sorted(f[: -len(".dll.loaded")].lower() for f in os.listdir(folder) if f.endswith(".dll.loaded"))
        return loaded, result, folder

    def test_the_control_loads_every_stand_in(self):
        loaded, result, _ = self.run_beside("control", ARGS.control, [name + ".dll" for name in INSTALLER_LOADED],
                                            DELAY_LOADED + INSTALLER_LOADED)
        self.assertEqual(loaded, sorted(DELAY_LOADED + INSTALLER_LOADED), result)

    def test_the_launcher_and_patchlist_load_none(self):
        loaded, result, _ = self.run_beside("launcher", ARGS.launcher, ["qx-launcher://dll-test"], DELAY_LOADED)
        self.assertEqual(loaded, [], result)
        # keygen uses the platform's cryptography (bcrypt) and writes files.
        loaded, result, folder = self.run_beside("patchlist", ARGS.patchlist, ["keygen", "key"], DELAY_LOADED)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(loaded, [], result)
        self.assertTrue(os.path.exists(os.path.join(folder, "key.pub")))

    def test_the_installer_and_uninstaller_load_none(self):
        if not ARGS.installer:
            self.skipTest("no installer in this build")
        standins = INSTALLER_LOADED + ["wininet", "crypt32", "bcrypt"]
        # A folder on the prefix's drive C:, whose folders on the way belong to the installing
        # account: the installer refuses a path through a folder anyone may change (such as /tmp).
        prefix = next(part.split("=", 1)[1] for part in ARGS.runner if part.startswith("LAUNCH_WINEPREFIX="))
        install = os.path.join(prefix, "drive_c", "dll-search-installed")
        shutil.rmtree(install, ignore_errors=True)
        loaded, result, _ = self.run_beside("installer", ARGS.installer, ["/S", r"/D=C:\dll-search-installed"],
                                            standins)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(loaded, [], result)
        uninstaller = os.path.join(install, "Uninstall.exe")
        self.assertTrue(os.path.exists(uninstaller))
        for dll in standins:
            shutil.copy(os.path.join(ARGS.standins, dll + ".dll"), install)
        env = dict(os.environ, WINEDLLOVERRIDES=",".join(standins) + "=n,b")
        env.pop("DISPLAY", None)
        # The uninstaller copies itself to the temporary folder and runs from there; _?= keeps it
        # in place, beside the stand-ins.
        result = subprocess.run(ARGS.runner + [uninstaller, "/S", r"_?=C:\dll-search-installed"], cwd=install, env=env,
                                capture_output=True, timeout=180)
        self.assertEqual(result.returncode, 0, result)
        loaded = sorted(f for f in os.listdir(install) if f.endswith(".loaded"))
        self.assertEqual(loaded, [], result)
        self.assertFalse(os.path.exists(os.path.join(install, "Launch.exe")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("standins", "control", "launcher", "patchlist", "work"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--installer", default="")
    parser.add_argument("--runner", default="")
    ARGS, rest = parser.parse_known_args()
    ARGS.runner = [part for part in ARGS.runner.split(";") if part]
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
