# SPDX-License-Identifier: MIT
"""Checks the web zip as a teacher meets it: every file its guide names is in it,
and its dashboard and block editor, served as plain static files, reach a
simulated board over USB (a Web Serial double relayed to zarbo-sim) in headless Chromium.
    python3 web_zip.py UNPACKED_ZIP ZARBO_SIM
Exits non-zero with the reason on failure."""

import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))


def main():
    folder, simulator = sys.argv[1], sys.argv[2]
    guide = open(os.path.join(folder, "README-web.txt"), encoding="utf-8").read()
    named = set(re.findall(r"[\w.-]+\.(?:html|js|css|svg)\b", guide))
    missing = sorted(name for name in named if not os.path.exists(os.path.join(folder, name)))
    if missing or "index.html" not in named:
        sys.exit("README-web.txt names what the zip does not hold: %s" % missing)

    devices = tempfile.TemporaryDirectory(prefix="zarbolink-web-zip-")
    os.environ.update(ZARBO_SIM=simulator, ZARBOLINK_CLI="", ZARBOLINK_TEST_LIBRARY="",
                      ZARBOLINK_TEST_DEVICE_PREFIX=os.path.join(devices.name, "ttyS"))
    sys.path[:0] = [os.path.join(TOP, "tests", "tools"), os.path.join(TOP, "tests", "web")]
    from browserPage import StaticFiles, chromium, open_page
    from relay import Relay
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from simulator import Simulator

    files = StaticFiles([os.path.join(folder, name) for name in os.listdir(folder)])
    profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
    browser = chromium(profile.name)
    try:
        with Simulator("--sensor", "3=321", port=1) as board, Relay(board.link) as relay:
            open_page(browser, files.url + "index.html", relay.url, ready=None)
            # The dashboard finds the editor beside it, and shows its link.
            WebDriverWait(browser, 10).until(lambda _: browser.find_elements(By.CSS_SELECTOR, "#blocks[data-checked]"))
            if not browser.find_element(By.ID, "blocks").is_displayed():
                sys.exit("the web zip's dashboard hides its link to the block editor beside it")
            browser.find_element(By.ID, "usb").click()
            text = lambda element_id: browser.find_element(By.ID, element_id).text
            WebDriverWait(browser, 10).until(lambda _: text("state") == "USB: connected" and text("sensor3") == "321")
        # The block editor: a program run over USB, with nothing from elsewhere.
        with Simulator(port=1) as board, Relay(board.link) as relay:
            open_page(browser, files.url + "blocks.html", relay.url)
            browser.find_element(By.ID, "connectUsb").click()
            WebDriverWait(browser, 10).until(lambda _: text("state") == "USB: connected")
            browser.find_element(By.ID, "load").send_keys(os.path.join(TOP, "tests", "blocks", "programs",
                                                                       "beep-and-led.json"))
            browser.find_element(By.ID, "start").click()
            WebDriverWait(browser, 10).until(lambda _: text("result") == "finished; motor off")
            if "beep: beep number 1" not in board.commands_logged():
                sys.exit("the web zip's block editor did not reach the board: %s" % board.commands_logged())
            elsewhere = browser.execute_script(
                "return performance.getEntriesByType('resource').map((e) => e.name)"
                ".filter((name) => !name.startsWith(arguments[0]))", files.url)
            if elsewhere:
                sys.exit("the web zip's block editor loads files from elsewhere: %s" % elsewhere)
    finally:
        browser.quit()
        files.stop()
        profile.cleanup()
        devices.cleanup()
    print("ok: the web zip's dashboard and block editor, as static files, reach the board over USB")


if __name__ == "__main__":
    main()
