# SPDX-License-Identifier: MIT
"""Doxygen on the installed zarbolink.h, as a host developer runs it: no
warning (bindings/c/Doxyfile makes each one an error), and struct ZarboLink
documents every export of interface/exports.list, in ordinal order, with its
arguments, its meaning as brief, each argument and its result.

Environment: BUILD_DIR (the build to install), WORK_DIR (scratch), DOXYGEN."""

import os
import pathlib
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

from interface import ROOT, listed

WORK = pathlib.Path(os.environ["WORK_DIR"])


def text(element):
    return " ".join("".join(element.itertext()).split()) if element is not None else ""


class InstalledHeaderReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        prefix = WORK / "prefix"
        subprocess.run(["cmake", "--install", os.environ["BUILD_DIR"], "--prefix", str(prefix)],
                       check=True, stdout=subprocess.DEVNULL)
        configuration = WORK / "Doxyfile"
        configuration.write_text("@INCLUDE = %s\nINPUT = %s\nOUTPUT_DIRECTORY = %s\nGENERATE_XML = YES\n"
                                 % (ROOT / "bindings/c/Doxyfile", prefix / "include/zarbolink.h", WORK / "reference"))
        cls.doxygen = subprocess.run([os.environ["DOXYGEN"], str(configuration)], capture_output=True, text=True)
        cls.xml = WORK / "reference/xml"

    def test_doxygen_warns_of_nothing(self):
        self.assertEqual(self.doxygen.returncode, 0, self.doxygen.stderr)
        self.assertEqual(self.doxygen.stderr, "")
        self.assertTrue((WORK / "reference/html/index.html").is_file())

    def test_struct_documents_every_export(self):
        struct = ElementTree.parse(self.xml / "structZarboLink.xml")
        members = {member.findtext("name"): member for member in struct.iter("memberdef")}
        self.assertEqual(list(members), [export.name for export in listed()], "ZarboLink's members against the list")
        for export in listed():
            with self.subTest(export=export.name):
                member = members[export.name]
                arguments = ", ".join("int32_t " + argument for argument in export.arguments) or "void"
                self.assertEqual(member.findtext("argsstring"), ")(%s)" % arguments)
                self.assertEqual(text(member.find("briefdescription")), export.meaning[0].upper() + export.meaning[1:] + ".")
                details = member.find("detaileddescription")
                parameters = [text(name) for name in details.findall(".//parameterlist[@kind='param']//parametername")]
                self.assertEqual(parameters, export.arguments, "@param")
                self.assertTrue(details.findall(".//simplesect[@kind='return']"), "no @return")


if __name__ == "__main__":
    unittest.main()
