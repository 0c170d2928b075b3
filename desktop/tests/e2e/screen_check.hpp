// Screen checks for the window tests: a page shown in the program's real
// window at the window's smallest size (760 x 660), looked at through a
// WebDriver screenshot and the page's own layout, plus the few steps that
// drive a page through its controls. Tests only.
//
// A screen suite typically does, once its page shows:
//
//   ASSERT_TRUE(show_at_smallest_size(driver));
//   click(driver, "[name=\"tab-account\"]");
//   type_into(driver, "[name=\"email\"]", "ana@example.cz");
//   ASSERT_TRUE(wait_for_text(driver, ".account-email", "ana@example.cz"));
//   EXPECT_TRUE(screen_fits(driver, {"[name=\"sign-in\"]", "[name=\"email\"]"}));
//
// Controls are named by CSS selectors. Every step waits for its control
// (present, shown, enabled and outside any part of the page that says
// aria-busy="true" while it loads) up to `kControlWait` and fails with a
// gtest failure (not a throw) when it does not come.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webdriver.hpp"

namespace tesmora::testing {

// The smallest size of the program's windows, in pixels.
inline constexpr int kSmallestWidth = 760;
inline constexpr int kSmallestHeight = 660;
inline constexpr std::chrono::milliseconds kControlWait{20000};

// Sizes the current WebDriver window to 760 x 660 (WebDriver's window rect,
// or XResizeWindow on the top-level window titled `x_title` when the driver
// refuses) and waits until the page's viewport has that size.
::testing::AssertionResult show_at_smallest_size(WebDriver& driver, const std::string& x_title = "Tesmora");

// The screen check of the page as it shows now:
//   - a screenshot of the viewport, decoded with GdkPixbuf, has the
//     viewport's size and is not one flat colour (at least 0.1 % of its
//     pixels differ from the most common colour);
//   - the document does not scroll sideways (scrollWidth <= clientWidth);
//   - every selector of `controls` matches at least one shown element, and
//     every shown match lies within the viewport's width.
// The failure message lists every problem found.
::testing::AssertionResult screen_fits(WebDriver& driver, const std::vector<std::string>& controls);

// The style check of the page as it shows now, read through computed styles:
//   - the root's data-theme is `theme` ("dark" or "light") and its
//     color-scheme is that scheme alone;
//   - no shown control (button, input, select, textarea, link styled as a
//     button) has a font size below 14 px;
//   - every shown form field (input, select, textarea) uses `theme` as its
//     color-scheme, and one with a background of its own is dark in the dark
//     theme and light in the light one.
// The failure message lists every offending control.
::testing::AssertionResult follows_theme(WebDriver& driver, const std::string& theme);

// The parts of the shown controls a user must see, against what surrounds
// them (the first ancestor with a background of its own), read through
// computed styles: WCAG 2.2's 3:1 for
//   - a field (input, select, textarea): its border, or its fill;
//   - a primary button (button.primary, a submit button, a.button.primary):
//     its fill;
//   - the focus ring, as the first shown field (or button) draws it when it
//     has the focus.
// Disabled controls are left out (WCAG leaves inactive ones out). The
// failure message lists every part below 3:1 with its ratio.
::testing::AssertionResult controls_contrast(WebDriver& driver);

// Every shown input (but buttons and hidden ones), select and textarea has a
// label element of its own that is shown (not a placeholder, not an
// aria-label, not a visually hidden label). The failure lists the fields
// without one.
::testing::AssertionResult fields_labelled(WebDriver& driver);

// Writes the current screenshot as `name`.png into the folder named by
// TESMORA_SCREENSHOT_DIR (made when missing); does nothing when it is unset.
void save_screenshot(WebDriver& driver, const std::string& name);

// Clicks the first element matching `selector` once it is shown and enabled
// (an <option> counts as shown when its list is; clicking it selects it).
void click(WebDriver& driver, const std::string& selector);
// Clears the first field matching `selector` once it is shown and enabled,
// then types `text` into it as keystrokes.
void type_into(WebDriver& driver, const std::string& selector, const std::string& text);
// Waits until the text of the first element matching `selector` (whitespace
// runs folded to one space, trimmed) is `text`; the failure names the text
// last seen.
::testing::AssertionResult wait_for_text(WebDriver& driver, const std::string& selector, const std::string& text,
                                         std::chrono::milliseconds limit = kControlWait);
// The folded texts of every element matching `selector`, in document order.
std::vector<std::string> texts_of(WebDriver& driver, const std::string& selector);

// The selector of the elements whose name attribute is `name`.
std::string by_name(const std::string& name);

}  // namespace tesmora::testing
