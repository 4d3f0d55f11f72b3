"""Where the interpreter running this finds a package installed under
PREFIX (the one argument): prints the folder relative to PREFIX, and on a
second line TRUE when the interpreter has it on its path, else FALSE.

- PREFIX is its user base (~/.local): its user site;
- else the first site folder on its sys.path inside PREFIX/lib* (on Debian
  /usr/local/lib/python3.X/dist-packages for /usr/local, and
  /usr/lib/python3/dist-packages for /usr);
- else the site-packages of the prefix scheme (PREFIX/lib/python3.X/
  site-packages), on no path: found with PYTHONPATH, and by the tools,
  which are told where it is.

Run by CMake at install time, so that `cmake --install --prefix` decides."""

import os
import site
import sys
import sysconfig


def site_folder(prefix):
    prefix = os.path.realpath(prefix)

    def inside(path):
        relative = os.path.relpath(os.path.realpath(path), prefix)
        return relative if relative.split(os.sep)[0].startswith("lib") else None

    if site.ENABLE_USER_SITE and os.path.realpath(site.getuserbase()) == prefix:
        return inside(site.getusersitepackages()), True
    for entry in sys.path:
        if os.path.basename(entry) in ("site-packages", "dist-packages") and inside(entry):
            return inside(entry), True
    scheme = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(scheme, prefix), False


if __name__ == "__main__":
    folder, found = site_folder(sys.argv[1])
    print(folder)
    print("TRUE" if found else "FALSE")
