"""The project configured as a deployer configures it, for the tests of its build settings."""
import subprocess
import tempfile


def configure(source, parent, *settings):
    """Configures `source` without its tests into a new build folder under `parent`, with the
    -D settings given; returns CMake's result and the folder."""
    build = tempfile.mkdtemp(dir=parent)
    result = subprocess.run(["cmake", "-S", source, "-B", build, "-DLAUNCH_BUILD_TESTS=OFF"] + list(settings),
                            capture_output=True, text=True, timeout=300)
    return result, build
