# SPDX-License-Identifier: MIT
"""The VBA module matches the export tables, and the check sees each kind of mistake."""

import os
import unittest

import check_vba

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as file:
        return file.read()


MODULE = read("examples", "vba", "ZarboLink.bas")
# The tables the build made from interface/exports.list.
DEFINITION = read(os.environ["EXPORTS_DIR"], "exports.def")
DEFINITION_I686 = read(os.environ["EXPORTS_DIR"], "exports-i686.def")
CLOSE_64 = 'Public Declare PtrSafe Function zlClose Lib "ZarboLink.dll" Alias "close" () As Long'
SENSOR_64 = 'Public Declare PtrSafe Function zlSensor Lib "ZarboLink.dll" Alias "sensor" (ByVal number As Long) As Long'


class CheckTest(unittest.TestCase):
    def test_module_matches_both_tables(self):
        self.assertEqual(check_vba.problems(MODULE, DEFINITION, DEFINITION_I686), [])

    def test_each_mistake_is_reported(self):
        cases = [
            (CLOSE_64, CLOSE_64.replace('"close"', '"Close"'), "the DLL exports no Close"),
            (CLOSE_64, CLOSE_64.replace(' Alias "close"', ""), "VBA7: zlClose: the DLL exports no zlClose"),
            (CLOSE_64, "", "VBA7: close is not declared"),
            (CLOSE_64, CLOSE_64.replace("PtrSafe ", ""), "PtrSafe belongs in the VBA7 branch only"),
            (CLOSE_64, CLOSE_64.replace("zlClose Lib", "Close Lib").replace(' Alias "close"', ""),
             "VBA7: Close: needs an Alias"),
            (SENSOR_64, SENSOR_64.replace("(ByVal number As Long)", "()"), "0 arguments, the DLL's sensor takes 1"),
            (SENSOR_64, SENSOR_64.replace("ByVal number As Long", "ByVal a As Long, ByVal b As Long"),
             "2 arguments, the DLL's sensor takes 1"),
            (SENSOR_64, SENSOR_64.replace("ByVal number", "ByRef number"), "every argument must be ByVal ... As Long"),
            (SENSOR_64, SENSOR_64.replace("number As Long", "number As Integer"), "every argument must be ByVal"),
            (SENSOR_64, SENSOR_64.replace(") As Long", ") As Integer"), "returns Integer, the DLL returns Long"),
            (SENSOR_64, SENSOR_64 + "\r\n    " + SENSOR_64.replace("zlSensor", "zlSensorAgain"), "sensor declared twice"),
        ]
        for original, changed, problem in cases:
            with self.subTest(problem=problem):
                self.assertIn(original, MODULE)
                found = check_vba.problems(MODULE.replace(original, changed, 1), DEFINITION, DEFINITION_I686)
                self.assertTrue(any(problem in line for line in found), found)

    def test_a_wrong_byte_count_in_the_32_bit_table_is_reported(self):
        changed = DEFINITION_I686.replace("doAdd@8", "doAdd@4")
        self.assertIn("VBA7: zlDoAdd: 2 arguments, the DLL's doAdd takes 1", check_vba.problems(MODULE, DEFINITION, changed))


if __name__ == "__main__":
    unittest.main()
