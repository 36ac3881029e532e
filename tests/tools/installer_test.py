#!/usr/bin/env python3
"""The Windows installer end to end under Wine, in a fresh prefix of its own: its first page as a
Korean and as a German system show it; a silent install of an installer whose launcher is built
for the scripted test server; its files, icon, registry values and installed-programs entry; the
qx-launcher:// link started as Windows starts it; an install over the existing one; and a silent
uninstall that takes everything of its own away and nothing else."""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from manifest_bytes import manifest  # noqa: E402
from under_wine import png_from_bmp, windows_path  # noqa: E402

ARGS = None
LINK_KEY = r"HKLM\Software\Classes\qx-launcher"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Launch"
PRODUCT_KEY = r"HKLM\Software\Launch"  # the product's key, which other programs may share
MEMORY_KEY = PRODUCT_KEY + r"\Launcher memory"  # what a launcher built with keys remembers of the lists it accepted


def wine(*command, check=True, timeout=180):
    env = dict(os.environ, WINEPREFIX=ARGS.prefix, WINEDEBUG="-all")
    env.pop("DISPLAY", None)  # a box would return at once instead of waiting for a click
    return subprocess.run([ARGS.wine_run] + list(command), env=env, capture_output=True, timeout=timeout, check=check)



def registry(key):
    """The values of `key` as {name: (type, data)}; None when the key does not exist."""
    result = wine("reg", "query", key, check=False)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        # "    NAME    REG_TYPE    DATA": names may hold single spaces.
        match = re.match(r"^ {4}(.+?) {4}(REG_\w+)(?: {4}(.*))?$", line.rstrip("\r"))
        if match:
            name = "" if match.group(1) == "(Default)" else match.group(1)
            values[name] = (match.group(2), match.group(3) or "")
    return values


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.prefix, ignore_errors=True)
        cls.install_dir = os.path.join(ARGS.prefix, "drive_c", "Program Files", "Launch")
        cls.shortcut = os.path.join(ARGS.prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu",
                                    "Programs", "Launch.lnk")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=ARGS.prefix), check=False)

    def publish_patcher(self):
        client = os.path.join(ARGS.docroot, "f_windows", "client")
        shutil.rmtree(os.path.join(ARGS.docroot, "f_windows"), ignore_errors=True)
        os.makedirs(client)
        with open(ARGS.patcher, "rb") as f:
            patcher = f.read()
        with open(os.path.join(client, "Patch.exe"), "wb") as f:
            f.write(patcher)
        with open(os.path.join(client, "list.bin"), "wb") as f:
            f.write(manifest([("Patch.exe", len(patcher), 1700000000, hashlib.md5(patcher).hexdigest())]))
        return patcher

    def installed(self, name):
        return os.path.join(self.install_dir, name)

    def wait_for(self, condition, seconds=60):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if condition():
                return True
            time.sleep(0.2)
        return False

    def first_page(self, lang, work):
        """What the installer's first page shows on a system whose display language is `lang`: its
        caption and texts, read by the probe, which then presses Cancel; and its picture."""
        env = dict(os.environ, WINEPREFIX=ARGS.prefix, WINEDEBUG="-all", LANG=lang, LC_ALL=lang)
        installer = subprocess.Popen([ARGS.wine_run, ARGS.installer], env=env)
        try:
            out, picture = os.path.join(work, lang + ".json"), os.path.join(work, lang + ".bmp")
            subprocess.run([ARGS.wine_run, ARGS.probe, "page", windows_path(out), windows_path(picture), "60"],
                           env=env, check=True, timeout=120)
            installer.wait(timeout=60)
        finally:
            installer.kill()
        with open(out, encoding="utf-8") as f:
            return json.load(f), picture

    def test_first_page_is_in_the_systems_language(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs a display (scripts/test-all.sh starts one)")
        wine("cmd", "/c", "ver")  # makes the prefix
        # A font with Hangul, as a Korean system has. Under load Wine's regedit has been seen to fail
        # once while the prefix's server was still settling: the import is tried again.
        for attempt in range(3):
            imported = wine("regedit", "/S", ARGS.fonts, check=False)
            if imported.returncode == 0:
                break
            # Wait for the prefix's server to end before the next try (it starts anew with it).
            subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=ARGS.prefix), capture_output=True,
                           timeout=60)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        work = os.path.join(ARGS.prefix, "probe")
        os.makedirs(work, exist_ok=True)
        # Korean on a Korean system; English on any other, though the installer knows no German.
        cases = [("ko_KR.UTF-8", "Launch 설치", ["Launch 설치를 시작합니다.", "다음 >", "취소"]),
                 ("de_DE.UTF-8", "Launch Setup", ["Welcome to Launch Setup", "&Next >", "Cancel"])]
        for lang, caption, texts in cases:
            with self.subTest(lang=lang):
                page, picture = self.first_page(lang, work)
                self.assertEqual(page["caption"], caption)
                for text in texts:
                    self.assertIn(text, page["texts"])
                self.assertFalse(os.path.exists(self.install_dir), "Cancel on the first page installed something")
                if lang.startswith("ko"):
                    png_from_bmp(picture, ARGS.page_picture)

    def test_custom_folder_is_protected_and_kept_by_an_upgrade(self):
        wine("cmd", "/c", "ver")  # makes the prefix
        custom = os.path.join(ARGS.prefix, "drive_c", "Games", "Launch")
        wine(ARGS.installer, "/S", r"/D=C:\Games\Launch")
        self.assertTrue(os.path.exists(os.path.join(custom, "Launch.exe")))
        # Wine keeps a folder's access list only as Unix permissions: with Program Files' rights (no
        # inheritance; full control for Administrators and SYSTEM; read and execute for Users) other
        # accounts lose the right to write that they inherited.
        mode = os.stat(custom).st_mode
        self.assertEqual(mode & 0o002, 0, oct(mode))
        self.assertEqual(registry(UNINSTALL_KEY)["InstallLocation"][1], r"C:\Games\Launch")
        # An upgrade without /D= lands in the same folder, not in Program Files.
        with open(os.path.join(custom, "Launch.exe"), "wb") as f:
            f.write(b"an older launcher")
        wine(ARGS.installer, "/S")
        with open(ARGS.launcher, "rb") as f, open(os.path.join(custom, "Launch.exe"), "rb") as installed:
            self.assertEqual(installed.read(), f.read())
        self.assertFalse(os.path.exists(self.install_dir))
        # Another product registered the link since: its registration stays when this one goes.
        theirs = r'"C:\Other Game\Launch.exe" "%1"'
        wine("reg", "add", LINK_KEY + r"\shell\open\command", "/ve", "/d", theirs, "/f")
        wine(r"C:\Games\Launch\Uninstall.exe", "/S")
        self.assertTrue(self.wait_for(lambda: registry(UNINSTALL_KEY) is None), "the installed-programs entry is left")
        self.assertTrue(self.wait_for(lambda: not os.path.exists(os.path.join(custom, "Launch.exe"))))
        self.assertEqual(registry(LINK_KEY + r"\shell\open\command")[""][1], theirs)
        wine("reg", "delete", LINK_KEY, "/f")

    def uninstall_from(self, folder):
        """The silent uninstaller of an install in `folder` (a C: path), waited for."""
        wine(folder + r"\Uninstall.exe", "/S")
        self.assertTrue(self.wait_for(lambda: registry(UNINSTALL_KEY) is None), "the installed-programs entry is left")

    def test_the_install_folder_belongs_to_administrators(self):
        """System folders are refused, compared whole and normalised; a folder another account made
        is taken over when empty and refused otherwise; nothing in the folder stays writable by
        other accounts. Wine keeps a file's access list only as Unix permissions and its owner as
        the Unix owner, which it cannot change: here another account is another Unix user, and
        "writable by Users" is the write bit for others."""
        wine("cmd", "/c", "ver")  # makes the prefix
        drive = os.path.join(ARGS.prefix, "drive_c")
        profile = wine("cmd", "/c", "echo %USERPROFILE%").stdout.decode().strip()
        before = registry(UNINSTALL_KEY)
        for folder in [r"C:\Windows", r"C:\windows\..\WINDOWS\system32\Launch", r"C:\ProgramData",
                       profile + r"\Games\Launch"]:
            with self.subTest(refused=folder):
                result = wine(ARGS.installer, "/S", "/D=" + folder, check=False)
                self.assertEqual(result.returncode, 2, folder)
                self.assertEqual(registry(UNINSTALL_KEY), before, folder)
                self.assertFalse(os.path.exists(os.path.join(drive, "windows", "Launch.exe")))
                self.assertFalse(os.path.exists(os.path.join(drive, "ProgramData", "Launch.exe")))
        self.assertFalse(os.path.exists(os.path.join(drive, "windows", "system32", "Launch")))
        self.assertFalse(os.path.exists(os.path.join(profile.replace("C:", drive).replace("\\", "/"), "Games")))
        # A name that only begins like a system folder is a folder of its own.
        wine(ARGS.installer, "/S", r"/D=C:\Windows2\Launch")
        self.assertTrue(os.path.exists(os.path.join(drive, "Windows2", "Launch", "Launch.exe")))
        self.uninstall_from(r"C:\Windows2\Launch")
        self.assertIsNone(before, "an install was left by another test")

        if os.geteuid() != 0:
            self.skipTest("making a folder of another account needs root")
        nobody = 65534
        games = os.path.join(drive, "Games")
        for name, planted in [("Empty", None), ("Foreign", b"a patcher of theirs")]:
            folder = os.path.join(games, name)
            os.makedirs(folder)
            if planted:
                with open(os.path.join(folder, "Patch.exe"), "wb") as f:
                    f.write(planted)
                os.chmod(os.path.join(folder, "Patch.exe"), 0o666)
                os.chown(os.path.join(folder, "Patch.exe"), nobody, nobody)
            os.chown(folder, nobody, nobody)
            os.chmod(folder, 0o777)
        # Not empty: refused, and what is there stays as it was.
        result = wine(ARGS.installer, "/S", r"/D=C:\Games\Foreign", check=False)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(sorted(os.listdir(os.path.join(games, "Foreign"))), ["Patch.exe"])
        self.assertEqual(os.stat(os.path.join(games, "Foreign")).st_mode & 0o777, 0o777)
        with open(os.path.join(games, "Foreign", "Patch.exe"), "rb") as f:
            self.assertEqual(f.read(), b"a patcher of theirs")
        self.assertIsNone(registry(UNINSTALL_KEY))
        # Empty: taken over; and a folder of ours with a file that every account may write.
        mine = os.path.join(games, "Mine")
        os.makedirs(mine)
        with open(os.path.join(mine, "Patch.exe"), "wb") as f:
            f.write(b"an old patcher")
        os.chmod(os.path.join(mine, "Patch.exe"), 0o666)
        os.chmod(mine, 0o777)
        for name in ("Empty", "Mine"):
            with self.subTest(taken=name):
                folder = os.path.join(games, name)
                wine(ARGS.installer, "/S", "/D=C:\\Games\\" + name)
                self.assertTrue(os.path.exists(os.path.join(folder, "Launch.exe")))
                writable = [entry for entry in [folder] + [os.path.join(folder, e) for e in os.listdir(folder)]
                            if os.stat(entry).st_mode & 0o002]
                self.assertEqual(writable, [])
                self.uninstall_from("C:\\Games\\" + name)

        # A folder above the install folder that another account owns and anyone may change: the
        # install is refused and nothing is made below it.
        shared = os.path.join(drive, "Shared")
        os.makedirs(shared)
        os.chown(shared, nobody, nobody)
        os.chmod(shared, 0o777)
        result = wine(ARGS.installer, "/S", r"/D=C:\Shared\Launch", check=False)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(os.listdir(shared), [])
        self.assertIsNone(registry(UNINSTALL_KEY))
        # A link inside a folder that is taken over is never followed: what it leads to keeps its
        # owner-only rights, and the install is refused.
        secret = os.path.join(ARGS.prefix, "secret")
        os.makedirs(secret)
        with open(os.path.join(secret, "key.txt"), "w") as f:
            f.write("owner only")
        os.chmod(os.path.join(secret, "key.txt"), 0o600)
        linked = os.path.join(games, "Linked")
        os.makedirs(linked)
        os.symlink(secret, os.path.join(linked, "data"))
        result = wine(ARGS.installer, "/S", r"/D=C:\Games\Linked", check=False)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(os.stat(os.path.join(secret, "key.txt")).st_mode & 0o777, 0o600)
        self.assertFalse(os.path.exists(os.path.join(linked, "Launch.exe")))
        self.assertIsNone(registry(UNINSTALL_KEY))

    def test_install_link_upgrade_uninstall(self):
        # A sentinel beside the install directory: the uninstaller must not touch it.
        program_files = os.path.join(ARGS.prefix, "drive_c", "Program Files")
        wine("cmd", "/c", "ver")  # makes the prefix
        sentinel = os.path.join(program_files, "keep-me.txt")
        with open(sentinel, "w") as f:
            f.write("not the installer's")

        # 1. A silent install.
        wine(ARGS.installer, "/S")
        with open(ARGS.launcher, "rb") as f:
            launcher = f.read()
        with open(self.installed("Launch.exe"), "rb") as f:
            self.assertEqual(f.read(), launcher)
        self.assertTrue(os.path.exists(self.installed("Uninstall.exe")))
        self.assertTrue(os.path.exists(self.shortcut), "no Start-menu shortcut")
        # The shortcut, the link and the installed-programs entry all show Launch.exe's first icon,
        # which is the product's.
        shortcut = json.loads(wine(ARGS.probe, "shortcut", windows_path(self.shortcut)).stdout)
        launcher_path = r"C:\Program Files\Launch\Launch.exe"
        self.assertEqual(shortcut, {"target": launcher_path, "icon": launcher_path, "index": 0})
        self.assertEqual(registry(UNINSTALL_KEY)["DisplayIcon"][1], '"%s",0' % launcher_path)
        icon = os.path.join(ARGS.prefix, "installed-icon.ico")
        wine(ARGS.probe, "icon", launcher_path, windows_path(icon))
        with open(icon, "rb") as shown, open(ARGS.icon, "rb") as product:
            self.assertEqual(shown.read(), product.read())
        link = registry(LINK_KEY)
        self.assertEqual(link[""], ("REG_SZ", "URL:qx-launcher"))
        self.assertEqual(link["URL Protocol"][1], "")
        self.assertEqual(registry(LINK_KEY + r"\DefaultIcon")[""][1], r'"C:\Program Files\Launch\Launch.exe",0')
        self.assertEqual(registry(LINK_KEY + r"\shell\open\command")[""][1], r'"C:\Program Files\Launch\Launch.exe" "%1"')
        entry = registry(UNINSTALL_KEY)
        self.assertEqual(entry["DisplayName"][1], "Launch")
        self.assertEqual(entry["DisplayVersion"][1], ARGS.version)
        self.assertEqual(entry["Publisher"][1], "Launch")
        self.assertEqual(entry["UninstallString"][1], r'"C:\Program Files\Launch\Uninstall.exe"')
        self.assertEqual(entry["EstimatedSize"][0], "REG_DWORD")
        self.assertGreater(int(entry["EstimatedSize"][1], 16), len(launcher) // 1024 - 1)

        # 2. The link, started as Windows starts it: the installed launcher fetches the manifest,
        # downloads the patcher into its own directory and starts it with the rest of the link.
        patcher = self.publish_patcher()
        wine("start", "qx-launcher://play?x=1")
        log = self.installed("patcher-log.txt")
        self.assertTrue(self.wait_for(lambda: os.path.exists(log) and open(log).read().endswith("\n")),
                        "the patcher was not started from the link")
        with open(log, encoding="utf-8") as f:
            self.assertEqual(json.loads(f.readline())["args"], ["play?x=1"])
        with open(self.installed("Patch.exe"), "rb") as f:
            self.assertEqual(f.read(), patcher)

        # 3. An install over the existing one replaces the launcher in place and keeps one entry,
        # and what the launcher remembers.
        wine("reg", "add", MEMORY_KEY, "/v", "release", "/t", "REG_SZ", "/d", "7 1700000000", "/f")
        wine("reg", "add", PRODUCT_KEY + r"\Other", "/v", "theirs", "/t", "REG_SZ", "/d", "kept", "/f")
        with open(self.installed("Launch.exe"), "wb") as f:
            f.write(b"an older launcher")
        wine(ARGS.installer, "/S")
        with open(self.installed("Launch.exe"), "rb") as f:
            self.assertEqual(f.read(), launcher)
        self.assertEqual(registry(UNINSTALL_KEY)["DisplayVersion"][1], ARGS.version)
        self.assertTrue(os.path.exists(self.installed("Patch.exe")))
        self.assertEqual(registry(MEMORY_KEY), {"release": ("REG_SZ", "7 1700000000")})

        # 4. A silent uninstall (it runs from a copy of itself, so wait for it to finish).
        self.assertTrue(os.path.exists(os.path.join(ARGS.prefix, "drive_c", "ProgramData", "Launch", "launcher.log")))
        for name in ("Patch.exe.part", "Patc.part"):  # the shortened name used near the path limit
            with open(self.installed(name), "wb") as f:
                f.write(b"left over from a killed download")
        wine(self.installed("Uninstall.exe").replace(ARGS.prefix + "/drive_c", "C:").replace("/", "\\"), "/S")
        ours = ["Launch.exe", "Patch.exe", "Patch.exe.part", "Patc.part", "Uninstall.exe"]
        self.assertTrue(self.wait_for(lambda: not any(os.path.exists(self.installed(n)) for n in ours)),
                        "files are left: %s" % os.listdir(self.install_dir))
        self.assertTrue(self.wait_for(lambda: registry(UNINSTALL_KEY) is None), "the installed-programs entry is left")
        self.assertIsNone(registry(LINK_KEY))
        self.assertIsNone(registry(MEMORY_KEY))
        # The run log that the start from the link wrote goes with its folder.
        self.assertFalse(os.path.exists(os.path.join(ARGS.prefix, "drive_c", "ProgramData", "Launch")))
        # Only the launcher's own subkey: what another program keeps under the product's key stays.
        self.assertEqual(registry(PRODUCT_KEY + r"\Other"), {"theirs": ("REG_SZ", "kept")})
        self.assertFalse(os.path.exists(self.shortcut))
        # What is not the installer's stays: the test patcher's own log, and the file beside.
        self.assertEqual(os.listdir(self.install_dir), ["patcher-log.txt"])
        self.assertTrue(os.path.exists(sentinel))

    def test_the_uninstaller_removes_only_through_what_it_judged(self):
        """The run log's folder in ProgramData made beforehand as a link to another folder (what a
        junction is on Windows; Wine shows a Unix link as the folder it leads to): the uninstaller
        leaves it and what it leads to. Started by the short name of its folder, it still knows the
        link registration as its own."""
        wine("cmd", "/c", "ver")  # makes the prefix
        wine(ARGS.installer, "/S")
        program_data = os.path.join(ARGS.prefix, "drive_c", "ProgramData")
        elsewhere = os.path.join(ARGS.prefix, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        precious = os.path.join(elsewhere, "launcher.log")
        with open(precious, "w") as f:
            f.write("not the launcher's")
        shutil.rmtree(os.path.join(program_data, "Launch"), ignore_errors=True)
        os.symlink(elsewhere, os.path.join(program_data, "Launch"))
        try:
            short = wine(ARGS.probe, "short", r"C:\Program Files\Launch\Uninstall.exe").stdout.decode().strip()
            self.assertNotIn("Program Files", short)
            wine(short, "/S")
            self.assertTrue(self.wait_for(lambda: registry(UNINSTALL_KEY) is None), "the installed-programs entry is left")
            self.assertIsNone(registry(LINK_KEY))
            self.assertTrue(os.path.islink(os.path.join(program_data, "Launch")))
            with open(precious) as f:
                self.assertEqual(f.read(), "not the launcher's")
        finally:
            os.remove(os.path.join(program_data, "Launch"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("installer", "launcher", "patcher", "docroot", "prefix", "wine-run", "version", "probe", "icon",
                   "fonts", "page-picture"):
        parser.add_argument("--" + option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
