# SPDX-License-Identifier: MIT
"""A page driven by key presses alone, and what a screen reader would say of it: the focused
element's id, role and accessible name, and the live regions, as Chromium computes them."""

import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

# Blockly's words for what it announces, in its own live region.
ANNOUNCED = "blocklyAriaAnnounce"


class Keyboard:
    """The keys of `browser`'s page, and what has the focus there."""

    def __init__(self, browser):
        self.browser = browser

    def press(self, key, *modifiers):
        """Presses `key` with `modifiers` held, as one would on a keyboard."""
        chain = ActionChains(self.browser)
        for modifier in modifiers:
            chain.key_down(modifier)
        chain.send_keys(key)
        for modifier in reversed(modifiers):
            chain.key_up(modifier)
        chain.perform()

    def type(self, text):
        ActionChains(self.browser).send_keys(text).perform()

    def focused(self):
        """(id, role, accessible name) of what has the focus."""
        element = self.browser.switch_to.active_element
        return element.get_attribute("id"), element.aria_role, element.accessible_name

    def until(self, wanted, key, *modifiers, most=25):
        """Presses the key until the focus is on the element whose accessible name starts with
        `wanted` (a string) or for whose (id, role, name) wanted(...) is true; fails naming what
        it passed. Returns (id, role, name)."""
        seen = []
        for _ in range(most):
            now = self.focused()
            if wanted(*now) if callable(wanted) else now[2].startswith(wanted):
                return now
            seen.append(now)
            self.press(key, *modifiers)
            time.sleep(0.05)
        raise AssertionError("%r never took the focus; it went to %r" % (wanted, seen))

    def ring(self):
        """Everything that Tab reaches, in its order, from where the focus is round to it again;
        the page itself, where the focus rests between the last and the first, left out."""
        reached = []
        for _ in range(60):
            self.press(Keys.TAB)
            now = self.focused()
            if now in reached:
                return reached
            if self.browser.switch_to.active_element.tag_name != "body":
                reached.append(now)
        raise AssertionError("Tab never came round: %r" % reached)

    def announced(self):
        """What Blockly last put in its live region for a screen reader."""
        return self.browser.find_element("id", ANNOUNCED).get_attribute("textContent")

    def hears(self, *words, within=2):
        """What Blockly announces once it holds every one of `words`: it fills its live region a
        moment after the key. Fails with what it said instead after `within` seconds."""
        deadline = time.monotonic() + within
        while not all(word in self.announced() for word in words):
            if time.monotonic() > deadline:
                raise AssertionError("%r never announced; it said %r" % (words, self.announced()))
            time.sleep(0.05)
        return self.announced()

    def live(self, element_id):
        """How the element `element_id` is announced when it changes, as Chromium computes it
        ("polite", "assertive"), or None where it is no live region."""
        document = self.browser.execute_cdp_cmd("DOM.getDocument", {})
        node = self.browser.execute_cdp_cmd("DOM.querySelector",
                                            {"nodeId": document["root"]["nodeId"], "selector": "#" + element_id})
        tree = self.browser.execute_cdp_cmd("Accessibility.getPartialAXTree",
                                            {"nodeId": node["nodeId"], "fetchRelatives": False})
        found = [p["value"]["value"] for p in tree["nodes"][0].get("properties", []) if p["name"] == "live"]
        return found[0] if found else None
