#!/usr/bin/env python3
"""How scripts/build-sct.sh answers for its edk2-test tarball before it builds anything: a
tarball named in TAV410_SCT_TARBALL that is not there is a skip (exit 77) that says where to
get the release, and a failure under CI=true; a tarball with the wrong checksum fails under
either, naming both sums, and is never kept in the cache."""

import hashlib
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

BUILD_SCT = Path(__file__).resolve().parents[2] / "scripts" / "build-sct.sh"
RELEASE_SHA256 = "9bf4e196c99e18ca4b90f03022fe0a8713f3e92c4276aaab7f08639e94c6bada"
FILE = "edk2-test-stable202509-uefi-sct.tar.xz"
SKIPPED = "build-sct: skipped, no SCT source"


class SctSourceTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.cache = self.dir / "cache"
        self.wrong = self.dir / FILE
        self.wrong.write_bytes(b"not the release\n")

    def build(self, tarball, ci):
        env = {k: v for k, v in os.environ.items() if k not in ("CI", "TAV410_SCT_SOURCE")}
        env.update(TAV410_SCT_TARBALL=str(tarball), TAV410_SCT_CACHE=str(self.cache))
        if ci:
            env["CI"] = "true"
        result = subprocess.run(["bash", str(BUILD_SCT), "X64"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=60)
        return result.returncode, result.stderr

    def test_each_case_exits_as_it_should_and_says_why(self):
        missing = self.dir / "nowhere" / FILE
        cases = [
            # tarball, CI, exit status, what the message must hold, what it must not
            (missing, False, 77, [SKIPPED, str(missing), "edk2-test stable202509", FILE, RELEASE_SHA256,
                                  "TAV410_SCT_TARBALL", "shared/sct/"], []),
            (missing, True, 1, ["which CI needs", str(missing), FILE, RELEASE_SHA256], [SKIPPED]),
            (self.wrong, False, 1, [str(self.wrong), RELEASE_SHA256, "sha256 is"], [SKIPPED]),
            (self.wrong, True, 1, [str(self.wrong), RELEASE_SHA256, "sha256 is"], [SKIPPED]),
        ]
        wrong_sum = hashlib.sha256(self.wrong.read_bytes()).hexdigest()
        for tarball, ci, status, said, unsaid in cases:
            with self.subTest(tarball=tarball.name if tarball == self.wrong else "missing", ci=ci):
                code, stderr = self.build(tarball, ci)
                self.assertEqual(code, status, stderr)
                for text in said + ([wrong_sum] if tarball == self.wrong else []):
                    self.assertIn(text, stderr)
                for text in unsaid:
                    self.assertNotIn(text, stderr)
                self.assertFalse((self.cache / "source" / FILE).exists(), "a bad tarball was kept")


if __name__ == "__main__":
    unittest.main()
