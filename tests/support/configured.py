"""The project configured as a deployer configures it, for the tests of its build settings."""
import os
import subprocess

# Every setting of the project's own: a configure clears them all before it sets the ones given.
SETTINGS = ("PATCH_*", "LAUNCH_*", "CODE_SIGNING_*")


def configure(source, parent, *settings):
    """Configures `source` without its tests in the build folder `parent`/configured, with the -D
    settings given and every other setting of the project's at its default, as a configure of a
    new folder would; returns CMake's result and the folder. The folder is kept from one configure
    to the next, so that CMake looks at the compilers once (a second of CPU each time): the calls
    with one `parent` must give the same compilers (the same -DCMAKE_TOOLCHAIN_FILE, or none)."""
    build = os.path.join(parent, "configured")
    cleared = [word for pattern in SETTINGS for word in ("-U", pattern)]
    result = subprocess.run(["cmake", "-S", source, "-B", build, *cleared, "-DLAUNCH_BUILD_TESTS=OFF", *settings],
                            capture_output=True, text=True, timeout=300)
    return result, build
