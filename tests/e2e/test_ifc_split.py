"""The IFC split as a page of the platform calls it."""
import os
import shutil
import unittest

from harness import E2ETest

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "ifcsplit", "data", "house.ifc")


class IfcSplit(E2ETest):
    def test_page_splits_a_model_of_the_work_folder(self):
        projects = os.path.join(self.box.work, "projects")
        os.makedirs(projects)
        shutil.copy(FIXTURE, os.path.join(projects, "house.ifc"))
        r = self.run_scenario("ifc_split")
        split = r["split"]["ok"]
        self.assertEqual(list(split), ["dir", "pieces"])
        self.assertEqual(split["dir"], "projects/house.ifc.floors")
        self.assertGreater(len(split["pieces"]), 0)
        folder = os.path.join(projects, "house.ifc.floors")
        for piece in split["pieces"]:
            self.assertEqual(list(piece), ["file", "name", "elements", "bytes"])
            self.assertEqual(os.path.getsize(os.path.join(folder, piece["file"])), piece["bytes"])
        self.assertEqual(sorted(e["name"] for e in r["listed"]["ok"]), sorted(p["file"] for p in split["pieces"]))
        self.assertEqual(r["notIfc"], {"err": "not an IFC file"})
        self.assertEqual(r["missing"], {"err": "not found"})


if __name__ == "__main__":
    unittest.main()
