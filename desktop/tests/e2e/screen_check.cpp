/*
 * Measures and operates a web page through a WebDriver session for the end-to-end tests. Page
 * checks run a script in the page that passes JSON to its callback, and the C++ side turns that
 * into a gtest result naming the problems found. Clicking, typing and saving a screenshot instead
 * record their failures on the running test and return nothing. Apart from constants, state lives
 * in the page and its window, so call order matters: the fit check compares against whatever
 * viewport is current, and tests the smallest size only after the window has been brought to it.
 */
#include "screen_check.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

// The W3C name of an element reference in WebDriver answers.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
// A screen is flat when fewer than this share of its pixels differ from the
// most common colour (0.1 %: about 500 pixels at 760 x 660).
constexpr double kFlatShare = 0.999;

nlohmann::json viewport(WebDriver& driver) {
  // No arguments are passed in, so the completion callback is arguments[0] here; scripts that take
  // arguments find it last. innerWidth includes a vertical scrollbar while clientWidth leaves it
  // out, which is why both are reported: the first is compared with the screenshot, the second
  // with the content's width.
  return driver.run(R"JS(
    const root = document.documentElement;
    arguments[0]({ width: innerWidth, height: innerHeight,
                   client: root.clientWidth, scroll: root.scrollWidth });
  )JS");
}

bool viewport_is(WebDriver& driver, int width, int height) {
  const nlohmann::json seen = viewport(driver);
  // The match is exact, and a missing number reads as 0, so an incomplete answer never matches a
  // real size.
  return seen.value("width", 0) == width && seen.value("height", 0) == height;
}

// The state of the first element matching `selector`: "missing", "hidden",
// "disabled", "busy" (inside a part of the page that says aria-busy, whose
// content may still move or change) or "ready".
std::string control_state(WebDriver& driver, const std::string& selector) {
  // The tests run in order and the first that applies wins, so a disabled control inside a busy
  // part reports "disabled". An option takes its box from its list and also counts as disabled
  // when that list is, even if the option itself is not.
  return driver.run(R"JS(
    const [selector, done] = arguments;
    const element = document.querySelector(selector);
    if (!element) return done('missing');
    // An option is shown by its list (a closed list draws no option).
    const shown = element.tagName === 'OPTION' ? element.closest('select') : element;
    const box = shown ? shown.getBoundingClientRect() : { width: 0, height: 0 };
    if (box.width === 0 && box.height === 0) return done('hidden');
    if (element.disabled || (shown !== element && shown.disabled)) return done('disabled');
    done(element.closest('[aria-busy="true"]') ? 'busy' : 'ready');
  )JS", nlohmann::json::array({selector})).get<std::string>();
}

// The WebDriver reference of the first element matching `selector` once it
// is ready; none (and a test failure) when it never is.
std::optional<std::string> ready_element(WebDriver& driver, const std::string& selector) {
  // Kept outside the lambda so that the failure message can name the last state seen, for example
  // "hidden" rather than just a timeout.
  std::string state;
  const bool ready = eventually([&] {
    state = control_state(driver, selector);
    return state == "ready";
  }, kControlWait);
  if (!ready) {
    ADD_FAILURE() << "control " << selector << " is " << state;
    return std::nullopt;
  }
  // The state came from a script, but clicks and typing need the driver's own reference, hence a
  // second lookup. The page can change between the two, so a control that was just ready may still
  // be missing here.
  auto found = driver.post("/element", {{"using", "css selector"}, {"value", selector}});
  if (!found.ok() || !found.value.contains(kElementKey)) {
    ADD_FAILURE() << "control " << selector << " not found by the driver: " << found.value.dump();
    return std::nullopt;
  }
  return found.value[kElementKey].get<std::string>();
}

struct Pixels {
  int width = 0, height = 0;
  std::size_t colours = 0;
  // A share of 1.0 means a single colour, so a picture whose pixels were never counted reads as
  // flat and not as painted.
  double dominant_share = 1.0;
};

