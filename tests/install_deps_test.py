"""scripts/install-deps.sh against stand-ins for dpkg-query, apt-get and id.

The script runs with a PATH that holds only the stand-ins (and grep), so no
package is ever installed: dpkg-query reports every package installed but
those listed in a file, id reports the user id the case sets, and apt-get
logs its arguments and installs (removes from the list), fails, or does
nothing. Needs only the Python standard library.

Environment: GRADBIND_SOURCE_DIR.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["GRADBIND_SOURCE_DIR"], "scripts", "install-deps.sh")
BASH = shutil.which("bash")

DPKG_QUERY = """#!%s
# dpkg-query -W -f=FORMAT PACKAGE: installed unless listed in $STATE/missing.
package=${@: -1}
while read -r name; do
  if [ "$name" = "$package" ]; then echo "unknown ok not-installed"; exit 0; fi
done < "$STATE/missing"
echo "install ok installed"
"""
APT_GET = """#!%s
echo "$*" >> "$STATE/apt.log"
case "$APT_MODE" in
  fail) echo "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2; exit 100 ;;
  noop) exit 0 ;;
esac
if [ "$1" = install ]; then : > "$STATE/missing"; fi
"""
ID = """#!%s
echo "$FAKE_UID"
"""


class InstallDeps(unittest.TestCase):
    def run_script(self, missing, uid=0, apt="install", debian=True, arguments=()):
        with tempfile.TemporaryDirectory(prefix="gradbind-deps-") as state:
            tools = os.path.join(state, "bin")
            os.mkdir(tools)
            stand_ins = {"id": ID}
            if debian:
                stand_ins.update({"dpkg-query": DPKG_QUERY, "apt-get": APT_GET})
            for name, text in stand_ins.items():
                path = os.path.join(tools, name)
                with open(path, "w") as f:
                    f.write(text % BASH)
                os.chmod(path, 0o755)
            os.symlink(shutil.which("grep"), os.path.join(tools, "grep"))
            with open(os.path.join(state, "missing"), "w") as f:
                f.write("".join(p + "\n" for p in missing))
            environment = {"PATH": tools, "STATE": state, "APT_MODE": apt, "FAKE_UID": str(uid)}
            result = subprocess.run([BASH, SCRIPT, *arguments], env=environment,
                                    capture_output=True, text=True)
            apt_calls = []
            if os.path.exists(os.path.join(state, "apt.log")):
                with open(os.path.join(state, "apt.log")) as f:
                    apt_calls = f.read().splitlines()
        return result, apt_calls

    def test_nothing_to_do_when_everything_is_installed(self):
        for arguments in [(), ("--build",)]:
            with self.subTest(arguments=arguments):
                result, apt_calls = self.run_script([], uid=1000, arguments=arguments)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                self.assertEqual(apt_calls, [])

    def test_a_package_only_the_tests_need_is_not_needed_for_the_build(self):
        result, apt_calls = self.run_script(["libgtest-dev"], uid=1000, arguments=("--build",))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(apt_calls, [])

    def test_installs_only_the_missing_packages(self):
        result, apt_calls = self.run_script(["cmake", "libgtest-dev"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(apt_calls[-1].split(), ["install", "-y", "-qq", "--no-install-recommends",
                                                 "cmake", "libgtest-dev"])

    def test_fails_in_one_line_when_a_missing_package_cannot_be_installed(self):
        cases = [
            # what stands in the way, run_script arguments, apt-get tried, words of the line
            ("not root", dict(uid=1000), False, ["not root", "libgtest-dev"]),
            ("not Debian", dict(debian=False), False, ["not a Debian machine", "libgtest-dev"]),
            ("apt-get fails", dict(apt="fail"), True,
             ["apt-get failed", "Could not get lock", "libgtest-dev"]),
            ("apt-get installs nothing", dict(apt="noop"), True, ["still not installed", "libgtest-dev"]),
        ]
        for name, how, tried, words in cases:
            with self.subTest(name):
                result, apt_calls = self.run_script(["libgtest-dev"], **how)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                lines = result.stderr.splitlines()
                # Before apt-get runs, one line says what is being installed.
                self.assertEqual(len(lines), 2 if tried else 1, result.stderr)
                self.assertTrue(lines[-1].startswith("install-deps: "), result.stderr)
                for word in words:
                    self.assertIn(word, lines[-1])
                self.assertEqual(bool(apt_calls), tried)

if __name__ == "__main__":
    unittest.main()