// Decodes the driver's PNG screenshot (Base64) and counts its colours.
std::optional<Pixels> decode_screenshot(const std::string& base64) {
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> png(g_base64_decode(base64.c_str(), &length), &g_free);
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new_with_type("png", nullptr),
                                                                     &g_object_unref);
  if (!loader || !png || length == 0) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.get(), length, nullptr);
  // Closing comes before the picture is read because it ends the decoding and reports a truncated
  // file. It also runs after a failed write, since a loader has to be closed before its last
  // reference goes; both results are therefore kept and checked together below.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  // The counting loop reads one byte per channel, which holds only for 8-bit samples.
  if (!written || !closed || image == nullptr || gdk_pixbuf_get_bits_per_sample(image) != 8) return std::nullopt;

  Pixels pixels{gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)};
  const int channels = gdk_pixbuf_get_n_channels(image);
  // Rows can be padded, so the next row starts at the stride and not at width times channels.
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* bytes = gdk_pixbuf_read_pixels(image);
  std::unordered_map<std::uint32_t, std::size_t> counts;
  for (int y = 0; y < pixels.height; ++y) {
    const guchar* row = bytes + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < pixels.width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Packs red, green and blue into one key and ignores alpha: 255, 128, 0 becomes 0xFF8000.
      ++counts[(std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]];
    }
  }
  std::size_t dominant = 0;
  for (const auto& [colour, count] : counts) dominant = std::max(dominant, count);
  const auto total = static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height);
  pixels.colours = counts.size();
  // The zero case avoids a division by zero and makes an empty picture count as flat.
  pixels.dominant_share = total == 0 ? 1.0 : static_cast<double>(dominant) / static_cast<double>(total);
  return pixels;
}

// Form fields give their current value, other elements their textContent, which includes text
// hidden by styling. For a select that is the chosen option's value, not its visible label. Runs
// of white space become one space, so markup indentation does not affect comparisons.
std::string folded_text_script() {
  return R"JS(
    const [selector, done] = arguments;
    done([...document.querySelectorAll(selector)].map(
        (element) => (['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName) ? element.value
                                                                               : element.textContent)
                         .replace(/\s+/g, ' ').trim()));
  )JS";
}

}  // namespace

::testing::AssertionResult show_at_smallest_size(WebDriver& driver, const std::string& x_title) {
  const auto reached = [&](std::chrono::milliseconds limit) {
    return eventually([&] { return viewport_is(driver, kSmallestWidth, kSmallestHeight); }, limit);
  };
  // An accepted request does not prove that the page has the new size: the rect describes the
  // window, and the resize may arrive later or not at all. So the viewport is polled for five
  // seconds, and only then is the X window resized directly and given ten more.
  const auto asked = driver.post("/window/rect", {{"width", kSmallestWidth}, {"height", kSmallestHeight}});
  if (asked.ok() && reached(std::chrono::seconds(5))) return ::testing::AssertionSuccess();
  auto window = find_x_window(x_title);
  if (!window) return ::testing::AssertionFailure() << "no window titled " << x_title;
  resize_x_window(window->id, kSmallestWidth, kSmallestHeight);
  if (reached(std::chrono::seconds(10))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the page's viewport stayed " << viewport(driver).dump()
                                       << " (window rect answer: " << asked.value.dump() << ")";
}

::testing::AssertionResult screen_fits(WebDriver& driver, const std::vector<std::string>& controls) {
  std::vector<std::string> problems;
  // Read once, before the pictures: each screenshot below is compared with this size, so the
  // window must not be resized meanwhile.
  const nlohmann::json view = viewport(driver);
  const int width = view.value("width", 0);
  const int height = view.value("height", 0);

  // Right after a resize or a page change the window can be shown before
  // its first paint: take the picture again until it shows a painted page
  // of the viewport's size, for a few seconds at most.
  DriverAnswer shot;
  std::optional<Pixels> pixels;
  eventually(
      [&] {
        shot = driver.get("/screenshot");
        // Drops the previous attempt's picture, so that a failed last shot is reported as such and
        // not judged by an older image.
        pixels.reset();
        if (shot.ok() && shot.value.is_string()) pixels = decode_screenshot(shot.value.get<std::string>());
        return pixels && pixels->width == width && pixels->height == height && pixels->dominant_share < kFlatShare;
      },
      std::chrono::seconds(5));
  if (!pixels) {
    // Cut to 200 characters because the answer may be a whole Base64 picture that did not decode.
    problems.push_back("no decodable screenshot: " + shot.value.dump().substr(0, 200));
  } else {
    // The polling result is not used; the last picture is examined again so that the report says
    // which condition failed. Wrong size and flat colour can both be listed.
    if (pixels->width != width || pixels->height != height) {
      problems.push_back("screenshot is " + std::to_string(pixels->width) + "x" + std::to_string(pixels->height) +
                         ", the viewport " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (pixels->dominant_share >= kFlatShare) {
      problems.push_back("the screen is one flat colour (" + std::to_string(pixels->colours) + " colours, " +
                         std::to_string(pixels->dominant_share * 100) + " % the same)");
    }
  }

  // Content wider than the client area is what makes the page scroll sideways: 800 px of content
  // in 760 px is reported, 760 in 760 is not.
  if (view.value("scroll", 0) > view.value("client", 0)) {
    problems.push_back("the page scrolls sideways: " + std::to_string(view.value("scroll", 0)) + " px wide in " +
                       std::to_string(view.value("client", 0)) + " px");
  }

  // Looks at every match of a selector, not just the first, and skips those without a box. Only
  // the horizontal span is judged, so a control further down a scrolling page still passes. The
  // half pixel allows for fractional layout: at a limit of 760, a right edge of 760.4 passes and
  // 761 is reported.
  const nlohmann::json boxes = driver.run(R"JS(
    const [selectors, done] = arguments;
    const limit = document.documentElement.clientWidth;
    done(selectors.map((selector) => {
      const shown = [...document.querySelectorAll(selector)]
          .map((element) => element.getBoundingClientRect())
          .filter((box) => box.width > 0 || box.height > 0);
      const outside = shown.filter((box) => box.left < 0 || box.right > limit + 0.5);
      return { shown: shown.length,
               outside: outside.map((box) => `${Math.round(box.left)}..${Math.round(box.right)}`) };
    }));
  )JS", nlohmann::json::array({controls}));
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // The script maps the selectors in order, so entry i belongs to controls[i].
    const nlohmann::json& box = boxes.at(i);
    if (box["shown"] == 0) problems.push_back(controls[i] + " is not shown");
    for (const auto& span : box["outside"]) {
      problems.push_back(controls[i] + " spans " + span.get<std::string>() + " px, outside the width " +
                         std::to_string(view.value("client", 0)));
    }
  }

  if (problems.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the screen does not fit " << width << "x" << height << ":";
  for (const auto& problem : problems) failure << "\n  - " << problem;
  return failure;
}

::testing::AssertionResult follows_theme(WebDriver& driver, const std::string& theme) {
  // Buttons and links are checked for font size only; fields must also have exactly the one
  // color-scheme, so "light dark" fails for either theme. Check boxes, radios, ranges and file
  // inputs skip the background test, and so does a fully transparent background, for which
  // luminance gives null. Brightness here is a plain weighted mean from 0 to 1: rgb(30, 30, 30)
  // gives about 0.12, which suits dark and is a problem in light.
  const nlohmann::json found = driver.run(R"JS(
    const [theme, done] = arguments;
    const problems = [];
    const root = document.documentElement;
    const rootScheme = getComputedStyle(root).colorScheme;
    if (root.dataset.theme !== theme) problems.push(`the page's theme is ${root.dataset.theme}`);
    if (rootScheme !== theme) problems.push(`the page's color-scheme is "${rootScheme}"`);
    const name = (element) => {
      const id = element.getAttribute('name') || element.id || (element.textContent || '').trim().slice(0, 30);
      return `${element.tagName.toLowerCase()}[${id}]`;
    };
    const shown = (element) => {
      const box = element.getBoundingClientRect();
      return (box.width > 0 || box.height > 0) && getComputedStyle(element).visibility !== 'hidden';
    };
    const luminance = (colour) => {
      const parts = colour.match(/[\d.]+/g);
      if (!parts || parts.length < 3 || (parts.length > 3 && Number(parts[3]) === 0)) return null;
      const [r, g, b] = parts.slice(0, 3).map(Number);
      return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    };
    for (const element of document.querySelectorAll('button, input, select, textarea, a.button')) {
      if (!shown(element)) continue;
      const style = getComputedStyle(element);
      const size = parseFloat(style.fontSize);
      if (size < 14) problems.push(`${name(element)} has a ${size} px font`);
      if (!['INPUT', 'SELECT', 'TEXTAREA'].includes(element.tagName)) continue;
      if (!style.colorScheme.split(' ').includes(theme) || style.colorScheme.split(' ').length !== 1) {
        problems.push(`${name(element)} has the color-scheme "${style.colorScheme}"`);
      }
      if (['checkbox', 'radio', 'range', 'file'].includes(element.type)) continue;
      const light = luminance(style.backgroundColor);
      if (light !== null && (theme === 'dark' ? light > 0.5 : light < 0.5)) {
        problems.push(`${name(element)} has the background ${style.backgroundColor}`);
      }
    }
    done(problems);
  )JS", nlohmann::json::array({theme}));
  // The array test is needed because a JSON null also counts as empty and would otherwise pass. An
  // answer of another kind is printed as it came.
  if (found.is_array() && found.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the page does not follow the " << theme << " theme:";
  if (!found.is_array()) return failure << " " << found.dump();
  for (const auto& problem : found) failure << "\n  - " << problem.get<std::string>();
  return failure;
}

namespace {

// Shared by the page checks below: `shown`, `name`, the colour helpers and
// `surround` (the background behind an element, alpha blended up its
// ancestors over the page's own).
const char* const kColourHelpers = R"JS(
  const name = (element) => {
    const id = element.getAttribute('name') || element.id || (element.textContent || '').trim().slice(0, 30);
    return `${element.tagName.toLowerCase()}[${id}]`;
  };
  const shown = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 1 && box.height > 1 && getComputedStyle(element).visibility !== 'hidden';
  };
  const rgba = (colour) => {
    const parts = (colour || '').match(/[\d.]+/g);
    if (!parts || parts.length < 3) return null;
    return { r: Number(parts[0]), g: Number(parts[1]), b: Number(parts[2]), a: parts.length > 3 ? Number(parts[3]) : 1 };
  };
  const over = (top, below) => ({
    r: top.r * top.a + below.r * (1 - top.a),
    g: top.g * top.a + below.g * (1 - top.a),
    b: top.b * top.a + below.b * (1 - top.a),
    a: 1,
  });
  const surround = (element) => {
    const layers = [];
    for (let node = element.parentElement; node; node = node.parentElement) {
      const colour = rgba(getComputedStyle(node).backgroundColor);
      if (colour && colour.a > 0) layers.push(colour);
      if (colour && colour.a === 1) break;
    }
    let result = { r: 255, g: 255, b: 255, a: 1 };
    for (const layer of layers.reverse()) result = over(layer, result);
    return result;
  };
  const luminance = ({ r, g, b }) => {
    const channel = (value) => {
      const c = value / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const ratio = (one, two) => {
    const [high, low] = [luminance(one), luminance(two)].sort((x, y) => y - x);
    return (high + 0.05) / (low + 0.05);
  };
)JS";

::testing::AssertionResult listed_problems(const nlohmann::json& found, const std::string& heading) {
  // Expects the list of strings that a page check passes to its callback; only an empty list is a
  // success.
  if (found.is_array() && found.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << heading;
  if (!found.is_array()) return failure << " " << found.dump();
  for (const auto& problem : found) failure << "\n  - " << problem.get<std::string>();
  return failure;
}

}  // namespace

::testing::AssertionResult controls_contrast(WebDriver& driver) {
  // The helpers are prepended so that they share one function body with the check. A field passes
  // if either its border or its fill reaches 3:1 against the blended background, hence the larger
  // ratio; a primary button is judged by its fill alone, and other buttons are not measured. A
  // border of rgb(150, 150, 150) on white gives about 2.96:1 and is reported. The focus ring is
  // tried on one control, by really focusing it, and the earlier focus is then restored.
  const nlohmann::json found = driver.run(std::string(kColourHelpers) + R"JS(
    const done = arguments[arguments.length - 1];
    const problems = [];
    const report = (element, part, value) => {
      if (value < 3) problems.push(`${name(element)}: ${part} ${value.toFixed(2)}:1`);
    };
    const fields = [];
    for (const element of document.querySelectorAll('input, select, textarea, button, a.button')) {
      if (!shown(element) || element.disabled || element.type === 'hidden') continue;
      const style = getComputedStyle(element);
      const behind = surround(element);
      const fill = rgba(style.backgroundColor);
      const fillRatio = fill && fill.a > 0 ? ratio(over(fill, behind), behind) : 1;
      if (element.matches('input, select, textarea')) {
        fields.push(element);
        const border = rgba(style.borderTopColor);
        const borderRatio = border && parseFloat(style.borderTopWidth) > 0 ? ratio(over(border, behind), behind) : 1;
        report(element, 'border', Math.max(borderRatio, fillRatio));
      } else if (element.matches('button.primary, button[type="submit"], a.button.primary')) {
        report(element, 'primary fill', fillRatio);
      }
    }
    const target = fields.find((element) => element.type !== 'checkbox' && element.type !== 'radio') ??
      [...document.querySelectorAll('button')].find((element) => shown(element) && !element.disabled);
    if (target) {
      const before = document.activeElement;
      target.focus();
      const ring = rgba((getComputedStyle(target).boxShadow.match(/rgba?\([^)]*\)/) || [''])[0]) ||
        rgba(getComputedStyle(target).outlineColor);
      if (!ring) problems.push(`${name(target)}: no focus ring`);
      else report(target, 'focus ring', ratio(over(ring, surround(target)), surround(target)));
      if (before instanceof HTMLElement) before.focus();
      else target.blur();
    }
    done(problems);
  )JS");
  return listed_problems(found, "control parts below 3:1:");
}

::testing::AssertionResult fields_labelled(WebDriver& driver) {
  // Accepts a label tied to the field by nesting or by its "for" attribute, provided it has text
  // and is shown. The shared helper wants more than 1 px each way, so a label clipped to a single
  // pixel does not count; neither does a placeholder or an aria-label.
  const nlohmann::json found = driver.run(std::string(kColourHelpers) + R"JS(
    const done = arguments[arguments.length - 1];
    const problems = [];
    for (const element of document.querySelectorAll('input, select, textarea')) {
      if (!shown(element) || ['hidden', 'submit', 'button', 'reset', 'image'].includes(element.type)) continue;
      const labels = [...(element.labels || [])].filter((label) => shown(label) && label.textContent.trim() !== '');
      if (labels.length === 0) problems.push(name(element));
    }
    done(problems);
  )JS");
  return listed_problems(found, "fields without a visible label:");
}

void save_screenshot(WebDriver& driver, const std::string& name) {
  const char* folder = std::getenv("TESMORA_SCREENSHOT_DIR");
  // Saving is optional: with the variable unset or empty, nothing is captured and the test goes
  // on.
  if (folder == nullptr || *folder == '\0') return;
  const auto shot = driver.get("/screenshot");
  // A fatal assertion leaves only this function, so the calling test continues without the
  // picture.
  ASSERT_TRUE(shot.ok() && shot.value.is_string()) << "no screenshot of " << name;
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> png(g_base64_decode(shot.value.get<std::string>().c_str(), &length),
                                                 &g_free);
  std::filesystem::create_directories(folder);
  // An earlier picture of the same name is replaced, so names must differ within a run for all to
  // be kept.
  std::ofstream out(std::filesystem::path(folder) / (name + ".png"), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.get()), static_cast<std::streamsize>(length));
  EXPECT_TRUE(out.good()) << "could not write the screenshot " << name;
}

void click(WebDriver& driver, const std::string& selector) {
  auto element = ready_element(driver, selector);
  // The failure is already recorded by ready_element, so returning quietly does not hide it. The
  // test itself carries on.
  if (!element) return;
  // WebDriver commands sent by POST need a JSON object as their body, even when there is nothing
  // to say.
  auto clicked = driver.post("/element/" + *element + "/click", nlohmann::json::object());
  EXPECT_TRUE(clicked.ok()) << "click on " << selector << ": " << clicked.value.dump();
}

void type_into(WebDriver& driver, const std::string& selector, const std::string& text) {
  auto element = ready_element(driver, selector);
  if (!element) return;
  // Typing adds to what a field already holds, so it is emptied first. A failed clear is recorded,
  // but the text is still typed.
  auto cleared = driver.post("/element/" + *element + "/clear", nlohmann::json::object());
  EXPECT_TRUE(cleared.ok()) << "clearing " << selector << ": " << cleared.value.dump();
  auto typed = driver.post("/element/" + *element + "/value", {{"text", text}});
  EXPECT_TRUE(typed.ok()) << "typing into " << selector << ": " << typed.value.dump();
}

std::vector<std::string> texts_of(WebDriver& driver, const std::string& selector) {
  // Reads the page once without waiting. The texts come in document order, and the list is empty
  // when nothing matches.
  return driver.run(folded_text_script(), nlohmann::json::array({selector})).get<std::vector<std::string>>();
}

::testing::AssertionResult wait_for_text(WebDriver& driver, const std::string& selector, const std::string& text,
                                         std::chrono::milliseconds limit) {
  std::vector<std::string> seen;
  if (eventually([&] {
        seen = texts_of(driver, selector);
        // Only the first match counts, and it must equal the text exactly after white space is
        // folded. An expected text with double, leading or trailing spaces can therefore never
        // match.
        return !seen.empty() && seen.front() == text;
      }, limit)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << selector << " shows " << (seen.empty() ? "nothing" : "\"" + seen.front() + "\"")
                                       << ", not \"" << text << "\"";
}

// For "send" this gives [name="send"], which matches any kind of element with that name. The name
// is inserted as it is, so it must not contain a double quote or a backslash.
std::string by_name(const std::string& name) { return "[name=\"" + name + "\"]"; }

}  // namespace tesmora::testing
